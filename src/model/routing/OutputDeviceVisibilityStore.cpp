/*
 * Holds the hidden outputs as one map and sends each change through setHiddenNames(), which
 * replaces the map, stores it and then signals. The hiding and unhiding methods edit a copy and
 * hand it over, so that old and new can be compared there. Lookups use deviceKey(), whose two
 * overloads give an output and a paired device the same key when both carry the same address.
 */
#include "model/routing/OutputDeviceVisibilityStore.h"

#include "model/SettingsKeys.h"
#include "foundation/Text.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <QString>

#include <algorithm>

namespace tessaly {
namespace {

std::map<std::string, std::string> loadNames(const SettingsStore* defaults) {
    return defaults ? read(*defaults, keys::hiddenOutputDeviceNames) : std::map<std::string, std::string>{};
}

QString qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Loading fills the map directly, so construction neither writes the settings nor signals.
OutputDeviceVisibilityStore::OutputDeviceVisibilityStore(SettingsStore* defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), hiddenNames_(loadNames(defaults)) {}

// These keys are not interchangeable with those of BluetoothAudioPolicy::deviceKey(): a wired
// output "abc" is "output:abc" here and plain "abc" there.
std::string OutputDeviceVisibilityStore::deviceKey(const AudioOutputDeviceInfo& device) {
    if (device.isBluetooth) {
        if (auto address = BluetoothAudioPolicy::addressKey(device.uid)) return "bluetooth:" + *address;
    }
    return "output:" + device.uid;
}

std::string OutputDeviceVisibilityStore::deviceKey(const BluetoothAudioDevice& device) {
    if (auto address = BluetoothAudioPolicy::addressKey(device.id)) return "bluetooth:" + *address;
    return "bluetooth:" + qstring(device.id).toLower().toStdString();
}

void OutputDeviceVisibilityStore::setHiddenNames(std::map<std::string, std::string> names) {
    // Compared before the move below, which overwrites the old map.
    const bool changed = names != hiddenNames_;
    hiddenNames_ = std::move(names);
    // Stored even when nothing changed, and before the signal, so a listener finds the map and the
    // settings already up to date.
    persist();
    if (changed) Q_EMIT hiddenNamesChanged();
}

std::vector<OutputDeviceVisibilityStore::HiddenDevice> OutputDeviceVisibilityStore::hiddenDevices(const QLocale& locale) const {
    std::vector<HiddenDevice> devices;
    for (const auto& [key, name] : hiddenNames_) devices.push_back({key, name});
    QCollator collator = text::naturalCollator(locale);
    // The map already orders by key, so a stable sort by name leaves equal names in key order.
    std::ranges::stable_sort(devices, [&](const HiddenDevice& a, const HiddenDevice& b) {
        return collator.compare(qstring(a.name), qstring(b.name)) < 0;
    });
    return devices;
}

bool OutputDeviceVisibilityStore::isHidden(const AudioOutputDeviceInfo& device) const {
    return hiddenNames_.contains(deviceKey(device));
}

bool OutputDeviceVisibilityStore::canHide(const AudioOutputDeviceInfo& device,
                                          const std::optional<AudioOutputDeviceInfo>& currentOutput) const {
    // With no current output there is nothing to protect, so any device may be hidden.
    if (!currentOutput) return true;
    // Both tests are needed: the same device can return under a new object id while its key stays
    // the same, and then only the key shows that it is in use.
    return device.id != currentOutput->id && deviceKey(device) != deviceKey(*currentOutput);
}

bool OutputDeviceVisibilityStore::canHide(const BluetoothAudioDevice& device,
                                          const std::optional<AudioOutputDeviceInfo>& currentOutput) const {
    // A paired device is matched by key alone, as it is not compared by audio object id.
    return !currentOutput || deviceKey(device) != deviceKey(*currentOutput);
}

bool OutputDeviceVisibilityStore::hide(const AudioOutputDeviceInfo& device,
                                       const std::optional<AudioOutputDeviceInfo>& currentOutput) {
    // A refused device stops at canHide(), so nothing is stored and the result is false.
    return canHide(device, currentOutput) && hideUnder(deviceKey(device), device.name);
}

bool OutputDeviceVisibilityStore::hide(const BluetoothAudioDevice& device,
                                       const std::optional<AudioOutputDeviceInfo>& currentOutput) {
    return canHide(device, currentOutput) && hideUnder(deviceKey(device), device.name);
}

bool OutputDeviceVisibilityStore::hideUnder(const std::string& key, const std::string& name) {
    auto names = hiddenNames_;
    names[key] = name;
    setHiddenNames(std::move(names));
    return true;
}

void OutputDeviceVisibilityStore::unhide(const std::string& id) {
    // An id that is not in the map leaves the copy equal to the original, so the map is stored
    // again but no signal follows.
    auto names = hiddenNames_;
    names.erase(id);
    setHiddenNames(std::move(names));
}

void OutputDeviceVisibilityStore::unhideAll() { setHiddenNames({}); }

void OutputDeviceVisibilityStore::restoreCurrentOutput(const std::optional<AudioOutputDeviceInfo>& current) {
    // Returning early avoids a needless write when the output in use is not hidden.
    if (!current || !isHidden(*current)) return;
    unhide(deviceKey(*current));
}

void OutputDeviceVisibilityStore::persist() {
    if (!defaults_) return;
    write(*defaults_, keys::hiddenOutputDeviceNames, hiddenNames_);
}

}  // namespace tessaly
