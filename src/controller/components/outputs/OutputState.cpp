/*
 * Holds the listed outputs and the current output as plain members, and announces changes through
 * the publish helpers. Lookups scan the list on each call and return pointers into it, so a result
 * must not be kept across setOutputDevices. The independent outputs are not stored: they are
 * worked out from the routes, the list and the current output each time they are asked for.
 */
#include "controller/components/outputs/OutputState.h"

#include "controller/components/PublishedValue.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "foundation/l10n/L10n.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"

#include <algorithm>
#include <iterator>

namespace tessaly {

OutputState::OutputState(QObject* parent) : PublishedOutputState(parent), deviceName_(L10n::text("正在读取…")) {}

std::vector<AudioOutputDeviceInfo> OutputState::independentOutputDevices() const {
    // Routes are absent before they are built and after they go, so this null check has to come
    // before the switch is read.
    if (routes_ == nullptr || !routes_->applicationOutputEnabled()) return {};
    return ApplicationOutputRoutePolicy::independentDevices(routes_->applicationOutputRoutes(), applicationOutputDevices(), deviceID_);
}

const AudioOutputDeviceInfo* OutputState::listedOutput(std::uint32_t id) const {
    const auto found = std::ranges::find(outputDevices_, id, &AudioOutputDeviceInfo::id);
    return found == outputDevices_.end() ? nullptr : &*found;
}

const AudioOutputDeviceInfo* OutputState::listedOutput(const std::string& uid) const {
    const auto found = std::ranges::find(outputDevices_, uid, &AudioOutputDeviceInfo::uid);
    return found == outputDevices_.end() ? nullptr : &*found;
}

// Both tests are needed: a software output whose connection kind is built-in is passed over.
const AudioOutputDeviceInfo* OutputState::listedBuiltInOutput() const {
    const auto found = std::ranges::find_if(outputDevices_, [](const AudioOutputDeviceInfo& device) {
        return device.memoryConnectionKind == DeviceMemoryConnectionKind::builtIn && !device.isSoftwareOutput;
    });
    return found == outputDevices_.end() ? nullptr : &*found;
}

// The list wins over the UID last read. With deviceID_ 73 listed under "A" and currentDeviceUID_
// "B" the result is "A"; once 73 leaves the list it is "B", or nothing if no UID was read.
std::optional<std::string> OutputState::currentOutputUID() const {
    if (const AudioOutputDeviceInfo* listed = listedOutput(deviceID_)) return listed->uid;
    return currentDeviceUID_;
}

void OutputState::setDeviceName(std::string name) {
    publishValue(*this, deviceName_, std::move(name), &OutputState::deviceNameChanged);
}

void OutputState::setOutputDevices(std::vector<AudioOutputDeviceInfo> devices) {
    publishValue(*this, outputDevices_, std::move(devices), &OutputState::outputDevicesChanged);
}

void OutputState::setControlEnabled(bool enabled) {
    publishValue(*this, isControlEnabled_, enabled, &OutputState::isControlEnabledChanged);
}

void OutputState::setSupportsNativeVolume(bool supported) {
    publishValue(*this, supportsNativeVolume_, supported, &OutputState::supportsNativeVolumeChanged);
}

void OutputState::setSupportsSoftwareVolume(bool supported) {
    publishValue(*this, supportsSoftwareVolume_, supported, &OutputState::supportsSoftwareVolumeChanged);
}

// Reads the native flag as it stands, so that flag must be set first: native false gives software
// true, native true gives false.
void OutputState::settleSoftwareVolume() {
    publishChangedValue(*this, supportsSoftwareVolume_, !supportsNativeVolume_, &OutputState::supportsSoftwareVolumeChanged);
}

}  // namespace tessaly
