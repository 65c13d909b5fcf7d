// Independent outputs (outputs some application is routed to): their volume and mute, the stepped
// rise of a native output, their limits, their remembered sound settings, their processing
// configurations and equalisers, and the live spectra of the equaliser editors.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/SettingsKeys.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaly {
namespace {

// Hands back a copy rather than a pointer into the list, so a caller can keep the device after the
// searched list has gone or changed. An empty result doubles as the test that an output is no
// longer among the independent ones.
std::optional<AudioOutputDeviceInfo> findByUID(const std::vector<AudioOutputDeviceInfo>& devices, const std::string& uid) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const AudioOutputDeviceInfo& device) { return device.uid == uid; });
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

// The volume remembered for an output: its own entry of "deviceVolumes", else one of the same device.
std::optional<float> rememberedVolume(const SettingsStore& settings, const std::string& uid) {
    // The whole dictionary is walked because the exact key may come after an entry of the same
    // device. The exact key returns at once; the first finite entry of the same device is only
    // held in reserve until the loop ends.
    const SettingsValue::Dictionary volumes = read(settings, keys::deviceVolumes);
    std::optional<float> sameDevice;
    for (const auto& [key, value] : volumes) {
        const std::optional<double> number = value.isNumber() ? value.toDouble() : std::nullopt;
        // An entry that is no number, or is infinite or NaN, counts as absent, so an unusable own
        // entry still lets one of the same device answer.
        if (!number || !std::isfinite(*number)) continue;
        if (key == uid) return static_cast<float>(*number);
        if (!sameDevice && BluetoothAudioPolicy::sameDevice(key, uid)) sameDevice = static_cast<float>(*number);
    }
    return sameDevice;
}

}  // namespace

// ---- Remembered sound settings

DeviceSettingsSnapshot AudioDeviceController::soundSettings(const AudioOutputDeviceInfo& device) const {
    // With the memory off all outputs share one set of sound settings, so the snapshot is taken
    // from the global settings and the global equaliser whatever device is asked for.
    if (deviceMemory_.audioSettingsMemoryEnabled()) return deviceMemory_.outputSnapshot(device.uid);
    return DeviceSettingsSnapshot::capture(settings_, toneEqualizer_.snapshot());
}

AudioDeviceController::BoostSettings AudioDeviceController::independentBoostSettings(const AudioOutputDeviceInfo& device) const {
    // The same split as in soundSettings: the global boost while the memory is off, else the boost
    // remembered for this output. The gain is returned even when the boost is disabled, so callers
    // have to look at both values.
    if (!deviceMemory_.audioSettingsMemoryEnabled()) return {soundOptions_.volumeBoostEnabled(), soundOptions_.volumeBoostGain()};
    const DeviceSettingsSnapshot snapshot = deviceMemory_.outputSnapshot(device.uid);
    return {snapshot.boolValue(DeviceAudioSetting::volumeBoostEnabled), snapshot.floatValue(DeviceAudioSetting::volumeBoostGain)};
}

