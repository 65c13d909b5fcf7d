/*
 * Runs volume, mute and sound settings for the outputs that applications are routed to. A volume
 * change is clamped to the output's limit, then either kept as a level for the engine or written
 * to the device's own controls, in timed steps when the rise is sudden and protected. Device
 * writes are answered later, and the answer, not the request, decides what is shown and
 * remembered. Mutes are kept by device key, volumes and ramps by UID. Sound settings come from the
 * per-device memory while that is on and from the global options otherwise, and signals tell the
 * engine side when to take gains or processing anew.
 */
#include "controller/components/outputs/IndependentOutputs.h"

#include "controller/SettingsKeys.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/outputs/NativeLevelWrites.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/PublishedValue.h"
#include "controller/components/sound/SoundOptions.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// Returns a copy, so the result stays valid whatever happens to the list it was found in. Empty
// means the output is not listed, which the public controls treat as a reason to do nothing.
std::optional<AudioOutputDeviceInfo> findByUID(const std::vector<AudioOutputDeviceInfo>& devices, const std::string& uid) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const AudioOutputDeviceInfo& device) { return device.uid == uid; });
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

// The volume remembered for an output: its own entry of "deviceVolumes", else one of the same device.
std::optional<float> rememberedVolume(const SettingsStore& settings, const std::string& uid) {
    const SettingsValue::Dictionary volumes = read(settings, keys::deviceVolumes);
    std::optional<float> sameDevice;
    for (const auto& [key, value] : volumes) {
        // Entries that are not finite numbers are skipped, so an unusable entry under the UID
        // itself still lets another entry of the same device answer.
        const std::optional<double> number = value.isNumber() ? value.toDouble() : std::nullopt;
        if (!number || !std::isfinite(*number)) continue;
        if (key == uid) return static_cast<float>(*number);
        // Only the first entry of the same device is kept, and the loop runs on because an exact
        // match may still follow. With 0.3 under a sibling key and 0.7 under the UID, the result
        // is 0.7 in either order.
        if (!sameDevice && BluetoothAudioPolicy::sameDevice(key, uid)) sameDevice = static_cast<float>(*number);
    }
    return sameDevice;
}

}  // namespace

