#pragma once

// The simulated audio world in one memory-mapped file, shared by every process that attaches to
// it (the app, its helper processes, a relaunched app, the tessaly-world tool). The file holds:
//
//   header     magic, version, a hash of the record layout, the creator's uid, the seed's hash,
//              the host tick ratio, frames per cycle, the host time of cycle 0, the stepped flag
//   mutex      one robust process-shared mutex, held only for record edits (never across an IO
//              block); a locker that finds its holder dead checks every record first
//   attached   the processes attached now: pid, start token, role, what they render
//   journal    a ring of the last changes (what, which object, which process) and a futex word
//              that every append wakes
//   records    world::WorldState: devices, processes, taps, aggregates, IO procs
//   rings      per output device a ring of cycle slots that every renderer adds its output to
//
// A file that is not this user's own regular 0600 file, in a folder of this user's own with mode
// 0700, of exactly this size, magic, version and layout, is refused with the reason named and
// nothing written to it.
//
// SimulatedAudioHardware::attach() puts the AudioHardware interface on top of it.

#include "platform/audio/HostClock.h"
#include "platform/audio/WorldFile.h"
#include "platform/audio/WorldState.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace tessaly {

// Why a world file was not used; what() names the reason.
class SharedWorldRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace sharedworld {

inline constexpr std::size_t maxAttached = 32;
inline constexpr std::size_t journalCapacity = 1024;
inline constexpr std::size_t ringSlots = 4;
inline constexpr std::uint32_t version = 1;
inline constexpr char magic[8] = {'T', 'S', 'L', 'Y', 'W', 'R', 'L', 'D'};
// The role text of an attached process.
using RoleText = world::FixedText<32>;

enum class ChangeKind : std::uint32_t {
    property = 1,  // a property was written (object, address)
    created = 2,   // an object appeared (object)
    started = 3,   // an IO proc started on a device (object: the device)
    stopped = 4,   // an IO proc stopped (object: the device)
    destroyed = 5, // an object went (object)
    reset = 6,     // the world was seeded again
};
const char* changeKindName(ChangeKind kind);

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t creatorUid;
    std::uint64_t layoutHash;
    std::uint64_t fileSize;
    std::uint64_t seedHash;
    std::uint64_t tickNumerator;
    std::uint64_t tickDenominator;
    std::uint32_t framesPerCycle;
    std::uint32_t stepped;  // 1: cycles are released one by one by a test, not by the clock
    std::uint64_t originNanoseconds;  // CLOCK_MONOTONIC time of cycle 0 of every device
    std::uint32_t reclaimDue;  // set by a locker that found the lock's holder dead
    std::uint32_t reserved;
};

struct Attachment {
    std::uint32_t inUse;  // atomic; set last, cleared first
    std::int32_t pid;
    std::uint64_t startToken;
    RoleText role;
    std::uint32_t renderingDevices;  // atomic; a bit per output slot this process renders
    std::uint32_t reserved;
    // Stepped mode: the number of cycles of each output slot this process has rendered through.
    std::uint64_t renderedThrough[world::maxOutputDevices];  // atomic
};

struct JournalEntry {
    std::uint64_t sequence;  // atomic: index + 1 once the entry is written, 0 while it is written
    std::uint32_t kind;
    std::uint32_t object;
    std::uint32_t selector;
    std::uint32_t scope;
    std::uint32_t element;
    std::int32_t pid;
    std::uint32_t attachment;
    std::uint32_t reserved;
};

struct Journal {
    std::uint64_t head;  // atomic: index of the next entry
    std::uint32_t wake;  // futex word: bumped by every append
    std::uint32_t reserved;
    JournalEntry entries[journalCapacity];
};

struct CycleSlot {
    std::uint64_t cycle;  // atomic: cycle + 1 of what the slot holds; preparingBit while it is cleared
    std::uint32_t frames;
    std::uint32_t channels;
    float gain[world::maxChannels];  // the device's native gain for that cycle, applied on reading
    float samples[world::maxRenderFrames * world::maxChannels];  // interleaved; atomic adds
};
inline constexpr std::uint64_t preparingBit = std::uint64_t{1} << 63;

struct DeviceRing {
    std::uint64_t lateContributions;  // atomic
    std::uint64_t released;  // atomic; stepped mode: cycles below this may be rendered
    std::uint32_t releaseWord;   // futex word: bumped when `released` grows
    std::uint32_t progressWord;  // futex word: bumped when a renderer finished a stepped cycle
    CycleSlot slots[ringSlots];
};

struct Image {
    Header header;
    alignas(64) pthread_mutex_t mutex;
    alignas(64) Attachment attached[maxAttached];
    alignas(64) Journal journal;
    alignas(64) world::WorldState state;
    alignas(64) DeviceRing rings[world::maxOutputDevices];
};

// A hash of the sizes and places of everything in the image: two builds that lay the records out
// differently never share a file.
std::uint64_t layoutHash();

// One change as the journal keeps it.
struct Change {
    std::uint64_t sequence = 0;
    ChangeKind kind = ChangeKind::property;
    AudioObjectID object = 0;
    PropertyAddress address;
    std::int32_t pid = 0;
    std::uint32_t attachment = 0;
};

}  // namespace sharedworld

class SharedAudioWorld {
public:
    // Names the file of the world every process of a session shares.
    static constexpr const char* environmentVariable = "TESSALY_SHARED_WORLD";

    struct Options {
        // Used only by the process that creates the file; later ones take the file's.
        std::uint32_t framesPerCycle = 512;
        HostTickRatio tickRatio;
        bool stepped = false;
    };

    // $TESSALY_SHARED_WORLD when set, else "world" in the runtime folder.
    static std::filesystem::path defaultPath();

