/*
 * Turns default-output reads and writes into JSON lines in a size-limited file. Writer::write()
 * reads the devices around a property change and passes two entries to record(), which stamps them
 * on the calling thread and posts them to the queue. There persist() encodes each event and, under
 * a folder lock, rotates, appends and undoes a partial append. Observation stands apart from that
 * path: it decides whether a newly read device is worth reporting, and its caller does the
 * recording.
 */
#include "engine/diagnostics/OutputRouteDiagnostics.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/Files.h"
#include "foundation/text/Iso8601.h"
#include "foundation/text/Json.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/AudioHardware.h"

#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaly::OutputRouteDiagnostics {
namespace fs = std::filesystem;

namespace {

// A version of "1.4" gives "1.4 (?)"; with none set the text is "? (?)".
std::string programVersion() {
    std::optional<std::string> shortVersion;
    if (QString version = QCoreApplication::applicationVersion(); !version.isEmpty())
        shortVersion = version.toStdString();
    // The program carries no separate build number.
    return versionText(shortVersion, std::nullopt);
}

OrderedJson deviceObject(const Device& device) {
    OrderedJson object;
    object["id"] = device.id;
    json::putOptional(object, "uid", device.uid);
    json::putOptional(object, "name", device.name);
    return object;
}

// Call it directly after the failing system call, because a later call may overwrite errno.
[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns one descriptor and closes it on every exit, including exceptions. A negative value from a
// failed open is accepted, so callers test get() before use. Copying is deleted because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // An error while closing loses nothing already written.
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<Device> device(AudioHardware& hardware, AudioObjectID id) {
    if (id == unknownObject) return std::nullopt;
    // An empty string counts as a failed read, so a device that reports no name compares equal to
    // one whose name could not be read.
    auto text = [&](AudioSelector selector) -> std::optional<std::string> {
        AudioResult<std::string> read = hardware.property<std::string>(id, {selector, scope::global, element::main});
        if (!read.ok() || read.value.empty()) return std::nullopt;
        return std::move(read.value);
    };
    return Device{id, text(selector::deviceUID), text(selector::name)};
}

std::optional<Device> current(AudioHardware& hardware, AudioSelector selector) {
    AudioResult<std::uint32_t> read = hardware.property<std::uint32_t>(systemObject, {selector, scope::global, element::main});
    if (!read.ok()) return std::nullopt;
    return device(hardware, read.value);
}

AudioStatus Writer::write(AudioHardware& hardware, AudioSelector selector, AudioObjectID target,
                          const std::string& source) const {
    const std::string operation = uuid::makeV4();
    // Has to be read before the property is set, since afterwards the system object may already
    // name the new device.
    const std::optional<Device> before = current(hardware, selector);
    // A target of 0 yields no device here, so "target" is missing from both lines although 0 is
    // still written to the property.
    const std::optional<Device> targetDevice = device(hardware, target);
    record({.phase = "write_requested", .source = source, .operation = operation, .selector = selector,
            .before = before, .target = targetDevice});
    const AudioStatus status =
        hardware.setPropertyData(systemObject, {selector, scope::global, element::main}, PropertyValue(target));
    // "actual" is read again after the call, even when it failed, so the line shows what the
    // system reports next to what was asked for.
    record({.phase = "write_result", .source = source, .operation = operation, .selector = selector,
            .before = before, .target = targetDevice, .actual = current(hardware, selector), .status = status});
    return status;
}

std::optional<Observation::Change> Observation::update(const std::optional<Device>& current) {
    // Without the `initialized` test, a first call with no device would match the empty `previous`
    // and report no startup.
    if (initialized && current == previous) return std::nullopt;
    // Built before `previous` is overwritten, so going from device A to device B reports A as
    // `before`.
    Change change{initialized ? "observed_change" : "startup", previous};
    initialized = true;
    previous = current;
    return change;
}

std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
    return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

// The ordered object keeps insertion order, so the order of these statements is the order of
// members in the line.
std::string encodeLine(const Event& event) {
    OrderedJson object;
    object["date"] = iso8601::formatWithMilliseconds(event.date);
    object["pid"] = event.pid;
    object["version"] = event.version;
    object["operation"] = event.operation;
    object["phase"] = event.phase;
    object["source"] = event.source;
    json::putOptional(object, "selector", event.selector);
    if (event.before) object["before"] = deviceObject(*event.before);
    if (event.target) object["target"] = deviceObject(*event.target);
    if (event.actual) object["actual"] = deviceObject(*event.actual);
    json::putOptional(object, "status", event.status);
    // A device name that is not valid UTF-8 still gets its line, with replacement characters.
    std::string compact = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string line;
    // The 8 spare bytes cover the line feed and a few escaped slashes; more slashes only cost a
    // reallocation.
    line.reserve(compact.size() + 8);
    // "/" only occurs inside strings in JSON text, so escaping every one keeps the text valid.
    for (char c : compact) {
        if (c == '/') line += '\\';
        line += c;
    }
    line += '\n';
    return line;
}

fs::path directory() { return paths::applicationSupport() / folderName; }

void persist(const Event& event, const fs::path& folder, std::size_t limit) {
    std::error_code error;
    if (!files::ensureDirectory(folder, error, 0700)) throw std::system_error(error, "create folder");
    const std::string line = encodeLine(event);

    // Held until the line is appended: two writers (threads or processes) never rotate twice for
    // one full file or append past the limit between another's size test and its append.
    FileDescriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0) throwErrno("open folder");
    // A signal can interrupt the blocking lock call, which is then repeated. The lock lasts until
    // its descriptor closes; `file` is declared later and so closes first.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throwErrno("lock folder");
    }