IndependentOutputs::IndependentOutputs(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

IndependentOutputs::~IndependentOutputs() = default;

// Empty means that no level has been shown for this UID yet, which differs from a shown 0;
// outputVolume relies on this to choose its fallback.
std::optional<float> IndependentOutputs::volume(const std::string& uid) const {
    const auto entry = volumes_.find(uid);
    return entry == volumes_.end() ? std::nullopt : std::optional(entry->second);
}

// The lookup goes through the device key, so UIDs that share a key share one mute. An output
// without an entry counts as unmuted.
bool IndependentOutputs::isMuted(const std::string& uid) const {
    const auto entry = muted_.find(BluetoothAudioPolicy::deviceKey(uid));
    return entry != muted_.end() && entry->second;
}

// A level exactly equal to the shown one returns before anything is published, so protect can pass
// in each reading without causing repeated signals.
void IndependentOutputs::setVolume(const std::string& uid, float volume) {
    if (auto entry = volumes_.find(uid); entry != volumes_.end() && entry->second == volume) return;
    // The change is made on a copy, so volumes_ keeps its old content until the publishing helper
    // replaces it.
    std::map<std::string, float> volumes = volumes_;
    volumes[uid] = volume;
    publishValue(*this, volumes_, std::move(volumes), &IndependentOutputs::volumesChanged);
}

// An output forgotten here is not set to 0: outputVolume goes back to the device's own reading or
// the remembered level for it.
void IndependentOutputs::forgetVolumes(const std::function<bool(const std::string& uid)>& matches) {
    std::map<std::string, float> volumes = volumes_;
    std::erase_if(volumes, [&](const auto& entry) { return matches(entry.first); });
    publishChangedValue(*this, volumes_, std::move(volumes), &IndependentOutputs::volumesChanged);
}

// The mute is published first because the stored dictionary is then built from muted_ itself. A
// directly connected slot therefore runs before the settings hold the new value.
void IndependentOutputs::setMuted(const std::string& uid, bool muted) {
    std::map<std::string, bool> values = muted_;
    values[BluetoothAudioPolicy::deviceKey(uid)] = muted;
    publishValue(*this, muted_, std::move(values), &IndependentOutputs::mutedChanged);
    SettingsValue::Dictionary stored;
    // The whole map is written each time, so mutes of outputs that are absent at the moment
    // survive.
    for (const auto& [key, value] : muted_) stored.insert_or_assign(key, SettingsValue(value));
    write(services_.settings, keys::independentOutputMuted, stored);
}

// The keys are taken as they are, so they must already be device keys or isMuted will not find
// them. No signal is sent.
void IndependentOutputs::adoptMuted(std::map<std::string, bool> muted) { muted_ = std::move(muted); }

// ---- Remembered sound settings

DeviceSettingsSnapshot IndependentOutputs::soundSettings(const AudioOutputDeviceInfo& device) const {
    if (services_.memory.audioSettingsMemoryEnabled()) return services_.memory.outputSnapshot(device.uid);
    return DeviceSettingsSnapshot::capture(services_.settings, services_.globalTone.snapshot());
}

// With the memory on, the flag and the gain are read from one snapshot, so the pair belongs
// together.
IndependentOutputs::Boost IndependentOutputs::boostSettings(const AudioOutputDeviceInfo& device) const {
    if (!services_.memory.audioSettingsMemoryEnabled()) return {services_.soundOptions.volumeBoostEnabled(), services_.soundOptions.volumeBoostGain()};
    const DeviceSettingsSnapshot snapshot = services_.memory.outputSnapshot(device.uid);
    return {snapshot.boolValue(DeviceAudioSetting::volumeBoostEnabled), snapshot.floatValue(DeviceAudioSetting::volumeBoostGain)};
}

// Stores a setting for one output, or changes the global option when there is no remembered state
// to write to. On the remembered road the limits are applied again straight away; on the global
// road only the option's setter is called here.
void IndependentOutputs::setSoundSetting(DeviceAudioSetting setting, const CodableSetting& value,
                                                  const AudioOutputDeviceInfo& device) {
    // An output that has left the list since the control was shown is ignored.
    if (!services_.outputs.isControlEnabled() || !findByUID(services_.outputs.independentOutputDevices(), device.uid)) return;
    std::optional<DeviceSettingsMemoryState> state = services_.memory.audioSettingsMemoryEnabled() ? DeviceSettingsMemoryStore::load(services_.settings)
                                                                                : std::nullopt;
    if (state) {
        DeviceSettingsSnapshot snapshot = state->snapshot(device.uid);
        // The value is normalized for its setting before it enters the snapshot, and the snapshot
        // is normalized once more as a whole when it is stored.
        snapshot.set(setting, DeviceAudioSettings::normalized(setting, &value));
        // The entry is created when the device has none yet, starting from whatever snapshot the
        // state gave for its UID.
        state->devices.insert_or_assign(BluetoothAudioPolicy::deviceKey(device.uid), snapshot.normalized());
        // Saving comes before the signals: a listener that asks for routedProcessingConfigurations
        // makes it load the settings again, and it must find the new value there.
        DeviceSettingsMemoryStore::save(services_.settings, *state);
        Q_EMIT processingChanged();
        // A new maximum or boost can leave the present level above the limit, so the levels are
        // checked at once. This also sends gainsChanged.
        enforceVolumeLimits();
        Q_EMIT objectWillChange();
        return;
    }
    // Memory off (or nothing remembered yet): the global option takes the value when it has a
    // setter and the value is of the setting's kind.
    const bool* flag = value.ifBool();
    const float* number = value.ifFloat();
    switch (setting) {
    case DeviceAudioSetting::maximumVolumeEnabled: if (flag) services_.soundOptions.setMaximumVolumeEnabled(*flag); break;
    case DeviceAudioSetting::maximumVolume: if (number) services_.soundOptions.setMaximumVolume(*number); break;
    case DeviceAudioSetting::volumeBoostEnabled: if (flag) services_.soundOptions.setVolumeBoostEnabled(*flag); break;
    case DeviceAudioSetting::volumeBoostGain: if (number) services_.soundOptions.setVolumeBoostGain(*number); break;
    case DeviceAudioSetting::suddenChangeProtectionEnabled: if (flag) services_.soundOptions.setSuddenChangeProtectionEnabled(*flag); break;
    case DeviceAudioSetting::nightModeEnabled: if (flag) services_.soundOptions.setNightModeEnabled(*flag); break;
    case DeviceAudioSetting::channelBalance: if (number) services_.soundOptions.setChannelBalance(*number); break;
    case DeviceAudioSetting::monoOutputEnabled: if (flag) services_.soundOptions.setMonoOutputEnabled(*flag); break;
    case DeviceAudioSetting::swapChannelsEnabled: if (flag) services_.soundOptions.setSwapChannelsEnabled(*flag); break;
    default: break;
    }
}

// Builds the configurations afresh from the stored settings on each call. No value means the
// memory is off, while an empty map means it is on but no independent output is listed.
std::optional<OutputProcessingConfiguration::RoutedConfigurations> IndependentOutputs::routedProcessingConfigurations() const {
    if (!services_.memory.audioSettingsMemoryEnabled()) return std::nullopt;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(services_.settings);
    OutputProcessingConfiguration::RoutedConfigurations configurations;
    for (const AudioOutputDeviceInfo& device : services_.outputs.independentOutputDevices()) {
        // With the memory on but nothing stored yet, the outputs get the system defaults and not
        // the current global options.
        const DeviceSettingsSnapshot snapshot = state ? state->snapshot(device.uid) : DeviceSettingsSnapshot::systemDefault();
        OutputProcessingConfiguration configuration;
        configuration.nightModeEnabled = snapshot.boolValue(DeviceAudioSetting::nightModeEnabled);
        configuration.monoOutputEnabled = snapshot.boolValue(DeviceAudioSetting::monoOutputEnabled);
        configuration.swapChannelsEnabled = snapshot.boolValue(DeviceAudioSetting::swapChannelsEnabled);
        configuration.channelBalance = snapshot.floatValue(DeviceAudioSetting::channelBalance);
        configuration.transitionProtectionEnabled = snapshot.boolValue(DeviceAudioSetting::suddenChangeProtectionEnabled);
        // The output's equaliser reaches the engine through the tones of its applications.
        configuration.tone = ToneParameters::flat();
        // While boost is off the configuration keeps its own default boost; the remembered gain
        // stays in the snapshot and is not passed on.
        if (snapshot.boolValue(DeviceAudioSetting::volumeBoostEnabled)) {
            configuration.volumeBoost = snapshot.floatValue(DeviceAudioSetting::volumeBoostGain);
        }
        configurations[std::to_string(device.id)] = std::move(configuration);
    }
    return configurations;
}

bool IndependentOutputs::protectsRise(const AudioOutputDeviceInfo& device) const {
    if (!services_.memory.audioSettingsMemoryEnabled()) return services_.soundOptions.suddenChangeProtectionEnabled();
    return services_.memory.outputSnapshot(device.uid).boolValue(DeviceAudioSetting::suddenChangeProtectionEnabled);
}

// ---- Volume and mute

std::optional<float> IndependentOutputs::readNativeVolume(const AudioOutputDeviceInfo& device) const {
    // The writable controls are looked up on every read, as no addresses are cached per output
    // here.
    return NativeLevelWrites::readVolume(services_.hardware, device.id, OutputDeviceCatalogue::writableVolumeAddresses(services_.hardware, device.id));
}

// Falls back in order: the shown level, then the device's reading, then the remembered level. A
// native device that cannot be read gives 0, while an output without native volume and with
// nothing remembered gives full level, 1.
float IndependentOutputs::outputVolume(const AudioOutputDeviceInfo& device) const {
    if (const std::optional<float> shown = volume(device.uid)) return *shown;
    if (device.supportsNativeVolume) return readNativeVolume(device).value_or(0.0f);
    if (!services_.memory.deviceMemoryMasterEnabled()) return 1;
    return rememberedVolume(services_.settings, device.uid).value_or(1.0f);
}

float IndependentOutputs::volumeSliderMaximum(const AudioOutputDeviceInfo& device) const {
    if (!services_.memory.audioSettingsMemoryEnabled()) return services_.soundOptions.maximumAllowedMasterVolume();
    const DeviceSettingsSnapshot snapshot = services_.memory.outputSnapshot(device.uid);
    // The limit is given in boosted units: at gain 4 a limit of 1.5 allows the device volume 1.
    return MasterVolumePolicy::maximumAllowedVolume({snapshot.boolValue(DeviceAudioSetting::maximumVolumeEnabled),
                                                     snapshot.floatValue(DeviceAudioSetting::maximumVolume),
                                                     snapshot.boolValue(DeviceAudioSetting::volumeBoostEnabled),
                                                     snapshot.floatValue(DeviceAudioSetting::volumeBoostGain)});
}

// An entry alone proves nothing, since changeVolume cancels a ramp without removing its slot; the
// slot itself must still be active.
bool IndependentOutputs::volumeRampRunning(const std::string& uid) const {
    const auto ramp = ramps_.find(uid);
    return ramp != ramps_.end() && ramp->second.isActive();
}

void IndependentOutputs::cancelVolumeRamps() {
    for (auto& [uid, ramp] : ramps_) ramp.cancel();
    // With its entry gone, a step that still arrives returns at the first check of runRampStep.
    ramps_.clear();
}

// This depends on the device memory's master switch, not on the audio-settings memory that governs
// limits, boost and protection.
void IndependentOutputs::rememberVolume(const std::string& uid, float volume) {
    if (services_.memory.deviceMemoryMasterEnabled()) ApplicationOutputRoutePolicy::saveVolume(volume, uid, services_.settings);
}

void IndependentOutputs::toggleMute(const std::string& uid) {
    if (!services_.outputs.isControlEnabled() || !findByUID(services_.outputs.independentOutputDevices(), uid)) return;
    // The shown volume is not touched, so unmuting brings back the former level.
    setMuted(uid, !isMuted(uid));
    // The device is left alone: its applications get output gain 0 in the engine.
    Q_EMIT gainsChanged();
}

void IndependentOutputs::writeNativeVolume(float volume, const AudioOutputDeviceInfo& device, bool unmute,
                                                         bool remembers, bool inTurn, std::function<void(bool)> done) {
    // The limit is read at the time of the write, so it also holds back the steps of a running
    // ramp: a step asking for 0.8 after the limit fell to 0.6 writes 0.6.
    const float value = std::clamp(volume, 0.0f, volumeSliderMaximum(device));
    std::vector<std::pair<PropertyAddress, float>> controls;
    for (const PropertyAddress& address : OutputDeviceCatalogue::writableVolumeAddresses(services_.hardware, device.id)) {
        controls.emplace_back(address, value);
    }
    std::optional<PropertyAddress> clearsMute;
    // A level of 0 leaves the device's mute as it is, even when unmuting was asked for.
    if (unmute && value > 0) clearsMute = OutputDeviceCatalogue::writableMuteAddress(services_.hardware, device.id);
    writeNativeControls(device, controls, remembers, clearsMute, inTurn, [this, done](bool written) {
        Q_EMIT errorReported(written ? std::nullopt : std::optional<std::string>(L10n::text("音量写入失败")));
        if (done) done(written);
    });
}

void IndependentOutputs::writeNativeControls(const AudioOutputDeviceInfo& device,
                                                           const std::vector<std::pair<PropertyAddress, float>>& controls,
                                                           bool remembers, std::optional<PropertyAddress> clearsMute, bool inTurn,
                                                           std::function<void(bool)> done) {
    // Every control must take its value, unlike the master where one suffices.
    NativeLevelWrites::Request request;
    request.device = device.id;
    request.needsEveryWrite = true;
    // The read-back covers every writable volume control, even when `controls` names only some, so
    // the level shown is that of the whole output.
    request.volumeReadBack = OutputDeviceCatalogue::writableVolumeAddresses(services_.hardware, device.id);
    request.clearsMute = clearsMute;
    for (const auto& [address, value] : controls) request.writes.emplace_back(address, PropertyValue(value));
    auto take = [this, device, remembers, done](const NativeLevelWrites::Answer& answer) {
        // The level is taken even when the write counts as failed. If one of two controls refused,
        // the shown volume still follows what the device now holds, while `done` hears false.
        if (answer.volume) {
            setVolume(device.uid, *answer.volume);
            if (remembers) rememberVolume(device.uid, *answer.volume);
        }
        if (done) done(answer.written);
    };
    // The target carries the device id, which keeps outputs apart, and its wording keeps it
    // distinct from the targets MasterVolume uses for the same device.
    const std::string target = "routed volume " + std::to_string(device.id);
    // The answer comes later and uses this object, so it is bound to the object's lifetime.
    auto answered = lifetime_.guard([take](const NativeLevelWrites::Answer& answer) { take(answer); });
    if (inTurn) return services_.levelWrites.writeInTurn(target, std::move(request), answered);
    services_.levelWrites.request(target, std::move(request), answered);
}

// Entry point for a slider move. It unmutes, stops a running rise, clamps the level and then picks
// one of three roads: an engine gain, one device write, or a stepped rise.
void IndependentOutputs::changeVolume(const std::string& uid, float volume) {
    // NaN has to be stopped here: std::max(NaN, 0) gives NaN, and std::min(maximum, NaN) then
    // gives the maximum, so the output would go to its loudest allowed level.
    if (!services_.outputs.isControlEnabled() || !std::isfinite(volume)) return;
    const std::optional<AudioOutputDeviceInfo> device = findByUID(services_.outputs.independentOutputDevices(), uid);
    if (!device) return;
    const float maximum = volumeSliderMaximum(*device);
    // Any accepted change lifts the mute, even one to level 0.
    if (isMuted(uid)) {
        setMuted(uid, false);
    }
    // A rise still running would go on writing towards its old target and override this change.
    if (auto ramp = ramps_.find(uid); ramp != ramps_.end()) ramp->second.cancel();
    // With a maximum of 0.8, a request of 1.2 becomes 0.8 and one of -0.1 becomes 0.
    const float target = std::min(maximum, std::max(volume, 0.0f));

    // Without a native control there is no answer to wait for, so the target is shown and
    // remembered at once.
    if (!device->supportsNativeVolume) {
        setVolume(uid, target);
        rememberVolume(uid, target);
        // The engine ramps the output gain itself.
        Q_EMIT gainsChanged();
        return;
    }
    // The device is asked first because its level may have been changed elsewhere, and the size of
    // the rise must be judged from what is really heard. The shown level serves when the reading
    // fails.
    const float current = readNativeVolume(*device).value_or(outputVolume(*device));
    const bool protectedRise = protectsRise(*device);
    // Falls and small rises are written at once.
    if (!MasterVolumePolicy::isSuddenRise(protectedRise, current, target)) {
        writeNativeVolume(target, *device, true);
        Q_EMIT gainsChanged();
        return;
    }
    // The slot is created or reused for this UID, and the number from begin marks the steps that
    // belong to this rise.
    TaskSlot& ramp = ramps_[uid];
    const std::uint64_t task = ramp.begin();
    // Device, start and target are captured once, so each step is computed between the same two
    // levels whatever the device reports in between.
    services_.mainThread.post(lifetime_.guard([this, uid, task, device = *device, current, target] {
        runRampStep(uid, task, device, current, target, 1);
    }));
    Q_EMIT gainsChanged();
}

// Performs one step and schedules the next. Steps run from 1 to nativeRampSteps, and one further
// call only removes the slot.
void IndependentOutputs::runRampStep(const std::string& uid, std::uint64_t task, AudioOutputDeviceInfo device,
                                                   float start, float target, int step) {
    const auto ramp = ramps_.find(uid);
    // A step of a rise that has since been removed or replaced carries an outdated number and ends
    // here.
    if (ramp == ramps_.end() || ramp->second.number() != task) return;
    if (step > MasterVolumePolicy::nativeRampSteps) {
        ramps_.erase(ramp);
        return;
    }
    if (!services_.outputs.isControlEnabled()) return;
    const std::vector<AudioOutputDeviceInfo> independent = services_.outputs.independentOutputDevices();
    // UID and id must both match, so a rise begun on one audio object is not carried over to
    // another that appears under the same UID.
    if (std::none_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& listed) {
            return listed.uid == device.uid && listed.id == device.id;
        })) {
        return;
    }
    // A step the device refuses ends the rise.
    writeNativeVolume(MasterVolumePolicy::nativeRampValue(start, target, step), device, true, true, false,
                                 [this, uid, task](bool written) {
                                     // By the time the answer arrives the slot may be gone or
                                     // belong to a newer rise, so it is looked up again and
                                     // cancelled only if the number still matches.
                                     const auto refused = ramps_.find(uid);
                                     if (!written && refused != ramps_.end() &&
                                         refused->second.number() == task) {
                                         refused->second.cancel();
                                     }
                                 });
    // The write can run callbacks and slots that change ramps_, so the iterator from the top is
    // not reused.
    const auto current = ramps_.find(uid);
    if (current == ramps_.end() || current->second.number() != task) return;
    // The next step is timed from here and does not wait for the answer to this write.
    current->second.timer = services_.scheduler.after(
        fromSeconds(MasterVolumePolicy::nativeRampIntervalSeconds),
        lifetime_.guard([this, uid, task, device, start, target, step] {
            runRampStep(uid, task, device, start, target, step + 1);
        }));
}

