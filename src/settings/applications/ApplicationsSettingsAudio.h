#pragma once

#include "model/applications/AudioApplication.h"
#include "model/applications/InactiveApplicationTimeout.h"
#include "model/applications/KnownAudioApplication.h"

#include <QObject>

#include <set>
#include <string>
#include <vector>

namespace tessaly {

class ToneEqualizerStore;

// What the Applications tab reads of the audio controller and the calls it makes, and nothing
// more; ControllerApplicationsSettingsAudio is the one implementation over AudioDeviceController,
// tests use fakes. Setters store, persist and apply as the controller does. Main thread only;
// `changed()` follows every change of a value read here.
class ApplicationsSettingsAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool applicationOutputEnabled() const = 0;
    virtual void setApplicationOutputEnabled(bool enabled) = 0;

    // The first volume of a newly met application; the controller clamps, stores and remembers
    // what is set (a value that is not finite changes nothing).
    virtual float defaultApplicationVolume() const = 0;
    virtual void setDefaultApplicationVolume(float volume) = 0;
    virtual bool muteNewApplications() const = 0;
    virtual void setMuteNewApplications(bool mute) = 0;

    virtual InactiveApplicationTimeout inactiveApplicationTimeout() const = 0;
    virtual void setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) = 0;
    virtual bool hideInactiveOnlyAfterExit() const = 0;
    virtual void setHideInactiveOnlyAfterExit(bool onlyAfterExit) = 0;

    // The list outside demonstration mode.
    virtual std::vector<KnownAudioApplication> knownAudioApplications() const = 0;
    virtual std::vector<AudioApplication> audioApplications() const = 0;
    virtual std::set<std::string> pinnedApplicationBundleIDs() const = 0;
    virtual std::set<std::string> hiddenApplicationBundleIDs() const = 0;
    virtual bool isControlEnabled() const = 0;
    virtual ToneEqualizerStore& toneEqualizer() = 0;
    virtual void toggleApplicationMute(const std::string& bundleID) = 0;
    virtual void toggleApplicationPinned(const std::string& bundleID) = 0;
    virtual void setApplicationHidden(const std::string& bundleID, bool hidden) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
