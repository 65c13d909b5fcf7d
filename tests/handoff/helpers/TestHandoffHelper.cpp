// tessaly-handoff for the tests across processes: the real helper roles, and a small restart
// guardian in place of the real one, so that a quit-transition service started from here finds
// a guardian beside it. The guardian arms at once and beats until its folder is abandoned.
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/roles/HelperRoles.h"

#include "foundation/text/Uuid.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

int runTestGuardian(const std::string& token) {
    using namespace tessaly;
    const auto folder = RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, token);
    if (!folder) return 2;
    const auto pid = static_cast<std::int32_t>(::getpid());
    RestartAudioFiles::write(pid, *folder / "armed.json");
    for (int beat = 0; beat < 300 && !RestartAudioFiles::readTrue(*folder / "abandoned.json"); ++beat) {
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{pid, std::chrono::system_clock::now(), 3},
                                 *folder / "heartbeat.json");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--audio-restart-guardian") == 0 && tessaly::uuid::isValid(argv[i + 1])) {
            return runTestGuardian(argv[i + 1]);
        }
    }
    if (tessaly::HelperRoles::runIfRequested(argc, argv)) return 0;
    return 64;
}