void AudioDeviceController::setOutputSoundSetting(DeviceAudioSetting setting, const CodableSetting& value,
                                                  const AudioOutputDeviceInfo& device) {
    // Refuses a device that has stopped being an independent output since the caller got hold of
    // it. Past this point the value goes one of two ways: into the output's remembered snapshot,
    // or through the setters of the global options.
    if (!outputState_.isControlEnabled() || !findByUID(outputState_.independentOutputDevices(), device.uid)) return;
    std::optional<DeviceSettingsMemoryState> state = deviceMemory_.audioSettingsMemoryEnabled() ? DeviceSettingsMemoryStore::load(settings_)
                                                                                : std::nullopt;
    if (state) {
        DeviceSettingsSnapshot snapshot = state->snapshot(device.uid);
        snapshot.set(setting, DeviceAudioSettings::normalized(setting, &value));
        // The entry is filed under deviceKey and not under the plain uid.
        // handleIndependentEqualizerChange and activateAudioSettingsMemory use the same key, so
        // sound settings and tone of one device meet in one entry.
        state->devices.insert_or_assign(BluetoothAudioPolicy::deviceKey(device.uid), snapshot.normalized());
        DeviceSettingsMemoryStore::save(settings_, *state);
        updateOutputProcessing();
        // The setting just stored may be the maximum or the boost, and both feed
        // independentVolumeSliderMaximum. An output that is now above its limit is lowered here
        // instead of at the next refresh.
        enforceIndependentVolumeLimits();
        Q_EMIT objectWillChange();
        return;
    }
    // Memory off (or nothing remembered yet): the global option takes the value when it has a
    // setter and the value is of the setting's kind.
    const bool* flag = value.ifBool();
    const float* number = value.ifFloat();
    switch (setting) {
    case DeviceAudioSetting::maximumVolumeEnabled: if (flag) soundOptions_.setMaximumVolumeEnabled(*flag); break;
    case DeviceAudioSetting::maximumVolume: if (number) soundOptions_.setMaximumVolume(*number); break;
    case DeviceAudioSetting::volumeBoostEnabled: if (flag) soundOptions_.setVolumeBoostEnabled(*flag); break;
    case DeviceAudioSetting::volumeBoostGain: if (number) soundOptions_.setVolumeBoostGain(*number); break;
    case DeviceAudioSetting::suddenChangeProtectionEnabled: if (flag) soundOptions_.setSuddenChangeProtectionEnabled(*flag); break;
    case DeviceAudioSetting::nightModeEnabled: if (flag) soundOptions_.setNightModeEnabled(*flag); break;
    case DeviceAudioSetting::channelBalance: if (number) soundOptions_.setChannelBalance(*number); break;
    case DeviceAudioSetting::monoOutputEnabled: if (flag) soundOptions_.setMonoOutputEnabled(*flag); break;
    case DeviceAudioSetting::swapChannelsEnabled: if (flag) soundOptions_.setSwapChannelsEnabled(*flag); break;
    default: break;
    }
}

// An empty optional means that the memory is off and no output has a configuration of its own. An
// empty map means that the memory is on but there are no independent outputs at present.
std::optional<OutputProcessingConfiguration::RoutedConfigurations> AudioDeviceController::routedProcessingConfigurations() const {
    if (!deviceMemory_.audioSettingsMemoryEnabled()) return std::nullopt;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    OutputProcessingConfiguration::RoutedConfigurations configurations;
    for (const AudioOutputDeviceInfo& device : outputState_.independentOutputDevices()) {
        const DeviceSettingsSnapshot snapshot = state ? state->snapshot(device.uid) : DeviceSettingsSnapshot::systemDefault();
        OutputProcessingConfiguration configuration;
        configuration.nightModeEnabled = snapshot.boolValue(DeviceAudioSetting::nightModeEnabled);
        configuration.monoOutputEnabled = snapshot.boolValue(DeviceAudioSetting::monoOutputEnabled);
        configuration.swapChannelsEnabled = snapshot.boolValue(DeviceAudioSetting::swapChannelsEnabled);
        configuration.channelBalance = snapshot.floatValue(DeviceAudioSetting::channelBalance);
        configuration.transitionProtectionEnabled = snapshot.boolValue(DeviceAudioSetting::suddenChangeProtectionEnabled);
        // The output's equaliser reaches the engine through the tones of its applications.
        configuration.tone = ToneParameters::flat();
        // A gain remembered while the boost is switched off is not passed on; volumeBoost then
        // keeps the value a new configuration starts with.
        if (snapshot.boolValue(DeviceAudioSetting::volumeBoostEnabled)) {
            configuration.volumeBoost = snapshot.floatValue(DeviceAudioSetting::volumeBoostGain);
        }
        // The map goes by the device id written in decimal, so id 57 becomes "57", while the
        // settings memory goes by a key made from the uid. The two must not be mixed up when
        // looking up an output.
        configurations[std::to_string(device.id)] = std::move(configuration);
    }
    return configurations;
}

