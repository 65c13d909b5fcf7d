#pragma once

#include "controller/applications/ApplicationTapRebuildPolicy.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Clock.h"
#include "model/applications/AudioApplication.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "model/backend/AudioBackend.h"
#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

// What the running bridge captures and where it sends each application, against what the
// application list now needs: the tap configurations and gains the engine gets, whether the list
// asks for a new bridge, and the pause of the capture rebuilds after the engine refused some while
// the bridge before them played on. Decides only; the controller schedules and starts the bridges.
// Main thread.
class BridgeCapturePlan {
public:
    // Where each application plays and how, as the controller's routes, equalisers and routed
    // outputs say.
    struct Readings {
        std::function<const std::vector<AudioApplication>&()> applications;
        std::function<ToneParameters(const std::string& bundleID)> tone;
        // The routed output; none: the bridge's own.
        std::function<std::optional<std::uint32_t>(const std::string& bundleID)> outputID;
        std::function<float(const std::string& bundleID)> outputVolume;
        // Applications with settings of their own that play nowhere now, with their gains
        // (ApplicationTapRebuildPolicy::awaitedGains); none when not given.
        std::function<std::map<std::string, float>()> awaitedGains;
    };

    BridgeCapturePlan(Readings readings, const Clock& clock, const Logger& logger);
    BridgeCapturePlan(const BridgeCapturePlan&) = delete;
    BridgeCapturePlan& operator=(const BridgeCapturePlan&) = delete;

    // --- What the engine gets
    // What a new bridge captures: one per row with process objects (never the simulator's), and
    // one without processes per awaited application that the bridge's own output would play.
    std::vector<ApplicationTapConfiguration> tapConfigurations() const;
    // The gains the running bridge takes, one per row.
    std::vector<AudioBackendApplicationGain> gains() const;
    AudioBackendApplicationGain gain(const AudioApplication& row) const;

    // --- The process objects discovery last found bypassing the capture; true when they changed.
    bool noteBypassed(std::vector<std::uint32_t> processObjects);
    const std::vector<std::uint32_t>& bypassed() const { return bypassed_; }

    // --- The running bridge
    // A bridge started with `applications` and `bypassed`: it runs now, and a pause after refused
    // rebuilds ends. A bridge stopped captures nothing.
    void bridgeStarted(const std::vector<ApplicationTapConfiguration>& applications,
                       const std::vector<std::uint32_t>& bypassed);
    void forgetRunningBridge();
    const std::set<std::uint32_t>& bridgeBypassed() const { return bridgeBypassed_; }
    // Whether the running bridge no longer matches what the list needs: the capture must grow or
    // a destination changed (and, when asked, the bypass set changed).
    bool needsRebuild(bool comparesBypassSet) const;
    bool bypassSetChanged() const;
    void logRebuild(const std::string& reason) const;

    // --- When the next rebuild may start
    // A rebuild starts now; the next keeps its distance from it.
    void noteRebuildStarted() { lastRebuild_ = clock_.now(); }
    // How long a rebuild asked for now waits: its spacing, and a refused one's pause.
    Duration rebuildDelay() const;
    // Whether a rebuild was refused lately and its pause still runs.
    bool rebuildsPaused() const;
    // A rebuild was refused while the bridge before it plays on: that bridge stays in control and
    // the next rebuild waits a growing pause (ApplicationTapRebuildPolicy::failedRebuildPause).
    // A failure is logged when it first appears or changes.
    void noteRefused(const std::string& failure);
    int refusedInARow() const { return refused_.count; }

private:
    Readings readings_;
    const Clock& clock_;
    const Logger& logger_;

    std::vector<std::uint32_t> bypassed_;
    // What the running bridge was built with.
    ApplicationTapRebuildPolicy::Capture bridgeCapture_;
    std::map<std::string, std::uint32_t> bridgeDestinations_;
    std::set<std::uint32_t> bridgeBypassed_;

    std::optional<MonotonicTime> lastRebuild_;
    // Rebuilds refused in a row: the next waits until `notBefore`.
    struct RefusedRebuilds {
        int count = 0;
        std::optional<MonotonicTime> notBefore;
        std::optional<std::string> lastFailure;
    };
    RefusedRebuilds refused_;
};

}  // namespace tessaly
