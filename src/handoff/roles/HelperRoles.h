#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::HelperRoles {

// One helper role of the app's executables (tessaly and tessaly-handoff): the flag that selects
// it on the command line and what runs it.
struct Role {
    std::string_view flag;
    // The flag must be followed by a UUID token (used exactly as written); otherwise the flag
    // alone selects the role.
    bool takesToken = true;
    // Runs the role to its end on the process's main thread and answers the exit status.
    int (*run)(const std::string& token) = nullptr;
    // What a token must be instead of a UUID (nullptr: a UUID).
    bool (*acceptsToken)(std::string_view token) = nullptr;
};

// Every role, in the order the command line is tested for them.
std::span<const Role> roles();

struct Request {
    const Role* role = nullptr;
    std::string token;  // empty for a role without one
};

// The role the arguments (the executable's path first) ask for. For each role in turn, the first
// argument equal to its flag decides: a role that takes a token is selected only when the next
// argument is a UUID (or what the role accepts instead); otherwise the next role is tried.
std::optional<Request> requested(std::span<const std::string_view> arguments, std::span<const Role> table);
std::optional<Request> requested(int argc, char** argv);

// Runs the role the command line asks for, then ends the process with its status through
// HelperProcess::exit; returns false at once when no role was asked for. The first call of
// main(), before anything of the app exists.
bool runIfRequested(int argc, char** argv);

}  // namespace tessaly::HelperRoles
