/*
 * Turns the text files of a procfs tree into facts about processes. Parent, start time and the
 * zombie and stopped states share one path: readStat() loads the record and parseStat() picks out
 * its fields, with nothing kept between calls. Start times add the ticks of that record to the
 * boot time, which bootSeconds() reads once and shares between threads. A process can vanish at
 * any moment, so a file that cannot be read is an ordinary outcome and gives nothing or false.
 */
#include "platform/processes/ProcfsProcessInformation.h"

#include "foundation/Files.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace tessaly {
namespace {

// Accepts the text only if all of it is one number that fits T: "412" passes, while "", "412a", "
// 412" and an overflowing value give nothing.
template <typename T>
std::optional<T> parseDecimal(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The error code is dropped, since callers only need to know that there is no text.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::error_code error;
    return files::readFile(path, error, 64 * 1024, files::Links::follow);
}

}  // namespace

ProcfsProcessInformation::ProcfsProcessInformation(std::filesystem::path procRoot)
    : root_(std::move(procRoot)) {
    long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf() returns -1 on failure. The fallback also keeps the divisor in computeStartTime()
    // above zero.
    ticksPerSecond_ = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

pid_t ProcfsProcessInformation::ownPid() const { return SystemProcessLiveness::instance().ownPid(); }

bool ProcfsProcessInformation::isAlive(pid_t pid) const { return SystemProcessLiveness::instance().isAlive(pid); }

std::optional<std::string> ProcfsProcessInformation::executablePath(pid_t pid) const {
    if (pid < 1) return std::nullopt;
    // One readlink, without the stat a filesystem::read_symlink makes first: the workspace asks
    // this of every process on each scan.
    const std::string link = (root_ / std::to_string(pid) / "exe").string();
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // The result has no terminating zero, and a full buffer may hold a shortened path, so that is
    // reported as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::int32_t> ProcfsProcessInformation::parentPID(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    auto record = readStat(pid);
    if (!record) return std::nullopt;
    return record->parentPID;
}

std::optional<std::string> ProcfsProcessInformation::startToken(std::int32_t pid) const {
    if (pid < 2) return std::nullopt;
    auto record = readStat(pid);
    if (!record) return std::nullopt;
    return formatStartToken(bootSeconds(), record->startTicks, ticksPerSecond_);
}

std::optional<ProcfsProcessInformation::StartTime> ProcfsProcessInformation::startTime(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    auto record = readStat(pid);
    if (!record) return std::nullopt;
    // Built from the same inputs as startToken(), so the two agree for the same process.
    return computeStartTime(bootSeconds(), record->startTicks, ticksPerSecond_);
}

bool ProcfsProcessInformation::isZombie(std::int32_t pid) const {
    if (pid < 1) return false;
    auto record = readStat(pid);
    return record && (record->state == 'Z' || record->state == 'X');
}

bool ProcfsProcessInformation::isStopped(std::int32_t processOrThread) const {
    if (processOrThread < 1) return false;
    auto record = readStat(processOrThread);
    return record && (record->state == 'T' || record->state == 't');
}

std::vector<std::int32_t> ProcfsProcessInformation::processIdentifiers() const {
    std::vector<std::int32_t> pids;
    std::error_code error;
    // The error_code forms keep a failing directory read from throwing; the loop then ends with
    // the pids found so far.
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        // Entries such as "self" or "meminfo" are not numbers and drop out here.
        if (auto pid = parseDecimal<std::int32_t>(it->path().filename().string()); pid && *pid > 0)
            pids.push_back(*pid);
    }
    // Directory order is not guaranteed, and callers are promised ascending pids.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<ProcfsProcessInformation::StatRecord> ProcfsProcessInformation::parseStat(const std::string& text) {
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses, so the fields
    // are counted from the last closing parenthesis.
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest(text);
    rest.remove_prefix(close + 1);
    // Splits at spaces and line ends, and a run of them yields no empty field. The views point
    // into text, so they must not outlive it.
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // After the name: state (field 3), ppid (4), ... starttime (22).
    constexpr std::size_t parentIndex = 4 - 3;
    // Field numbers count from 1 and include the pid and the name, which are not in the list,
    // hence the minus 3. The start time is at index 19, so a record needs at least 20 fields after
    // the name.
    constexpr std::size_t startIndex = 22 - 3;
    if (fields.size() <= startIndex) return std::nullopt;
    auto parent = parseDecimal<std::int32_t>(fields[parentIndex]);
    auto start = parseDecimal<std::uint64_t>(fields[startIndex]);
    // One bad field rejects the whole record, so a caller never gets a half-filled one.
    if (!parent || !start || fields[0].size() != 1) return std::nullopt;
    return StatRecord{*parent, *start, fields[0][0]};
}

