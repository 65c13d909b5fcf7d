/*
 * Controls the level and mute of the current output, through its native controls or through the
 * software level. What the output is known to hold is kept apart from what was asked last and not
 * yet answered, so a quick second press or slider move starts from the newest wish. Native writes
 * are answered later through takeLevels, and echoNative picks up changes made elsewhere. The
 * control addresses are cached, so adoptControls has to run for an output before it is written to.
 * Sudden rises under protection are stepped by timer on native outputs and handed over as a ramp
 * duration on software ones.
 */
#include "controller/components/outputs/MasterVolume.h"

#include "controller/SettingsKeys.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/PublishedValue.h"
#include "controller/components/sound/SoundOptions.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "engine/bridge/OutputDisconnectSilencer.h"
#include "engine/dsp/VolumeBoostProcessor.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/backend/AudioBackend.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

MasterVolume::MasterVolume(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

MasterVolume::~MasterVolume() = default;

void MasterVolume::publishVolume(float volume) {
    publishValue(*this, volume_, volume, &MasterVolume::volumeChanged);
    // With nothing outstanding, the requested level is the shown one, so a newly shown value can
    // change it as well.
    noteRequestedLevel();
}

void MasterVolume::publishMuted(bool muted) {
    publishValue(*this, isMuted_, muted, &MasterVolume::isMutedChanged);
    noteRequestedLevel();
}

float MasterVolume::requestedVolume() const { return asked_.volume.value_or(volume_); }

bool MasterVolume::requestedMuted() const {
    if (asked_.muted) return *asked_.muted;
    // Without a mute control the output counts as muted at 0, as its echo says.
    if (!muteAddress_ && asked_.volume) return *asked_.volume == 0;
    return isMuted_;
}

// Announces the requested pair only when it differs from the last one sent.
void MasterVolume::noteRequestedLevel() {
    const std::pair<float, bool> level{requestedVolume(), requestedMuted()};
    if (level == sentRequestedLevel_) return;
    // Recorded before the signal goes out, so a slot that leads back here does not announce the
    // same pair again.
    sentRequestedLevel_ = level;
    Q_EMIT requestedLevelChanged(level.first, level.second);
}

// Takes a new level from the user. The same level is still acted on while the output is muted, as
// that is how moving to it unmutes.
void MasterVolume::setVolume(float value) {
    const OutputStateReadings& outputs = services_.outputs;
    if (!outputs.isControlEnabled() || (!outputs.supportsNativeVolume() && !outputs.supportsSoftwareVolume()) ||
        services_.disconnectSilencer.isActive()) {
        return;
    }
    float target = std::clamp(value, 0.0f, maximumAllowedVolume());
    // The check works after the clamp because std::clamp hands NaN back: both of its comparisons
    // are false.
    if (std::isnan(target)) return;
    // Already asked for: a write under way lands there.
    if (std::abs(target - requestedVolume()) <= MasterVolumePolicy::changeThreshold && !requestedMuted()) return;
    // The rise is measured from the level the output is known to hold, not from one still being
    // asked for.
    const bool ramp = MasterVolumePolicy::isSuddenRise(services_.soundOptions.suddenChangeProtectionEnabled(), volume_, target);
    if (outputs.supportsSoftwareVolume()) {
        setSoftwareVolume(target, ramp ? std::optional(MasterVolumePolicy::softwareRampSeconds) : std::nullopt);
        return;
    }
    if (ramp) {
        rampNativeVolume(target);
        return;
    }
    // Remaining steps of an earlier rise would otherwise overwrite this level.
    rampTask_.cancel();
    writeNativeVolume(std::clamp(target, 0.0f, maximumAllowedVolume()));
}

// Uses the in-turn road, unlike toggleMute, and `landed` hears false at once when the output has
// no mute control.
void MasterVolume::setMuted(bool muted, std::function<void(bool)> landed) { writeMute(muted, true, std::move(landed)); }

void MasterVolume::toggleMute() {
    if (!services_.outputs.isControlEnabled() || services_.disconnectSilencer.isActive()) return;
    // From what was asked last: a second press before the first landed turns it back.
    if (muteAddress_) {
        writeMute(!requestedMuted(), false, nullptr);
        return;
    }
    // Without a mute control, muting means level 0. At a requested 0.6, the first press stores 0.6
    // and asks for 0; the next reads 0.6 back and goes through setVolume, so limit and rise
    // protection apply to it.
    if (requestedVolume() > 0) {
        write(services_.settings, keys::volumeBeforeMute, requestedVolume());
        setVolume(0);
        return;
    }
    const float remembered = read(services_.settings, keys::volumeBeforeMute);
    // 0.25 is used when no level above 0 was stored.
    setVolume(remembered > 0 ? remembered : 0.25f);
}

float MasterVolume::maximumAllowedVolume() const {
    return services_.soundOptions.maximumAllowedMasterVolume();
}

int MasterVolume::displayedPercent() const {
    return VolumeBoostScale::displayedPercent(volume_, services_.soundOptions.volumeBoostGain(),
                                              services_.soundOptions.volumeBoostEnabled());
}

std::string MasterVolume::menuBarIcon() const { return MasterVolumePolicy::menuBarIcon(volume_, isMuted_); }

void MasterVolume::lowerForSafety(float ceiling) {
    // Written as a negated comparison so that a NaN ceiling also returns. A ceiling at or above
    // the shown level changes nothing.
    if (!services_.outputs.isControlEnabled() || !(ceiling < volume_) || services_.playbackHeld()) return;
    rampTask_.cancel();
    if (services_.outputs.supportsSoftwareVolume()) {
        setSoftwareVolume(ceiling, std::nullopt);
        return;
    }
    if (!services_.outputs.supportsNativeVolume()) return;
    // One successful write of the controls suffices.
    writeNativeVolume(std::clamp(ceiling, 0.0f, maximumAllowedVolume()), false);
}

// Has to be called whenever the current output changes: the writes combine these addresses with
// the device id read at that moment.
void MasterVolume::adoptControls(AudioObjectID output) {
    volumeAddresses_ = OutputDeviceCatalogue::writableVolumeAddresses(services_.hardware, output);
    muteAddress_ = OutputDeviceCatalogue::writableMuteAddress(services_.hardware, output);
    forgetAsked();
}

// From here on writeMute refuses at once, and muting is judged by a level of 0.
void MasterVolume::forgetControls() {
    volumeAddresses_.clear();
    muteAddress_.reset();
    forgetAsked();
}

void MasterVolume::forgetAsked() {
    // What was asked of the former output is no longer waited for; its answers are its own.
    asked_.volume.reset();
    asked_.muted.reset();
    noteRequestedLevel();
}

std::optional<float> MasterVolume::readNativeVolume(AudioObjectID output) const {
    return NativeLevelWrites::readVolume(services_.hardware, output, volumeAddresses_);
}

// Reads the output and shows what it holds, without asking for anything unless the level is above
// the limit. `remembers` decides both whether the level is passed on for storing and whether one
// above the limit is lowered.
void MasterVolume::echoNative(bool remembers) {
    const OutputStateReadings& outputs = services_.outputs;
    if (outputs.supportsSoftwareVolume() || !outputs.supportsNativeVolume()) return;
    if (const std::optional<float> mean = readNativeVolume(outputs.deviceID())) {
        const float maximum = maximumAllowedVolume();
        // While playback is held, a level above the limit is shown as it is instead of being
        // lowered.
        if (services_.playbackHeld() || *mean <= maximum) {
            // The poll reads the output every few seconds: a level it already shows announces nothing.
            if (publishChangedValue(*this, volume_, *mean, &MasterVolume::volumeChanged)) noteRequestedLevel();
            if (remembers) Q_EMIT levelToRemember(*mean);
        } else if (remembers) {
            // Raised elsewhere above the limit: brought back down.
            rampTask_.cancel();
            writeNativeVolume(std::max(maximum, 0.0f), false);
        }
    }
    // This fallback uses the volume just taken above, and it also stands when the mute control
    // exists but cannot be read.
    bool muted = volume_ == 0;
    if (muteAddress_) {
        const AudioResult<std::uint32_t> mute = services_.hardware.property<std::uint32_t>(outputs.deviceID(), *muteAddress_);
        if (mute.ok()) muted = mute.value != 0;
    }
    if (publishChangedValue(*this, isMuted_, muted, &MasterVolume::isMutedChanged)) noteRequestedLevel();
}

// Sends one level to the cached volume controls and marks it as asked until its answer arrives.
// `written` hears the shown level after success, before any mute is lifted; `landed` hears the
// outcome last.
void MasterVolume::writeNativeVolume(float value, bool liftsMute, bool remembers, bool inTurn,
                                     std::function<void(float)> written, std::function<void(bool)> landed) {
    const AudioObjectID device = services_.outputs.deviceID();
    NativeLevelWrites::Request request;
    request.device = device;
    request.volumeReadBack = volumeAddresses_;
    for (const PropertyAddress& address : volumeAddresses_) request.writes.emplace_back(address, PropertyValue(value));
    // The number tells answers apart. If write 7 asks for 0.4 and write 8 for 0.5, the answer to 7
    // leaves 0.5 as requested, and only the answer to 8 clears it.
    const std::uint64_t write = ++asked_.volumeWrite;
    asked_.volume = value;
    // A level above 0 lifts the device mute once it has landed: the output is asked to be unmuted.
    const bool expectsLift = liftsMute && value > 0 && requestedMuted() && muteAddress_;
    // Only noted, not advanced: the lift is sent after the level has landed. If the number has
    // moved by then, a newer mute request is outstanding and must be kept.
    const std::uint64_t muteWrite = asked_.muteWrite;
    if (expectsLift) asked_.muted = false;
    noteRequestedLevel();
    // Only what the output holds is shown: a write it applies later arrives through the listener.
    auto take = [this, device, value, liftsMute, remembers, inTurn, written, landed, write, expectsLift,
                 muteWrite](const NativeLevelWrites::Answer& answer) {
        if (write == asked_.volumeWrite) asked_.volume.reset();
        const bool took = takeLevels(device, answer, remembers, L10n::text("音量写入失败"));
        // Evaluated after takeLevels, which may just have updated the shown mute.
        const bool lifts = took && liftsMute && value > 0 && isMuted_;
        // No lift follows (refused, or unmuted meanwhile): the mute is no longer waited for.
        if (expectsLift && !lifts && muteWrite == asked_.muteWrite) asked_.muted.reset();
        noteRequestedLevel();
        if (!took) {
            if (landed) landed(false);
            return;
        }
        if (written) written(volume_);
        if (lifts) {
            // The lift's own outcome shows as an error; the level has landed either way.
            writeMute(false, inTurn, landed ? [landed](bool) { landed(true); } : std::function<void(bool)>());
            return;
        }
        if (landed) landed(true);
    };
    // Level and mute have separate targets for the same device.
    const std::string target = "volume " + std::to_string(device);
    auto answered = lifetime_.guard([take](const NativeLevelWrites::Answer& answer) { take(answer); });
    if (inTurn) return services_.levelWrites.writeInTurn(target, std::move(request), answered);
    services_.levelWrites.request(target, std::move(request), answered);
}

// The new state counts as requested at once, so toggleMute can reverse it before the device has
// answered.
void MasterVolume::writeMute(bool muted, bool inTurn, std::function<void(bool)> landed) {
    if (!muteAddress_) {
        if (landed) landed(false);
        return;
    }
    const AudioObjectID device = services_.outputs.deviceID();
    NativeLevelWrites::Request request;
    request.device = device;
    request.writes = {{*muteAddress_, PropertyValue(std::uint32_t{muted ? 1u : 0u})}};
    request.needsEveryWrite = true;
    // The answer then carries the mute state the device reports, and that is what gets shown.
    request.muteReadBack = *muteAddress_;
    const std::uint64_t write = ++asked_.muteWrite;
    asked_.muted = muted;
    noteRequestedLevel();
    const std::string target = "mute " + std::to_string(device);
    auto answered = lifetime_.guard([this, device, landed, write](const NativeLevelWrites::Answer& answer) {
        if (write == asked_.muteWrite) asked_.muted.reset();
        const bool took = takeLevels(device, answer, false, L10n::text("静音设置失败"));
        noteRequestedLevel();
        if (landed) landed(took);
    });
    if (inTurn) return services_.levelWrites.writeInTurn(target, std::move(request), answered);
    services_.levelWrites.request(target, std::move(request), answered);
}

// Shows what an answer reports, and returns true only if the write took and its device is still
// the current output.
bool MasterVolume::takeLevels(AudioObjectID device, const NativeLevelWrites::Answer& answer, bool remembers,
                              const std::string& failure) {
    // Another output became current meanwhile: its own reports rule.
    if (device != services_.outputs.deviceID()) return false;
    if (!answer.written) {
        Q_EMIT errorReported(failure);
        return false;
    }
    if (answer.volume) {
        publishVolume(*answer.volume);
        if (remembers) Q_EMIT levelToRemember(*answer.volume);
    }
    if (answer.muted) {
        publishMuted(*answer.muted);
    } else if (answer.volume && !muteAddress_) {
        // Without a mute control the output is muted at 0, as the poll's echo says.
        publishMuted(*answer.volume == 0);
    }
    // Success clears an error shown earlier.
    Q_EMIT errorReported(std::nullopt);
    return true;
}

void MasterVolume::rampNativeVolume(float target, std::function<void(float)> onWrite) {
    // Starting a new task outdates the number carried by an earlier rise, so its steps stop at
    // their first check.
    const std::uint64_t task = rampTask_.begin();
    const float start = volume_;
    // The first step is the task's first run on the main thread; the others follow 20 ms apart.
    services_.mainThread.post(lifetime_.guard([this, task, start, target, onWrite] {
        runRampStep(task, start, target, 1, onWrite);
    }));
}

// Runs steps 1 to nativeRampSteps, then one last call that only finishes the task.
void MasterVolume::runRampStep(std::uint64_t task, float start, float target, int step, std::function<void(float)> onWrite) {
    if (rampTask_.number() != task) return;
    if (step > MasterVolumePolicy::nativeRampSteps) {
        rampTask_.finish();
        return;
    }
    // The limit and the output are read afresh: a limit lowered meanwhile stops the rise there.
    const float value = std::clamp(MasterVolumePolicy::nativeRampValue(start, target, step), 0.0f, maximumAllowedVolume());
    // Each step may lift the mute. A refused step does not end this rise; the next one is
    // scheduled all the same.
    writeNativeVolume(value, true, true, false, onWrite);
    rampTask_.timer = services_.scheduler.after(
        fromSeconds(MasterVolumePolicy::nativeRampIntervalSeconds),
        lifetime_.guard([this, task, start, target, step, onWrite] { runRampStep(task, start, target, step + 1, onWrite); }));
}

// Applies a level that is meant to last: snapped, shown, stored and remembered. A refusal leaves
// the shown and stored values alone and is reported by its own signal.
bool MasterVolume::setSoftwareVolume(float value, std::optional<double> rampDuration) {
    const float volume = MasterVolumePolicy::snappedSoftwareVolume(value);
    if (!services_.softwareLevel.setVolume(volume, rampDuration)) {
        Q_EMIT softwareLevelRefused(volume);
        return false;
    }
    publishVolume(volume);
    publishMuted(volume == 0);
    Q_EMIT softwareLevelTaken();
    // A lasting level ends any transit, so showSoftwareLevel stores levels again.
    levelInTransit_ = false;
    write(services_.settings, keys::softwareVolume, volume);
    Q_EMIT levelToRemember(volume);
    Q_EMIT errorReported(std::nullopt);
    return true;
}

// Sets a passing level: it is not snapped, stored or remembered, and the mute state is not touched
// here.
bool MasterVolume::setSoftwareVolumeInTransit(float value) {
    if (!services_.softwareLevel.setVolume(value, std::nullopt)) return false;
    // Set before publishing, so a slot that calls showSoftwareLevel in response does not store the
    // passing level.
    levelInTransit_ = true;
    publishVolume(value);
    return true;
}

void MasterVolume::showSoftwareLevel(float volume) {
    publishVolume(volume);
    publishMuted(volume == 0);
    // A level in transit is shown but not saved, or it would replace the lasting level in the
    // settings.
    if (levelInTransit_) return;
    write(services_.settings, keys::softwareVolume, volume);
    Q_EMIT levelToRemember(volume);
}

}  // namespace tessaly
