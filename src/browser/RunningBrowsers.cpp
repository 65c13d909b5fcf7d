/*
 * Joins two sources into one set of browsers, the workspace's applications first and then the
 * names of process executables, and keeps that set for calls that follow soon after.
 */
#include "browser/RunningBrowsers.h"

#include "platform/desktop/workspace/Workspace.h"
#include "platform/processes/ProcessInformation.h"

#include <filesystem>

namespace tessaly {

std::optional<BrowserKind> SystemRunningBrowsers::browserOfExecutable(std::string_view fileName) {
    if (fileName == "chromium" || fileName == "chrome") return BrowserKind::chrome;
    if (fileName == "msedge") return BrowserKind::edge;
    if (fileName == "brave") return BrowserKind::brave;
    return std::nullopt;
}

std::set<BrowserKind> SystemRunningBrowsers::runningBrowsers() const {
    const MonotonicTime now = clock_.now();
    // The first call has no earlier pass and scans. A set aged exactly `reuseFor` is renewed, and
    // the age counts from before the scan began.
    if (!scanned_ || now - *scanned_ >= reuseFor) {
        last_ = scan();
        scanned_ = now;
    }
    return last_;
}

std::set<BrowserKind> SystemRunningBrowsers::scan() const {
    std::set<BrowserKind> running;
    for (const auto& application : workspace_.runningApplications()) {
        if (!application.bundleID) continue;
        if (auto browser = BrowserKind::application(*application.bundleID)) running.insert(*browser);
    }
    for (std::int32_t pid : processes_.processIdentifiers()) {
        // Once each browser is found no later process could add one, so the remaining executable
        // links stay unread.
        if (running.size() == BrowserKind::allCases.size()) break;
        const auto executable = processes_.executablePath(pid);
        if (!executable) continue;
        if (auto browser = browserOfExecutable(std::filesystem::path(*executable).filename().string())) {
            running.insert(*browser);
        }
    }
    return running;
}

}  // namespace tessaly