// ---- Equalisers of independent outputs

ToneEqualizerStore& AudioDeviceController::independentEqualizer(const AudioOutputDeviceInfo& device) {
    // With the memory off the caller gets the global store, so an edit there reaches all outputs.
    // With it on, each device key has one store, filled from the remembered tone on first request
    // and reused afterwards, which also means its signal is connected once.
    if (!deviceMemory_.audioSettingsMemoryEnabled()) return toneEqualizer_;
    const std::string key = BluetoothAudioPolicy::deviceKey(device.uid);
    if (ToneEqualizerStore* own = independentOutputs_.equalizer(key)) return *own;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    auto store = std::make_unique<ToneEqualizerStore>(state ? state->snapshot(key).tone : ToneEqualizerConfiguration::systemDefault());
    // Taken before the unique pointer is moved away below. The handler needs it to read the tone
    // from the very store that signalled.
    ToneEqualizerStore* raw = store.get();
    // The store belongs to the controller: the connection ends with either of them.
    connect(raw, &ToneEqualizerStore::configurationChanged, this, [this, key, raw] { handleIndependentEqualizerChange(key, raw); });
    return independentOutputs_.addEqualizer(key, std::move(store));
}

void AudioDeviceController::handleIndependentEqualizerChange(const std::string& deviceKey, ToneEqualizerStore* store) {
    // Values that a restore has just read from the memory must not be written back to it as if
    // they had been edited.
    if (independentOutputs_.restoringEqualizers()) return;
    const std::vector<AudioOutputDeviceInfo> independent = outputState_.independentOutputDevices();
    // A store can still signal after its device has stopped being an independent output. Such a
    // change is neither saved nor sent to the engine.
    if (std::none_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& device) {
            return BluetoothAudioPolicy::deviceKey(device.uid) == deviceKey;
        })) {
        return;
    }
    if (deviceMemory_.audioSettingsMemoryEnabled()) {
        if (std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_)) {
            DeviceSettingsSnapshot snapshot = state->snapshot(deviceKey);
            // Only the tone of the entry is replaced; the other remembered settings of the device
            // come along unchanged in the snapshot.
            snapshot.tone = store->snapshot();
            state->devices.insert_or_assign(BluetoothAudioPolicy::deviceKey(deviceKey), snapshot.normalized());
            DeviceSettingsMemoryStore::save(settings_, *state);
        }
    } else {
        // The memory may have been switched off since this store was made. Its edit then goes to
        // the global equaliser, which all outputs share in that state.
        toneEqualizer_.apply(store->snapshot());
    }
    Q_EMIT objectWillChange();
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::restoreIndependentEqualizersFromMemory() {
    if (!deviceMemory_.audioSettingsMemoryEnabled()) return;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    if (!state) return;
    independentOutputs_.restoreEqualizers(*state);
}

// ---- Volume and mute

std::optional<float> AudioDeviceController::readIndependentNativeVolume(const AudioOutputDeviceInfo& device) const {
    return NativeLevelWrites::readVolume(hardware_, device.id, OutputDeviceCatalogue::writableVolumeAddresses(hardware_, device.id));
}

// Asks the sources in turn: the volume already shown, then the device itself, then the memory. The
// last resorts differ: a native output that cannot be read counts as 0, while an output without
// native volume counts as 1 when nothing is remembered or the memory is off.
float AudioDeviceController::independentOutputVolume(const AudioOutputDeviceInfo& device) const {
    if (const std::optional<float> shown = independentOutputs_.volume(device.uid)) return *shown;
    if (device.supportsNativeVolume) return readIndependentNativeVolume(device).value_or(0.0f);
    if (!deviceMemory_.deviceMemoryMasterEnabled()) return 1;
    return rememberedVolume(settings_, device.uid).value_or(1.0f);
}

