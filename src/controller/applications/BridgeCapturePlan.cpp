/*
 * Keeps a record of what the running bridge was built with and compares it with a plan made afresh
 * from the readings at each call, so a changed reading counts at once. tapConfigurations makes the
 * plan, needsRebuild and logRebuild set it against the record, and bridgeStarted replaces the
 * record and ends a run of refusals. The wait for the next rebuild combines the last start, set by
 * noteRebuildStarted, with the pause set by noteRefused.
 */
#include "controller/applications/BridgeCapturePlan.h"

#include "model/routing/ApplicationOutputRoutePolicy.h"

#include <algorithm>

namespace tessaly {

// The clock and the logger are held by reference and must outlive this object. Only awaitedGains
// may be left empty; the other readings are called without a check.
BridgeCapturePlan::BridgeCapturePlan(Readings readings, const Clock& clock, const Logger& logger)
    : readings_(std::move(readings)), clock_(clock), logger_(logger) {}

std::vector<ApplicationTapConfiguration> BridgeCapturePlan::tapConfigurations() const {
    std::vector<ApplicationTapConfiguration> configurations = ApplicationTapRebuildPolicy::configurations(readings_.applications());
    for (ApplicationTapConfiguration& configuration : configurations) {
        configuration.tone = readings_.tone(configuration.bundleID);
        configuration.outputDeviceID = readings_.outputID(configuration.bundleID);
        configuration.outputVolume = readings_.outputVolume(configuration.bundleID);
    }
    // A tap naming each awaited application holds its first stream at its gain from its first
    // cycle. Not one routed elsewhere: a bridge on an output for a sound that may never come.
    if (!readings_.awaitedGains) return configurations;
    for (const auto& awaited : readings_.awaitedGains()) {
        const std::string& bundleID = awaited.first;
        const bool listed = std::any_of(configurations.begin(), configurations.end(),
                                        [&](const ApplicationTapConfiguration& c) { return c.bundleID == bundleID; });
        // A listed application keeps the configuration of its row and gets no second one. Routed
        // ones are skipped, which is why no output device is set below.
        if (listed || readings_.outputID(bundleID)) continue;
        ApplicationTapConfiguration configuration;
        configuration.bundleID = bundleID;
        configuration.gain = awaited.second;
        configuration.tone = readings_.tone(bundleID);
        configuration.outputVolume = readings_.outputVolume(bundleID);
        configurations.push_back(std::move(configuration));
    }
    return configurations;
}

AudioBackendApplicationGain BridgeCapturePlan::gain(const AudioApplication& row) const {
    AudioBackendApplicationGain gain;
    gain.bundleID = row.bundleID();
    gain.processIDs = row.pids();
    gain.processObjectIDs = row.processObjectIDs();
    // The same rule as in ApplicationTapRebuildPolicy::configurations, so a row has one gain
    // whether it reaches the engine with a new bridge or as an update to the running one.
    gain.gain = row.isMuted() ? 0.0f : row.volume();
    gain.tone = readings_.tone(row.bundleID());
    gain.outputDeviceID = readings_.outputID(row.bundleID());
    gain.outputVolume = readings_.outputVolume(row.bundleID());
    return gain;
}

// Unlike tapConfigurations, this also covers rows without process objects and adds no awaited
// applications.
std::vector<AudioBackendApplicationGain> BridgeCapturePlan::gains() const {
    const std::vector<AudioApplication>& rows = readings_.applications();
    std::vector<AudioBackendApplicationGain> gains;
    gains.reserve(rows.size());
    for (const AudioApplication& row : rows) gains.push_back(gain(row));
    return gains;
}

bool BridgeCapturePlan::noteBypassed(std::vector<std::uint32_t> processObjects) {
    // The comparison has to come before the move, which replaces the old list.
    const bool changed = processObjects != bypassed_;
    bypassed_ = std::move(processObjects);
    return changed;
}

void BridgeCapturePlan::bridgeStarted(const std::vector<ApplicationTapConfiguration>& applications,
                                      const std::vector<std::uint32_t>& bypassed) {
    // The count is reported before the reset below clears it.
    if (refused_.count > 0) {
        logger_.notice("Capturing the new applications works again after " + std::to_string(refused_.count) +
                       " refused attempts");
    }
    // This drops the last failure as well, so the same failure is logged again if it returns after
    // a successful start.
    refused_ = {};
    bridgeDestinations_ = ApplicationOutputRoutePolicy::destinations(applications);
    bridgeCapture_ = ApplicationTapRebuildPolicy::captureOf(applications);
    bridgeBypassed_ = {bypassed.begin(), bypassed.end()};
}

// With the capture empty, any wanted configuration asks for a rebuild. The refusals, the last
// rebuild time and the bypassed objects from discovery are kept.
void BridgeCapturePlan::forgetRunningBridge() {
    bridgeCapture_.clear();
    bridgeDestinations_.clear();
    bridgeBypassed_.clear();
}

bool BridgeCapturePlan::needsRebuild(bool comparesBypassSet) const {
    const std::vector<ApplicationTapConfiguration> desired = tapConfigurations();
    // A capture larger than needed is accepted, but the destinations must be equal, so an entry
    // that disappears counts as a change too.
    return ApplicationTapRebuildPolicy::requiresExpansion(bridgeCapture_, desired) ||
           bridgeDestinations_ != ApplicationOutputRoutePolicy::destinations(desired) ||
           (comparesBypassSet && bypassSetChanged());
}

// Compared as sets, so order and repeats do not matter: a bridge started with [3, 7] matches [7,
// 3].
bool BridgeCapturePlan::bypassSetChanged() const {
    return bridgeBypassed_ != std::set<std::uint32_t>(bypassed_.begin(), bypassed_.end());
}

// Must run before bridgeStarted, which overwrites the capture shown as the old one.
void BridgeCapturePlan::logRebuild(const std::string& reason) const {
    logger_.info("Process Tap rebuild reason=" + reason + " bypassChanged=" + (bypassSetChanged() ? "true" : "false") +
                 " old=" + ApplicationTapRebuildPolicy::describe(bridgeCapture_) +
                 " new=" + ApplicationTapRebuildPolicy::describe(ApplicationTapRebuildPolicy::captureOf(tapConfigurations())));
}

Duration BridgeCapturePlan::rebuildDelay() const {
    const MonotonicTime now = clock_.now();
    std::optional<Duration> sinceLast;
    if (lastRebuild_) sinceLast = now - *lastRebuild_;
    Duration delay = ApplicationTapRebuildPolicy::rebuildDelay(sinceLast);
    // The longer wait wins. Asked 1 s after a third refusal and 1.5 s after the last start, the
    // spacing leaves 0.5 s and the 8 s pause leaves 7 s, so the result is 7 s. A pause that is
    // over gives a negative value and changes nothing.
    if (refused_.notBefore) delay = std::max(delay, *refused_.notBefore - now);
    return delay;
}

// The pause is over at the very moment of notBefore, and without a refusal there is none.
bool BridgeCapturePlan::rebuildsPaused() const { return refused_.notBefore && clock_.now() < *refused_.notBefore; }

void BridgeCapturePlan::noteRefused(const std::string& failure) {
    // Counted first because the pause is worked out from the new count: the first refusal gives 2
    // s, the second 4 s.
    ++refused_.count;
    refused_.notBefore = clock_.now() + ApplicationTapRebuildPolicy::failedRebuildPause(refused_.count);
    // An unset last failure differs from every text, so the first refusal is logged. A repeat with
    // the same text only moves the pause on.
    if (refused_.lastFailure != failure) {
        refused_.lastFailure = failure;
        logger_.error("Capturing the new applications failed (" + failure +
                      "); the running set-up stays in control and the capture is tried again after growing pauses");
    }
}

}  // namespace tessaly
