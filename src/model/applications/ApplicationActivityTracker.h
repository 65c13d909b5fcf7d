#pragma once

#include "model/applications/InactiveApplicationTimeout.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tessaly {

class SettingsStore;

// Remembers which applications have ever played a signal and since when each listed application
// has been inactive, and decides which ones the quick panel hides automatically. Times are wall
// clock seconds since 1970. Both maps persist in the settings store, written only when they
// change. A plain value without a lock: its owner keeps it on one thread.
class ApplicationActivityTracker {
public:
    // Loads both maps from `defaults` (nothing is persisted when it is null; it must outlive the
    // tracker). Stored times that are not finite non-negative numbers are dropped, times after
    // `now` are pulled back to it. Writes nothing.
    explicit ApplicationActivityTracker(SettingsStore* defaults, double now);

    // `signals` maps bundle IDs to the backend's last signal time; 0 means no signal yet.
    void observeSignals(const std::map<std::string, std::uint64_t>& signals);

    // Makes `present` the listed applications; those not in `active` start (or keep) their
    // inactive time, active ones lose it. Entries of applications no longer listed are kept so
    // that one that comes back still inactive keeps its earlier time.
    void update(const std::set<std::string>& present, const std::set<std::string>& active, double now);

    // Listed, not running, and inactive for at least the timeout. Nothing with `never`.
    std::set<std::string> hidden(InactiveApplicationTimeout timeout, double now,
                                 const std::set<std::string>& running) const;

    const std::set<std::string>& signalObservedBundleIDs() const { return signalObservedBundleIDs_; }
    const std::map<std::string, double>& inactiveSince() const { return inactiveSince_; }
    const std::set<std::string>& present() const { return present_; }

private:
    std::set<std::string> signalObservedBundleIDs_;
    std::map<std::string, double> inactiveSince_;
    std::set<std::string> present_;
    SettingsStore* defaults_;
};

}  // namespace tessaly