float AudioDeviceController::independentVolumeSliderMaximum(const AudioOutputDeviceInfo& device) const {
    if (!deviceMemory_.audioSettingsMemoryEnabled()) return maximumAllowedVolume();
    const DeviceSettingsSnapshot snapshot = deviceMemory_.outputSnapshot(device.uid);
    // The limit is given in boosted units: at gain 4 a limit of 1.5 allows the device volume 1.
    return MasterVolumePolicy::maximumAllowedVolume({snapshot.boolValue(DeviceAudioSetting::maximumVolumeEnabled),
                                                     snapshot.floatValue(DeviceAudioSetting::maximumVolume),
                                                     snapshot.boolValue(DeviceAudioSetting::volumeBoostEnabled),
                                                     snapshot.floatValue(DeviceAudioSetting::volumeBoostGain)});
}

// Finding an entry is not enough: setIndependentOutputVolume and a refused step cancel a slot but
// leave it in the map.
bool AudioDeviceController::independentVolumeRampRunning(const std::string& uid) const {
    const auto ramp = independentVolumeRamps_.find(uid);
    return ramp != independentVolumeRamps_.end() && ramp->second.isActive();
}

void AudioDeviceController::rememberIndependentVolume(const std::string& uid, float volume) {
    if (deviceMemory_.deviceMemoryMasterEnabled()) ApplicationOutputRoutePolicy::saveVolume(volume, uid, settings_);
}

