#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace tessaly {

// Counts of the platform audio objects acquired and released, per kind of resource, so that a
// leak shows in the log as a growing "outstanding" number. A plain value; the diagnostics keep
// the process's one ledger behind a lock.
class AudioResourceLedger {
public:
    enum class Kind { tap, aggregate, ioProc, listener, connection };
    enum class Action {
        acquire,  // creates a resource (counted)
        release,  // destroys one (counted)
        observe,  // acts on an existing one: starting or stopping IO, rewriting a tap (not counted)
    };

    struct Counts {
        std::int64_t acquired = 0;
        std::int64_t released = 0;
        std::int64_t failedReleases = 0;
        std::int64_t unmatchedReleases = 0;

        std::int64_t outstanding() const { return acquired - released; }
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    // Updates the counts of `kind` for one finished call and returns them. A failed acquisition
    // changes nothing; a failed release counts as failed and keeps the resource outstanding; a
    // release with nothing outstanding counts as unmatched, so `outstanding` never drops below 0.
    Counts record(Action action, Kind kind, std::int32_t status);
    // Four zeros for a kind never recorded.
    Counts counts(Kind kind) const;

private:
    std::map<Kind, Counts> counts_;
};

// "tap", "aggregate", "ioProc", "listener", "connection".
std::string_view rawValue(AudioResourceLedger::Kind kind);
// Exactly one of the five words; nothing otherwise.
std::optional<AudioResourceLedger::Kind> resourceKindFromRawValue(std::string_view raw);
// "acquire", "release", "observe".
std::string_view logWord(AudioResourceLedger::Action action);

}  // namespace tessaly
