#include "handoff/roles/HelperRoles.h"

#include "foundation/text/Uuid.h"
#include "handoff/roles/HelperProcess.h"
#include "handoff/roles/QuitAudioTransitionService.h"

#include <algorithm>
#include <vector>

namespace tessaly::HelperRoles {

namespace {

// Restart guardian roles come first, as the app's entry always asked for them first.
constexpr Role table[] = {
    {"--audio-quit-transition", true, &QuitAudioTransitionService::runProcess},
};

}  // namespace

std::span<const Role> roles() { return table; }

std::optional<Request> requested(std::span<const std::string_view> arguments, std::span<const Role> candidates) {
    for (const Role& role : candidates) {
        const auto flag = std::find(arguments.begin(), arguments.end(), role.flag);
        if (flag == arguments.end()) continue;
        if (!role.takesToken) return Request{&role, {}};
        const auto token = std::next(flag);
        if (token != arguments.end() && uuid::isValid(*token)) return Request{&role, std::string(*token)};
    }
    return std::nullopt;
}

std::optional<Request> requested(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int index = 0; index < argc; ++index) arguments.emplace_back(argv[index]);
    return requested(arguments, roles());
}

bool runIfRequested(int argc, char** argv) {
    const std::optional<Request> request = requested(argc, argv);
    if (!request) return false;
    HelperProcess::logToSyslog();
    HelperProcess::exit(request->role->run(request->token));
}

}  // namespace tessaly::HelperRoles
