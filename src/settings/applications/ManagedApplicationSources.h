#pragma once

#include "model/applications/AudioApplication.h"
#include "model/applications/KnownAudioApplication.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class ApplicationListControls;
class DevelopmentAudioDemo;
class EqualizerStoreControls;
class PublishedOutputState;
class ToneEqualizerStore;

// The application list the Applications tab manages, in the tab's own terms: the controller's, or
// the demonstration's sample list. Main thread only.
class ManagedApplicationSource {
public:
    virtual ~ManagedApplicationSource() = default;
    // Every application the list can show, and those running now.
    virtual std::vector<KnownAudioApplication> known() const = 0;
    virtual std::vector<AudioApplication> running() const = 0;
    virtual std::set<std::string> pinned() const = 0;
    virtual std::set<std::string> hidden() const = 0;
    virtual ToneEqualizerStore& toneStore() = 0;
    // The mute buttons work now.
    virtual bool muteAllowed() const = 0;
    // The list keeps its search field, and the search, whatever its length.
    virtual bool alwaysSearchable() const = 0;
    virtual void toggleMute(const std::string& bundleID) = 0;
    virtual void togglePinned(const std::string& bundleID) = 0;
    virtual void setHidden(const std::string& bundleID, bool hidden) = 0;
};

// The demonstration model the list shows instead of the controller's while `isOn` answers true
// (asked afresh at every use); no model: never.
struct ApplicationsDemonstration {
    std::function<bool()> isOn{};
    DevelopmentAudioDemo* model = nullptr;
};

// The tab's two sources and the one place that picks between them, afresh at every use, so that
// the tab follows "storeDemoMode" while open.
class ManagedApplicationSources {
public:
    ManagedApplicationSources(const PublishedOutputState& outputs, ApplicationListControls& applications,
                              EqualizerStoreControls& equalizers, ApplicationsDemonstration demonstration);
    ~ManagedApplicationSources();

    ManagedApplicationSource& current() const;

private:
    std::unique_ptr<ManagedApplicationSource> live_;
    std::unique_ptr<ManagedApplicationSource> demonstration_;
    std::function<bool()> demonstrationOn_;
};

}  // namespace tessaly
