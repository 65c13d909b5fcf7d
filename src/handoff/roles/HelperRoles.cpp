/*
 * Decides from the command line whether this process is a helper and, if so, runs that role to its
 * end. runIfRequested passes argv to requested, which walks the role table in order and gives back
 * the matching role with its token; the role's run function then supplies the exit status.
 */
#include "handoff/roles/HelperRoles.h"

#include "foundation/text/Uuid.h"
#include "handoff/core/restart/ProtectedRestartRequester.h"
#include "handoff/core/restart/RestartAudioGuardian.h"
#include "handoff/roles/HelperProcess.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/QuitAudioTransitionService.h"
#include "handoff/roles/StreamReleaseWatcher.h"

#include <algorithm>
#include <vector>

namespace tessaly::HelperRoles {

namespace {

// A named protection counts for the requester while its quit-transition service is ready.
int runProtectedRestartRequester(const std::string&) {
    return ProtectedRestartRequester::runProcess([](const std::string& token) {
        // Static, so that one clock serves every call of this callback, which captures nothing.
        static const SystemClock clock;
        return QuitAudioTransition::ready(token, clock, ProcessIdentityProbe::system());
    });
}

// Restart guardian roles come first, as the app's entry always asked for them first; the
// requester's flag wins wherever it stands.
constexpr Role table[] = {
    {ProtectedRestartRequester::roleArgument, false, &runProtectedRestartRequester},
    {RestartAudioGuardian::roleArgument, true, &RestartAudioGuardian::run},
    {"--audio-quit-transition", true, &QuitAudioTransitionService::runProcess},
    {StreamReleaseWatcher::roleArgument, true, &StreamReleaseWatcher::run, &StreamReleaseWatcher::isWatchedProcess},
};

}  // namespace

std::span<const Role> roles() { return table; }

std::optional<Request> requested(std::span<const std::string_view> arguments, std::span<const Role> candidates) {
    for (const Role& role : candidates) {
        // Looks at the first occurrence of the flag and no further: if a word that is no UUID
        // follows it and a UUID follows a second occurrence, a role that wants a UUID is still
        // passed over.
        const auto flag = std::find(arguments.begin(), arguments.end(), role.flag);
        if (flag == arguments.end()) continue;
        if (!role.takesToken) return Request{&role, {}};
        const auto token = std::next(flag);
        if (token != arguments.end() && (role.acceptsToken != nullptr ? role.acceptsToken(*token) : uuid::isValid(*token))) {
            return Request{&role, std::string(*token)};
        }
    }
    return std::nullopt;
}

std::optional<Request> requested(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    // The views point into argv, and requested copies the token into the Request, so the result
    // does not depend on this vector.
    for (int index = 0; index < argc; ++index) arguments.emplace_back(argv[index]);
    return requested(arguments, roles());
}

bool runIfRequested(int argc, char** argv) {
    const std::optional<Request> request = requested(argc, argv);
    if (!request) return false;
    HelperProcess::logToSyslog();
    // exit does not return, so a caller that gets control back can rely on false.
    HelperProcess::exit(request->role->run(request->token));
}

}  // namespace tessaly::HelperRoles
