/*
 * Turns tokens into folders, reads and writes the JSON records in them, and answers from those
 * records which guardian still protects the audio. Writers throw when a write fails, while readers
 * return nothing, so a query over a broken record falls to its negative answer. The queries build
 * on each other: liveTokens passes the root's entries through guardianAlive, and
 * adoptExistingProtection names the first survivor in active.json, which active reads back. No
 * result is cached, so two calls in a row may see different states of the disk.
 */
#include "handoff/core/restart/RestartAudioFiles.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace tessaly::RestartAudioFiles {
namespace fs = std::filesystem;

namespace {

// Far above any record of the root; a larger file is not one of ours.
constexpr std::size_t maximumRecordBytes = 4 * 1024 * 1024;

}  // namespace

fs::path root() { return paths::applicationSupport() / "RestartAudioSafety"; }

fs::path quitRoot() { return root() / "quit"; }

std::optional<fs::path> folder(FolderKind kind, std::string_view token) {
    if (!uuid::isValid(token)) return std::nullopt;
    const fs::path parent = kind == FolderKind::guardian ? root() : quitRoot();
    return parent / std::string(token);
}

// A minute past the reference date is 978307260 s since 1970 and is stored as 60; earlier dates
// come out negative.
double dateValue(WallTime date) { return secondsSince1970(date) - referenceDateOffset; }

WallTime dateFromValue(double seconds) {
    // Finiteness is tested first because clamp hands a NaN through unchanged. NaN and both
    // infinities become 0, the reference date itself, while a finite 9e9 becomes 8e9.
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, -maximumDateDistance, maximumDateDistance) : 0.0;
    return wallTimeFromSecondsSince1970(bounded + referenceDateOffset);
}

WallTime requiredDate(const Json& object, std::string_view key, std::string_view path) {
    const double seconds = json::required<double>(object, key, path);
    // Refused here because dateFromValue would quietly turn 9e9 into 8e9, a date nobody wrote.
    // Exactly 8e9 still passes.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumDateDistance) {
        throw JsonReadError(json::joinPath(path, key), "date out of range");
    }
    return dateFromValue(seconds);
}

void writeJson(const OrderedJson& value, const fs::path& file) {
    // The text is complete before the file is touched, so a value that fails to serialise leaves
    // the previous record in place.
    const std::string text = value.dump();
    std::error_code error;
    if (!files::atomicWriteOwnerOnly(file, text, error)) throw std::system_error(error, file.string());
}

void writePulse(WallTime date, const fs::path& file) {
    const std::string text = OrderedJson(dateValue(date)).dump();
    std::error_code error;
    // The folder must exist before the file can be written. The test stops at the first step that
    // fails, so the exception carries that step's error.
    if (!files::ensureDirectory(file.parent_path(), error, 0700) ||
        !files::atomicWrite(file, text, error, 0600, files::Durability::atomicOnly)) {
        throw std::system_error(error, file.string());
    }
}

std::optional<Json> readJson(const fs::path& file) {
    std::error_code error;
    auto text = files::readFile(file, error, maximumRecordBytes);
    if (!text) return std::nullopt;
    return json::tryParse(*text);
}

bool readTrue(const fs::path& file) { return read<bool>(file).value_or(false); }

std::optional<WallTime> readDate(const fs::path& file) {
    auto seconds = read<double>(file);
    // An out-of-range date reads as no date instead of being clamped, so a caller that measures an
    // age from it sees the record as absent.
    if (!seconds || std::fabs(*seconds) > maximumDateDistance) return std::nullopt;
    return dateFromValue(*seconds);
}

OrderedJson Heartbeat::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["pid"] = pid;
    json["time"] = json::finiteNumber(dateValue(time), "time");
    // Left out when unset; guardianAlive then counts the version as 0 and refuses the heartbeat.
    if (protectionVersion) json["protectionVersion"] = *protectionVersion;
    return json;
}

Heartbeat Heartbeat::fromJson(const Json& json, std::string_view path) {
    Heartbeat heartbeat;
    heartbeat.pid = json::required<std::int32_t>(json, "pid", path);
    heartbeat.time = requiredDate(json, "time", path);
    heartbeat.protectionVersion = json::optional<int>(json, "protectionVersion", path);
    return heartbeat;
}

Command Command::hold(std::int32_t pid, WallTime now) {
    Command command;
    // The id has to be new each time: a guardian skips a command whose id equals the last one it
    // consumed, so a reused id would be ignored.
    command.id = uuid::makeV4();
    command.action = "hold";
    command.pid = pid;
    command.time = now;
    return command;
}

