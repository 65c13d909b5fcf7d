/*
 * Decides which sound system a process speaks to. The environment variable is read first; when it
 * is unset or empty, the PipeWire socket path is worked out and a connection to it is tried. No
 * state is kept, so each call looks at the environment and the socket afresh, and two calls may
 * differ if a server starts in between.
 */
#include "platform/audio/AudioSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaly {
namespace {

// Unset and empty read alike. The view points into the environment itself, so it holds only until
// the variable is changed.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::optional<std::filesystem::path> pipeWireSocketPath() {
    std::string_view name = environment("PIPEWIRE_REMOTE");
    if (name.empty()) name = "pipewire-0";
    // An empty name was replaced above, so front() has a character to read.
    if (name.front() == '/') return std::filesystem::path(name);
    std::string_view folder = environment("PIPEWIRE_RUNTIME_DIR");
    if (folder.empty()) folder = environment("XDG_RUNTIME_DIR");
    if (folder.empty()) return std::nullopt;
    return std::filesystem::path(folder) / name;
}

bool socketAnswers(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path and its terminating zero must both fit sun_path; a path cut short would name
    // another socket.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that connect() returns at once even when the listener's queue is full.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A listener whose queue is full right now (EAGAIN) is there all the same.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || errno == EAGAIN;
    ::close(fd);
    return answers;
}

AudioSystemChoice chooseAudioSystem() {
    const std::string_view name = environment(audioSystemVariable);
    const std::string variable(audioSystemVariable);
    if (name == "simulated") return {AudioSystemKind::simulated, variable + "=simulated", true};
    if (name == "pipewire") return {AudioSystemKind::pipewire, variable + "=pipewire", true};
    if (!name.empty()) {
        throw AudioSystemUnavailable(variable + "=" + std::string(name) +
                                     " names no sound system (\"simulated\" or \"pipewire\")");
    }
    const std::optional<std::filesystem::path> socket = pipeWireSocketPath();
    if (!socket) return {AudioSystemKind::simulated, variable + " unset and no runtime folder to find PipeWire in"};
    if (socketAnswers(*socket)) {
        return {AudioSystemKind::pipewire, variable + " unset and PipeWire answers at " + socket->string()};
    }
    return {AudioSystemKind::simulated, variable + " unset and no PipeWire answers at " + socket->string()};
}

}  // namespace tessaly
