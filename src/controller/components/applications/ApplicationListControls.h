#pragma once

#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/applications/InactiveApplicationTimeout.h"
#include "model/applications/KnownAudioApplication.h"

#include <QObject>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

// The application list as a view shows and manages it: the rows with their volume and mute, the
// catalogue of applications seen before, pins and hidden applications, and the rules for
// applications met later. ApplicationList serves it in the app, tests serve a fake. Each setter
// stores what it is given and the list follows at once (order, catalogue, hiding, a discovery
// pass). Main thread only; `changed()` follows every change of the rows, the catalogue, pins,
// hidden applications and the rules; the order and the activity sets change with the rows or on
// their own (the panel hears of those through its controller interface). A row whose volume or
// mute changed where it stands is sent alone (`applicationUpdated`): the controller announces
// nothing else for it, so a view showing rows follows that row rather than reading all again.
class ApplicationListControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::vector<AudioApplication>& audioApplications() const = 0;
    virtual const std::vector<KnownAudioApplication>& knownAudioApplications() const = 0;
    virtual const std::set<std::string>& pinnedApplicationBundleIDs() const = 0;
    virtual const std::set<std::string>& hiddenApplicationBundleIDs() const = 0;
    // Hidden for silence (past the inactive timeout), and heard since launch.
    virtual const std::set<std::string>& automaticallyHiddenApplicationBundleIDs() const = 0;
    virtual const std::set<std::string>& signalObservedApplicationBundleIDs() const = 0;
    virtual void toggleApplicationPinned(const std::string& bundleID) = 0;
    // Hiding unpins; showing does not pin back.
    virtual void setApplicationHidden(const std::string& bundleID, bool hidden) = 0;

    // A row's volume (clamped to 0...1; any finite value unmutes, one that is not a number changes
    // nothing) and mute; nothing while the controls are off. The engine takes the row's gain at
    // once; the rows are saved 0.15 s after the last volume move, at once after a mute.
    virtual void setApplicationVolume(const std::string& bundleID, float volume) = 0;
    // An unmuted row at volume 0 gets full volume instead of the mute.
    virtual void toggleApplicationMute(const std::string& bundleID) = 0;
    // Mutes the row unless it is muted already, then hides it.
    virtual void muteAndHideApplication(const std::string& bundleID) = 0;

    // The order of the default list (the global one), and of output `uid`'s list (none: the
    // default list's): its sort mode, its custom order, and `applications` in its display order.
    virtual ApplicationSortMode applicationSortMode() const = 0;
    virtual ApplicationSortMode outputApplicationSortMode(const std::optional<std::string>& uid) const = 0;
    virtual std::vector<std::string> outputApplicationOrder(const std::optional<std::string>& uid) const = 0;
    virtual std::vector<AudioApplication> sortedApplications(std::vector<AudioApplication> applications,
                                                             const std::optional<std::string>& outputUID) const = 0;
    // The global mode, which the current output takes too. A custom order comes into being only by
    // a reorder: `custom` changes nothing while another mode holds.
    virtual void setApplicationSortMode(ApplicationSortMode mode) = 0;
    // Output `uid`'s mode (none: the global one's setter).
    virtual void setOutputApplicationSortMode(ApplicationSortMode mode, const std::optional<std::string>& uid) = 0;
    // A row dropped before (or, with `after`, behind) `anchor`, `visibleOrder` being the list as
    // the user sees it; both must play on the same output. True when a new custom order was
    // stored, for that output (the global one for the current output).
    virtual bool reorderApplication(const std::string& bundleID, const std::string& anchor, bool after,
                                    const std::vector<std::string>& visibleOrder) = 0;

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
    // One row's volume or mute changed and its place in the order did not: the row as it is now.
    void applicationUpdated(const AudioApplication& row);
};

}  // namespace tessaly
