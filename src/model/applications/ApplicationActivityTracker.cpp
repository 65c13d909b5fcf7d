/*
 * Turns successive snapshots of listed and active applications into start times of inactivity, and
 * those times into the set to hide. The constructor restores the saved state, update() moves the
 * times with each snapshot, and hidden() only reads what the last update() left behind. A save
 * happens only when a call changed something, so repeating the same input writes nothing.
 */
#include "model/applications/ApplicationActivityTracker.h"

#include "model/SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

ApplicationActivityTracker::ApplicationActivityTracker(SettingsStore* defaults, double now) : defaults_(defaults) {
    if (!defaults_) return;
    if (auto stored = readOptional(*defaults_, keys::applicationSignalObservedBundleIDs)) {
        signalObservedBundleIDs_.insert(stored->begin(), stored->end());
    }
    if (auto stored = readOptional(*defaults_, keys::applicationInactiveSince)) {
        for (const auto& [bundleID, value] : *stored) {
            if (!value.isNumber()) continue;
            double since = *value.toDouble();
            if (!std::isfinite(since) || since < 0) continue;
            inactiveSince_[bundleID] = std::min(since, now);
            // A restored application counts as listed until the first update() replaces the set,
            // so hidden() can already answer from the saved times.
            present_.insert(bundleID);
        }
    }
}

void ApplicationActivityTracker::observeSignals(const std::map<std::string, std::uint64_t>& signals) {
    bool changed = false;
    for (const auto& [bundleID, signalTime] : signals) {
        // |= evaluates insert() for every non-zero signal; a short-circuiting || would stop adding
        // after the first new identifier.
        if (signalTime != 0) changed |= signalObservedBundleIDs_.insert(bundleID).second;
    }
    if (!changed || !defaults_) return;
    // std::set iterates in ascending byte order, the order the stored list keeps.
    write(*defaults_, keys::applicationSignalObservedBundleIDs,
          {signalObservedBundleIDs_.begin(), signalObservedBundleIDs_.end()});
}

void ApplicationActivityTracker::update(const std::set<std::string>& present, const std::set<std::string>& active,
                                        double now) {
    present_ = present;
    auto before = inactiveSince_;
    for (const auto& bundleID : present_) {
        if (active.contains(bundleID)) {
            inactiveSince_.erase(bundleID);
            continue;
        }
        auto [entry, inserted] = inactiveSince_.try_emplace(bundleID, now);
        // A kept time later than `now` means the wall clock went back. With 500 kept and `now` at
        // 450 the entry becomes 450, so the elapsed time never starts out negative.
        if (!inserted) entry->second = std::min(entry->second, now);
    }
    if (inactiveSince_ == before || !defaults_) return;
    SettingsValue::Dictionary stored;
    for (const auto& [bundleID, since] : inactiveSince_) stored.emplace(bundleID, since);
    write(*defaults_, keys::applicationInactiveSince, stored);
}

std::set<std::string> ApplicationActivityTracker::hidden(InactiveApplicationTimeout timeout, double now,
                                                         const std::set<std::string>& running) const {
    std::set<std::string> result;
    if (timeout == InactiveApplicationTimeout::never) return result;
    auto limit = static_cast<double>(seconds(timeout));
    for (const auto& [bundleID, since] : inactiveSince_) {
        // With a limit of 300, an application inactive since 1000 qualifies from 1300 on. The
        // first test filters out the times kept for applications that are no longer listed.
        if (present_.contains(bundleID) && !running.contains(bundleID) && now - since >= limit) {
            result.insert(bundleID);
        }
    }
    return result;
}

}  // namespace tessaly
