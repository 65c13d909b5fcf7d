#pragma once

#include "foundation/Identity.h"
#include <stdexcept>
#include <string>

namespace tessaly {

// The one error of the quit and restart handoff: domain identity::quitTransitionErrorDomain, code 1,
// described as "音频处理通道异常" in the user's language.
class QuitAudioTransitionError : public std::runtime_error {
public:
    static constexpr const char* domain = identity::quitTransitionErrorDomain;
    static constexpr int code = 1;

    static QuitAudioTransitionError failure();

private:
    explicit QuitAudioTransitionError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace tessaly