void AudioDeviceController::toggleIndependentOutputMute(const std::string& uid) {
    if (!outputState_.isControlEnabled() || !findByUID(outputState_.independentOutputDevices(), uid)) return;
    // The flag is kept apart from the volume, so unmuting brings back the earlier level without
    // having stored it anywhere.
    independentOutputs_.setMuted(uid, !independentOutputs_.isMuted(uid));
    // The device is left alone: its applications get output gain 0 in the engine.
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::writeIndependentNativeVolume(float volume, const AudioOutputDeviceInfo& device, bool unmute,
                                                         bool remembers, bool inTurn, std::function<void(bool)> done) {
    // The limit is applied here once more, so that a ramp step computed from an older target still
    // respects a maximum that was lowered in the meantime.
    const float value = std::clamp(volume, 0.0f, independentVolumeSliderMaximum(device));
    std::vector<std::pair<PropertyAddress, float>> controls;
    for (const PropertyAddress& address : OutputDeviceCatalogue::writableVolumeAddresses(hardware_, device.id)) {
        controls.emplace_back(address, value);
    }
    std::optional<PropertyAddress> clearsMute;
    // Clearing the mute goes with an audible value only: writing 0 leaves a muted device muted.
    if (unmute && value > 0) clearsMute = OutputDeviceCatalogue::writableMuteAddress(hardware_, device.id);
    writeIndependentNativeControls(device, controls, remembers, clearsMute, inTurn, [this, done](bool written) {
        // A successful write also clears the message an earlier failure left behind. This happens
        // before done runs, so done already finds the new state.
        publish(errorMessage_, written ? std::optional<std::string>() : std::optional<std::string>(L10n::text("音量写入失败")),
                &AudioDeviceController::errorMessageChanged);
        if (done) done(written);
    });
}

void AudioDeviceController::writeIndependentNativeControls(const AudioOutputDeviceInfo& device,
                                                           const std::vector<std::pair<PropertyAddress, float>>& controls,
                                                           bool remembers, std::optional<PropertyAddress> clearsMute, bool inTurn,
                                                           std::function<void(bool)> done) {
    // Every control must take its value, unlike the master where one suffices.
    NativeLevelWrites::Request request;
    request.device = device.id;
    request.needsEveryWrite = true;
    request.volumeReadBack = OutputDeviceCatalogue::writableVolumeAddresses(hardware_, device.id);
    request.clearsMute = clearsMute;
    for (const auto& [address, value] : controls) request.writes.emplace_back(address, PropertyValue(value));
    // When the answer carries a volume, that one is shown and remembered, not the requested one,
    // so a device that rounds its level is displayed as it really stands. The device is captured
    // by copy because the answer may come after the caller's reference has ended.
    auto take = [this, device, remembers, done](const NativeLevelWrites::Answer& answer) {
        if (answer.volume) {
            independentOutputs_.setVolume(device.uid, *answer.volume);
            if (remembers) rememberIndependentVolume(device.uid, *answer.volume);
        }
        if (done) done(answer.written);
    };
    const std::string target = "routed volume " + std::to_string(device.id);
    // The guard covers done as well, because take calls it from inside the wrapped function.
    auto answered = lifetime_.guard([take](const NativeLevelWrites::Answer& answer) { take(answer); });
    if (inTurn) return levelWrites_.writeInTurn(target, std::move(request), answered);
    levelWrites_.request(target, std::move(request), answered);
}

void AudioDeviceController::setIndependentOutputVolume(const std::string& uid, float volume) {
    // The test for a finite value has to come before the limiting below. NaN would pass through
    // std::max unchanged, and std::min would then return the maximum, so a meaningless request
    // would become the loudest one allowed.
    if (!outputState_.isControlEnabled() || !std::isfinite(volume)) return;
    const std::optional<AudioOutputDeviceInfo> device = findByUID(outputState_.independentOutputDevices(), uid);
    if (!device) return;
    const float maximum = independentVolumeSliderMaximum(*device);
    // Choosing a volume always ends the mute, even when the chosen volume is 0.
    if (independentOutputs_.isMuted(uid)) {
        independentOutputs_.setMuted(uid, false);
    }
    // A rise still under way must stop before anything new is written, or its next step would
    // overwrite this choice with a value on the way to the old target.
    if (auto ramp = independentVolumeRamps_.find(uid); ramp != independentVolumeRamps_.end()) ramp->second.cancel();
    // With a maximum of 0.6, a request for 0.9 gives 0.6 and one for -0.1 gives 0.
    const float target = std::min(maximum, std::max(volume, 0.0f));

    if (!device->supportsNativeVolume) {
        independentOutputs_.setVolume(uid, target);
        rememberIndependentVolume(uid, target);
        // The engine ramps the output gain itself.
        updateBridgeForApplicationSettings();
        return;
    }
    // The device is asked first, because its level may have been changed outside the program. A
    // stale shown value would misjudge whether the change is a sudden rise, and would start the
    // ramp at the wrong level.
    const float current = readIndependentNativeVolume(*device).value_or(independentOutputVolume(*device));
    const bool protectedRise = outputProcessingConfiguration().forRoutedOutput(device->id).transitionProtectionEnabled;
    // Falls and small rises are written at once.
    if (!MasterVolumePolicy::isSuddenRise(protectedRise, current, target)) {
        writeIndependentNativeVolume(target, *device, true);
        updateBridgeForApplicationSettings();
        return;
    }
    // begin() gives this rise a number that its steps carry along. When a later rise begins in the
    // same slot, a step left over from this one finds another number there and stops.
    TaskSlot& ramp = independentVolumeRamps_[uid];
    const std::uint64_t task = ramp.begin();
    // The steps get their own copy of the device, since the one looked up here ends with this
    // call.
    services_.mainThread.post(lifetime_.guard([this, uid, task, device = *device, current, target] {
        runIndependentRampStep(uid, task, device, current, target, 1);
    }));
    updateBridgeForApplicationSettings();
}

// Writes one value of a rise and then schedules the next step. Steps count from 1 to
// nativeRampSteps; the call after the last one writes nothing and only removes the slot.
void AudioDeviceController::runIndependentRampStep(const std::string& uid, std::uint64_t task, AudioOutputDeviceInfo device,
                                                   float start, float target, int step) {
    const auto ramp = independentVolumeRamps_.find(uid);
    if (ramp == independentVolumeRamps_.end() || ramp->second.number() != task) return;
    if (step > MasterVolumePolicy::nativeRampSteps) {
        independentVolumeRamps_.erase(ramp);
        return;
    }
    if (!outputState_.isControlEnabled()) return;
    const std::vector<AudioOutputDeviceInfo> independent = outputState_.independentOutputDevices();
    // Both uid and id must match. A device that was unplugged and came back under a new id would
    // otherwise be written to through the old one.
    if (std::none_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& listed) {
            return listed.uid == device.uid && listed.id == device.id;
        })) {
        return;
    }
    // A step the device refuses ends the rise.
    writeIndependentNativeVolume(MasterVolumePolicy::nativeRampValue(start, target, step), device, true, true, false,
                                 [this, uid, task](bool written) {
                                     const auto refused = independentVolumeRamps_.find(uid);
                                     if (!written && refused != independentVolumeRamps_.end() &&
                                         refused->second.number() == task) {
                                         refused->second.cancel();
                                     }
                                 });
    // The slot is looked up afresh because the write above may already have run its callback, and
    // an iterator from before it should not be relied on.
    const auto current = independentVolumeRamps_.find(uid);
    if (current == independentVolumeRamps_.end() || current->second.number() != task) return;
    // start and target pass unchanged from step to step, so each value is computed from the two
    // ends and not from the level last written. Rounding by the device therefore does not add up
    // along the rise.
    current->second.timer = services_.scheduler.after(
        fromSeconds(MasterVolumePolicy::nativeRampIntervalSeconds),
        lifetime_.guard([this, uid, task, device, start, target, step] {
            runIndependentRampStep(uid, task, device, start, target, step + 1);
        }));
}

