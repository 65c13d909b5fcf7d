#include "model/discovery/AudioApplicationHostIconCache.h"

#include <set>

namespace tessaly {
namespace {

std::set<std::int32_t> distinct(const std::vector<std::int32_t>& pids) { return {pids.begin(), pids.end()}; }

}  // namespace

AudioApplicationHostIconCache::AudioApplicationHostIconCache(const Clock& clock, const ProcessInformation& processes,
                                                             const Workspace& workspace, Executor& background,
                                                             Executor& mainThread,
                                                             AudioApplicationHostLookup::Lookup lookup)
    : clock_(clock),
      processes_(processes),
      workspace_(workspace),
      background_(background),
      mainThread_(mainThread),
      lookup_(std::move(lookup)) {}

ApplicationIconPtr AudioApplicationHostIconCache::icon(const std::vector<std::int32_t>& pids) {
    auto ids = distinct(pids);
    if (ids.empty()) return nullptr;
    auto& entries = entries_;
    const MonotonicTime now = clock_.now();

    // Copies, not pointers: starting a later lookup may prune the table.
    std::vector<std::pair<std::string, ApplicationIconPtr>> answers;
    for (std::int32_t pid : ids) {  // ascending: decides which lookups start first
        if (pid <= 1) continue;
        auto token = processes_.startToken(pid);
        if (!token) continue;
        auto found = entries.find(pid);
        if (found != entries.end() && found->second.token != *token) {
            entries.erase(found);  // the identifier now belongs to another process
            found = entries.end();
        }

        bool due = found == entries.end() || !found->second.pending;
        if (due && found != entries.end() && found->second.refreshed && now - *found->second.refreshed <= refreshInterval)
            due = false;
        if (due && pendingCount_ >= maximumLookupsInFlight) due = false;
        if (due) {
            startLookup(pid, *token);
            found = entries.find(pid);
        }

        // An entry being refreshed keeps serving its previous answer meanwhile.
        if (found != entries.end() && found->second.url && found->second.icon)
            answers.emplace_back(*found->second.url, found->second.icon);
    }

    if (answers.size() != ids.size()) return nullptr;
    for (const auto& answer : answers) {
        if (answer.first != answers.front().first) return nullptr;
    }
    return answers.front().second;
}

std::optional<std::string> AudioApplicationHostIconCache::applicationURL(const std::vector<std::int32_t>& pids) {
    icon(pids);  // drops stale entries and starts due lookups
    auto ids = distinct(pids);
    if (ids.empty()) return std::nullopt;
    std::optional<std::string> url;
    for (std::int32_t pid : ids) {
        auto found = entries_.find(pid);
        if (pid <= 1 || found == entries_.end() || !found->second.url) return std::nullopt;
        if (processes_.startToken(pid) != found->second.token) return std::nullopt;
        if (url && *url != *found->second.url) return std::nullopt;
        url = found->second.url;
    }
    return url;
}

std::map<std::int32_t, std::string> AudioApplicationHostIconCache::confirmedHosts(const std::vector<std::int32_t>& pids) {
    std::map<std::int32_t, std::string> hosts;
    for (std::int32_t pid : distinct(pids)) {
        if (auto url = applicationURL({pid})) hosts.emplace(pid, *url);
    }
    return hosts;
}

void AudioApplicationHostIconCache::prune() {
    const MonotonicTime now = clock_.now();
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& entry = item.second;
        return !entry.pending && !(entry.refreshed && now - *entry.refreshed < retentionAge);
    });
}

void AudioApplicationHostIconCache::startLookup(std::int32_t pid, const std::string& token) {
    if (entries_.size() > pruneThreshold) prune();  // may remove this identifier's entry too
    auto [entry, created] = entries_.try_emplace(pid, Entry{token, std::nullopt, nullptr, std::nullopt, false});
    entry->second.pending = true;
    ++pendingCount_;

    // Guarded here, on the main thread: the answer is dropped there when the cache is gone by then.
    auto deliver = lifetime_.guard(
        [this, pid, token](std::optional<std::string> url) { complete(pid, token, std::move(url)); });
    background_.post([deliver = std::move(deliver), pid, token, lookup = lookup_, &processes = processes_,
                      &mainThread = mainThread_]() mutable {
        auto url = lookup(pid);
        // The process ended, or was replaced, while the lookup ran: its answer is worth nothing.
        if (processes.startToken(pid) != token) url.reset();
        mainThread.post([deliver = std::move(deliver), url = std::move(url)]() mutable { deliver(std::move(url)); });
    });
}

void AudioApplicationHostIconCache::complete(std::int32_t pid, const std::string& token,
                                             std::optional<std::string> url) {
    --pendingCount_;
    auto found = entries_.find(pid);
    if (found == entries_.end() || found->second.token != token) return;  // dropped or replaced meanwhile

    Entry& entry = found->second;
    ApplicationIconPtr icon;
    if (url == entry.url) icon = entry.icon;
    else if (url) icon = workspace_.iconForFile(*url);
    // A lookup that found nothing is kept too: it blocks a new lookup for this process for a minute.
    entry = Entry{token, std::move(url), std::move(icon), clock_.now(), false};
}

}  // namespace tessaly
