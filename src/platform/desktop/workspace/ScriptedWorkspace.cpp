/*
 * Answers workspace queries from in-memory tables that the setters fill, with one mutex guarding
 * the tables and the counters. Installing and registering are separate steps: addBundle makes a
 * bundle readable by its url, while urlForApplication finds only what registerApplication
 * recorded. The counters let a caller see how often the full list was fetched and how many icons
 * were created, and they are mutable because the const queries raise them.
 */
#include "platform/desktop/workspace/ScriptedWorkspace.h"

namespace tessaly {

void ScriptedWorkspace::setRunningApplications(std::vector<RunningApplication> applications) {
    std::lock_guard lock(mutex_);
    running_ = std::move(applications);
}

void ScriptedWorkspace::addBundle(ApplicationBundle bundle, bool runnable) {
    std::lock_guard lock(mutex_);
    // The path has to be copied out before the next line moves the bundle away.
    if (bundle.executablePath && runnable) executables_.insert(*bundle.executablePath);
    bundles_[bundle.url] = std::move(bundle);
}

void ScriptedWorkspace::registerApplication(const std::string& bundleID, const std::string& url) {
    std::lock_guard lock(mutex_);
    urlByBundleID_[bundleID] = url;
}

std::vector<RunningApplication> ScriptedWorkspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    ++runningQueries_;
    return running_;
}

// Does not raise runningQueries_, which counts only fetches of the whole list.
std::optional<RunningApplication> ScriptedWorkspace::runningApplication(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    for (const auto& application : running_) {
        if (application.pid == pid) return application;
    }
    return std::nullopt;
}

std::optional<RunningApplication> ScriptedWorkspace::frontmostApplication() const {
    std::optional<std::int32_t> pid;
    {
        // The lock covers only the read of the pid. runningApplication takes the same
        // non-recursive mutex, so calling it with the lock held would deadlock. A pid that is not
        // in running_ gives nothing.
        std::lock_guard lock(mutex_);
        pid = frontmostPid_;
    }
    return pid ? runningApplication(*pid) : std::nullopt;
}

void ScriptedWorkspace::setFrontmostApplication(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    frontmostPid_ = pid;
}

std::optional<std::string> ScriptedWorkspace::urlForApplication(const std::string& bundleID) const {
    std::lock_guard lock(mutex_);
    auto found = urlByBundleID_.find(bundleID);
    if (found == urlByBundleID_.end()) return std::nullopt;
    return found->second;
}

std::optional<ApplicationBundle> ScriptedWorkspace::bundle(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto found = bundles_.find(url);
    if (found == bundles_.end()) return std::nullopt;
    return found->second;
}

ApplicationIconPtr ScriptedWorkspace::iconForFile(const std::string& path) const {
    std::lock_guard lock(mutex_);
    ++iconLoads_;
    return ApplicationIcon::file(path);
}

void ScriptedWorkspace::addNamedIcon(const std::string& name, const std::string& path) {
    std::lock_guard lock(mutex_);
    namedIcons_[name] = path;
}

ApplicationIconPtr ScriptedWorkspace::iconNamed(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = namedIcons_.find(name);
    // An unknown name returns before the counter, so iconLoads_ counts only icons really created.
    if (found == namedIcons_.end()) return nullptr;
    ++iconLoads_;
    return ApplicationIcon::file(found->second);
}

bool ScriptedWorkspace::isExecutableFile(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return executables_.count(path) > 0;
}

int ScriptedWorkspace::runningApplicationQueries() const {
    std::lock_guard lock(mutex_);
    return runningQueries_;
}

int ScriptedWorkspace::iconLoads() const {
    std::lock_guard lock(mutex_);
    return iconLoads_;
}

}  // namespace tessaly
