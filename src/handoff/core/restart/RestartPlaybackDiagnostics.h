#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/text/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The one recorder of failed playback handoffs across a quit or a restart: a log line and a
// "handoff-failure-<UUID>.json" file in the transition's folder per failure. Nothing reads the
// files back; they are for diagnosis.
namespace RestartPlaybackDiagnostics {

struct Failure {
    WallTime date{};
    std::int32_t pid = 0;
    std::string stage;
    std::string reason;  // "timeout", "cancelled", "error" or a step's own reason
    double elapsedSeconds = 0;
    std::optional<std::string> errorDomain{};
    std::optional<std::int64_t> errorCode{};
    std::optional<bool> bridgeReady{};
    std::optional<std::map<std::string, std::string>> bridgeDetails{};
    std::optional<bool> incomingAcknowledged{};
    std::optional<bool> outputMatches{};

    // Throws JsonWriteError for a non-finite elapsed time or date.
    OrderedJson toJson() const;
    static Failure fromJson(const Json& json, std::string_view path = {});
    friend bool operator==(const Failure&, const Failure&) = default;
};

// Logs the failure and queues its file write on its own queue (identity::restartPlaybackDiagnosticsQueue);
// returns at once and never fails. A token that is not a UUID is logged, never written. Any thread.
void record(const Failure& failure, std::string_view token);

// Waits until every write queued before the call has finished, at most 0.5 s; false when the time
// ran out. Helper processes call it before they exit, so that their last record is on disk.
bool flush();

}  // namespace RestartPlaybackDiagnostics
}  // namespace tessaly
