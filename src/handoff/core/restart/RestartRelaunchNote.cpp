/*
 * Keeps a one-word note in the hand-over folder. It goes from "pending" to "scheduled", or is
 * removed when it cannot be rewritten, since the reader treats a missing note like a scheduled
 * one.
 */
#include "handoff/core/restart/RestartRelaunchNote.h"

#include "handoff/core/restart/RestartAudioFiles.h"

#include <string>
#include <system_error>

namespace tessaly::RestartRelaunchNote {

namespace {
constexpr const char* pending = "pending";
constexpr const char* scheduled = "scheduled";
}  // namespace

bool notePending(const std::filesystem::path& folder) {
    return RestartAudioFiles::tryWrite(std::string(pending), folder / fileName);
}

void noteScheduled(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / fileName;
    if (RestartAudioFiles::tryWrite(std::string(scheduled), file)) return;
    // Without a note the service waits for the relaunch as well.
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) throw std::system_error(error, "cannot note the relaunch in " + folder.string());
}

bool relaunchNeverScheduled(const std::filesystem::path& folder) {
    // An unreadable note reads as empty, which does not equal "pending", so the answer is false.
    return RestartAudioFiles::read<std::string>(folder / fileName) == pending;
}

}  // namespace tessaly::RestartRelaunchNote
