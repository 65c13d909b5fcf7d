#pragma once

#include "browser/core/BrowserKind.h"

#include <optional>
#include <set>
#include <string_view>

namespace tessaly {

class ProcessInformation;
class Workspace;

// Which of the supported browsers run now. Tests answer a set of their own.
class RunningBrowserSource {
public:
    virtual ~RunningBrowserSource() = default;
    virtual std::set<BrowserKind> runningBrowsers() const = 0;
};

// The browsers among the workspace's running applications (by bundle identifier), and real
// browsers of this system found by their executable's name: "chromium" and "chrome" count as
// Chrome, "msedge" as Edge, "brave" as Brave. Main thread; a pass reads one link per process.
class SystemRunningBrowsers final : public RunningBrowserSource {
public:
    SystemRunningBrowsers(const Workspace& workspace, const ProcessInformation& processes)
        : workspace_(workspace), processes_(processes) {}

    std::set<BrowserKind> runningBrowsers() const override;

    // The browser an executable of this name is, if any.
    static std::optional<BrowserKind> browserOfExecutable(std::string_view fileName);

private:
    const Workspace& workspace_;
    const ProcessInformation& processes_;
};

}  // namespace tessaly
