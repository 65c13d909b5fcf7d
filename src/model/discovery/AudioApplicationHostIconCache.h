#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Lifetime.h"
#include "model/discovery/AudioApplicationHostLookup.h"
#include "platform/desktop/workspace/ApplicationIcon.h"
#include "platform/processes/ProcessInformation.h"
#include "platform/desktop/workspace/Workspace.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Remembers, per helper process, the host application that the (slow) host lookup found for it,
// with the host's icon. Never waits: it answers from what it holds and starts lookups in the
// background, at most four at a time and at most once a minute per process. Every entry is tied to
// its process's start token, so an answer is never given for a later process that reuses the
// identifier.
//
// Thread contract: the cache belongs to the main thread; all its methods run there. Lookups run on
// `background` and their results come back through `mainThread`. A lookup still running when the
// cache is destroyed is dropped when it completes. The services must outlive the cache and its
// running lookups.
class AudioApplicationHostIconCache {
public:
    static constexpr Duration refreshInterval = std::chrono::seconds(60);
    static constexpr int maximumLookupsInFlight = 4;
    static constexpr std::size_t pruneThreshold = 128;
    static constexpr Duration retentionAge = std::chrono::seconds(120);

    AudioApplicationHostIconCache(const Clock& clock, const ProcessInformation& processes, const Workspace& workspace,
                                  Executor& background, Executor& mainThread,
                                  AudioApplicationHostLookup::Lookup lookup);

    // The host application's icon of a group of processes: only when every process has a completed
    // lookup that found the same host. Starts due lookups as a side effect.
    ApplicationIconPtr icon(const std::vector<std::int32_t>& pids);
    // The host application's bundle URL of a group, on the same terms.
    std::optional<std::string> applicationURL(const std::vector<std::int32_t>& pids);
    // Every process of `pids` (any number of groups) with a confirmed host, each with its own.
    std::map<std::int32_t, std::string> confirmedHosts(const std::vector<std::int32_t>& pids);

    int pendingCount() const { return pendingCount_; }
    std::size_t entryCount() const { return entries_.size(); }

private:
    struct Entry {
        std::string token;
        std::optional<std::string> url;
        ApplicationIconPtr icon;
        std::optional<MonotonicTime> refreshed;  // none while the first lookup runs
        bool pending = false;
    };

    void startLookup(std::int32_t pid, const std::string& token);
    void complete(std::int32_t pid, const std::string& token, std::optional<std::string> url);
    void prune();

    const Clock& clock_;
    const ProcessInformation& processes_;
    const Workspace& workspace_;
    Executor& background_;
    Executor& mainThread_;
    AudioApplicationHostLookup::Lookup lookup_;
    std::map<std::int32_t, Entry> entries_;
    int pendingCount_ = 0;
    Lifetime lifetime_;  // last: lookups that complete after the cache is gone are dropped
};

}  // namespace tessaly
