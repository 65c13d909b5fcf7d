#pragma once

#include "controller/components/outputs/PublishedOutputState.h"

#include <optional>

namespace tessaly {

class ApplicationRouteControls;

// The listed outputs, the current output and whether the controls act on it, as the controller
// learns them (from the device list, the default output and the engine's start).
//
// Published state: a `...Changed` signal per published value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included, but for the software-volume
// flag the poll settles (settleSoftwareVolume). The current output's audio object and UID are
// taken silently: the name and the volume flags published with them announce the change. Main
// thread only.
class OutputState final : public PublishedOutputState {
    Q_OBJECT

public:
    explicit OutputState(QObject* parent = nullptr);

    const std::string& deviceName() const override { return deviceName_; }
    std::uint32_t deviceID() const override { return deviceID_; }
    const std::optional<std::string>& currentDeviceUID() const override { return currentDeviceUID_; }
    const std::vector<AudioOutputDeviceInfo>& outputDevices() const override { return outputDevices_; }
    std::vector<AudioOutputDeviceInfo> independentOutputDevices() const override;
    bool isControlEnabled() const override { return isControlEnabled_; }
    bool supportsNativeVolume() const override { return supportsNativeVolume_; }
    bool supportsSoftwareVolume() const override { return supportsSoftwareVolume_; }
    // The listed output with that audio object, or that UID, if any.
    const AudioOutputDeviceInfo* listedOutput(std::uint32_t id) const;
    const AudioOutputDeviceInfo* listedOutput(const std::string& uid) const;
    // The first listed built-in output that is a device (not a software output), if any.
    const AudioOutputDeviceInfo* listedBuiltInOutput() const;
    // The listed UID of the current output, else the last read one.
    std::optional<std::string> currentOutputUID() const;

    void setDeviceName(std::string name);
    void setDeviceID(std::uint32_t id) { deviceID_ = id; }
    void setCurrentDeviceUID(std::optional<std::string> uid) { currentDeviceUID_ = std::move(uid); }
    void setOutputDevices(std::vector<AudioOutputDeviceInfo> devices);
    void setControlEnabled(bool enabled);
    void setSupportsNativeVolume(bool supported);
    void setSupportsSoftwareVolume(bool supported);
    // Software volume stands in exactly where the output has no volume of its own; told only when
    // that changes, as the poll settles it every second.
    void settleSoftwareVolume();
    // The routes that make the independent outputs, read as they stand (none: no output is
    // independent). Given by the routes as they are built, and taken back as they go.
    void readRoutesFrom(const ApplicationRouteControls* routes) { routes_ = routes; }

private:
    const ApplicationRouteControls* routes_ = nullptr;
    std::string deviceName_;
    std::uint32_t deviceID_ = 0;
    std::optional<std::string> currentDeviceUID_;
    std::vector<AudioOutputDeviceInfo> outputDevices_;
    bool isControlEnabled_ = true;
    bool supportsNativeVolume_ = false;
    bool supportsSoftwareVolume_ = false;
};

}  // namespace tessaly
