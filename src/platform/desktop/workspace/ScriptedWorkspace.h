#pragma once

#include "platform/desktop/workspace/Workspace.h"

#include <map>
#include <mutex>
#include <set>

namespace tessaly {

// A workspace from tables that tests fill in. Each icon request loads a new icon object, so tests
// can tell a kept icon from a reloaded one. Thread-safe.
class ScriptedWorkspace final : public Workspace {
public:
    void setRunningApplications(std::vector<RunningApplication> applications);
    // Installs a bundle; its executable counts as runnable unless `runnable` is false.
    void addBundle(ApplicationBundle bundle, bool runnable = true);
    // Makes an installed bundle findable by its identifier.
    void registerApplication(const std::string& bundleID, const std::string& url);
    // Gives the theme an icon of this name, loaded from `path`.
    void addNamedIcon(const std::string& name, const std::string& path);

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(std::int32_t pid) const override;
    std::optional<std::string> urlForApplication(const std::string& bundleID) const override;
    std::optional<ApplicationBundle> bundle(const std::string& url) const override;
    ApplicationIconPtr iconForFile(const std::string& path) const override;
    ApplicationIconPtr iconNamed(const std::string& name) const override;
    bool isExecutableFile(const std::string& path) const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    // The running application (by pid) that counts as frontmost; nothing for none.
    void setFrontmostApplication(std::optional<std::int32_t> pid);

    int runningApplicationQueries() const;
    int iconLoads() const;

private:
    mutable std::mutex mutex_;
    std::vector<RunningApplication> running_;
    std::map<std::string, ApplicationBundle> bundles_;
    std::map<std::string, std::string> urlByBundleID_;
    std::set<std::string> executables_;
    std::map<std::string, std::string> namedIcons_;
    std::optional<std::int32_t> frontmostPid_;
    mutable int runningQueries_ = 0;
    mutable int iconLoads_ = 0;
};

}  // namespace tessaly
