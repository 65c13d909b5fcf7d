#pragma once

#include "platform/desktop/workspace/ApplicationIcon.h"

#include <string>

namespace tessaly {

// One application of the list the settings window shows; identified by its bundle ID.
struct KnownAudioApplication {
    std::string bundleID{};
    std::string name{};
    bool isActive = false;  // set by the controller when it builds the list
    ApplicationIconPtr icon{};

    const std::string& id() const { return bundleID; }
};

}  // namespace tessaly
