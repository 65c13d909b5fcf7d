#pragma once

#include "platform/processes/ChildProcess.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Where the now-playing adapter lives and how it is started: the system's python3 runs
// "media-control.py" with its companion folder "MediaRemoteAdapter" and the mode word ("stream" or
// "command"). The adapter speaks to MPRIS players on the session bus.
class MediaPlaybackAdapter {
public:
    static constexpr const char* scriptName = "media-control.py";
    static constexpr const char* companionName = "MediaRemoteAdapter";
    // The interpreter that has the D-Bus modules: never one found first on PATH.
    static constexpr const char* systemInterpreter = "/usr/bin/python3";

    // `folder`: the folder holding the script and the companion folder; none when unknown.
    // `appEnvironment`: the app's own variables, of which only the ones the adapter needs are passed.
    MediaPlaybackAdapter(std::optional<std::filesystem::path> folder, std::string interpreter,
                         std::map<std::string, std::string> appEnvironment);

    // The resources' "now-playing" folder, the system interpreter and the process environment.
    static MediaPlaybackAdapter standard();

    // A prepared process for `mode`, or none when the folder is unknown or the script or the
    // companion's "__init__.py" is missing. The environment is PATH, HOME and LANG, plus the
    // session bus address and the runtime folder when the app has them; nothing else.
    std::optional<ChildProcess::Launch> makeProcess(std::string_view mode) const;

    // Sets or replaces one variable of a launch's environment.
    static void setVariable(ChildProcess::Launch& launch, std::string name, std::string value);
    // The value of one variable of a launch's environment, or nullptr.
    static const std::string* variable(const ChildProcess::Launch& launch, std::string_view name);

private:
    std::optional<std::filesystem::path> folder_;
    std::string interpreter_;
    std::map<std::string, std::string> appEnvironment_;
};

}  // namespace tessaly
