#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// Where each application plays, as the application list reads it to place and store a row's
// volume: ApplicationRoutes answers in the app, tests a small fake. Main thread only.
class ApplicationRouteReadings {
public:
    virtual ~ApplicationRouteReadings() = default;

    // The output an application plays on when it does not follow the current output.
    virtual std::optional<std::uint32_t> applicationOutputID(const std::string& bundleID) const = 0;
    // The UID of the output whose remembered volumes hold this application's volume.
    virtual std::optional<std::string> applicationVolumeOwner(const std::string& bundleID) const = 0;
};

}  // namespace tessaly
