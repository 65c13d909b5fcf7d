#pragma once

#include "foundation/concurrency/Clock.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaly {

class AudioHardware;
class SerialExecutor;

// A diagnostic log of the system's default outputs: every change the program asks for, its
// result, and every change it notices on its own. One JSON object per line in
// "<application support>/OutputRouteDiagnostics/routes.jsonl", rotated to
// "routes.previous.jsonl" before a line would take the file past `fileSizeLimit` bytes.
// Written for people investigating routing problems; nothing reads it back.
namespace OutputRouteDiagnostics {

inline constexpr std::size_t fileSizeLimit = 524288;
inline constexpr const char* folderName = "OutputRouteDiagnostics";
inline constexpr const char* currentFileName = "routes.jsonl";
inline constexpr const char* previousFileName = "routes.previous.jsonl";

// One audio device as the log shows it; `uid` and `name` are absent when their read failed.
struct Device {
    std::uint32_t id = 0;
    std::optional<std::string> uid;
    std::optional<std::string> name;

    friend bool operator==(const Device&, const Device&) = default;
};

// What a caller logs; `operation` ties the lines of one logical operation together (a fresh UUID
// per operation), `phase` and `source` are the caller's words.
struct Entry {
    std::string phase;
    std::string source;
    std::string operation;
    std::optional<std::uint32_t> selector = {};
    std::optional<Device> before = {};
    std::optional<Device> target = {};
    std::optional<Device> actual = {};
    std::optional<std::int32_t> status = {};
};

// One line of the log: an entry stamped when it was built.
struct Event {
    WallTime date;
    std::int32_t pid = 0;
    std::string version;
    std::string operation;
    std::string phase;
    std::string source;
    std::optional<std::uint32_t> selector;
    std::optional<Device> before;
    std::optional<Device> target;
    std::optional<Device> actual;
    std::optional<std::int32_t> status;
};

// The last default output its owner observed. Not thread-safe: it belongs to its caller.
struct Observation {
    struct Change {
        std::string phase;  // "startup" or "observed_change"
        std::optional<Device> before;
    };

    bool initialized = false;
    std::optional<Device> previous;

    // The first call always reports "startup"; later calls report "observed_change" when the
    // device differs in any field (or appears or disappears), and nothing otherwise.
    std::optional<Change> update(const std::optional<Device>& current);
};

// The device with that audio object ID, its UID and name read from the device ('uid ', 'lnam');
// a failed or empty read leaves the field absent. Absent for ID 0.
std::optional<Device> device(AudioHardware& hardware, AudioObjectID id);

// The device the system object's property `selector` ('dOut' or 'sOut') names now; absent when
// the read fails or names no device.
std::optional<Device> current(AudioHardware& hardware, AudioSelector selector);

// Records events into the log. All file work runs on `queue`, the program's one writing queue
// (Executors::files), in recording order; `clock` stamps the events. Both outlive the writer.
class Writer {
public:
    Writer(SerialExecutor& queue, const Clock& clock) : queue_(queue), clock_(clock) {}

    // Sets the system object's property `selector` to `target` (0 included) between a
    // "write_requested" and a "write_result" line of one new operation, and returns the
    // platform's status unchanged. The property write runs on the caller's thread; the lines are
    // only queued.
    AudioStatus write(AudioHardware& hardware, AudioSelector selector, AudioObjectID target,
                      const std::string& source) const;

    // Builds the event (now, this process, this program's version) and queues it for writing;
    // never waits for the file. Any thread.
    void record(Entry entry) const;

    // Blocks until every event recorded so far is written or dropped (tests, shutdown).
    void waitForPendingWrites() const;

private:
    SerialExecutor& queue_;
    const Clock& clock_;
};

// The log folder, resolved on each use.
std::filesystem::path directory();

// Appends one line to the current file in `directory`, rotating first when the line would take a
// non-empty file past `limit` bytes. Creates the folder (0700) and the file (0600) when missing.
// A file lock on the folder serialises writers, also across processes, and a failed write is cut
// back, so the file only ever holds whole lines. Throws std::system_error; then nothing of the
// line is in the file.
void persist(const Event& event, const std::filesystem::path& directory, std::size_t limit = fileSizeLimit);

// The event as one compact JSON line with its line feed: members in field order, absent optionals
// left out, "/" written as "\/", non-ASCII text unescaped, the date as UTC with milliseconds.
std::string encodeLine(const Event& event);

// "<short version> (<build>)", each "?" when unknown.
std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);

}  // namespace OutputRouteDiagnostics
}  // namespace tessaly
