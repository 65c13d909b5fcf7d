#pragma once

#include "controller/components/outputs/PublishedOutputState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

// Whether the output's volume can be set and whether the controls act, as plain fields; no
// output is listed. `announce()` sends the three values' change signals.
class FakeOutputs final : public PublishedOutputState {
    Q_OBJECT
public:
    bool software = true, native = false, control = true;

    void announce() {
        Q_EMIT supportsSoftwareVolumeChanged(software);
        Q_EMIT supportsNativeVolumeChanged(native);
        Q_EMIT isControlEnabledChanged(control);
    }

    const std::string& deviceName() const override { return name_; }
    std::uint32_t deviceID() const override { return 0; }
    const std::optional<std::string>& currentDeviceUID() const override { return uid_; }
    const std::vector<AudioOutputDeviceInfo>& outputDevices() const override { return devices_; }
    std::vector<AudioOutputDeviceInfo> independentOutputDevices() const override { return {}; }
    bool isControlEnabled() const override { return control; }
    bool supportsNativeVolume() const override { return native; }
    bool supportsSoftwareVolume() const override { return software; }

private:
    std::string name_;
    std::optional<std::string> uid_;
    std::vector<AudioOutputDeviceInfo> devices_;
};

}  // namespace tessaly::test
