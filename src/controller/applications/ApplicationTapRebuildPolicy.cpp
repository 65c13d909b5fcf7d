/*
 * Turns the application list into what a bridge should capture and tells whether a running capture
 * already covers it. The wanted entries come from configurations, captureOf reduces them to
 * process objects per bundle identifier, and requiresExpansion checks such a reduced form against
 * a newer list. Two further functions turn the time since the last rebuild and the number of
 * failures into waits. No state is kept between calls.
 */
#include "controller/applications/ApplicationTapRebuildPolicy.h"

#include "model/discovery/AudioApplicationDiscovery.h"

#include <algorithm>

namespace tessaly::ApplicationTapRebuildPolicy {
namespace {

constexpr Duration minimumDelay = std::chrono::milliseconds(350);
constexpr Duration minimumSpacing = std::chrono::seconds(2);
constexpr Duration longestFailedRebuildPause = std::chrono::minutes(5);

}  // namespace

bool isSimulatorBundleID(const std::string& bundleID) { return bundleID.starts_with("com.apple.CoreSimulator."); }

std::vector<ApplicationTapConfiguration> configurations(const std::vector<AudioApplication>& applications) {
    std::vector<ApplicationTapConfiguration> configurations;
    for (const AudioApplication& application : applications) {
        if (application.processObjectIDs().empty() || isSimulatorBundleID(application.bundleID())) continue;
        ApplicationTapConfiguration configuration;
        configuration.bundleID = application.bundleID();
        configuration.processObjectIDs = application.processObjectIDs();
        configuration.gain = application.isMuted() ? 0.0f : application.volume();
        configurations.push_back(std::move(configuration));
    }
    return configurations;
}

std::map<std::string, float> awaitedGains(const std::map<std::string, float>& volumes, const std::map<std::string, bool>& muted,
                                          const std::vector<AudioApplication>& playing) {
    std::map<std::string, float> gains;
    for (const auto& [bundleID, volume] : volumes) {
        if (volume < 1.0f) gains[bundleID] = volume;
    }
    // Mutes come second so that they overwrite a volume: 0.4 stored with a mute gives 0. A stored
    // false leaves the 0.4 alone.
    for (const auto& [bundleID, isMuted] : muted) {
        if (isMuted) gains[bundleID] = 0.0f;
    }
    // Removing entries at the end lets one test cover what came from either map.
    std::erase_if(gains, [&](const auto& entry) {
        return isSimulatorBundleID(entry.first) || AudioApplicationDiscovery::isOwnBundleIdentifier(entry.first) ||
               std::any_of(playing.begin(), playing.end(), [&](const AudioApplication& row) { return row.bundleID() == entry.first; });
    });
    return gains;
}

bool requiresExpansion(const Capture& current, const std::vector<ApplicationTapConfiguration>& desired) {
    for (const ApplicationTapConfiguration& configuration : desired) {
        const auto captured = current.find(configuration.bundleID);
        if (captured == current.end()) return true;
        // This holds for an empty list too, so a configuration without process objects is covered
        // once its identifier is in the capture.
        const bool covered = std::all_of(configuration.processObjectIDs.begin(), configuration.processObjectIDs.end(),
                                         [&](std::uint32_t object) { return captured->second.contains(object); });
        if (!covered) return true;
    }
    return false;
}

Duration rebuildDelay(std::optional<Duration> sinceLast) {
    if (!sinceLast) return minimumDelay;
    // After 0.5 s the spacing leaves 1.5 s to wait. After 1.8 s it leaves only 0.2 s, so the
    // minimum of 0.35 s applies.
    return std::max(minimumDelay, minimumSpacing - *sinceLast);
}

Duration failedRebuildPause(int failures) {
    // The clamp keeps the shift count from going negative or past the width of an int. One failure
    // gives 2 s, four give 16 s and eight give 256 s; nine would give 512 s and are cut to 300 s.
    const int doublings = std::clamp(failures - 1, 0, 16);
    return std::min<Duration>(longestFailedRebuildPause, minimumSpacing * (1 << doublings));
}

Capture captureOf(const std::vector<ApplicationTapConfiguration>& configurations) {
    Capture capture;
    for (const ApplicationTapConfiguration& configuration : configurations) {
        // Indexing creates the entry even when there are no process objects to insert.
        // requiresExpansion depends on that: an application captured by identifier alone would
        // otherwise ask for a rebuild at every check. Configurations that share an identifier are
        // merged into one set.
        capture[configuration.bundleID].insert(configuration.processObjectIDs.begin(),
                                               configuration.processObjectIDs.end());
    }
    return capture;
}

std::string describe(const Capture& capture) {
    std::vector<std::string> entries;
    for (const auto& [bundleID, objects] : capture) {
        std::string entry = bundleID + ":[";
        bool first = true;
        for (std::uint32_t object : objects) {
            if (!first) entry += ", ";
            entry += std::to_string(object);
            first = false;
        }
        entries.push_back(entry + ']');
    }
    // The map orders by identifier alone, which can differ from the order of the finished texts:
    // "a" precedes "a.b" in the map, but "a.b:[" sorts before "a:[".
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries) {
        if (!text.empty()) text += ';';
        text += entry;
    }
    return text;
}

}  // namespace tessaly::ApplicationTapRebuildPolicy
