/*
 * Keeps one silencer object per output in step with the device list, beneath a single muted global
 * tap. start() and maintain() both pass through reconcile(), which creates the tap if it is
 * missing, reads the present UIDs into topology_ and starts what is new or stopped. maintain()
 * then sends the tap its description again and checks the present outputs. release() and abandon()
 * are the two ways down: the first reports a failure and can be called again, the second ignores
 * failures. outputs_ also keeps the entries of departed devices, so it can hold more than
 * topology_.
 */
#include "handoff/core/restart/RestartMuteService.h"

#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"

namespace tessaly {

namespace {

constexpr Duration silenceLifetime = std::chrono::seconds(2);

TapDescription makeGlobalDescription() {
    TapDescription description = TapDescription::stereoGlobalTapExcluding({});
    description.name = "Tessaly Restart Global Silence";
    description.uuid = uuid::makeV4();
    description.isPrivate = true;
    description.muteBehavior = TapMuteBehavior::muted;
    return description;
}

}  // namespace

// The global description is built once, so the UUID given to the outputs' aggregates stays the one
// maintain() sends again. No hardware call happens before start().
RestartMuteService::RestartMuteService(AudioHardware& hardware, const Clock& clock,
                                       std::optional<std::filesystem::path> backupDirectory)
    : hardware_(hardware),
      clock_(clock),
      backupDirectory_(std::move(backupDirectory)),
      globalDescription_(makeGlobalDescription()) {}

void RestartMuteService::start(const std::set<std::string>& uids) {
    if (uids.empty()) throw RestartMuteServiceError(1);
    requiredUIDs_ = uids;
    if (!reconcile()) throw RestartMuteServiceError(1);
}

bool RestartMuteService::reconcile() {
    if (globalTap_ == 0) {
        AudioResult<AudioObjectID> tap = hardware_.createProcessTap(globalDescription_);
        if (!tap.ok()) return false;
        globalTap_ = tap.value;
    }
    std::optional<std::set<std::string>> available = RestartMutedOutput::availableOutputUIDs(hardware_);
    // topology_ is untouched here, so maintain() goes on with the outputs known from the last
    // successful listing.
    if (!available) return false;
    // The outputs the app prepared for are not the ones present any more.
    if (*available != topology_) preparing_ = false;
    topology_ = *available;

    bool failed = false;
    for (const std::string& uid : topology_) {
        if (outputs_.contains(uid)) continue;
        auto output = std::make_unique<RestartMutedOutput>(hardware_, clock_, uid, globalDescription_.uuid, backupDirectory_);
        RestartMutedOutput& added = *output;
        // Stored before start() runs: if that throws, the object stays in the map and the last
        // loop tries it again in this same pass. The round still reports false even if the second
        // try works.
        outputs_.emplace(uid, std::move(output));
        try {
            added.start();
        } catch (const std::exception&) {
            failed = true;
        }
        killpoint::reach(killpoint::guardianBetweenOutputs);
    }
    for (auto& [uid, output] : outputs_) {
        // The entry is released but not erased, which keeps the volumes read at its first start
        // for when the device returns.
        if (!topology_.contains(uid)) output->release(true);
    }
    for (auto& [uid, output] : outputs_) {
        if (!topology_.contains(uid) || output->isStarted()) continue;
        try {
            output->start();
        } catch (const std::exception&) {
            failed = true;
        }
    }
    return !failed && !topology_.empty();
}

bool RestartMuteService::maintain() {
    const bool reconciled = reconcile();
    const AudioStatus status =
        hardware_.setPropertyData(globalTap_, {selector::tapDescription, scope::global, element::main},
                                  PropertyValue(globalDescription_));
    bool held = true;
    int maintained = 0;
    for (const std::string& uid : topology_) {
        auto found = outputs_.find(uid);
        if (found == outputs_.end()) continue;
        ++maintained;
        if (!found->second->maintain(!preparing_)) held = false;
    }
    return reconciled && status == status::ok && maintained > 0 && held;
}

bool RestartMuteService::hasRenderedSilence() const {
    bool any = false;
    const MonotonicTime now = clock_.now();
    for (const std::string& uid : topology_) {
        auto found = outputs_.find(uid);
        if (found == outputs_.end()) continue;
        any = true;
        const RestartMutedOutput& output = *found->second;
        if (output.renderCount() == 0) return false;
        if (now - output.lastRenderedAt() >= silenceLifetime) return false;
    }
    return any;
}

bool RestartMuteService::release(bool restoringUnused) {
    if (restoringUnused) {
        for (const std::string& uid : topology_) {
            // With A and B present and only A required, B alone is restored; with nothing
            // required, both are.
            if (!requiredUIDs_.empty() && requiredUIDs_.contains(uid)) continue;
            auto found = outputs_.find(uid);
            if (found == outputs_.end()) continue;
            if (!found->second->restoreNative()) {
                // Leaving the preparing state makes this maintain() force native volumes to 0.0
                // again, including those restored earlier in the loop.
                preparing_ = false;
                maintain();
                return false;
            }
            killpoint::reach(killpoint::guardianBetweenRestoredOutputs);
        }
    }
    bool released = true;
    for (auto& [uid, output] : outputs_) {
        if (!output->release(false)) released = false;
    }
    // The global tap outlives a failed output, because that output's aggregate may still list its
    // UUID.
    if (!released) return false;
    if (globalTap_ != 0) {
        const AudioStatus status = hardware_.destroyProcessTap(globalTap_);
        if (status != status::ok && status != status::badObject) return false;
        globalTap_ = 0;
    }
    return true;
}

bool RestartMuteService::abandon(const std::function<bool()>& shouldContinue) {
    for (const std::string& uid : topology_) {
        if (!shouldContinue()) return false;
        auto found = outputs_.find(uid);
        if (found == outputs_.end()) continue;
        found->second->restoreNative(shouldContinue);
        killpoint::reach(killpoint::guardianDuringAbandon);
    }
    for (auto& [uid, output] : outputs_) {
        if (!shouldContinue()) return false;
        output->release(false);
    }
    if (!shouldContinue()) return false;
    if (globalTap_ != 0) {
        hardware_.destroyProcessTap(globalTap_);
        globalTap_ = 0;
    }
    return true;
}

}  // namespace tessaly
