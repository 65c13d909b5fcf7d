/*
 * Ranks rows by pin, sound server and playback, and separately moves one identifier next to
 * another in an order list. Both hand the new order back as their result.
 */
#include "model/applications/AudioApplicationSortPolicy.h"

#include <algorithm>
#include <tuple>

namespace tessaly::AudioApplicationSortPolicy {

bool isSystemSoundServer(const std::string& bundleID) {
    return bundleID == "systemsoundserverd" || bundleID == "com.apple.audio.systemsoundserverd";
}

std::vector<AudioApplication> prioritizingPlayback(std::vector<AudioApplication> applications,
                                                   const std::set<std::string>& bundleIDs,
                                                   const std::set<std::string>& pinned) {
    // Rank by (not pinned, not the sound server, not playing); equal ranks keep their input order.
    auto rank = [&](const AudioApplication& application) {
        const std::string& id = application.bundleID();
        // false sorts before true, so each test is negated to bring its matches forward. A pinned
        // silent row gives (false, true, true) and precedes an unpinned playing one with (true,
        // true, false).
        return std::tuple(!pinned.count(id), !isSystemSoundServer(id), !bundleIDs.count(id));
    };
    std::stable_sort(applications.begin(), applications.end(),
                     [&](const AudioApplication& a, const AudioApplication& b) { return rank(a) < rank(b); });
    return applications;
}

std::optional<std::vector<std::string>> reordered(const std::vector<std::string>& order, const std::string& moving,
                                                  const std::string& anchor, bool after) {
    if (moving == anchor) return std::nullopt;
    auto contains = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) != order.end(); };
    if (!contains(moving) || !contains(anchor)) return std::nullopt;

    std::vector<std::string> remaining;
    std::set<std::string> seen;
    for (const auto& id : order) {
        if (id != moving && seen.insert(id).second) remaining.push_back(id);
    }
    // The anchor is in `order` and differs from `moving`, so it is found here and position + 1 is
    // at most end().
    auto position = std::find(remaining.begin(), remaining.end(), anchor);
    remaining.insert(after ? position + 1 : position, moving);
    // Moving a after c turns [a, b, c] into [b, c, a], while moving a before b rebuilds the same
    // list and gives nothing. A list with duplicates differs from its rebuilt copy, so it is
    // returned even when the move itself changes no position.
    if (remaining == order) return std::nullopt;
    return remaining;
}

}  // namespace tessaly::AudioApplicationSortPolicy
