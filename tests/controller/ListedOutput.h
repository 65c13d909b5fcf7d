#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <cstdint>
#include <string>

namespace tessaly::test {

// A listed output with its UID for a name.
inline AudioOutputDeviceInfo listedOutput(std::uint32_t id, std::string uid) {
    AudioOutputDeviceInfo info;
    info.id = id;
    info.uid = std::move(uid);
    info.name = info.uid;
    return info;
}

}  // namespace tessaly::test
