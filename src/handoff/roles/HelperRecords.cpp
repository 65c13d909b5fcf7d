/*
 * Turns a caught exception into a domain and a number, and stores the number with a stage name as
 * JSON. describe finds the type by rethrowing the exception and catching it again; writeError uses
 * its result.
 */
#include "handoff/roles/HelperRecords.h"

#include "engine/bridge/ProcessTapBridgeError.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include <system_error>

namespace tessaly::HelperRecords {

ErrorCode describe(std::exception_ptr error) {
    try {
        // A null pointer must not be rethrown; it falls through to the last return and is reported
        // as "Tessaly" 1.
        if (error) std::rethrow_exception(error);
    } catch (const QuitAudioTransitionError&) {
        return {QuitAudioTransitionError::domain, QuitAudioTransitionError::code};
    } catch (const ProcessTapBridgeError& bridge) {
        if (bridge.errorCase() == ProcessTapBridgeError::Case::coreAudio) return {"CoreAudio", bridge.status()};
        return {"Tessaly.ProcessTapAudioBridge.BridgeError", static_cast<std::int64_t>(bridge.errorCase())};
    } catch (const std::system_error& system) {
        return {"NSPOSIXErrorDomain", system.code().value()};
    } catch (const TerminalAudioCancelled&) {
        return {"Swift.CancellationError", 1};
    } catch (...) {
    }
    return {"Tessaly", 1};
}

void writeError(const std::filesystem::path& folder, std::string_view stage, std::exception_ptr error) {
    try {
        // The domain is left out and the number becomes text: a std::system_error with value 13 is
        // stored as "13".
        RestartAudioFiles::writeJson(
            OrderedJson{{"stage", std::string(stage)}, {"code", std::to_string(describe(error).code)}},
            folder / "error.json");
    } catch (const std::exception&) {
    }
}

}  // namespace tessaly::HelperRecords
