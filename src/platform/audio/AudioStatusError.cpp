/*
 * Builds the what() text once, at construction, while the bare number stays readable through
 * status().
 */
#include "platform/audio/AudioStatusError.h"

#include <string>

namespace tessaly {

namespace {
std::string describe(AudioStatus status) {
    const std::string code = fourCCText(static_cast<std::uint32_t>(status));
    const std::string number = std::to_string(status);
    // A small unprintable status such as 5 reads the same both ways, so it is written once.
    return code == number ? "Audio hardware error " + number : "Audio hardware error " + code + " (" + number + ")";
}
}  // namespace

AudioStatusError::AudioStatusError(AudioStatus status) : std::runtime_error(describe(status)), status_(status) {}

}  // namespace tessaly
