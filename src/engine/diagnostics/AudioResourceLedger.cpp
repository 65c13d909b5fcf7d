/*
 * Keeps running totals per resource kind from the status of finished calls, and translates kinds
 * and actions to and from the words used in text. It does no locking, so a caller that shares a
 * ledger between threads must serialise record() and counts().
 */
#include "engine/diagnostics/AudioResourceLedger.h"

#include <array>
#include <utility>

namespace tessaly {

namespace {
using Kind = AudioResourceLedger::Kind;
// Both lookup directions read this one table, so a new kind needs its row here, or rawValue()
// returns an empty view for it.
constexpr std::array<std::pair<Kind, std::string_view>, 5> kindWords{{
    {Kind::tap, "tap"},
    {Kind::aggregate, "aggregate"},
    {Kind::ioProc, "ioProc"},
    {Kind::listener, "listener"},
    {Kind::connection, "connection"},
}};
}  // namespace

AudioResourceLedger::Counts AudioResourceLedger::record(Action action, Kind kind, std::int32_t status) {
    Counts& counts = counts_[kind];
    switch (action) {
    case Action::acquire:
        if (status == 0) ++counts.acquired;
        break;
    case Action::release:
        if (status != 0) {
            ++counts.failedReleases;
        } else if (counts.outstanding() < 1) {
            // After two acquisitions and two releases, a third successful release lands here:
            // unmatchedReleases becomes 1 while released stays 2.
            ++counts.unmatchedReleases;
        } else {
            ++counts.released;
        }
        break;
    case Action::observe:
        break;
    }
    return counts;
}

AudioResourceLedger::Counts AudioResourceLedger::counts(Kind kind) const {
    // A lookup with find() leaves the map unchanged, which operator[] would not.
    const auto found = counts_.find(kind);
    return found == counts_.end() ? Counts{} : found->second;
}

std::string_view rawValue(AudioResourceLedger::Kind kind) {
    for (const auto& [k, word] : kindWords) {
        if (k == kind) return word;
    }
    return {};
}

std::optional<AudioResourceLedger::Kind> resourceKindFromRawValue(std::string_view raw) {
    for (const auto& [kind, word] : kindWords) {
        if (word == raw) return kind;
    }
    return std::nullopt;
}

std::string_view logWord(AudioResourceLedger::Action action) {
    switch (action) {
    case AudioResourceLedger::Action::acquire: return "acquire";
    case AudioResourceLedger::Action::release: return "release";
    case AudioResourceLedger::Action::observe: return "observe";
    }
    return {};
}

}  // namespace tessaly