ProcfsProcessInformation::StartTime ProcfsProcessInformation::computeStartTime(std::uint64_t bootSeconds,
                                                                               std::uint64_t startTicks,
                                                                               std::uint64_t ticksPerSecond) {
    // Whole seconds and the rest are split before scaling, which keeps the multiplication small.
    // Boot at 1000 with 12345 ticks at 100 a second gives 1123 seconds and 450000 microseconds.
    // ticksPerSecond must not be 0.
    return {bootSeconds + startTicks / ticksPerSecond, (startTicks % ticksPerSecond) * 1'000'000 / ticksPerSecond};
}

std::string ProcfsProcessInformation::formatStartToken(std::uint64_t bootSeconds, std::uint64_t startTicks,
                                                       std::uint64_t ticksPerSecond) {
    const StartTime start = computeStartTime(bootSeconds, startTicks, ticksPerSecond);
    // The microseconds are not padded: 12305 ticks after a boot at 1000 give "1123:50000". Compare
    // tokens for equality, not as decimal numbers.
    return std::to_string(start.seconds) + ":" + std::to_string(start.microseconds);
}

std::optional<std::string> ProcfsProcessInformation::processName(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    auto text = readSmallFile(root_ / std::to_string(pid) / "comm");
    if (!text) return std::nullopt;
    // Without a line end find() gives npos, and substr() then takes the whole text.
    std::string name = text->substr(0, text->find('\n'));
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<SandboxedApplication> ProcfsProcessInformation::sandboxedApplication(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    const std::filesystem::path process = root_ / std::to_string(pid);
    std::error_code error;
    // Read through the process's own root: the record lies in its sandbox, not on the host.
    if (auto info = files::readFile(process / "root" / ".flatpak-info", error, maxSandboxRecordBytes, files::Links::follow)) {
        // A record without an application id does not settle the matter; the cgroup is tried next.
        if (auto id = flatpakApplicationID(*info)) return SandboxedApplication{SandboxedApplication::Kind::flatpak, std::move(*id), {}};
    }
    if (auto cgroup = files::readFile(process / "cgroup", error, maxSandboxRecordBytes, files::Links::follow)) {
        return snapApplicationFromCgroup(*cgroup);
    }
    return std::nullopt;
}

// A missing file and a malformed record look the same to callers.
std::optional<ProcfsProcessInformation::StatRecord> ProcfsProcessInformation::readStat(std::int32_t pid) const {
    auto text = readSmallFile(root_ / std::to_string(pid) / "stat");
    if (!text) return std::nullopt;
    return parseStat(*text);
}

std::uint64_t ProcfsProcessInformation::bootSeconds() const {
    // Concurrent first callers wait for one read. A failed read counts as done too: the value
    // stays 0 for the life of this object, and start times then count from boot.
    std::call_once(bootOnce_, [this] {
        auto text = readSmallFile(root_ / "stat");
        if (!text) return;
        std::string_view view(*text);
        // The leading line break ties the key to the start of a line, so the same letters inside
        // another line do not match.
        constexpr std::string_view key = "\nbtime ";
        auto at = view.find(key);
        if (at == std::string_view::npos) return;
        view.remove_prefix(at + key.size());
        view = view.substr(0, view.find('\n'));
        if (auto value = parseDecimal<std::uint64_t>(view)) bootSeconds_ = *value;
    });
    return bootSeconds_;
}

}  // namespace tessaly
