#pragma once

#include "platform/desktop/workspace/ApplicationIcon.h"
#include "platform/processes/SandboxedApplication.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Whether a running process is a user-visible application.
enum class ApplicationActivationPolicy {
    regular,     // an ordinary application with windows
    accessory,   // runs without a launcher presence (a tray or background application)
    prohibited,  // a background process that never shows anything
};

// One running application as the workspace lists it. Paths stand in for file URLs.
struct RunningApplication {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID{};
    ApplicationActivationPolicy activationPolicy = ApplicationActivationPolicy::regular;
    std::optional<std::string> localizedName{};
    std::optional<std::string> bundleURL{};
    std::optional<std::string> executableURL{};
    ApplicationIconPtr icon{};  // may be null
};

// What an installed application declares about itself.
struct ApplicationBundle {
    std::string url{};
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::string> name{};         // the bundle's own name
    std::optional<std::string> displayName{};  // the name shown to the user, localised
    std::optional<std::string> packageType{};  // "APPL" for an application
    std::optional<std::string> executablePath{};
};

// The desktop's knowledge of applications: which ones run, where installed ones are, what they
// declare, and the icon of a file. Implementations are safe to call from any thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // In the order the platform lists them.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The running application of one process, when the workspace knows one: a sandboxed process
    // by the application its sandbox records, any other by its executable.
    virtual std::optional<RunningApplication> runningApplication(std::int32_t pid) const = 0;
    // The same for a process that names its program itself (`program`: a path or a bare name, as
    // a sound server reports it), when its executable alone does not tell: a launcher script's
    // program, a process whose executable cannot be read. This default knows no more.
    virtual std::optional<RunningApplication> runningApplication(std::int32_t pid, const std::string& program) const {
        (void)program;
        return runningApplication(pid);
    }
    // The bundle identifier of the entry a sandboxed application exports (a Flatpak's by its id, a
    // snap's "<snap>_<app>", else the snap's first), when one is installed. This default knows none.
    virtual std::optional<std::string> bundleIDOfSandboxedApplication(const SandboxedApplication& application) const {
        (void)application;
        return std::nullopt;
    }
    // Where the application with this bundle identifier is installed.
    virtual std::optional<std::string> urlForApplication(const std::string& bundleID) const = 0;
    // Opens the bundle at a URL; nothing when nothing that describes an application is there.
    virtual std::optional<ApplicationBundle> bundle(const std::string& url) const = 0;
    // The icon the desktop shows for a file or an application; never null (a generic icon at worst).
    virtual ApplicationIconPtr iconForFile(const std::string& path) const = 0;
    // The icon theme's icon of this name (one an application names itself by, such as a sound
    // stream's application.icon_name); null when the theme has none or the name is no plain icon
    // name (a path is never followed). This default knows none.
    virtual ApplicationIconPtr iconNamed(const std::string& name) const {
        (void)name;
        return nullptr;
    }
    // Whether the file exists and may be run.
    virtual bool isExecutableFile(const std::string& path) const = 0;
    // The application the user works in (the one owning the active window); nothing when the
    // desktop does not say or it is no known application.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
};

}  // namespace tessaly
