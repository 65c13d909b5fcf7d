#include "media/nowplaying/MediaPlaybackAdapter.h"

#include "foundation/Resources.h"

#include <QDir>
#include <QProcessEnvironment>

#include <system_error>

namespace tessaly {

MediaPlaybackAdapter::MediaPlaybackAdapter(std::optional<std::filesystem::path> folder, std::string interpreter,
                                           std::map<std::string, std::string> appEnvironment)
    : folder_(std::move(folder)), interpreter_(std::move(interpreter)), appEnvironment_(std::move(appEnvironment)) {}

MediaPlaybackAdapter MediaPlaybackAdapter::standard() {
    std::optional<std::filesystem::path> folder;
    if (const auto root = resources::resourceRoot()) folder = *root / "now-playing";
    std::map<std::string, std::string> environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys()) environment[name.toStdString()] = system.value(name).toStdString();
    if (!environment.contains("HOME")) environment["HOME"] = QDir::homePath().toStdString();
    return MediaPlaybackAdapter(std::move(folder), systemInterpreter, std::move(environment));
}

std::optional<ChildProcessSpec> MediaPlaybackAdapter::makeProcess(std::string_view mode) const {
    if (!folder_) return std::nullopt;
    const auto script = *folder_ / scriptName;
    const auto companion = *folder_ / companionName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(script, error) ||
        !std::filesystem::is_regular_file(companion / "__init__.py", error)) {
        return std::nullopt;
    }
    ChildProcessSpec spec;
    spec.executable = interpreter_;
    spec.arguments = {script.string(), companion.string(), std::string(mode)};
    spec.setEnvironment("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    const auto home = appEnvironment_.find("HOME");
    spec.setEnvironment("HOME", home != appEnvironment_.end() ? home->second : QDir::homePath().toStdString());
    spec.setEnvironment("LANG", "en_US.UTF-8");
    // Without these a D-Bus adapter cannot reach the session bus.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const auto found = appEnvironment_.find(name);
        if (found != appEnvironment_.end()) spec.setEnvironment(name, found->second);
    }
    return spec;
}

}  // namespace tessaly
