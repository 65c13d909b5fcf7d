/*
 * Adapts two unlike application models, the controller's and the demonstration's, to one
 * interface, so that the tab reads and changes its list without knowing which stands behind it.
 * Both adapters hold only references and forward each call, so an answer is the model's state at
 * that moment and a change goes straight to the model. The two share no state, and `current()`
 * decides which of them the caller gets.
 */
#include "settings/applications/ManagedApplicationSources.h"

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/outputs/PublishedOutputState.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "panel/demo/DevelopmentAudioDemo.h"

namespace tessaly {
namespace {

// The controller's side, put together from three separate parts: lists and row actions from the
// application controls, the tone store from the equalizer controls, and the permission to mute
// from the output state. All three must outlive this object.
class LiveApplications final : public ManagedApplicationSource {
public:
    LiveApplications(const PublishedOutputState& outputs, ApplicationListControls& applications,
                     EqualizerStoreControls& equalizers)
        : outputs_(outputs), applications_(applications), equalizers_(equalizers) {}

    std::vector<KnownAudioApplication> known() const override { return applications_.knownAudioApplications(); }
    std::vector<AudioApplication> running() const override { return applications_.audioApplications(); }
    std::set<std::string> pinned() const override { return applications_.pinnedApplicationBundleIDs(); }
    std::set<std::string> hidden() const override { return applications_.hiddenApplicationBundleIDs(); }
    ToneEqualizerStore& toneStore() override { return equalizers_.toneEqualizer(); }
    // Muting depends on the current output accepting control, not on the application, so the
    // answer can change while the list stays the same.
    bool muteAllowed() const override { return outputs_.isControlEnabled(); }
    // Leaves the decision to the search threshold: 10 applications show no search field, 11 do.
    bool alwaysSearchable() const override { return false; }
    void toggleMute(const std::string& bundleID) override { applications_.toggleApplicationMute(bundleID); }
    void togglePinned(const std::string& bundleID) override { applications_.toggleApplicationPinned(bundleID); }
    void setHidden(const std::string& bundleID, bool hidden) override {
        applications_.setApplicationHidden(bundleID, hidden);
    }

private:
    const PublishedOutputState& outputs_;
    ApplicationListControls& applications_;
    EqualizerStoreControls& equalizers_;
};

// The sample list: every sample application counts as known and active, and its controls always
// work.
class DemonstrationApplications final : public ManagedApplicationSource {
public:
    explicit DemonstrationApplications(DevelopmentAudioDemo& model) : model_(model) {}

    std::vector<KnownAudioApplication> known() const override { return model_.managedApplications(); }
    std::vector<AudioApplication> running() const override { return model_.applications(); }
    std::set<std::string> pinned() const override { return model_.pinned(); }
    std::set<std::string> hidden() const override { return model_.hidden(); }
    ToneEqualizerStore& toneStore() override { return model_.equalizer(); }
    bool muteAllowed() const override { return true; }
    bool alwaysSearchable() const override { return true; }
    void toggleMute(const std::string& bundleID) override { model_.toggleMute(bundleID); }
    void togglePinned(const std::string& bundleID) override { model_.togglePin(bundleID); }
    // The model takes the flag first and the identifier second, the reverse of this interface.
    void setHidden(const std::string& bundleID, bool hidden) override { model_.setHidden(hidden, bundleID); }

private:
    DevelopmentAudioDemo& model_;
};

}  // namespace

ManagedApplicationSources::ManagedApplicationSources(const PublishedOutputState& outputs,
                                                     ApplicationListControls& applications,
                                                     EqualizerStoreControls& equalizers,
                                                     ApplicationsDemonstration demonstration)
    : live_(std::make_unique<LiveApplications>(outputs, applications, equalizers)),
      demonstrationOn_(std::move(demonstration.isOn)) {
    // Only `isOn` was moved out above, so the model pointer can still be read here. Without a
    // model `demonstration_` stays null.
    if (demonstration.model) demonstration_ = std::make_unique<DemonstrationApplications>(*demonstration.model);
}

ManagedApplicationSources::~ManagedApplicationSources() = default;

ManagedApplicationSource& ManagedApplicationSources::current() const {
    // The order of the tests matters: calling an empty std::function throws, so it is checked
    // before it is asked. A reference kept by a caller does not follow a later switch of the mode.
    if (demonstration_ && demonstrationOn_ && demonstrationOn_()) return *demonstration_;
    return *live_;
}

}  // namespace tessaly
