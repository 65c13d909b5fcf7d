#pragma once

#include "model/applications/BrowserKind.h"
#include "foundation/concurrency/Clock.h"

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
// Chrome, "msedge" as Edge, "brave" as Brave. A pass reads one link per process, so a pass less
// than `reuseFor` after the last answers that one again: each slider value and each 0.4 s poll of
// the open panel refreshes the tab controller, and a browser that starts is found within two
// seconds. Main thread.
class SystemRunningBrowsers final : public RunningBrowserSource {
public:
    static constexpr Duration reuseFor = std::chrono::seconds(2);

    SystemRunningBrowsers(const Workspace& workspace, const ProcessInformation& processes, const Clock& clock)
        : workspace_(workspace), processes_(processes), clock_(clock) {}

    std::set<BrowserKind> runningBrowsers() const override;

    // The browser an executable of this name is, if any.
    static std::optional<BrowserKind> browserOfExecutable(std::string_view fileName);

private:
    std::set<BrowserKind> scan() const;

    const Workspace& workspace_;
    const ProcessInformation& processes_;
    const Clock& clock_;
    mutable std::optional<MonotonicTime> scanned_;
    mutable std::set<BrowserKind> last_;
};

}  // namespace tessaly
