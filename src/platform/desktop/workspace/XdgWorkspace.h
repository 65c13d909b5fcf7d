#pragma once

#include "foundation/concurrency/Clock.h"
#include "platform/desktop/workspace/DesktopEntry.h"
#include "platform/desktop/workspace/IconTheme.h"
#include "platform/processes/ProcessInformation.h"
#include "platform/desktop/workspace/Workspace.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly {

// The workspace on a Linux desktop, read from XDG desktop entries and the icon theme.
//
// An installed application is a desktop entry "<data folder>/applications/<id>.desktop"; its URL
// is the entry's path and its bundle identifier the desktop file id, unless the entry names one
// in "X-Tessaly-BundleIdentifier". A folder whose name ends in ".app" is an application bundle
// too, described by the desktop entry "Contents/Info.desktop" inside it (which must name its
// identifier). What an entry declares maps onto a bundle: Name is the bundle's name, the
// localised Name its display name, Type=Application its package type "APPL", TryExec or Exec its
// executable.
//
// A running application is a process whose executable is the program of an installed, visible
// entry; entries with NoDisplay=true run as accessory applications. Asked about one process, a
// process in a Flatpak sandbox is the entry of its application id, one in a snap the entry snapd
// exports for it ("<snap>_<app>", else the snap's first); the list of all of them leaves sandboxes
// out (it would read two more files of every process on the system). Listing them reads a link of
// every process on the system: with a clock, a list less than `scanReuse` old is answered again
// (one pass of the controller asks several times, and applications do not start or end within
// it); without one every call scans.
class XdgWorkspace final : public Workspace {
public:
    static constexpr Duration scanReuse = std::chrono::seconds(2);

    XdgWorkspace(std::vector<std::filesystem::path> dataDirectories, const ProcessInformation& processes,
                 std::string iconThemeName = "hicolor", std::string localeName = {}, const Clock* clock = nullptr);

    // $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
    static std::vector<std::filesystem::path> standardDataDirectories();

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(std::int32_t pid) const override;
    // By the executable, else by the program's file name: an entry whose StartupWMClass names it
    // (a launcher script's entry naming the real program), else one whose program has that name.
    // Compared without regard to case, as window classes are capitalised.
    std::optional<RunningApplication> runningApplication(std::int32_t pid, const std::string& program) const override;
    std::optional<std::string> bundleIDOfSandboxedApplication(const SandboxedApplication& application) const override;
    std::optional<std::string> urlForApplication(const std::string& bundleID) const override;
    std::optional<ApplicationBundle> bundle(const std::string& url) const override;
    ApplicationIconPtr iconForFile(const std::string& path) const override;
    ApplicationIconPtr iconNamed(const std::string& name) const override;
    bool isExecutableFile(const std::string& path) const override;
    // The owner of X11's active window (_NET_ACTIVE_WINDOW, _NET_WM_PID); nothing under Wayland
    // or without a display.
    std::optional<RunningApplication> frontmostApplication() const override;

private:
    struct InstalledApplication {
        ApplicationBundle bundle;
        bool noDisplay = false;
    };
    struct Index {
        std::vector<std::filesystem::file_time_type> folderTimes;
        std::map<std::string, std::string> urlByBundleID;                       // first folder wins
        std::map<std::string, std::shared_ptr<InstalledApplication>> byProgram;  // canonical program path
        // Lower-case StartupWMClass, and the program's file name: first entry wins, a window class before a name.
        std::map<std::string, std::shared_ptr<InstalledApplication>> byWindowClass;
        std::map<std::string, std::shared_ptr<InstalledApplication>> byProgramName;
        // Every visible application entry, with or without a program to run (a sandbox's
        // entry runs its launcher, not the application).
        std::map<std::string, std::shared_ptr<InstalledApplication>> applicationsByBundleID;
    };

    // The desktop entry that describes the bundle at a URL.
    struct Description {
        DesktopEntry entry;
        std::filesystem::path entryPath;
        std::optional<std::string> fileIdentifier;  // the desktop file id, for entries found by file name
    };
    std::optional<Description> describe(const std::string& url) const;
    ApplicationBundle bundleFrom(const std::string& url, const Description& description) const;
    std::optional<std::string> resolveProgram(const std::string& program, const std::filesystem::path& base) const;
    std::optional<RunningApplication> runningApplication(std::int32_t pid, const Index& index) const;
    std::optional<RunningApplication> sandboxedApplication(std::int32_t pid, const Index& index) const;
    static const InstalledApplication* entryOf(const SandboxedApplication& sandbox, const Index& index);
    RunningApplication running(std::int32_t pid, const InstalledApplication& installed, const std::string& executable) const;
    std::shared_ptr<const Index> currentIndex() const;
    std::shared_ptr<const Index> buildIndex(std::vector<std::filesystem::file_time_type> folderTimes) const;
    std::vector<std::filesystem::file_time_type> folderTimes() const;

    std::vector<std::filesystem::path> dataDirectories_;
    const ProcessInformation& processes_;
    IconTheme iconTheme_;
    std::string localeName_;
    mutable std::mutex indexMutex_;
    mutable std::shared_ptr<const Index> index_;
    const Clock* clock_ = nullptr;
    mutable std::mutex scanMutex_;
    mutable std::optional<MonotonicTime> scannedAt_;
    mutable std::vector<RunningApplication> scanned_;
};

}  // namespace tessaly
