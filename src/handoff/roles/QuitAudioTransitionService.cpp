#include "handoff/roles/QuitAudioTransitionService.h"

#include "handoff/core/QuitAudioSnapshot.h"
#include "handoff/core/QuitAudioTransitionError.h"
#include "handoff/core/RestartAudioFiles.h"
#include "handoff/roles/QuitAudioTransition.h"

#include <optional>

namespace tessaly {

namespace {

constexpr int startupFailed = 2;

void writeStartupError(const std::filesystem::path& folder, int code) {
    try {
        RestartAudioFiles::writeJson(OrderedJson{{"stage", "quit_service_failed"}, {"code", std::to_string(code)}},
                                     folder / "error.json");
    } catch (const std::exception&) {
    }
}

}  // namespace

int QuitAudioTransitionService::runProcess(const std::string& token) {
    const std::filesystem::path folder = *QuitAudioTransition::folder(token);
    const auto snapshot = RestartAudioFiles::read<QuitAudioSnapshot>(folder / "snapshot.json");
    if (!snapshot) {
        QuitAudioTransition::clearActive(token);
        return startupFailed;
    }
    // The audio side of the service joins here.
    writeStartupError(folder, QuitAudioTransitionError::code);
    QuitAudioTransition::clearActive(token);
    return startupFailed;
}

}  // namespace tessaly
