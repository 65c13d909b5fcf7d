#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/text/Json.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The protection root "RestartAudioSafety" and its records: the only channel between the app,
// its quit-transition service, its restart guardian and its protected-restart requester.
//
// Layout under root():
//   active.json, request.json, reply.json, preparation-error.json, cleanup.lock
//   <token>/          one restart guardian's folder
//   quit/active.json  the current quit transition's token
//   quit/<token>/     one quit transition's folder (with its handoff clock)
//
// Records are bare JSON values or objects keyed by member name, absent optionals left out;
// dates are seconds since 2001-01-01 00:00:00 UTC. A record that is missing, unreadable or
// does not decode counts as absent to its reader. Folders are 0700, files 0600, every file is
// replaced atomically. Every member is stateless and may be called from any thread.
namespace RestartAudioFiles {

// <application support>/RestartAudioSafety. Reading it creates nothing.
std::filesystem::path root();

enum class FolderKind {
    guardian,        // root/<token>
    quitTransition,  // root/quit/<token>
};
// The folder of a token, or nothing when the token is not a UUID (8-4-4-4-12 hexadecimal digits,
// either case). The only place that turns a token into a path, so that no token can name a path
// outside its parent ("..", "/", an empty name).
std::optional<std::filesystem::path> folder(FolderKind kind, std::string_view token);
// root/quit
std::filesystem::path quitRoot();

// Dates of the records: seconds since 2001-01-01 00:00:00 UTC.
inline constexpr double referenceDateOffset = 978307200;  // 2001-01-01 in seconds since 1970
// Dates further than this from the reference date (about 253 years) are no record's: each one
// within it, the offset to 1970 added, fits the clock's nanosecond count (about 292 years).
inline constexpr double maximumDateDistance = 8e9;
double dateValue(WallTime date);
// Clamped to the maximum distance, so that no value overflows the clock's range.
WallTime dateFromValue(double seconds);
// A required date member; throws JsonReadError when it is missing, not a number, or not a finite
// number within the maximum distance.
WallTime requiredDate(const Json& object, std::string_view key, std::string_view path = {});

// Writes one record: the folder and its missing parents are created 0700, the JSON text goes to
// a temporary file created 0600 that then replaces `file`. Throws std::system_error when a
// folder or the file cannot be written, JsonWriteError for a value JSON cannot carry.
void writeJson(const OrderedJson& value, const std::filesystem::path& file);
// A record with toJson(), a date, or a bare value JSON takes as it is (Boolean, integer,
// string, array of strings, string-keyed dictionary).
template <typename Record>
void write(const Record& record, const std::filesystem::path& file) {
    if constexpr (requires { record.toJson(); }) {
        writeJson(record.toJson(), file);
    } else if constexpr (std::is_same_v<Record, WallTime>) {
        writeJson(OrderedJson(dateValue(record)), file);
    } else {
        writeJson(OrderedJson(record), file);
    }
}

// A liveness date ("host-pulse.json"), replaced atomically like write() but not forced to disk:
// one lost to a power cut would be stale anyway, and a resume writes one every 25 ms.
void writePulse(WallTime date, const std::filesystem::path& file);

// write(), for a record its writer can do without: answers whether it was written.
template <typename Record>
bool tryWrite(const Record& record, const std::filesystem::path& file) {
    try {
        write(record, file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The parsed content of a record file; nothing when it is missing, unreadable, not a regular
// file, larger than any record, or not JSON.
std::optional<Json> readJson(const std::filesystem::path& file);
// A record decoded as `Record` (a type with fromJson, a list of strings, or a bare value json::as
// reads), or nothing.
template <typename Record>
std::optional<Record> read(const std::filesystem::path& file) {
    auto json = readJson(file);
    if (!json) return std::nullopt;
    try {
        if constexpr (requires { Record::fromJson(*json); }) {
            return Record::fromJson(*json);
        } else if constexpr (std::is_same_v<Record, std::vector<std::string>>) {
            if (!json->is_array()) return std::nullopt;
            Record strings;
            for (const Json& item : *json) strings.push_back(json::as<std::string>(item, "$[]"));
            return strings;
        } else {
            return json::as<Record>(*json, "$");
        }
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}
// Whether a bare Boolean file reads `true` (anything else is false).
bool readTrue(const std::filesystem::path& file);
std::optional<WallTime> readDate(const std::filesystem::path& file);

// A sign of life of a quit-transition service (protection version 2) or a guardian (3).
struct Heartbeat {
    std::int32_t pid = 0;
    WallTime time{};
    std::optional<int> protectionVersion{};

    OrderedJson toJson() const;
    static Heartbeat fromJson(const Json& json, std::string_view path = {});
};

// One command of an app to a restart guardian ("command.json").
struct Command {
    std::string id;      // a fresh upper-case UUID per command; the guardian acks it in "ack.json"
    std::string action;  // "hold", "prepare" or "commit"
    std::int32_t pid = 0;
    WallTime time{};
    std::set<std::string> outputs;  // output UIDs; empty for "hold" and "commit"
    bool rollback = false;          // restore the protected levels instead of keeping the current ones

    // A "hold" of this process now: no outputs, no rollback.
    static Command hold(std::int32_t pid, WallTime now);

    OrderedJson toJson() const;
    static Command fromJson(const Json& json, std::string_view path = {});
};

// A protected-restart request ("request.json").
struct Request {
    std::string id;
    WallTime createdAt{};

    OrderedJson toJson() const;
    static Request fromJson(const Json& json, std::string_view path = {});
};

// Whether the guardian of `token` acknowledged a "commit": it has handed the outputs back and is
// ending, though its pid and its last heartbeat may outlive that for a while.
bool handedBack(std::string_view token);
// The guardian token of the root's "active.json", unless that folder is abandoned or has a
// cleanup request. Does not check that the guardian runs.
std::optional<std::string> active();
// Whether the guardian of `token` runs and has silenced the outputs recently: its folder is
// neither abandoned, asked to clean up nor handed back, "armed.json" and "heartbeat.json" name
// the same pid, the heartbeat has protection version 2 or 3 and is from 0 up to 2 s old on
// `clock`'s wall time, and signal 0 reaches the pid (EPERM counts).
bool guardianAlive(std::string_view token, const Clock& clock, const ProcessIdentityProbe& probe);
// The tokens of the live guardians, oldest folder (by creation time) first; ties by name.
std::vector<std::string> liveTokens(const Clock& clock, const ProcessIdentityProbe& probe);
// Names the oldest live guardian in "active.json" unless it is named already. Throws
// TerminalAudioCancelled when the current terminal deadline has run out, std::system_error when
// the write fails.
void adoptExistingProtection(const Clock& clock, const ProcessIdentityProbe& probe);

}  // namespace RestartAudioFiles

// A failed recovery step, recorded in a guardian folder's "recovery-error.json".
struct RestartAudioRecoveryFailure {
    enum class Stage { waiting, resume, rollback };
    static const char* stageName(Stage stage);
    static std::optional<Stage> stageFromName(std::string_view name);

    Stage stage = Stage::waiting;
    int code = 0;

    // Writes the record into `folder` (a failed write is ignored) and logs that the recovery
    // will be retried. Any thread.
    static void record(int code, Stage stage, const std::filesystem::path& folder);

    OrderedJson toJson() const;
    static RestartAudioRecoveryFailure fromJson(const Json& json, std::string_view path = {});
};

}  // namespace tessaly
