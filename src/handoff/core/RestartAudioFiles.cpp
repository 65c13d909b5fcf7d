/*
 * Reads and writes the small JSON records kept under the RestartAudioSafety folder and maps tokens
 * to the folders that hold them. Each record type converts itself with toJson and fromJson, while
 * writeJson and readJson move whole documents to and from disk. The two directions fail
 * differently: a write that fails throws, a file that cannot be read or parsed gives nothing, and
 * a parsed record with a missing or mistyped required member throws JsonReadError. Dates pass
 * through dateValue and dateFromValue both ways, so records and single-date files share one time
 * base.
 */
#include "handoff/core/RestartAudioFiles.h"

#include "foundation/Files.h"
#include "foundation/Uuid.h"

#include <cmath>
#include <system_error>

namespace tessaly::RestartAudioFiles {
namespace fs = std::filesystem;

namespace {

// Far above any record of the root; a larger file is not one of ours.
constexpr std::size_t maximumRecordBytes = 4 * 1024 * 1024;

}  // namespace

fs::path root() { return paths::applicationSupport() / "RestartAudioSafety"; }

fs::path quitRoot() { return root() / "quit"; }

// Only builds the path and creates nothing. The token is checked first because it becomes a path
// component: text such as "../x" is no UUID and gives no folder.
std::optional<fs::path> folder(FolderKind kind, std::string_view token) {
    if (!uuid::isValid(token)) return std::nullopt;
    const fs::path parent = kind == FolderKind::guardian ? root() : quitRoot();
    return parent / std::string(token);
}

// Stored dates count from referenceDateOffset seconds after 1970: that very moment is written as 0
// and one a minute earlier as -60. dateFromValue must add the same offset back.
double dateValue(WallTime date) { return secondsSince1970(date) - referenceDateOffset; }

WallTime dateFromValue(double seconds) { return wallTimeFromSecondsSince1970(seconds + referenceDateOffset); }

void writeJson(const OrderedJson& value, const fs::path& file) {
    // The text is complete before the file is touched, so a failure to serialize leaves an
    // existing record as it was.
    const std::string text = value.dump();
    std::error_code error;
    if (!files::atomicWriteOwnerOnly(file, text, error)) throw std::system_error(error, file.string());
}

std::optional<Json> readJson(const fs::path& file) {
    std::error_code error;
    // A failed read and unparsable text both end as nothing, so a caller cannot tell them apart.
    auto text = files::readFile(file, error, maximumRecordBytes);
    if (!text) return std::nullopt;
    return json::tryParse(*text);
}

// An absent value counts as false.
bool readTrue(const fs::path& file) { return read<bool>(file).value_or(false); }

std::optional<WallTime> readDate(const fs::path& file) {
    auto seconds = read<double>(file);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return dateFromValue(*seconds);
}

namespace {

// Unlike readDate, which returns nothing for a date that is not finite, this throws with the
// member's path, so one bad date rejects the whole record.
double dateMember(const Json& json, std::string_view key, std::string_view path) {
    const double seconds = json::required<double>(json, key, path);
    if (!std::isfinite(seconds)) throw JsonReadError(json::joinPath(path, key), "expected a finite date");
    return seconds;
}

}  // namespace

OrderedJson Heartbeat::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["pid"] = pid;
    json["time"] = json::finiteNumber(dateValue(time), "time");
    // Left out when absent and read back as optional, so a heartbeat without a version survives
    // the round trip.
    if (protectionVersion) json["protectionVersion"] = *protectionVersion;
    return json;
}

Heartbeat Heartbeat::fromJson(const Json& json, std::string_view path) {
    Heartbeat heartbeat;
    heartbeat.pid = json::required<std::int32_t>(json, "pid", path);
    heartbeat.time = dateFromValue(dateMember(json, "time", path));
    heartbeat.protectionVersion = json::optional<int>(json, "protectionVersion", path);
    return heartbeat;
}

Command Command::hold(std::int32_t pid, WallTime now) {
    Command command;
    // A fresh id for each call keeps two holds for the same process and time distinct.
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
    command.time = dateFromValue(dateMember(json, "time", path));
    // The array must be present even when it is empty, as toJson writes it in either case.
    const Json& outputs = json::required<Json>(json, "outputs", path);
    const std::string outputsPath = json::joinPath(path, "outputs");
    if (!outputs.is_array()) throw JsonReadError(outputsPath, "expected an array");
    // An entry of the wrong type is reported under the array's path, without its index.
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
    request.createdAt = dateFromValue(dateMember(json, "createdAt", path));
    return request;
}

}  // namespace tessaly::RestartAudioFiles
