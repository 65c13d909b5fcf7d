/*
 * Keeps usage events, breadcrumbs and crash reports as files under one directory. configure() has
 * to succeed first; until then the recording calls do nothing. If the previous run crashed, it
 * turns that run's breadcrumbs and session file into a report, then clears them for the new
 * session. Events and breadcrumbs are appended to logs that rotate by size, while custom values
 * and user properties are held in memory and rewritten together into session.json at each change.
 * Reports wait in crash-reports/pending until they are moved to crash-reports/kept or deleted.
 */
#include "telemetry/LocalAnalyticsPackage.h"

#include "foundation/Files.h"
#include "foundation/Iso8601.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <deque>
#include <sstream>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLogRotationBytes = 256 * 1024;

const Logger& log() {
    static const Logger logger("LocalAnalyticsPackage");
    return logger;
}

std::deque<std::string> lastLines(const fs::path& file, std::size_t count) {
    std::error_code error;
    std::deque<std::string> lines;
    // Twice the rotation size, because the line that takes a log past 256 KiB is still written
    // whole before the next append rotates it.
    auto text = files::readFile(file, error, kLogRotationBytes * 2);
    if (!text) {
        // A run that logged nothing leaves no file, so a missing one is not reported as an error.
        if (error != std::errc::no_such_file_or_directory) log().error("cannot read " + file.string() + ": " + error.message());
        return lines;
    }
    std::istringstream stream(*text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
        // Dropping the oldest line at once bounds memory to the wanted tail: with count 3 and
        // lines a to e, adding d drops a, adding e drops b, and c, d, e remain.
        if (lines.size() > count) lines.pop_front();
    }
    return lines;
}

}  // namespace

LocalAnalyticsPackage::LocalAnalyticsPackage(fs::path directory, std::optional<WallTime> previousCrash, const Clock& clock)
    : directory_(std::move(directory)), previousCrash_(previousCrash), clock_(clock) {}

// Gives no options when the file cannot be read, is not JSON or lacks a usable bundleIdentifier;
// projectIdentifier may be absent.
std::optional<AnalyticsPackage::Options> LocalAnalyticsPackage::loadOptions(const fs::path& file) {
    std::error_code error;
    auto text = files::readFile(file, error, 64 * 1024);
    if (!text) return std::nullopt;
    auto document = json::tryParse(*text);
    try {
        if (!document) return std::nullopt;
        return Options{json::required<std::string>(*document, "bundleIdentifier"),
                       json::optional<std::string>(*document, "projectIdentifier")};
    } catch (const JsonReadError& problem) {
        log().error(std::string("unreadable package options: ") + problem.what());
        return std::nullopt;
    }
}

void LocalAnalyticsPackage::configure(const Options&) {
    if (configured_) return;
    std::error_code error;
    if (!files::ensureDirectory(directory_ / "crash-reports" / "pending", error) ||
        !files::ensureDirectory(directory_ / "crash-reports" / "kept", error)) {
        log().error("cannot create " + directory_.string() + ": " + error.message());
        return;
    }
    // Set only once both report folders exist, so after a failure the package stays inactive and a
    // later configure() tries again.
    configured_ = true;
    files::removeLeftoverTemporaries(directory_ / "session.json");
    // Whatever the previous run left in its logs, filing it must not stop this run: the logs are
    // removed below, so a failure here cannot repeat at the next start.
    try {
        // Has to come before the breadcrumbs are removed and writeSession() replaces session.json,
        // since the report is built from both.
        if (previousCrash_) fileCrashReportOfPreviousRun();
    } catch (const std::exception& failure) {
        log().error(std::string("cannot file crash report: ") + failure.what());
    }
    // A new session starts empty.
    fs::remove(directory_ / "breadcrumbs.log", error);
    fs::remove(directory_ / "breadcrumbs.previous.log", error);
    writeSession();
}

void LocalAnalyticsPackage::fileCrashReportOfPreviousRun() {
    std::error_code error;
    Json report;
    report["crashedAt"] = iso8601::formatWithMilliseconds(*previousCrash_);
    report["breadcrumbs"] = Json::array();
    for (auto& line : lastLines(directory_ / "breadcrumbs.log", kBreadcrumbLimit)) report["breadcrumbs"].push_back(line);
    if (auto session = files::readFile(directory_ / "session.json", error, 64 * 1024)) {
        // A damaged or incomplete session file costs the report only its custom values; the
        // breadcrumbs are still filed.
        if (auto parsed = json::tryParse(*session); parsed && parsed->is_object() && parsed->contains("customValues"))
            report["customValues"] = (*parsed)["customValues"];
    }
    const auto name = iso8601::format(*previousCrash_) + ".json";
    // The replace handler substitutes invalid UTF-8 instead of throwing, so a breadcrumb cut off
    // in the middle of a character cannot prevent the report.
    if (!files::atomicWriteOwnerOnly(directory_ / "crash-reports" / "pending" / name, report.dump(2, ' ', false, Json::error_handler_t::replace), error))
        log().error("cannot file crash report: " + error.message());
}

