#include "engine/backend/ProcessTapBridgeLifecycle.h"

#include "engine/bridge/ProcessTapValidatedHandoff.h"
#include "foundation/Identity.h"
#include "foundation/Outcome.h"
#include "model/discovery/AudioApplicationDiscovery.h"

#include <algorithm>

namespace tessaly {

namespace {
std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

ProcessTapBridgeLifecycle::ProcessTapBridgeLifecycle(const ProcessTapEnvironment& environment, Executor& owner,
                                                     RestartPlaybackSession::State& sessions)
    : environment_(environment),
      owner_(owner),
      sessions_(sessions),
      retirements_(environment.retirementQueue, environment.diagnostics),
      logger_(identity::logSubsystem, "ProcessTapHandoff") {}

// Destroying a bridge releases whatever platform objects it still holds, so it always happens on
// the owner, even when the last reference goes elsewhere. A deletion that never runs (the owner
// shut down first) still frees the bridge, with the dropped work.
std::shared_ptr<ProcessTapAudioBridge> ProcessTapBridgeLifecycle::makeBridge(ProcessTapBridgeConfiguration configuration) {
    auto destroyOnOwner = [&owner = owner_](ProcessTapAudioBridge* bridge) {
        owner.post([doomed = std::shared_ptr<ProcessTapAudioBridge>(bridge)] {});
    };
    return {new ProcessTapAudioBridge(environment_, std::move(configuration)), destroyOnOwner};
}

void ProcessTapBridgeLifecycle::applyExpectedCallbacks() {
    if (activeBridge_) activeBridge_->setExpectsCallbacks(expectsCallbacks_.load(std::memory_order_acquire));
}

std::vector<AudioObjectID> ProcessTapBridgeLifecycle::bypassList(
    const ProcessTapBridgeRequest& request, const std::shared_ptr<const RestartPlaybackSession>& session) const {
    std::vector<AudioObjectID> bypassed = request.bypassedProcessObjectIDs;
    // During a restart the quit-transition service plays the audio; its own output is never captured.
    if (session) bypassed.push_back(session->process());
    const std::vector<AudioObjectID> system =
        AudioApplicationDiscovery::softwareVolumeBypassProcessObjectIDs(environment_.hardware, environment_.processes);
    bypassed.insert(bypassed.end(), system.begin(), system.end());
    std::sort(bypassed.begin(), bypassed.end());
    bypassed.erase(std::unique(bypassed.begin(), bypassed.end()), bypassed.end());
    return bypassed;
}

ProcessTapBridgeOperationResult ProcessTapBridgeLifecycle::replace(const ProcessTapBridgeRequest& request) {
    retirements_.drain();
    const double startedAt = uptimeSeconds();
    const std::shared_ptr<ProcessTapAudioBridge> previous = activeBridge_;
    const std::shared_ptr<const RestartPlaybackSession> session = sessions_.current();
    const std::vector<AudioObjectID> bypassed = bypassList(request, session);
    logger_.notice("Tap discovery seconds=" + std::to_string(uptimeSeconds() - startedAt));

    AudioHardware& hardware = environment_.hardware;
    const ProcessTapValidatedHandoff::Validate validate = [&hardware](AudioObjectID object) {
        return hardware.property<std::int32_t>(object, {selector::processPID}).status;
    };
    try {
        std::shared_ptr<ProcessTapAudioBridge> bridge = ProcessTapValidatedHandoff::perform(
            request.applications, bypassed, validate,
            [&](const std::vector<ApplicationTapConfiguration>& applications, const std::vector<AudioObjectID>& kept) {
                return switchTo(request, applications, kept, session, startedAt);
            });
        activeBridge_ = bridge;
        applyExpectedCallbacks();
        logger_.notice("Protected tap handoff completed output=" + std::to_string(request.outputDeviceID) +
                       " applications=" + std::to_string(request.applications.size()));
        return {std::move(bridge), std::nullopt};
    } catch (...) {
        const std::string message = errorText(std::current_exception());
        logger_.error("Protected tap handoff failed; previous retained=" + boolText(previous != nullptr) + ": " + message);
        return {previous, message};
    }
}

std::shared_ptr<ProcessTapAudioBridge> ProcessTapBridgeLifecycle::switchTo(
    const ProcessTapBridgeRequest& request, const std::vector<ApplicationTapConfiguration>& applications,
    const std::vector<AudioObjectID>& bypassed, const std::shared_ptr<const RestartPlaybackSession>& session,
    double startedAt) {
    const std::shared_ptr<ProcessTapAudioBridge> previous = activeBridge_;
    ProcessTapBridgeConfiguration configuration{request};
    configuration.applications = applications;
    configuration.bypassedProcessObjectIDs = bypassed;
    // A switch never defers the initial mute: the old bridge's taps hold the applications muted.
    // One whose aggregate died is no such bridge: the streams it held were given back to their
    // outputs (by the watcher, while this process stood still) and are heard there until the new
    // bridge runs.
    configuration.deferInitialMute =
        request.deferInitialMute && (!previous || previous->healthStatus() != ProcessTapHealthStatus::healthy);
    configuration.includesOtherAudio = true;
    configuration.restartPlayback = session != nullptr;
    // Applications joining or leaving on the same output: the running bridge takes them in and
    // lets them go, and those already playing are not touched. Anything else, or a failure on
    // the way, hands over to a new bridge.
    if (previous && previous->canChangeApplicationsInPlace(configuration)) {
        try {
            previous->changeApplicationsInPlace(configuration);
            logger_.notice("Tap applications changed in the running bridge applications=" +
                           std::to_string(applications.size()) +
                           " elapsedSeconds=" + std::to_string(uptimeSeconds() - startedAt));
            return previous;
        } catch (...) {
            logger_.notice("Changing the applications in the running bridge failed; handing over to a new bridge: " +
                           errorText(std::current_exception()));
        }
    }
    std::shared_ptr<ProcessTapAudioBridge> bridge = makeBridge(std::move(configuration));
    // During a restart the new bridge follows the clock the quit-transition service follows.
    if (session) bridge->armQuitHandoff(session->clock());

    try {
        bridge->prepare();
        if (previous && bridge->canCrossfadeFrom(*previous)) {
            // Both play side by side for a moment: the audio moves over without a gap and the
            // one being left stops once silent. A failed start leaves it playing as it was.
            bridge->holdForCrossfade();
            bridge->continueStartupFade(previous.get());
            bridge->start();
            const bool crossfaded = bridge->crossfadeFrom(*previous);
            logger_.notice("Tap hand-over by crossfade " + std::string(crossfaded ? "done" : "not timed; switched") +
                           " elapsedSeconds=" + std::to_string(uptimeSeconds() - startedAt));
            if (!crossfaded) {
                previous->fadeOutBeforeSuspend();
                previous->suspend();
                bridge->endCrossfadeHold();
            }
            previous->stop();
            return bridge;
        }
        if (previous) {
            // The output being left fades out rather than stopping mid-signal.
            previous->fadeOutBeforeSuspend();
            previous->suspend();
        }
        logger_.notice("Tap prepared elapsedSeconds=" + std::to_string(uptimeSeconds() - startedAt));
        bridge->continueStartupFade(previous.get());
        logger_.notice("Tap startup fade before start: remainingSeconds=" +
                       std::to_string(bridge->remainingStartupFadeSeconds()) + " replacing=" +
                       boolText(previous != nullptr) + " restart=" + boolText(session != nullptr));
        try {
            bridge->start();
        } catch (...) {
            if (previous) {
                try {
                    previous->start();
                } catch (...) {
                    // The start failure is the one reported.
                }
            }
            throw;
        }
    } catch (...) {
        bridge->stop();
        throw;
    }
    if (previous) previous->stop();
    return bridge;
}

void ProcessTapBridgeLifecycle::stop() {
    retirements_.drain();
    if (activeBridge_) activeBridge_->stop();
    activeBridge_.reset();
}

}  // namespace tessaly
