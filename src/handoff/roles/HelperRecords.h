#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::HelperRecords {

// How an error is reported in the records of the protection root: a domain and a number.
struct ErrorCode {
    std::string domain;
    std::int64_t code = 0;
};
// The handoff's own error: identity::quitTransitionErrorDomain 1; an audio call that failed: "CoreAudio"
// and its status; another engine error: its case; a file system error: "NSPOSIXErrorDomain" and
// errno; a cancellation: "Swift.CancellationError" 1; anything else "Tessaly" 1.
ErrorCode describe(std::exception_ptr error);

// Writes `folder`/"error.json" = {"stage": stage, "code": the decimal code of `error`}; a failed
// write is ignored.
void writeError(const std::filesystem::path& folder, std::string_view stage, std::exception_ptr error);

}  // namespace tessaly::HelperRecords
