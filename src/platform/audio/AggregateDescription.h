#pragma once

#include "platform/audio/AudioHardwareTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessaly {

// An aggregate device description as every audio layer reads it, before the layer looks up the
// UIDs it names. One reader, so that every layer refuses the same dictionaries alike.
struct AggregateDescription {
    // The most sub-devices and taps one aggregate takes, and the longest text of a name or UID.
    // One tap per captured application and one for the others: room for several hundred players
    // on one output. A layer may hold fewer (the simulated world's fixed tables do) and refuses
    // more than it can hold.
    static constexpr std::size_t maxSubDevices = 4;
    static constexpr std::size_t maxTaps = 512;
    static constexpr std::size_t maxTextBytes = 255;

    std::string uid;
    std::string name;
    bool isPrivate = false;
    bool isStacked = false;
    bool tapAutoStart = false;
    std::string mainSubDeviceUID;               // one of subDeviceUIDs
    std::vector<std::string> subDeviceUIDs;     // in the dictionary's order, at least one
    std::vector<std::string> tapUUIDs;          // as written; a layer normalises them to look them up
};

// Reads `dictionary` (keyed by aggregateKey). status::illegalOperation for a missing required
// key, an unknown key, a value of the wrong type, an empty UID, a main sub-device that is not
// among the sub-devices, too many entries or too long a text; status::ok otherwise. Looking the
// UIDs up (status::badDevice, status::badObject) is the layer's part.
AudioStatus parseAggregateDescription(const AudioDictionary& dictionary, AggregateDescription& parsed);

}  // namespace tessaly