void LocalAnalyticsPackage::resetAnalyticsData() {
    if (!configured_) return;
    std::error_code error;
    fs::remove(directory_ / "events.jsonl", error);
    fs::remove(directory_ / "events.previous.jsonl", error);
    // Custom values stay: they belong to crash reports, although both maps share session.json.
    userProperties_.clear();
    writeSession();
}

void LocalAnalyticsPackage::setUserProperty(const std::string& value, const std::string& name) {
    if (!configured_) return;
    userProperties_[name] = value;
    writeSession();
}

void LocalAnalyticsPackage::logEvent(const std::string& name, const std::map<std::string, std::string>& parameters) {
    // An event that arrives while any of these is off is dropped, not held back for later.
    if (!configured_ || !analyticsEnabled_ || !consent_.analyticsStorage) return;
    Json line;
    line["time"] = iso8601::formatWithMilliseconds(clock_.wallNow());
    line["name"] = name;
    line["parameters"] = parameters;
    // Indent -1 gives compact JSON with line breaks inside values escaped, so one event takes
    // exactly one line of the file.
    appendLine(directory_ / "events.jsonl", line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void LocalAnalyticsPackage::sendUnsentReports() {
    if (!configured_) return;
    std::error_code error;
    for (const auto& report : unsentReports()) {
        // Nothing is transmitted here; a report counts as sent once it is in the kept folder. One
        // that cannot be moved stays pending for the next call.
        fs::rename(report, directory_ / "crash-reports" / "kept" / report.filename(), error);
        if (error) log().error("cannot keep crash report " + report.string() + ": " + error.message());
    }
}

void LocalAnalyticsPackage::deleteUnsentReports() {
    std::error_code error;
    // Needs no configured_ check: when the pending folder does not exist, the list is simply
    // empty.
    for (const auto& report : unsentReports()) fs::remove(report, error);
}

std::vector<fs::path> LocalAnalyticsPackage::unsentReports() const {
    std::vector<fs::path> reports;
    std::error_code error;
    for (fs::directory_iterator it(directory_ / "crash-reports" / "pending", error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && it->path().extension() == ".json") reports.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the result repeatable, by file names that
    // start with the crash time.
    std::sort(reports.begin(), reports.end());
    return reports;
}

void LocalAnalyticsPackage::setCustomValue(const std::string& value, const std::string& key) {
    if (!configured_) return;
    customValues_[key] = value;
    writeSession();
}

void LocalAnalyticsPackage::logBreadcrumb(const std::string& line) {
    if (!configured_) return;
    appendLine(directory_ / "breadcrumbs.log", iso8601::formatWithMilliseconds(clock_.wallNow()) + " " + line);
}

void LocalAnalyticsPackage::appendLine(const fs::path& file, const std::string& line) {
    std::error_code error;
    // For a missing file, file_size returns the largest possible value and sets the error, so the
    // !error test is what keeps a first append from trying to rotate.
    if (fs::file_size(file, error) > kLogRotationBytes && !error) {
        auto rotated = file;
        // events.jsonl becomes events.previous.jsonl. The rename replaces an older file of that
        // name, so one earlier generation is kept; configure() and resetAnalyticsData() remove
        // these files by the same names.
        rotated.replace_extension(".previous" + file.extension().string());
        fs::rename(file, rotated, error);
    }
    int fd = files::openOwnerOnly(file, O_WRONLY | O_APPEND, error);
    if (fd < 0) return log().error("cannot write " + file.string() + ": " + error.message());
    // The line break is joined on first so that record and terminator go out in a single append.
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void LocalAnalyticsPackage::writeSession() {
    Json session;
    session["customValues"] = customValues_;
    session["userProperties"] = userProperties_;
    std::error_code error;
    if (!files::atomicWriteOwnerOnly(directory_ / "session.json", session.dump(2, ' ', false, Json::error_handler_t::replace), error))
        log().error("cannot write session: " + error.message());
}

}  // namespace tessaly