OrderedJson Command::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = id;
    json["action"] = action;
    json["pid"] = pid;
    json["time"] = json::finiteNumber(dateValue(time), "time");
    json["outputs"] = outputs;
    json["rollback"] = rollback;
    return json;
}

Command Command::fromJson(const Json& json, std::string_view path) {
    Command command;
    command.id = json::required<std::string>(json, "id", path);
    command.action = json::required<std::string>(json, "action", path);
    command.pid = json::required<std::int32_t>(json, "pid", path);
    command.time = requiredDate(json, "time", path);
    const Json& outputs = json::required<Json>(json, "outputs", path);
    const std::string outputsPath = json::joinPath(path, "outputs");
    // Any JSON value satisfies the read above, so the type is checked here; looping over an object
    // would otherwise take its member values for output UIDs. Duplicates in the array collapse in
    // the set.
    if (!outputs.is_array()) throw JsonReadError(outputsPath, "expected an array");
    for (const Json& output : outputs) command.outputs.insert(json::as<std::string>(output, outputsPath));
    command.rollback = json::required<bool>(json, "rollback", path);
    return command;
}

OrderedJson Request::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = id;
    json["createdAt"] = json::finiteNumber(dateValue(createdAt), "createdAt");
    return json;
}

Request Request::fromJson(const Json& json, std::string_view path) {
    Request request;
    request.id = json::required<std::string>(json, "id", path);
    request.createdAt = requiredDate(json, "createdAt", path);
    return request;
}

}  // namespace tessaly::RestartAudioFiles

// Queries over the root ---------------------------------------------------------------------

