#include "handoff/core/restart/ProtectedRestartRequester.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/HelperAudioSystem.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"

#include <algorithm>
#include <map>
#include <thread>

namespace tessaly {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> member(const std::map<std::string, std::string>& reply, const char* key) {
    auto found = reply.find(key);
    if (found == reply.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ProtectedRestartRequester::readReply(const fs::path& file) {
    std::optional<Json> json = RestartAudioFiles::readJson(file);
    if (!json || !json->is_object()) return std::nullopt;
    std::map<std::string, std::string> reply;
    for (const auto& [key, value] : json->items()) {
        if (!value.is_string()) return std::nullopt;
        reply.emplace(key, value.get<std::string>());
    }
    return reply;
}

bool ProtectedRestartRequester::isRequested(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), roleArgument) != arguments.end();
}

std::optional<int> ProtectedRestartRequester::answer(const std::string& id) const {
    const auto reply = readReply(RestartAudioFiles::root() / "reply.json");
    if (!reply || member(*reply, "request") != id) return std::nullopt;
    if (member(*reply, "unprotected") == "true") return unprotectedStatus;
    if (member(*reply, "passthrough") == "true") return protectedStatus;
    // A named protection counts only when it is a token and its process is alive.
    if (auto playback = member(*reply, "playback");
        playback && uuid::isValid(*playback) && services_.transitionReady(*playback)) {
        return protectedStatus;
    }
    if (auto token = member(*reply, "token");
        token && uuid::isValid(*token) && RestartAudioFiles::guardianAlive(*token, services_.clock, services_.probe)) {
        return protectedStatus;
    }
    return std::nullopt;
}

int ProtectedRestartRequester::run() {
    if (services_.watchdog) services_.watchdog->arm(watchdogSeconds);
    const fs::path requestFile = RestartAudioFiles::root() / "request.json";
    const RestartAudioFiles::Request request{uuid::makeV4(), services_.clock.wallNow()};
    try {
        RestartAudioFiles::write(request, requestFile);
    } catch (const std::exception& error) {
        Logger("ProtectedRestartRequester").error(std::string("Protected-restart request not written: ") + error.what());
        return unwritableStatus;
    }
    killpoint::reach(killpoint::requesterAfterRequest);

    // The asking ends by the clock as well as by count, 2.5 s into the role's 3: on a loaded
    // machine the attach and every sleep overshoot, and 25 sleeps could outlast the watchdog,
    // which would end the process with its request still there for the app to serve long after
    // anyone waited for it.
    const MonotonicTime giveUpAt = services_.startedAt.value_or(services_.clock.now()) + attempts * attemptInterval;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (std::optional<int> status = answer(request.id)) return *status;
        const MonotonicTime now = services_.clock.now();
        if (now >= giveUpAt) break;
        services_.sleep(std::min<Duration>(attemptInterval, giveUpAt - now));
    }

    // Nobody answered: the request goes, and so does every protection the restart would rely on.
    if (auto pending = RestartAudioFiles::read<RestartAudioFiles::Request>(requestFile); pending && pending->id == request.id) {
        std::error_code ignored;
        fs::remove(requestFile, ignored);
    }
    if (services_.abandonProtections) services_.abandonProtections();
    return unprotectedStatus;
}

int ProtectedRestartRequester::runProcess(std::function<bool(const std::string& token)> transitionReady) {
    const SystemClock clock;
    const ProcessIdentityProbe& probe = ProcessIdentityProbe::system();
    // The 3 s hold from here on, attaching to the world included.
    const MonotonicTime started = clock.now();
    TerminalExitWatchdog::installerHandshake().arm(watchdogSeconds);
    // The cleanup puts back the native volumes of guardians that are gone; without the world it
    // leaves that to the app's next cleanup.
    std::unique_ptr<HelperAudioSystem> world;
    try {
        world = std::make_unique<HelperAudioSystem>(clock, "restart-requester");
    } catch (const std::exception& error) {
        Logger("ProtectedRestartRequester").error(std::string("No shared audio world: ") + error.what());
    }
    SerialExecutor cleanupQueue("local.tessaly.protection-cleanup");
    TerminalAudioProtection protection(TerminalAudioProtection::Services{
        clock, probe, cleanupQueue, TerminalAudioProtection::threadSleep, world ? &world->hardware() : nullptr});
    ProtectedRestartRequester requester(Services{
        clock, probe, [](Duration duration) { std::this_thread::sleep_for(duration); }, std::move(transitionReady),
        [&protection] { protection.abandonWithBoundedWait(abandonSeconds); }, &TerminalExitWatchdog::installerHandshake(),
        started});
    return requester.run();
}

}  // namespace tessaly
