/*
 * Chooses one application for a set of processes by mapping executable URLs to application bundles
 * and climbing from process to parent. `applicationURL` tries the preferred URL first and walks
 * the processes only when that fails. Process data and the application test come in as callbacks,
 * so the search itself keeps no state between calls. `isApplicationBundle` is a separate test that
 * answers from a `Workspace`.
 */
#include "model/discovery/AudioApplicationIconResolver.h"

#include "model/discovery/AudioApplicationDiscovery.h"

#include <set>

namespace tessaly::AudioApplicationIconResolver {
namespace {

constexpr int ancestorWalkLimit = 32;

// The URL is first reduced to its bundle for grouping, and the test runs on that bundle, not on
// the URL passed in.
std::optional<std::string> applicationOf(const std::optional<std::string>& url, const ApplicationTest& isApplication) {
    if (!url) return std::nullopt;
    auto bundle = AudioApplicationDiscovery::applicationBundleURLForGrouping(*url);
    if (bundle && isApplication(*bundle)) return bundle;
    return std::nullopt;
}

std::optional<std::string> walkToApplication(std::int32_t pid, const ExecutableURL& executableURL,
                                             const ParentPID& parentPID, const ApplicationTest& isApplication) {
    std::set<std::int32_t> visited;
    std::int32_t current = pid;
    for (int steps = 0; steps < ancestorWalkLimit; ++steps) {
        // A failed insert means the pid was already seen: with parents 40 to 30 and 30 to 40, the
        // third step stops here.
        if (current <= 1 || !visited.insert(current).second) return std::nullopt;
        if (auto application = applicationOf(executableURL(current), isApplication)) return application;
        auto parent = parentPID(current);
        if (!parent) return std::nullopt;
        current = *parent;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> applicationURL(const std::optional<std::string>& preferredURL,
                                          const std::vector<std::int32_t>& pids, const ExecutableURL& executableURL,
                                          const ParentPID& parentPID, const ApplicationTest& isApplication) {
    if (auto preferred = applicationOf(preferredURL, isApplication)) return preferred;
    std::set<std::string> found;
    // The set drops repeated pids, so none is walked twice, and one walk without a result ends the
    // whole search.
    for (std::int32_t pid : std::set<std::int32_t>(pids.begin(), pids.end())) {
        auto application = walkToApplication(pid, executableURL, parentPID, isApplication);
        if (!application) return std::nullopt;
        found.insert(*application);
    }
    // An empty pid list leaves `found` empty and so gives nothing, just as two different
    // applications do.
    if (found.size() != 1) return std::nullopt;
    return *found.begin();
}

bool isApplicationBundle(const Workspace& workspace, const std::string& url) {
    if (!AudioApplicationDiscovery::hasApplicationExtension(url)) return false;
    // The bundle is looked up only after the extension matched, and both optional members must be
    // present before the path is dereferenced.
    auto bundle = workspace.bundle(url);
    if (!bundle || !bundle->bundleIdentifier || !bundle->executablePath) return false;
    return workspace.isExecutableFile(*bundle->executablePath);
}

}  // namespace tessaly::AudioApplicationIconResolver
