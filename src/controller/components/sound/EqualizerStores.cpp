/*
 * Hands out equaliser stores by device key and carries their edits to the settings memory or the
 * global store. A store's change signal leads to storeIndependentChange, which drops it during a
 * restore or when the output is not independent. Stores are handed out by reference, so a replaced
 * one is set aside rather than destroyed.
 */
#include "controller/components/sound/EqualizerStores.h"

#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>

namespace tessaly {

EqualizerStores::EqualizerStores(SettingsStore& settings, const DeviceMemoryReadings& memory,
                                 const OutputStateReadings& outputs, QObject* parent)
    : QObject(parent), settings_(settings), memory_(memory), outputs_(outputs), global_(settings) {}

EqualizerStores::~EqualizerStores() = default;

ToneEqualizerStore& EqualizerStores::independentEqualizer(const AudioOutputDeviceInfo& device) {
    if (!memory_.audioSettingsMemoryEnabled()) return global_;
    const std::string key = BluetoothAudioPolicy::deviceKey(device.uid);
    if (const auto own = own_.find(key); own != own_.end()) return *own->second;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    auto store = std::make_unique<ToneEqualizerStore>(state ? state->snapshot(key).tone : ToneEqualizerConfiguration::systemDefault());
    ToneEqualizerStore* raw = store.get();
    // The handler captures the bare pointer, which stays valid because the store is owned by own_
    // or retired_ for as long as this object lives.
    connect(raw, &ToneEqualizerStore::configurationChanged, this, [this, key, raw] { storeIndependentChange(key, *raw); });
    return *own_.insert_or_assign(key, std::move(store)).first->second;
}

void EqualizerStores::storeIndependentChange(const std::string& deviceKey, const ToneEqualizerStore& store) {
    // A restore applies what the memory already holds; without this each store would save it again
    // and announce a change.
    if (restoring_) return;
    const std::vector<AudioOutputDeviceInfo> independent = outputs_.independentOutputDevices();
    // Compared by device key, not raw UID, since the stores are filed under that key.
    if (std::none_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& device) {
            return BluetoothAudioPolicy::deviceKey(device.uid) == deviceKey;
        })) {
        return;
    }
    if (memory_.audioSettingsMemoryEnabled()) {
        if (std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_)) {
            DeviceSettingsSnapshot snapshot = state->snapshot(deviceKey);
            // Only the tone is replaced in the loaded snapshot, so the device's other remembered
            // settings are carried over.
            snapshot.tone = store.snapshot();
            state->devices.insert_or_assign(BluetoothAudioPolicy::deviceKey(deviceKey), snapshot.normalized());
            DeviceSettingsMemoryStore::save(settings_, *state);
        }
    } else {
        global_.apply(store.snapshot());
    }
    Q_EMIT independentEqualizerChanged();
}

void EqualizerStores::retireEqualizer(const std::string& uid) {
    const auto own = own_.find(BluetoothAudioPolicy::deviceKey(uid));
    if (own == own_.end()) return;
    // Cut off first, so an editor still holding the old store cannot write under the key its
    // successor will use.
    own->second->disconnect(this);
    retired_.push_back(std::move(own->second));
    // The move left a null pointer in the map; were the entry kept, independentEqualizer would
    // find and dereference it.
    own_.erase(own);
}

void EqualizerStores::restoreFromMemory() {
    if (!memory_.audioSettingsMemoryEnabled()) return;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    if (!state) return;
    restoring_ = true;
    for (auto& [key, store] : own_) store->apply(state->snapshot(key).tone);
    restoring_ = false;
}

}  // namespace tessaly
