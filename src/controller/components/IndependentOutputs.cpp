/*
 * Holds per-output volumes, mutes and equalisers in maps and publishes a changed map as a whole.
 * Setters edit a copy and hand it to publishValue, which compares it with the field, so editing
 * the field in place would hide the change. Volumes are keyed by the UID as given, mutes by the
 * device key. Mutes alone are written to the settings here.
 */
#include "controller/components/IndependentOutputs.h"

#include "controller/SettingsKeys.h"
#include "controller/components/PublishedValue.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/tone/ToneEqualizerStore.h"

namespace tessaly {

IndependentOutputs::IndependentOutputs(SettingsStore& settings, QObject* parent) : QObject(parent), settings_(settings) {}

// Defined here because ToneEqualizerStore is complete in this file; the header only declares it,
// and unique_ptr needs the full type to delete it.
IndependentOutputs::~IndependentOutputs() = default;

std::optional<float> IndependentOutputs::volume(const std::string& uid) const {
    const auto entry = volumes_.find(uid);
    return entry == volumes_.end() ? std::nullopt : std::optional(entry->second);
}

bool IndependentOutputs::isMuted(const std::string& uid) const {
    const auto entry = muted_.find(BluetoothAudioPolicy::deviceKey(uid));
    return entry != muted_.end() && entry->second;
}

void IndependentOutputs::setVolume(const std::string& uid, float volume) {
    // An unchanged volume returns before publishValue, which would otherwise send objectWillChange
    // for nothing.
    if (auto entry = volumes_.find(uid); entry != volumes_.end() && entry->second == volume) return;
    std::map<std::string, float> volumes = volumes_;
    volumes[uid] = volume;
    publishValue(*this, volumes_, std::move(volumes), &IndependentOutputs::volumesChanged);
}

void IndependentOutputs::forgetVolumes(const std::function<bool(const std::string& uid)>& matches) {
    std::map<std::string, float> volumes = volumes_;
    std::erase_if(volumes, [&](const auto& entry) { return matches(entry.first); });
    if (volumes != volumes_) publishValue(*this, volumes_, std::move(volumes), &IndependentOutputs::volumesChanged);
}

void IndependentOutputs::setMuted(const std::string& uid, bool muted) {
    std::map<std::string, bool> values = muted_;
    values[BluetoothAudioPolicy::deviceKey(uid)] = muted;
    publishValue(*this, muted_, std::move(values), &IndependentOutputs::mutedChanged);
    SettingsValue::Dictionary stored;
    for (const auto& [key, value] : muted_) stored.insert_or_assign(key, SettingsValue(value));
    write(settings_, keys::independentOutputMuted, stored);
}

// The keys must already be device keys, since isMuted looks up nothing else. No signal is sent.
void IndependentOutputs::adoptMuted(std::map<std::string, bool> muted) { muted_ = std::move(muted); }

ToneEqualizerStore* IndependentOutputs::equalizer(const std::string& deviceKey) const {
    const auto found = equalizers_.find(deviceKey);
    return found == equalizers_.end() ? nullptr : found->second.get();
}

ToneEqualizerStore& IndependentOutputs::addEqualizer(const std::string& deviceKey, std::unique_ptr<ToneEqualizerStore> store) {
    // A store already under this key is destroyed here, so one that an editor may hold has to go
    // through retireEqualizer first.
    return *equalizers_.insert_or_assign(deviceKey, std::move(store)).first->second;
}

void IndependentOutputs::retireEqualizer(const std::string& deviceKey, const QObject* receiver) {
    const auto own = equalizers_.find(deviceKey);
    if (own == equalizers_.end()) return;
    own->second->disconnect(receiver);
    // Ownership moves before the erase, which then drops an empty pointer. Retired stores live as
    // long as this object.
    retiredEqualizers_.push_back(std::move(own->second));
    equalizers_.erase(own);
}

void IndependentOutputs::restoreEqualizers(const DeviceSettingsMemoryState& state) {
    // The flag covers only what apply() reports synchronously; a queued slot would run after it is
    // cleared.
    restoringEqualizers_ = true;
    for (auto& [key, store] : equalizers_) store->apply(state.snapshot(key).tone);
    restoringEqualizers_ = false;
}

}  // namespace tessaly
