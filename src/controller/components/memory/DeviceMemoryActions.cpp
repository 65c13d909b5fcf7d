/*
 * Answers what the device memory can do at the moment and carries out the user's changes to it.
 * The readings combine the current output with the memory and its switches. The actions write to
 * the settings store, while work on the live state is left to listeners of the signals. Whether a
 * signal comes before or after the write therefore matters: it decides if a directly connected
 * listener reads the old state or the new one.
 */
#include "controller/components/memory/DeviceMemoryActions.h"

#include "controller/SettingsKeys.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/outputs/OutputPreferences.h"
#include "controller/components/outputs/OutputState.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "model/tone/ToneEqualizerConfiguration.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"

namespace tessaly {

using BluetoothAudioPolicy::deviceKey;

DeviceMemoryActions::DeviceMemoryActions(Context context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

// ---- Readings

std::vector<DeviceMemoryListEntry> DeviceMemoryActions::deviceMemoryDevices() const {
    return DeviceMemoryListPolicy::entries(context_.settings, {context_.outputs.outputDevices(),
                                                               context_.visibility.hiddenNames(),
                                                               context_.bluetoothDevices, context_.locale});
}

bool DeviceMemoryActions::deviceVolumeMemoryEnabled() const {
    // False without a current output, even with the master switch on.
    return context_.outputs.currentOutputUID().has_value() && context_.memory.deviceMemoryMasterEnabled();
}

bool DeviceMemoryActions::hasCurrentDeviceMemory() const {
    const std::optional<std::string> uid = context_.outputs.currentOutputUID();
    // Tells only that a profile is stored; the master switch plays no part.
    return uid && context_.memory.deviceProfile(*uid).has_value();
}

bool DeviceMemoryActions::canResetDeviceMemory(const std::string& id) const {
    if (!context_.memory.deviceMemoryMasterEnabled()) return false;
    const std::optional<std::string> uid = context_.outputs.currentOutputUID();
    // Another device than the current one can be reset whenever the memory is on. Device keys are
    // compared, so different UIDs of one device count as the same.
    if (!uid || deviceKey(*uid) != deviceKey(id)) return true;
    // Resetting the current output touches live volume, so it must be controllable, support volume
    // and not be held silent.
    return context_.outputs.isControlEnabled() && context_.outputs.supportsVolume() && !context_.heldSilent();
}

std::string DeviceMemoryActions::preferredOutputDeviceLabel() const {
    const std::optional<std::string>& preferred = context_.preferences.preferredOutputDeviceUID();
    if (!preferred) return L10n::text("未指定");
    // A listed output gives its current name. Otherwise the memory list is searched by device key,
    // where a remembered "Desk" yields "Desk（未连接）"; a device found in neither gets the general
    // text at the end.
    if (const AudioOutputDeviceInfo* output = context_.outputs.listedOutput(*preferred)) return output->name;
    const std::string preferredKey = deviceKey(*preferred);
    for (const DeviceMemoryListEntry& entry : deviceMemoryDevices()) {
        if (deviceKey(entry.id) == preferredKey) return L10n::formatted("%@（未连接）", {entry.name});
    }
    return L10n::text("默认设备未连接");
}

// ---- Switches

void DeviceMemoryActions::setDeviceMemoryMasterEnabled(bool enabled) {
    // Setting the value already held sends no signal and writes nothing.
    if (context_.memory.deviceMemoryMasterEnabled() == enabled) return;
    // Sent before the write, so a listener still finds the old switch value in the store and
    // learns the new one from the argument.
    Q_EMIT volumeMemorySwitching(enabled);
    Q_EMIT objectWillChange();
    write(context_.settings, keys::deviceMemoryMasterEnabled, enabled);
}

void DeviceMemoryActions::setAudioSettingsMemoryEnabled(bool enabled) {
    if (!enabled) {
        // Also ahead of the write: listeners can act while the memory still counts as on.
        Q_EMIT audioSettingsMemoryLeaving();
    } else if (context_.memory.needsAudioSettingsTemplate()) {
        DeviceSettingsMemoryState state;
        state.baseline = DeviceSettingsSnapshot::systemDefault();
        // Turning the memory on needs a template, so a first state with the system defaults as
        // baseline is saved. If that fails, the switch stays as it was and no signal is sent.
        if (!DeviceSettingsMemoryStore::save(context_.settings, state)) return;
    }
    write(context_.settings, keys::audioSettingsMemoryEnabled, enabled);
    // Cleared before the signal below, so its listeners start with no output marked as the live
    // one.
    context_.memory.clearActiveSettingsDevice();
    Q_EMIT audioSettingsMemorySwitched(enabled);
    Q_EMIT objectWillChange();
}

// ---- Audio settings

void DeviceMemoryActions::setCurrentAudioSettingsAsDefault() {
    if (!context_.memory.audioSettingsMemoryEnabled()) return;
    const std::optional<std::string> uid = context_.outputs.currentOutputUID();
    if (!uid) return;
    std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(context_.settings);
    if (!state) return;
    // Taken from the live settings and tone, not from the remembered state, so changes not yet
    // remembered for this output are included.
    const DeviceSettingsSnapshot live = DeviceSettingsSnapshot::capture(context_.settings, context_.globalTone.snapshot());
    // The current output's own entry is updated before setDefault runs on the same state.
    state->devices[deviceKey(*uid)] = live.normalized();
    std::vector<std::string> listed;
    for (const DeviceMemoryListEntry& entry : deviceMemoryDevices()) listed.push_back(entry.id);
    state->setDefault(live, listed);
    // The changes so far are in a local copy; a failed save drops them and announces nothing.
    if (!DeviceSettingsMemoryStore::save(context_.settings, *state)) return;
    Q_EMIT objectWillChange();
}

void DeviceMemoryActions::restoreDefaultAudioSettings(const std::string& uid) {
    if (!context_.memory.audioSettingsMemoryEnabled()) return;
    std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(context_.settings);
    if (!state) return;
    // The output gets its own copy of the baseline, so its entry is replaced rather than removed.
    state->devices[deviceKey(uid)] = state->baseline.normalized();
    DeviceSettingsMemoryStore::save(context_.settings, *state);
    // Carries the baseline along, so a listener needs no second load to bring the live settings in
    // line.
    Q_EMIT audioSettingsRestored(uid, state->baseline);
    Q_EMIT objectWillChange();
}

// ---- Reset

void DeviceMemoryActions::resetDeviceMemory(const std::string& id) {
    // Checked again here, as the output or its state may have changed since a view last asked.
    if (!canResetDeviceMemory(id)) return;
    // The reset itself is the listener's work; nothing is erased in this method.
    Q_EMIT deviceMemoryResetting(id);
    Q_EMIT objectWillChange();
}

}  // namespace tessaly
