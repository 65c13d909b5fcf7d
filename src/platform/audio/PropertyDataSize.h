#pragma once

#include "platform/audio/AudioHardwareTypes.h"

namespace tessaly {

// The byte size the platform reports for a value (see AudioHardware::propertyDataSize), alike
// for every audio layer.
std::uint32_t propertyDataSizeOf(const PropertyValue& value);

}  // namespace tessaly
