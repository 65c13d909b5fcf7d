/*
 * Describes how to start the now-playing script, without starting it. standard() collects the
 * folder, the interpreter and the app's variables, and makeProcess() turns them into a launch for
 * one mode. The app's variables are not handed on as a whole: the needed ones are looked up by
 * name and set on the launch.
 */
#include "media/nowplaying/MediaPlaybackAdapter.h"

#include "foundation/Resources.h"

#include <QDir>

#include <system_error>

namespace tessaly {

MediaPlaybackAdapter::MediaPlaybackAdapter(std::optional<std::filesystem::path> folder, std::string interpreter,
                                           std::map<std::string, std::string> appEnvironment)
    : folder_(std::move(folder)), interpreter_(std::move(interpreter)), appEnvironment_(std::move(appEnvironment)) {}

MediaPlaybackAdapter MediaPlaybackAdapter::standard() {
    std::optional<std::filesystem::path> folder;
    // Without a resource root the folder stays unset, and makeProcess() then gives none for every
    // mode.
    if (const auto root = resources::resourceRoot()) folder = *root / "now-playing";
    std::map<std::string, std::string> environment;
    // emplace() keeps the first value if a name occurs twice.
    for (auto& [name, value] : currentEnvironment()) environment.emplace(std::move(name), std::move(value));
    if (!environment.contains("HOME")) environment["HOME"] = QDir::homePath().toStdString();
    return MediaPlaybackAdapter(std::move(folder), systemInterpreter, std::move(environment));
}

// Replaces in place, so repeated calls do not pile up entries of one name.
void MediaPlaybackAdapter::setVariable(ChildProcess::Launch& launch, std::string name, std::string value) {
    for (auto& entry : launch.environment) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    launch.environment.emplace_back(std::move(name), std::move(value));
}

// The pointer leads into the launch's own list and may dangle once that list changes.
const std::string* MediaPlaybackAdapter::variable(const ChildProcess::Launch& launch, std::string_view name) {
    for (const auto& [key, value] : launch.environment) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<ChildProcess::Launch> MediaPlaybackAdapter::makeProcess(std::string_view mode) const {
    if (!folder_) return std::nullopt;
    const auto script = *folder_ / scriptName;
    const auto companion = *folder_ / companionName;
    std::error_code error;
    // With the error code, a path that cannot be examined counts as missing and does not throw.
    if (!std::filesystem::is_regular_file(script, error) ||
        !std::filesystem::is_regular_file(companion / "__init__.py", error)) {
        return std::nullopt;
    }
    ChildProcess::Launch launch;
    launch.program = interpreter_;
    launch.arguments = {script.string(), companion.string(), std::string(mode)};
    // The exact word "stream" keeps the child's output; with any other mode it is discarded.
    launch.outputMode = mode == "stream" ? ChildProcess::OutputMode::outputOnly : ChildProcess::OutputMode::discarded;
    setVariable(launch, "PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    const auto home = appEnvironment_.find("HOME");
    // The map given to the constructor may lack HOME, though standard() fills it in.
    setVariable(launch, "HOME", home != appEnvironment_.end() ? home->second : QDir::homePath().toStdString());
    setVariable(launch, "LANG", "en_US.UTF-8");
    // Without these a D-Bus adapter cannot reach the session bus.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const auto found = appEnvironment_.find(name);
        if (found != appEnvironment_.end()) setVariable(launch, name, found->second);
    }
    return launch;
}

}  // namespace tessaly
