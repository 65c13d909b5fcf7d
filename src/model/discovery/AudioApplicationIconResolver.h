#pragma once

#include "platform/desktop/workspace/Workspace.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::AudioApplicationIconResolver {

using ExecutableURL = std::function<std::optional<std::string>(std::int32_t pid)>;
using ParentPID = std::function<std::optional<std::int32_t>(std::int32_t pid)>;
using ApplicationTest = std::function<bool(const std::string& url)>;

// The application that stands for a group of processes, decided at once: the preferred URL when
// it maps to an application, else the one application that every process of the group leads to
// when walking up its parents (a process and at most 31 ancestors). Nothing when a process leads
// nowhere (identifier 1 reached, a cycle, an unreadable parent) or processes disagree.
std::optional<std::string> applicationURL(const std::optional<std::string>& preferredURL,
                                          const std::vector<std::int32_t>& pids, const ExecutableURL& executableURL,
                                          const ParentPID& parentPID, const ApplicationTest& isApplication);

// Whether `url` names a launchable application bundle: a ".app" bundle that declares an
// identifier and an executable that may be run.
bool isApplicationBundle(const Workspace& workspace, const std::string& url);

}  // namespace tessaly::AudioApplicationIconResolver