void AudioDeviceController::protectIndependentOutput(const AudioOutputDeviceInfo& device) {
    if (restartPlaybackHeld()) return;
    const float current = device.supportsNativeVolume ? readIndependentNativeVolume(device).value_or(independentOutputVolume(device))
                                                      : independentOutputVolume(device);
    // The limit is never above the current level, so this method can lower an output but not raise
    // it. With a maximum of 0.5, a level of 0.8 gives the limit 0.5 and is lowered, while a level
    // of 0.3 gives 0.3 and needs no write.
    const float limit = std::min(std::clamp(current, 0.0f, 1.0f), std::clamp(independentVolumeSliderMaximum(device), 0.0f, 1.0f));
    if (!device.supportsNativeVolume) {
        if (current <= limit) return;
        independentOutputs_.setVolume(device.uid, limit);
        rememberIndependentVolume(device.uid, limit);
        return;
    }
    if (current > limit) {
        // The rise has to end before the lower value is written, or its next step would lift the
        // output again. Erasing the slot is enough for a step already scheduled: it finds no entry
        // and returns.
        if (auto ramp = independentVolumeRamps_.find(device.uid); ramp != independentVolumeRamps_.end()) {
            ramp->second.cancel();
            independentVolumeRamps_.erase(ramp);
        }
        // Lowering an output to its limit must not unmute it, hence the false.
        writeIndependentNativeVolume(limit, device, false);
        return;
    }
    // The device's own volume, changed outside the program, becomes the shown one.
    independentOutputs_.setVolume(device.uid, current);
}

void AudioDeviceController::enforceIndependentVolumeLimits() {
    for (const AudioOutputDeviceInfo& device : outputState_.independentOutputDevices()) protectIndependentOutput(device);
    // Once for all outputs, after the loop: for an output without native volume the loop changes
    // only the kept value, and the engine's gain follows here.
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::refreshIndependentOutputVolumes() {
    // While restart playback holds the outputs, a report waits for the pass after it.
    if (restartPlaybackHeld()) return;
    for (const AudioOutputDeviceInfo& device : outputState_.independentOutputDevices()) {
        if (!device.supportsNativeVolume) continue;
        // Read when reported since the last tick (or without a listener, or by the safety net).
        if (!pollSafetyNet_.readsControls(device.id, outputControls_.listens(device.id))) continue;
        protectIndependentOutput(device);
        // Marked as read only once the level has really been looked at. Without the early return
        // above, protectIndependentOutput would do nothing during restart playback and the device
        // would still be marked here.
        pollSafetyNet_.controlsRead(device.id);
    }
}

}  // namespace tessaly