namespace tessaly::RestartAudioFiles {

namespace {

// The limit is exclusive: a heartbeat 1.9 s old still counts, one of exactly 2 s does not.
constexpr Duration heartbeatLifetime = std::chrono::seconds(2);

// The ids must match, since ack.json may still hold the answer to an earlier command: with
// "prepare" A acknowledged and "commit" B just written, the result is false until the ack reads B.
// A newer command that replaces the commit makes it false again.
bool isHandedBack(const fs::path& folder) {
    const auto command = read<Command>(folder / "command.json");
    return command && command->action == "commit" && read<std::string>(folder / "ack.json") == command->id;
}

bool isRetired(const fs::path& folder) {
    return TerminalAudioProtection::isAbandoned(folder) || TerminalAudioProtection::hasCleanupRequest(folder);
}

// The creation time of a folder, when the file system records one.
std::optional<std::pair<std::int64_t, std::uint32_t>> creationTime(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return std::nullopt;
    // A successful call does not promise a creation time; the mask tells whether the file system
    // supplied one. Without this check an unfilled field could sort as the oldest folder.
    if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return std::make_pair(static_cast<std::int64_t>(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
}

}  // namespace

bool handedBack(std::string_view token) {
    const auto guardian = folder(FolderKind::guardian, token);
    return guardian && isHandedBack(*guardian);
}

std::optional<std::string> active() {
    auto token = read<std::string>(root() / "active.json");
    if (!token) return std::nullopt;
    // The token comes from a file, so it goes through the same UUID check as one from a caller; a
    // malformed one means no active guardian.
    auto guardian = folder(FolderKind::guardian, *token);
    if (!guardian || isRetired(*guardian)) return std::nullopt;
    return token;
}

bool guardianAlive(std::string_view token, const Clock& clock, const ProcessIdentityProbe& probe) {
    auto guardian = folder(FolderKind::guardian, token);
    // A handed-back guardian counts as gone at once: taken for live in the seconds its pid and
    // heartbeat outlast it, it would be adopted again and sent a resume it can never answer.
    if (!guardian || isRetired(*guardian) || isHandedBack(*guardian)) return false;
    auto armed = read<std::int32_t>(*guardian / "armed.json");
    if (!armed) return false;
    auto heartbeat = read<Heartbeat>(*guardian / "heartbeat.json");
    // The two files are written separately, so an armed.json left by another process can sit
    // beside a newer heartbeat. Differing pids prove nothing about either process.
    if (!heartbeat || heartbeat->pid != *armed) return false;
    const int version = heartbeat->protectionVersion.value_or(0);
    if (version != 2 && version != 3) return false;
    const Duration age = clock.wallNow() - heartbeat->time;
    // A negative age means the wall clock was set back or the date is wrong. Accepting it would
    // keep a dead guardian live until the clock caught up with its heartbeat.
    if (age < Duration::zero() || age >= heartbeatLifetime) return false;
    // Signalling pid 0 or a negative pid addresses a process group, so the probe below could
    // succeed without the guardian existing.
    if (*armed < 1) return false;
    const int error = probe.signalZero(*armed);
    return error == 0 || error == EPERM;
}

std::vector<std::string> liveTokens(const Clock& clock, const ProcessIdentityProbe& probe) {
    struct Entry {
        std::string name;
        std::optional<std::pair<std::int64_t, std::uint32_t>> created;
    };
    std::vector<Entry> entries;
    std::error_code error;
    // A root that cannot be opened gives an empty list, and an error midway ends the loop but
    // keeps the guardians found so far.
    for (fs::directory_iterator it(root(), error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // Entries such as "quit" and "active.json" drop out here too, because their names are not
        // UUIDs.
        if (!guardianAlive(name, clock, probe)) continue;
        entries.push_back({name, creationTime(it->path())});
    }
    // An undated folder sorts after every dated one.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.created.has_value() != b.created.has_value()) return a.created.has_value();
        // Seconds are compared first, then nanoseconds: (100, 5) comes before (100, 9). Equal
        // times fall through to the name, so the order does not depend on how the directory was
        // listed.
        if (a.created && *a.created != *b.created) return *a.created < *b.created;
        return a.name < b.name;
    });
    std::vector<std::string> tokens;
    for (Entry& entry : entries) tokens.push_back(std::move(entry.name));
    return tokens;
}

void adoptExistingProtection(const Clock& clock, const ProcessIdentityProbe& probe) {
    const std::vector<std::string> tokens = liveTokens(clock, probe);
    if (tokens.empty()) return;
    // Nothing needs writing in this case, so a cancelled race does not make the call throw. A
    // named guardian that is live but not the oldest is replaced below.
    if (active() == tokens.front()) return;
    // Both checks stand directly before the write, so an operation whose deadline has passed does
    // not change which guardian is active.
    if (TerminalAudioDeadline::didTimeOut()) throw TerminalAudioCancelled();
    if (auto race = TerminalAudioDeadline::current(); race && race->isCancelled()) throw TerminalAudioCancelled();
    write(tokens.front(), root() / "active.json");
}

}  // namespace tessaly::RestartAudioFiles

namespace tessaly {

const char* RestartAudioRecoveryFailure::stageName(Stage stage) {
    switch (stage) {
        case Stage::waiting: return "waiting";
        case Stage::resume: return "resume";
        case Stage::rollback: return "rollback";
    }
    // Reached for a value outside the enumeration, so that callers still get a valid string.
    return "waiting";
}

std::optional<RestartAudioRecoveryFailure::Stage> RestartAudioRecoveryFailure::stageFromName(std::string_view name) {
    // Compares against stageName, which keeps each spelling in one place. A new stage must be
    // added to this list as well as to the switch, or its records will not decode.
    for (Stage stage : {Stage::waiting, Stage::resume, Stage::rollback}) {
        if (name == stageName(stage)) return stage;
    }
    return std::nullopt;
}

void RestartAudioRecoveryFailure::record(int code, Stage stage, const std::filesystem::path& folder) {
    try {
        // The file holds one failure: a later one replaces it.
        RestartAudioFiles::write(RestartAudioRecoveryFailure{stage, code}, folder / "recovery-error.json");
    } catch (const std::exception&) {
        // Diagnostic only; the log line below still tells what happened.
    }
    Logger("RestartAudioSafety")
        .notice(std::string("Auxiliary audio recovery will retry (") + stageName(stage) + ", code " +
                std::to_string(code) + "); no restart or quit is blocked.");
}

OrderedJson RestartAudioRecoveryFailure::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["stage"] = stageName(stage);
    json["code"] = code;
    return json;
}

RestartAudioRecoveryFailure RestartAudioRecoveryFailure::fromJson(const Json& json, std::string_view path) {
    const std::string name = json::required<std::string>(json, "stage", path);
    auto stage = stageFromName(name);
    // Throwing makes read() treat the whole record as absent, instead of reporting a failure under
    // the wrong stage.
    if (!stage) throw JsonReadError(json::joinPath(path, "stage"), "unknown stage \"" + name + "\"");
    return {*stage, json::required<int>(json, "code", path)};
}

}  // namespace tessaly