void IndependentOutputs::protect(const AudioOutputDeviceInfo& device) {
    if (services_.playbackHeld()) return;
    const float current = device.supportsNativeVolume ? readNativeVolume(device).value_or(outputVolume(device))
                                                      : outputVolume(device);
    // Both values are held to 0 to 1 before the smaller is taken. With a maximum of 0.7, a level
    // of 0.9 gives 0.7 and is lowered, while 0.5 gives 0.5 and passes.
    const float limit = std::min(std::clamp(current, 0.0f, 1.0f), std::clamp(volumeSliderMaximum(device), 0.0f, 1.0f));
    if (!device.supportsNativeVolume) {
        // gainsChanged is not sent from here; enforceVolumeLimits sends it once after going
        // through the outputs.
        if (current <= limit) return;
        setVolume(device.uid, limit);
        rememberVolume(device.uid, limit);
        return;
    }
    if (current > limit) {
        // A running rise is dropped first, so its remaining steps do not compete with the lowering
        // write.
        if (auto ramp = ramps_.find(device.uid); ramp != ramps_.end()) {
            ramp->second.cancel();
            ramps_.erase(ramp);
        }
        // Lowering to the limit must not clear a mute, hence no unmuting.
        writeNativeVolume(limit, device, false);
        return;
    }
    // The device's own volume, changed outside the program, becomes the shown one.
    setVolume(device.uid, current);
}

void IndependentOutputs::enforceVolumeLimits() {
    for (const AudioOutputDeviceInfo& device : services_.outputs.independentOutputDevices()) protect(device);
    Q_EMIT gainsChanged();
}

}  // namespace tessaly
