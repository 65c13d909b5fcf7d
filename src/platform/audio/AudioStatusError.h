#pragma once

#include "platform/audio/AudioHardwareTypes.h"

#include <stdexcept>

namespace tessaly {

// A failure of the audio hardware layer carried as an error: its status is the code, under the
// domain the platform's status errors use. The description names the status for logs and
// messages ("Audio hardware error '!obj' (560947818)").
class AudioStatusError : public std::runtime_error {
public:
    static constexpr const char* domain = "NSOSStatusErrorDomain";

    explicit AudioStatusError(AudioStatus status);
    AudioStatus status() const { return status_; }

private:
    AudioStatus status_;
};

}  // namespace tessaly