    // Attaches to the world file at `path`, creating it from `seed` when it is missing: the first
    // process seeds a temporary 0600 file and links it into place, so racing creators end with one
    // world. Throws SharedWorldRefused naming the reason, with nothing written to the file, or
    // WorldFileError when `seed` cannot be seeded. The default runtime folder is created 0700; a
    // folder given by the caller must exist.
    static std::unique_ptr<SharedAudioWorld> open(const std::filesystem::path& path, const WorldDefinition& seed,
                                                  Options options);
    static std::unique_ptr<SharedAudioWorld> open(const std::filesystem::path& path, const WorldDefinition& seed) {
        return open(path, seed, Options{});
    }
    // Puts a freshly seeded world file in place of whatever file is at `path`, of any size, version
    // or layout (the recovery after an upgrade changed the layout). Refuses (SharedWorldRefused)
    // a link, anything but a regular file of this user's own, and a file that a process has
    // mapped, which is how every attached process holds it; nothing is changed then.
    static std::unique_ptr<SharedAudioWorld> replace(const std::filesystem::path& path, const WorldDefinition& seed,
                                                     Options options);
    // A world in memory of this process only, laid out like the file: for fuzzing and benchmarks.
    static std::unique_ptr<SharedAudioWorld> inMemory(const WorldDefinition& seed, Options options);
    // Checks an image's header the way open() checks a file's (not its owner and mode).
    static void checkHeader(const sharedworld::Image& image);

    ~SharedAudioWorld();
    SharedAudioWorld(const SharedAudioWorld&) = delete;
    SharedAudioWorld& operator=(const SharedAudioWorld&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Whether this call created the file.
    bool created() const { return created_; }
    sharedworld::Image& image() const { return *image_; }
    world::WorldState& state() const { return image_->state; }
    std::uint32_t framesPerCycle() const { return image_->header.framesPerCycle; }
    HostTickRatio tickRatio() const;
    std::uint64_t originNanoseconds() const { return image_->header.originNanoseconds; }
    bool stepped() const;
    void setStepped(bool stepped);

    // The world lock. lock() answers true when the previous holder died holding it: the records
    // were checked and the bad ones dropped before it returned, and reclaimDue() is set. A holder
    // that stays stopped (SIGSTOP, a debugger) for stoppedHolderGrace counts as dead, so no wait
    // lasts while it does. Any thread; not from inside an IO block.
    static constexpr std::chrono::seconds stoppedHolderGrace{2};
    bool lock();
    // lock() that gives up at `deadline` (steady clock): nullopt when the lock was not taken.
    std::optional<bool> tryLockUntil(std::chrono::steady_clock::time_point deadline);
    void unlock();
    // Drops the records that break the world's invariants (counts or lengths beyond capacity,
    // repeated IDs, numbers that are not finite, references to nothing); answers how many went.
    // The lock must be held.
    std::size_t repairLocked();
    bool takeReclaimDue();

    // Seeds the records again from `seed`, as a new file would be. Throws SharedWorldRefused while
    // a process is attached, WorldFileError when `seed` cannot be seeded; nothing changes then.
    void reseed(const WorldDefinition& seed);

    // Attached processes. attach() and detach() take the lock themselves.
    std::uint32_t attach(std::int32_t pid, std::uint64_t startToken, std::string_view role);
    void detach(std::uint32_t attachment);
    sharedworld::Attachment* attachment(std::uint32_t attachment) const;

    // Appends a change and wakes every process's notification thread. Lock-free; any thread.
    void append(sharedworld::ChangeKind kind, AudioObjectID object, const PropertyAddress& address, std::int32_t pid,
                std::uint32_t attachment);
    std::uint64_t journalHead() const;
    // The change at `sequence`: nullopt when it is not written yet; `overwritten` when the ring
    // has moved past it.
    std::optional<sharedworld::Change> change(std::uint64_t sequence, bool& overwritten) const;
    // Waits until the journal's futex word differs from `seen` or `timeout` passes.
    std::uint32_t wakeWord() const;
    void waitForChange(std::uint32_t seen, std::chrono::nanoseconds timeout) const;
    void wakeAll() const;

    // Start token of a process (procfs start time in ticks), 0 when it is not running or has ended.
    static std::uint64_t startTokenOf(std::int32_t pid);
    // Whether the process that owns a record still runs: the same pid with the same start token.
    static bool ownerAlive(std::int32_t pid, std::uint64_t startToken);
    // Whether an attached process still runs (an entry without a real pid never does).
    static bool attachmentAlive(const sharedworld::Attachment& entry);

    // Futex helpers on words of the mapping (shared between processes).
    static void futexWait(const std::uint32_t* word, std::uint32_t seen, std::chrono::nanoseconds timeout);
    static void futexWakeAll(const std::uint32_t* word);

    // Any process of the user can cut the file short while it is mapped; the next access beyond
    // its end would end this process (SIGBUS), in whichever thread made it. Instead the whole
    // mapping is replaced by private zeroed memory with the header kept, so this process goes on
    // with a world of its own, empty. Answers true once after that happened, with a log line.
    // Any thread.
    bool noticeFileCutShort();

private:
    SharedAudioWorld() = default;
    std::optional<bool> takeLockUntil(std::chrono::steady_clock::time_point deadline);
    void initialise(const WorldDefinition& seed, const Options& options);
    // Puts the mapping of an opened file under the SIGBUS guard above.
    void guardMapping();

    std::filesystem::path path_;
    sharedworld::Image* image_ = nullptr;
    std::size_t mappedBytes_ = 0;
    bool created_ = false;
    struct MappingGuard* guard_ = nullptr;
};

}  // namespace tessaly