    const fs::path current = folder / currentFileName;
    struct stat info {};
    // With a limit of 524288 and a file of 524000 bytes, a line of 288 bytes still fits and one of
    // 289 rotates. A missing or empty file is not rotated, so a line longer than the limit is
    // still written, into a fresh file.
    if (::stat(current.c_str(), &info) == 0 && info.st_size >= 1 &&
        static_cast<std::size_t>(info.st_size) + line.size() > limit) {
        // rename() replaces an older previous file in one step: it is never appended to.
        if (::rename(current.c_str(), (folder / previousFileName).c_str()) != 0) throwErrno("rotate");
    }

    FileDescriptor file(files::openOwnerOnly(current, O_WRONLY | O_APPEND, error));
    if (file.get() < 0) throw std::system_error(error, "open log");
    struct stat before {};
    // Records the length to cut back to. It stays valid during the append because other writers
    // using this function wait for the folder lock.
    if (::fstat(file.get(), &before) != 0) throwErrno("stat log");
    const char* data = line.data();
    std::size_t left = line.size();
    // write() may accept part of the data: if it takes 120 of 300 bytes, the next round starts at
    // byte 120 with 180 left.
    while (left > 0) {
        ssize_t written = ::write(file.get(), data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Saved before ftruncate(), which may change errno. A return of 0 sets no errno, so it
            // is reported as a full disk.
            const int code = written < 0 ? errno : ENOSPC;
            // Cut a partly written line back off, so the file keeps whole lines only; should
            // that fail too, the original error is the one worth reporting.
            [[maybe_unused]] const int truncated = ::ftruncate(file.get(), before.st_size);
            throw std::system_error(code, std::generic_category(), "append");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void Writer::record(Entry entry) const {
    // The date is taken here and not on the queue, so a backlog of writes does not shift it. The
    // initialisers are positional and must follow the field order of Event.
    Event event{clock_.wallNow(),
                static_cast<std::int32_t>(::getpid()),
                programVersion(),
                std::move(entry.operation),
                std::move(entry.phase),
                std::move(entry.source),
                entry.selector,
                std::move(entry.before),
                std::move(entry.target),
                std::move(entry.actual),
                entry.status};
    // The task owns its event, so the caller's strings may go away before the write runs.
    queue_.post([event = std::move(event)] {
        try {
            persist(event, directory());
        } catch (const std::system_error& failure) {
            // A failed write costs that one event: the error code goes to the general log, and the
            // exception does not leave the queued task.
            Logger(folderName).error("OutputRouteDiagnostics write failed: " + std::to_string(failure.code().value()));
        }
    });
}

void Writer::waitForPendingWrites() const { queue_.drain(); }

}  // namespace tessaly::OutputRouteDiagnostics
