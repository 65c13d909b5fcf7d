#pragma once

#include "model/applications/AudioApplication.h"
#include "model/applications/InactiveApplicationTimeout.h"
#include "model/applications/KnownAudioApplication.h"

#include <QObject>

#include <set>
#include <string>
#include <vector>

namespace tessaly {

// The application list as a view shows and manages it: the rows, the catalogue of applications
// seen before, pins and hidden applications, and the rules for applications met later.
// ApplicationList serves it in the app, tests serve a fake. Each setter stores what it is given
// and the list follows at once (order, catalogue, hiding, a discovery pass). Main thread only;
// `changed()` follows every change of a value read here.
class ApplicationListControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::vector<AudioApplication>& audioApplications() const = 0;
    virtual const std::vector<KnownAudioApplication>& knownAudioApplications() const = 0;
    virtual const std::set<std::string>& pinnedApplicationBundleIDs() const = 0;
    virtual const std::set<std::string>& hiddenApplicationBundleIDs() const = 0;
    virtual void toggleApplicationPinned(const std::string& bundleID) = 0;
    // Hiding unpins; showing does not pin back.
    virtual void setApplicationHidden(const std::string& bundleID, bool hidden) = 0;

    // The first volume and mute of applications met from now on. The volume is clamped to 0...1;
    // one that is not a number changes nothing (false).
    virtual float defaultApplicationVolume() const = 0;
    virtual bool setDefaultApplicationVolume(float volume) = 0;
    virtual bool muteNewApplications() const = 0;
    virtual void setMuteNewApplications(bool mute) = 0;

    // When silent applications leave the list.
    virtual InactiveApplicationTimeout inactiveApplicationTimeout() const = 0;
    virtual void setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) = 0;
    virtual bool hideInactiveOnlyAfterExit() const = 0;
    virtual void setHideInactiveOnlyAfterExit(bool onlyAfterExit) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
