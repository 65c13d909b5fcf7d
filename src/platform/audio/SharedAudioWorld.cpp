/*
 * Keeps a simulated audio world in one file that several processes map, so that they share its
 * records. Opening checks the folder, the file and its header, or seeds a temporary file and links
 * it into place. A robust mutex inside the mapping guards the records, and whoever takes it after
 * a holder's death repairs them first. Changes go into a ring journal that readers follow without
 * the lock, woken through futexes. Attached processes hold numbered slots, where a start token
 * tells a living process from a reused pid. A SIGBUS handler keeps a process going when the file
 * is cut short.
 */
#include "platform/audio/SharedAudioWorld.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "platform/audio/SimulatedAudioHardwareDetail.h"
#include "platform/processes/ProcessLiveness.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <csignal>
#include <linux/futex.h>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessaly {

namespace fs = std::filesystem;
using namespace sharedworld;

namespace sharedworld {

const char* changeKindName(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::property: return "property";
    case ChangeKind::created: return "created";
    case ChangeKind::started: return "started";
    case ChangeKind::stopped: return "stopped";
    case ChangeKind::destroyed: return "destroyed";
    case ChangeKind::reset: return "reset";
    }
    // Reached when a number cast to the enum matches none of the kinds.
    return "unknown";
}

// Hashes the sizes and field offsets of the shared records as this build lays them out.
// checkHeader() compares the result with the one the creator stored, so a build with another
// layout refuses the file instead of misreading it. The order of the mix() calls is part of the
// result, and a moved field is noticed only if some size or offset mixed here changes with it.
std::uint64_t layoutHash() {
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](std::uint64_t value) {
        // Lowest byte first, whatever the machine's byte order: 0x0102 feeds 0x02, then 0x01, then
        // six zeros.
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(sizeof(Image));
    mix(offsetof(Image, mutex));
    mix(offsetof(Image, attached));
    mix(offsetof(Image, journal));
    mix(offsetof(Image, state));
    mix(offsetof(Image, rings));
    // The mutex type belongs to the C library, so its size is checked like that of our own
    // records.
    mix(sizeof(pthread_mutex_t));
    mix(sizeof(Attachment));
    mix(sizeof(JournalEntry));
    mix(sizeof(CycleSlot));
    mix(sizeof(world::OutputDeviceRecord));
    mix(offsetof(world::OutputDeviceRecord, volume));
    mix(offsetof(world::OutputDeviceRecord, sampleTime));
    mix(sizeof(world::SpeakerRecord));
    mix(sizeof(world::AggregateDeviceRecord));
    mix(offsetof(world::AggregateDeviceRecord, taps));
    mix(offsetof(world::AggregateDeviceRecord, owner));
    mix(sizeof(world::ProcessRecord));
    mix(offsetof(world::ProcessRecord, signal));
    mix(offsetof(world::ProcessRecord, owner));
    mix(sizeof(world::TapRecord));
    mix(offsetof(world::TapRecord, bundleIDs));
    mix(offsetof(world::TapRecord, owner));
    mix(sizeof(world::IOProcRecord));
    mix(offsetof(world::IOProcRecord, owner));
    mix(offsetof(world::WorldState, outputs));
    mix(offsetof(world::WorldState, speakers));
    mix(offsetof(world::WorldState, aggregates));
    mix(offsetof(world::WorldState, processes));
    mix(offsetof(world::WorldState, taps));
    mix(offsetof(world::WorldState, ioProcs));
    return hash;
}

}  // namespace sharedworld

namespace {

// Atomic access to a plain field of the mapping, which another process may be reading or writing
// at the same moment.
template <typename T> std::atomic_ref<T> shared(T& value) { return std::atomic_ref<T>(value); }
// The const is cast away to form the reference; this overload serves loads.
template <typename T> std::atomic_ref<T> shared(const T& value) { return std::atomic_ref<T>(const_cast<T&>(value)); }

std::uint64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// Hashes raw bytes, padding included, so two equal states hash alike only if their padding is
// equal too.
std::uint64_t hashBytes(const void* data, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Puts the path before the reason. As it never returns, the code after a failed check can rely on
// what was checked.
[[noreturn]] void refuse(const fs::path& path, const std::string& reason) {
    throw SharedWorldRefused(path.string() + ": " + reason);
}

// The file type bits are masked off: a regular file's 0100644 reads "0644".
std::string modeText(unsigned mode) {
    std::ostringstream text;
    text << std::oct << (mode & 07777);
    return "0" + text.str();
}

// lstat() looks at the name itself, so a symbolic link is seen here rather than followed. Mode
// 0700 and this user's ownership together keep other ordinary users from placing files in the
// folder.
void checkFolder(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) refuse(folder, std::string("folder cannot be used: ") + std::strerror(errno));
    if (S_ISLNK(status.st_mode)) refuse(folder, "folder is a symbolic link");
    if (!S_ISDIR(status.st_mode)) refuse(folder, "not a folder");
    if (status.st_uid != ::geteuid()) refuse(folder, "folder owned by another user (uid " + std::to_string(status.st_uid) + ")");
    if ((status.st_mode & 0777) != 0700) refuse(folder, "folder mode " + modeText(status.st_mode) + ", not 0700");
}

// The checks of an open file before it is mapped.
void checkFile(const fs::path& path, int fd) {
    struct stat status {};
    // Asks the open descriptor, not the path, so that the file examined is the one mapped even if
    // the name is given to another file meanwhile.
    if (::fstat(fd, &status) != 0) refuse(path, std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode)) refuse(path, "not a regular file");
    if (status.st_uid != ::geteuid()) refuse(path, "owned by another user (uid " + std::to_string(status.st_uid) + ")");
    // Only the group and other bits are refused: 0600 and 0700 pass, 0640 does not.
    if ((status.st_mode & 077) != 0) refuse(path, "mode " + modeText(status.st_mode) + " is open to group or others");
    // The size must be exact, since touching mapped pages beyond the end of a shorter file raises
    // SIGBUS.
    if (static_cast<std::uint64_t>(status.st_size) != sizeof(Image)) {
        refuse(path, "wrong size (" + std::to_string(status.st_size) + " bytes, not " + std::to_string(sizeof(Image)) + ")");
    }
}

// A shared mapping, so writes reach the other processes. It stays valid after the descriptor is
// closed. On null, errno is still the one mmap() set, and the callers report it.
Image* mapImage(int fd) {
    void* mapped = ::mmap(nullptr, sizeof(Image), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<Image*>(mapped);
}

// A new file of our own (`fd`, for `path`) made 0600 and of the image's size, mapped.
Image* mapNewFile(const fs::path& path, int fd) {
    // Growing the file fills it with zeros, which is the state initialise() builds on: no slot in
    // use and no journal entry written.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(sizeof(Image))) != 0) {
        refuse(path, std::string("cannot be created: ") + std::strerror(errno));
    }
    Image* image = mapImage(fd);
    if (image == nullptr) refuse(path, std::string("cannot be mapped: ") + std::strerror(errno));
    return image;
}

// Closes the descriptor on each way out, exceptions from refuse() included. A copy would close the
// same number twice, so it is not to be copied.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Read from /proc once and kept, since a process's start time does not change; ownerAlive() can
// then check this process without opening a file.
std::uint64_t ownStartToken() {
    static const std::uint64_t token = SharedAudioWorld::startTokenOf(static_cast<std::int32_t>(::getpid()));
    return token;
}

bool finite(double value) { return std::isfinite(value); }

// Robust, so that a holder's death is reported to the next locker; process-shared, as it lives in
// the mapping.
void initialiseMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

}  // namespace

// ---- A file cut short under the mapping

// One mapping of a world file under guard. `begin` is published last and read by the SIGBUS
// handler, which may run in any thread at any time: everything it touches is plain memory set
// before, and what it calls is a system call.
struct MappingGuard {
    // One thread takes the guard from fileMapped to replacing, then on to replaced or failed.
    // guardMapping() sets it back to fileMapped when the entry is used for another mapping.
    enum State : int { fileMapped, replacing, replaced, failed };
    std::atomic<char*> begin{nullptr};
    std::size_t size = 0;
    Header header{};
    // Several threads may fault on the cut file at once: the first replaces the mapping, the others
    // wait for it, so that no replacement wipes one another thread has already written to.
    std::atomic<int> state{fileMapped};
    // Left by the signal handler, which must not log, for noticeFileCutShort() to find in ordinary
    // code.
    std::atomic<bool> cutShort{false};
};

namespace {

// A fixed array, because the signal handler may neither allocate nor wait for a mutex. An entry is
// free while its begin is null; the mutex below is for those who claim and free entries, not for
// the handler.
MappingGuard mappingGuards[16];
std::mutex mappingGuardsMutex;
// The action in force before ours, to which faults outside a guarded mapping are passed on.
struct sigaction previousBusAction {};

// Looks for the guarded mapping that holds the faulting address and puts private memory in its
// place, zero but for the header. Returning then repeats the access, which now succeeds, and the
// process goes on with an empty world that no other process sees.
void onBusError(int signal, siginfo_t* info, void* context) {
    char* const address = static_cast<char*>(info->si_addr);
    for (MappingGuard& guard : mappingGuards) {
        char* const begin = guard.begin.load(std::memory_order_acquire);
        // The range excludes its end: a mapping of 4096 bytes covers offsets 0 to 4095.
        if (begin == nullptr || address < begin || address >= begin + guard.size) continue;
        int state = MappingGuard::fileMapped;
        // One thread wins this exchange. For the others it writes the state it found into `state`,
        // which the code below the block acts on.
        if (guard.state.compare_exchange_strong(state, MappingGuard::replacing, std::memory_order_acq_rel)) {
            // Filled aside and moved in by one call: no thread ever reads the memory without its header.
            void* const fresh = ::mmap(nullptr, guard.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (fresh != MAP_FAILED) {
                // The header comes from the copy made when the mapping was guarded, as the page
                // holding the original may be the one that is gone.
                const char* const header = reinterpret_cast<const char*>(&guard.header);
                char* const target = static_cast<char*>(fresh);
                for (std::size_t i = 0; i < sizeof(Header); ++i) target[i] = header[i];
                // Moves the new pages over the old address range, so pointers already held into
                // the image stay valid.
                if (::mremap(fresh, guard.size, guard.size, MREMAP_MAYMOVE | MREMAP_FIXED, begin) != MAP_FAILED) {
                    guard.cutShort.store(true);
                    guard.state.store(MappingGuard::replaced, std::memory_order_release);
                    return;  // the access is made again, on the private memory
                }
                ::munmap(fresh, guard.size);
            }
            // Threads waiting below leave their loop on this too, and their faults also go to the
            // previous handler.
            guard.state.store(MappingGuard::failed, std::memory_order_release);
            break;
        }
        // Another thread's fault is replacing the mapping: the access is made again once it has.
        while (state == MappingGuard::replacing) {
            ::sched_yield();
            state = guard.state.load(std::memory_order_acquire);
        }
        // Also the case of a thread that faulted on the old mapping but came here after the
        // replacement was finished.
        if (state == MappingGuard::replaced) return;
        break;
    }
    // Not a world's: whoever handled it before, else the default end.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
        // SA_SIGINFO tells which of the two handler forms is set; they may share storage, so the
        // flag is looked at first.
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);  // the access faults again and ends the process as before
    }
}

}  // namespace

// Puts this world's mapping under the SIGBUS handler. It needs image_ and mappedBytes_ set and the
// header complete, because the header is copied here. With all guards taken, guard_ stays null and
// the mapping goes unguarded.
void SharedAudioWorld::guardMapping() {
    static std::once_flag installed;
    // Once for the process: a second installation would record our own handler as the previous
    // one, which would then call itself.
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
    std::lock_guard lock(mappingGuardsMutex);
    for (MappingGuard& guard : mappingGuards) {
        if (guard.begin.load() != nullptr) continue;
        guard.size = mappedBytes_;
        guard.header = image_->header;
        guard.state.store(MappingGuard::fileMapped);
        guard.cutShort.store(false);
        // Published last with release order; the handler's acquire load then sees the size, header
        // and state stored above.
        guard.begin.store(reinterpret_cast<char*>(image_), std::memory_order_release);
        guard_ = &guard;
        return;
    }
}

bool SharedAudioWorld::noticeFileCutShort() {
    // The exchange takes the mark away, so one cut is reported once. A world without a guard, such
    // as one in memory, answers false.
    if (guard_ == nullptr || !guard_->cutShort.exchange(false)) return false;
    static const Logger logger("SharedWorld");
    logger.error("The shared world file " + path_.string() +
                 " was cut short while in use; this process goes on with a private, empty world");
    return true;
}

// ---- Opening

fs::path SharedAudioWorld::defaultPath() {
    const char* named = std::getenv(environmentVariable);
    // A variable that is set but empty counts as unset.
    if (named != nullptr && *named != '\0') return fs::path(named);
    return paths::runtime() / "world";
}

// Checks from the general to the particular: magic, version and layout come before the values
// whose meaning depends on them. The messages carry no path; open() adds it.
void SharedAudioWorld::checkHeader(const Image& image) {
    const Header& header = image.header;
    if (std::memcmp(header.magic, magic, sizeof(magic)) != 0) throw SharedWorldRefused("not a world file (wrong magic)");
    if (header.version != version) {
        throw SharedWorldRefused("world file version " + std::to_string(header.version) + ", not " + std::to_string(version));
    }
    if (header.layoutHash != layoutHash() || header.fileSize != sizeof(Image)) {
        throw SharedWorldRefused("another record layout");
    }
    if (header.creatorUid != ::geteuid()) {
        throw SharedWorldRefused("created by another user (uid " + std::to_string(header.creatorUid) + ")");
    }
    // initialise() keeps to the same range, so a world created here passes.
    if (header.framesPerCycle == 0 || header.framesPerCycle > world::maxRenderFrames) {
        throw SharedWorldRefused("frames per cycle " + std::to_string(header.framesPerCycle) + " out of range");
    }
    // Each part is a divisor in one direction of a tick conversion, so neither may be zero. The
    // default 125/3 passes.
    if (header.tickNumerator == 0 || header.tickDenominator == 0 || header.tickNumerator > 1'000'000 ||
        header.tickDenominator > 1'000'000) {
        throw SharedWorldRefused("bad host tick ratio");
    }
}

// Tries the file at the path first and creates one only when there is none. A process that loses
// the race to create goes round again and opens the winner's file. The seed and options count only
// for a world created here; an existing one keeps its own state and settings.
std::unique_ptr<SharedAudioWorld> SharedAudioWorld::open(const fs::path& path, const WorldDefinition& seed,
                                                         Options options) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // Only the default runtime folder is created on demand; any other must exist already. A
    // failure to create it shows in checkFolder().
    if (folder == paths::runtime()) {
        std::error_code error;
        files::ensureDirectory(folder, error, 0700);
    }
    checkFolder(folder);

    std::unique_ptr<SharedAudioWorld> world(new SharedAudioWorld());
    world->path_ = path;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Without blocking or following a link, so that a FIFO or a link there is refused, never used.
        Descriptor file{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
        // With O_NOFOLLOW, open() reports a link as the last part of the path as ELOOP.
        if (file.fd < 0 && errno == ELOOP) refuse(path, "a symbolic link");
        if (file.fd < 0 && errno != ENOENT) refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
        if (file.fd >= 0) {
            checkFile(path, file.fd);
            Image* image = mapImage(file.fd);
            if (image == nullptr) refuse(path, std::string("cannot be mapped: ") + std::strerror(errno));
            // The world does not own the mapping until image_ is set below, so a refused one has
            // to be unmapped here.
            try {
                checkHeader(*image);
            } catch (const SharedWorldRefused& refused) {
                ::munmap(image, sizeof(Image));
                refuse(path, refused.what());
            }
            world->image_ = image;
            world->mappedBytes_ = sizeof(Image);
            world->guardMapping();
            return world;
        }

        // Missing: seed a temporary file of our own, then link it into place. link() fails when
        // another process linked its world first; then that one is used.
        std::string temporary = (folder / (path.filename().string() + ".XXXXXX")).string();
        // mkostemp() writes the name it chose into the string. The file lies in the target's own
        // folder because link() cannot cross file systems.
        Descriptor created{::mkostemp(temporary.data(), O_CLOEXEC)};
        if (created.fd < 0) refuse(path, std::string("cannot be created: ") + std::strerror(errno));
        bool linked = false;
        try {
            world->image_ = mapNewFile(path, created.fd);
            world->mappedBytes_ = sizeof(Image);
            world->initialise(seed, options);
            // Linked only after seeding, so that nobody can open a half-written world under the
            // path.
            linked = ::link(temporary.c_str(), path.c_str()) == 0;
            // Saved at once, as the unlink() that follows may change errno.
            int linkError = errno;
            ::unlink(temporary.c_str());
            if (linked) {
                world->created_ = true;
                world->guardMapping();
                return world;
            }
            ::munmap(world->image_, sizeof(Image));
            // Keeps the destructor from unmapping the same range again, and leaves the object
            // ready for the next attempt.
            world->image_ = nullptr;
            if (linkError != EEXIST) refuse(path, std::string("cannot be linked into place: ") + std::strerror(linkError));
        } catch (...) {
            // Before the link the temporary name may still exist and must go; after it, it was
            // removed above. The destructor releases the mapping.
            if (!linked) ::unlink(temporary.c_str());
            throw;
        }
    }
    // Reached when, in each round, the file was missing at open() and yet present at link().
    refuse(path, "keeps changing while it is opened");
}

namespace {

// The processes (of this user) that have the file of device `device` and inode `inode` mapped,
// as "pid, pid", from /proc/<pid>/maps: whatever the file's layout, an attached process maps it.
std::string processesMapping(dev_t device, ino_t inode) {
    char wanted[64];
    // Written the way /proc writes it: device 8:1 and inode 1234 give "08:01 1234".
    std::snprintf(wanted, sizeof wanted, "%02x:%02x %llu", ::major(device), ::minor(device),
                  static_cast<unsigned long long>(inode));
    std::string holders;
    std::error_code error;
    // The error_code forms end the scan quietly if the listing fails, instead of throwing.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // A process that has ended, or whose maps may not be read, gives no lines and so is passed
        // over.
        std::ifstream maps(it->path() / "maps");
        for (std::string line; std::getline(maps, line);) {
            // address perms offset device inode path
            std::istringstream fields(line);
            std::string address, permissions, offset, mappedDevice, mappedInode;
            fields >> address >> permissions >> offset >> mappedDevice >> mappedInode;
            if (mappedDevice + " " + mappedInode != wanted) continue;
            holders += (holders.empty() ? "" : ", ") + name;
            // One matching line is enough; a process that maps the file in several pieces is named
            // once.
            break;
        }
    }
    return holders;
}

}  // namespace

// Puts a newly seeded world at the path whatever was there before. Unlike open(), it does not look
// at size or header, so a file of another layout can be replaced too. It refuses while a process
// has the old file mapped, since that process would stay on the old world while later ones open
// the new. The folder must already exist.
std::unique_ptr<SharedAudioWorld> SharedAudioWorld::replace(const fs::path& path, const WorldDefinition& seed,
                                                            Options options) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    checkFolder(folder);
    {
        Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
        if (file.fd < 0 && errno == ELOOP) refuse(path, "a symbolic link");
        if (file.fd < 0 && errno != ENOENT) refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
        if (file.fd >= 0) {
            struct stat status {};
            if (::fstat(file.fd, &status) != 0) refuse(path, std::string("cannot be examined: ") + std::strerror(errno));
            if (!S_ISREG(status.st_mode)) refuse(path, "not a regular file");
            if (status.st_uid != ::geteuid()) {
                refuse(path, "owned by another user (uid " + std::to_string(status.st_uid) + ")");
            }
            const std::string holders = processesMapping(status.st_dev, status.st_ino);
            if (!holders.empty()) refuse(path, "processes have it open: " + holders);
        }
    }
    std::unique_ptr<SharedAudioWorld> world(new SharedAudioWorld());
    std::string temporary = (folder / (path.filename().string() + ".XXXXXX")).string();
    Descriptor created{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (created.fd < 0) refuse(path, std::string("cannot be created: ") + std::strerror(errno));
    try {
        world->image_ = mapNewFile(path, created.fd);
        world->mappedBytes_ = sizeof(Image);
        world->initialise(seed, options);
        // rename() swaps the name in one step, so the path leads to either the old file or the
        // complete new one.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            refuse(path, std::string("cannot be replaced: ") + std::strerror(errno));
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    world->path_ = path;
    world->created_ = true;
    return world;
}

// The same image without a file: the rest of the class works on it unchanged. There is no file to
// be cut short, so no guard is taken.
std::unique_ptr<SharedAudioWorld> SharedAudioWorld::inMemory(const WorldDefinition& seed, Options options) {
    std::unique_ptr<SharedAudioWorld> world(new SharedAudioWorld());
    void* mapped = ::mmap(nullptr, sizeof(Image), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw SharedWorldRefused("cannot map a world in memory");
    world->image_ = static_cast<Image*>(mapped);
    world->mappedBytes_ = sizeof(Image);
    world->initialise(seed, options);
    world->created_ = true;
    return world;
}

// Expects zero-filled memory, as a new file or an anonymous mapping gives, and sets what must not
// be zero. The caller makes the world reachable to others only afterwards, so no lock is needed
// here.
void SharedAudioWorld::initialise(const WorldDefinition& seed, const Options& options) {
    Image& image = *image_;
    Header& header = image.header;
    std::memcpy(header.magic, magic, sizeof(magic));
    header.version = version;
    header.creatorUid = ::geteuid();
    header.layoutHash = layoutHash();
    header.fileSize = sizeof(Image);
    header.tickNumerator = options.tickRatio.nanosecondsNumerator;
    header.tickDenominator = options.tickRatio.nanosecondsDenominator;
    // Zero or more than maxRenderFrames becomes 512; 256, for example, is kept if it is within
    // that limit.
    header.framesPerCycle =
        options.framesPerCycle == 0 || options.framesPerCycle > world::maxRenderFrames ? 512 : options.framesPerCycle;
    header.stepped = options.stepped ? 1 : 0;
    // Taken from the monotonic clock, which setting the time of day does not move.
    header.originNanoseconds = monotonicNow();

    initialiseMutex(image.mutex);

    simulated::seedWorld(image.state, seed);
    // Taken after seeding, so it stands for the state as seeded; reseed() renews it with the
    // state.
    header.seedHash = hashBytes(&image.state, sizeof(image.state));
}

// The guard is given up before unmapping. Otherwise a later SIGBUS at these addresses, by then
// perhaps used by something else, would have them replaced. An attachment is not given back here;
// detach() does that.
SharedAudioWorld::~SharedAudioWorld() {
    if (guard_ != nullptr) {
        std::lock_guard lock(mappingGuardsMutex);
        guard_->begin.store(nullptr);
    }
    if (image_ != nullptr) ::munmap(image_, mappedBytes_);
}

HostTickRatio SharedAudioWorld::tickRatio() const {
    return HostTickRatio{image_->header.tickNumerator, image_->header.tickDenominator};
}

bool SharedAudioWorld::stepped() const { return shared(image_->header.stepped).load() != 0; }

// Raises each ring's release word and wakes its waiters, so that threads asleep on it look at the
// mode again. The raise comes before the wake: a thread just about to sleep with the old value
// then returns at once.
void SharedAudioWorld::setStepped(bool stepped) {
    shared(image_->header.stepped).store(stepped ? 1 : 0);
    for (DeviceRing& ring : image_->rings) {
        shared(ring.releaseWord).fetch_add(1);
        futexWakeAll(&ring.releaseWord);
    }
}

// ---- Lock and repair

bool SharedAudioWorld::lock() {
    // True means the records were repaired on the way in. The deadline lies out of reach, so the
    // loop is not expected to go round.
    for (;;) {
        if (const std::optional<bool> taken = tryLockUntil(std::chrono::steady_clock::time_point::max())) return *taken;
    }
}

// Three answers: false when the lock was taken as usual, true when it was taken after a repair,
// nothing when the deadline passed without it. Unlock after either of the first two.
std::optional<bool> SharedAudioWorld::tryLockUntil(std::chrono::steady_clock::time_point deadline) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer does not see pthread_mutex_clocklock: the lock is announced to it here.
    __tsan_mutex_pre_lock(&image_->mutex, __tsan_mutex_try_lock);
    const std::optional<bool> taken = takeLockUntil(deadline);
    __tsan_mutex_post_lock(&image_->mutex, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return taken;
#else
    return takeLockUntil(deadline);
#endif
}

// Waits in short rounds and looks at the holder after each one that times out. A deadline already
// past still gets one attempt, because the deadline is compared only after the lock was tried.
std::optional<bool> SharedAudioWorld::takeLockUntil(std::chrono::steady_clock::time_point deadline) {
    using Steady = std::chrono::steady_clock;
    pthread_mutex_t& mutex = image_->mutex;
    // Kept across rounds to measure how long the holder has stayed stopped; a round that finds it
    // running starts the count again.
    bool holderStopped = false;
    Steady::time_point holderStoppedSince{};
    for (;;) {
        const Steady::time_point now = Steady::now();
        // Waits of at most a second, so that a holder that died or stopped is noticed.
        const Steady::time_point until = deadline - now > std::chrono::seconds(1) ? now + std::chrono::seconds(1) : deadline;
        // steady_clock counts CLOCK_MONOTONIC time on Linux, so its time since the epoch is the
        // absolute time the call wants. 1.5 s becomes 1 second and 500,000,000 nanoseconds;
        // negative times become 0.
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
        const timespec limit{static_cast<time_t>(std::max<std::int64_t>(sinceEpoch.count(), 0) / 1'000'000'000),
                             static_cast<long>(std::max<std::int64_t>(sinceEpoch.count(), 0) % 1'000'000'000)};
        const int result = pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &limit);
        if (result == 0) return false;
        if (result == EOWNERDEAD) {
            // The holder died, perhaps half-way through an edit: check every record before anyone
            // reads it.
            repairLocked();
            // Must come before the unlock: a robust mutex released without this can never be
            // locked again by anyone.
            pthread_mutex_consistent(&mutex);
            // Leaves word that the dead holder may have left things to reclaim; takeReclaimDue()
            // hands that on, and wakeAll() gets waiting processes to look.
            shared(image_->header.reclaimDue).store(1);
            wakeAll();
            return true;
        }
        if (result == ETIMEDOUT) {
            // A holder whose thread no longer exists never gives the lock back, and the kernel
            // marks it dead only when it saw that thread die (not for a file that outlived its
            // processes, nor for a forged one). A holder that stays stopped would hold every
            // process of the world, render threads and a quit included, for as long as it is
            // stopped. Either is marked dead as the kernel would; the next try then takes the
            // repair path above. Only one marker's exchange succeeds.
            std::atomic_ref<int> word(mutex.__data.__lock);
            // The lock word of a robust mutex holds its owner's thread id together with the flag
            // bits for waiters and a dead owner; the mask leaves the id. 0 means nobody holds it.
            int seen = word.load();
            const pid_t holder = seen & FUTEX_TID_MASK;
            bool gone = false;
            // Signal 0 sends nothing and only asks whether the thread exists. A failure other than
            // ESRCH, such as missing permission, means it does.
            if (holder != 0 && ::kill(holder, 0) != 0 && errno == ESRCH) {
                gone = true;
            } else if (holder != 0 && isStopped(holder)) {
                if (!holderStopped) holderStoppedSince = Steady::now();
                holderStopped = true;
                // One sight of a stopped holder is not enough: it must be found stopped in round
                // after round until the grace has passed, so a brief pause keeps its lock.
                gone = Steady::now() - holderStoppedSince >= stoppedHolderGrace;
            } else {
                holderStopped = false;
            }
            // Succeeds only if the word is still the one examined, so a lock released or taken by
            // another meanwhile is left alone. The waiters bit is kept, because a later unlock
            // relies on it to wake those still asleep.
            if (gone && word.compare_exchange_strong(seen, (seen & FUTEX_WAITERS) | FUTEX_OWNER_DIED)) {
                ::syscall(SYS_futex, &mutex.__data.__lock, FUTEX_WAKE, 1, nullptr, nullptr, 0);
            }
            if (Steady::now() >= deadline) return std::nullopt;
            continue;
        }
        // A mutex no lock can be taken on (forged bytes, or marked unrecoverable): made anew, then
        // taken on the repair path.
        initialiseMutex(mutex);
        if (pthread_mutex_lock(&mutex) == 0) {
            repairLocked();
            shared(image_->header.reclaimDue).store(1);
            wakeAll();
            return true;
        }
    }
}

void SharedAudioWorld::unlock() {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer is told of the release as it was told of the lock in tryLockUntil(), so the
    // two stay paired.
    __tsan_mutex_pre_unlock(&image_->mutex, 0);
    pthread_mutex_unlock(&image_->mutex);
    __tsan_mutex_post_unlock(&image_->mutex, 0);
#else
    pthread_mutex_unlock(&image_->mutex);
#endif
}

// Reading clears the mark, so among all processes one caller gets true for it and does the
// reclaiming.
bool SharedAudioWorld::takeReclaimDue() { return shared(image_->header.reclaimDue).exchange(0) != 0; }

std::size_t SharedAudioWorld::repairLocked() { return simulated::repairWorld(image_->state); }

// Puts the seed state back into a world nobody is using. The new state is built in private memory
// first, so the lock is held only for the check and the copy. A living attached process makes it
// throw, with pids and roles in the message and the world unchanged.
void SharedAudioWorld::reseed(const WorldDefinition& seed) {
    auto fresh = std::make_unique<world::WorldState>();
    simulated::seedWorld(*fresh, seed);
    std::string attached;
    lock();
    for (const Attachment& entry : image_->attached) {
        // A slot left by a process that has ended does not stand in the way.
        if (shared(entry.inUse).load() == 0 || !attachmentAlive(entry)) continue;
        attached += (attached.empty() ? "" : ", ") + std::to_string(entry.pid) + " (" + std::string(entry.role.view()) + ")";
    }
    if (!attached.empty()) {
        unlock();
        throw SharedWorldRefused("processes are attached: " + attached);
    }
    // Only the records are replaced. The mutex, the slots and the journal stay, so sequence
    // numbers run on for anyone still reading.
    std::memcpy(&image_->state, fresh.get(), sizeof(world::WorldState));
    image_->header.seedHash = hashBytes(&image_->state, sizeof(image_->state));
    unlock();
    // Announced after the unlock, once the new state is complete; append() needs no lock.
    // Attachment 0 stands for no slot.
    append(ChangeKind::reset, 0, {}, static_cast<std::int32_t>(::getpid()), 0);
}

// ---- Attached processes

std::uint32_t SharedAudioWorld::attach(std::int32_t pid, std::uint64_t startToken, std::string_view role) {
    // Takes the first slot that is free or whose process has ended, under the lock so that two
    // processes cannot take the same one. With all slots held by living processes it throws, after
    // giving the lock back.
    lock();
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < maxAttached && index == 0; ++i) {
        Attachment& entry = image_->attached[i];
        bool inUse = shared(entry.inUse).load() != 0;
        if (inUse && attachmentAlive(entry)) continue;
        // Marked free while the fields change and in use again only at the end, so that a reader
        // without the lock does not take a half-filled slot for a valid one.
        shared(entry.inUse).store(0);
        entry.pid = pid;
        entry.startToken = startToken;
        entry.role.assign(role.substr(0, RoleText::capacity));
        shared(entry.renderingDevices).store(0);
        for (std::uint64_t& rendered : entry.renderedThrough) shared(rendered).store(0);
        shared(entry.inUse).store(1);
        // Indices start at 1, leaving 0 for "none"; it also ends the loop.
        index = static_cast<std::uint32_t>(i + 1);
    }
    unlock();
    if (index == 0) throw SharedWorldRefused(path_.string() + ": world full (" + std::to_string(maxAttached) + " processes attached)");
    return index;
}

// Gives the slot back without the lock, clearing inUse last, after which attach() may hand it out
// again. An index that names no slot clears nothing, but the waiters are woken all the same.
void SharedAudioWorld::detach(std::uint32_t index) {
    if (Attachment* entry = attachment(index)) {
        shared(entry->renderingDevices).store(0);
        shared(entry->inUse).store(0);
    }
    // Steppers waiting for this process's cycles look again.
    for (DeviceRing& ring : image_->rings) {
        shared(ring.progressWord).fetch_add(1);
        futexWakeAll(&ring.progressWord);
    }
}

// Turns the 1-based index into its slot: 1 is attached[0], while 0 and anything above maxAttached
// give null.
Attachment* SharedAudioWorld::attachment(std::uint32_t index) const {
    if (index == 0 || index > maxAttached) return nullptr;
    return &image_->attached[index - 1];
}

// ---- Journal

void SharedAudioWorld::append(ChangeKind kind, AudioObjectID object, const PropertyAddress& address, std::int32_t pid,
                              std::uint32_t attachment) {
    // Writers need no lock: the counter gives each its own number n. Change n goes into entry n %
    // journalCapacity and is marked with sequence n + 1, so the very first is marked 1 and 0 can
    // mean "not readable".
    Journal& journal = image_->journal;
    const std::uint64_t index = shared(journal.head).fetch_add(1);
    JournalEntry& entry = journal.entries[index % journalCapacity];
    // Makes the entry unreadable while its fields are a mix of the old change and the new.
    shared(entry.sequence).store(0);
    shared(entry.kind).store(static_cast<std::uint32_t>(kind), std::memory_order_relaxed);
    shared(entry.object).store(object, std::memory_order_relaxed);
    shared(entry.selector).store(address.selector, std::memory_order_relaxed);
    shared(entry.scope).store(address.scope, std::memory_order_relaxed);
    shared(entry.element).store(address.element, std::memory_order_relaxed);
    shared(entry.pid).store(pid, std::memory_order_relaxed);
    shared(entry.attachment).store(attachment, std::memory_order_relaxed);
    // The release store comes last: a reader that finds this number with its acquire load also
    // sees the fields stored above.
    shared(entry.sequence).store(index + 1, std::memory_order_release);
    wakeAll();
}

std::uint64_t SharedAudioWorld::journalHead() const { return shared(image_->journal.head).load(); }

// Reads one change without the lock. An empty answer with `overwritten` true means the ring has
// gone past the reader, who has missed changes. With `overwritten` false, the entry is not written
// yet, is being written, or holds a number that is no kind.
std::optional<Change> SharedAudioWorld::change(std::uint64_t sequence, bool& overwritten) const {
    overwritten = false;
    const JournalEntry& entry = image_->journal.entries[sequence % journalCapacity];
    const std::uint64_t before = shared(entry.sequence).load(std::memory_order_acquire);
    // Change 5 is marked 6. A larger mark belongs to a later change in the same entry, such as 5 +
    // journalCapacity.
    if (before > sequence + 1) {
        overwritten = true;
        return std::nullopt;
    }
    if (before != sequence + 1) return std::nullopt;
    Change change;
    change.sequence = sequence;
    const std::uint32_t kind = shared(entry.kind).load(std::memory_order_relaxed);
    change.object = shared(entry.object).load(std::memory_order_relaxed);
    change.address.selector = shared(entry.selector).load(std::memory_order_relaxed);
    change.address.scope = shared(entry.scope).load(std::memory_order_relaxed);
    change.address.element = shared(entry.element).load(std::memory_order_relaxed);
    change.pid = shared(entry.pid).load(std::memory_order_relaxed);
    change.attachment = shared(entry.attachment).load(std::memory_order_relaxed);
    // Keeps the field loads above from moving past the second look at the sequence below.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A mark that changed during the reading means a writer came in between, and the fields may
    // come from two changes.
    if (shared(entry.sequence).load(std::memory_order_relaxed) != before) {
        overwritten = true;
        return std::nullopt;
    }
    // Checked as a plain number before the cast, as the bytes come from shared memory.
    if (kind < static_cast<std::uint32_t>(ChangeKind::property) || kind > static_cast<std::uint32_t>(ChangeKind::reset)) {
        return std::nullopt;
    }
    change.kind = static_cast<ChangeKind>(kind);
    return change;
}

std::uint32_t SharedAudioWorld::wakeWord() const { return shared(image_->journal.wake).load(); }

// Take `seen` from wakeWord() before looking through the journal. A change appended after that
// look has already moved the word, and the wait returns at once instead of sleeping through it.
void SharedAudioWorld::waitForChange(std::uint32_t seen, std::chrono::nanoseconds timeout) const {
    futexWait(&image_->journal.wake, seen, timeout);
}

void SharedAudioWorld::wakeAll() const {
    // Raised before the wake, so that a thread not yet asleep finds the word changed and does not
    // go to sleep.
    shared(image_->journal.wake).fetch_add(1);
    futexWakeAll(&image_->journal.wake);
}

// Sleeps only while the word still equals `seen`. It can also return early, on a signal for
// instance, and does not say why, so callers look again at what they wait for.
void SharedAudioWorld::futexWait(const std::uint32_t* word, std::uint32_t seen, std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) return;
    // FUTEX_WAIT takes a duration, not a point in time: 1.5 s is 1 second and 500,000,000
    // nanoseconds.
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    // Not FUTEX_PRIVATE_FLAG: the word lives in a mapping other processes wait on too.
    ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &relative, nullptr, 0);
}

void SharedAudioWorld::futexWakeAll(const std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// ---- Owners

std::uint64_t SharedAudioWorld::startTokenOf(std::int32_t pid) {
    // The answer 0 stands for "no such running process": a pid that is not positive, no readable
    // or parsable stat file, or a process already ended. A pid alone can be reused, but together
    // with its start time it tells one process from the next.
    if (pid <= 0) return 0;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return 0;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::optional<ProcfsProcessInformation::StatRecord> stat = ProcfsProcessInformation::parseStat(text);
    // An ended process waiting for its parent runs nothing any more.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return 0;
    return stat->startTicks + 1;  // never 0 for a running process
}

// The token has to match as well as the pid. If pid 4200 was stored with token 901 and now belongs
// to a process started at tick 5000, its token is 5001 and the old owner counts as gone.
bool SharedAudioWorld::ownerAlive(std::int32_t pid, std::uint64_t startToken) {
    if (pid <= 0) return true;  // the world's own
    if (pid == static_cast<std::int32_t>(::getpid())) return startToken == ownStartToken();
    return startToken != 0 && startTokenOf(pid) == startToken;
}

bool SharedAudioWorld::attachmentAlive(const Attachment& entry) {
    // The pid is tested first because ownerAlive() takes 0 and below for the world itself, alive
    // at all times; a zeroed slot would otherwise count as a living process.
    return entry.pid > 0 && ownerAlive(entry.pid, entry.startToken);
}

// ---- Repair

namespace simulated {

// Brings records that may be half edited back within their limits. One that fails its check is
// dropped by clearing inUse, and the number dropped is returned; emptied speakers and corrected
// counters or defaults are not counted. IO procs come last, after the devices they refer to have
// been checked.
std::size_t repairWorld(world::WorldState& w) {
    std::size_t dropped = 0;
    std::vector<AudioObjectID> seen;
    // Ids must be unique across all the tables, not just within one. The first record seen with an
    // id keeps it, and a later one with the same id is dropped.
    auto keep = [&](world::Flag& inUse, AudioObjectID id, bool valid) {
        if (!inUse) return;
        if (valid && id != 0 && std::find(seen.begin(), seen.end(), id) == seen.end()) {
            seen.push_back(id);
            return;
        }
        inUse = false;
        ++dropped;
    };
    auto controlsValid = [](const world::ControlRecord* controls) {
        // Runs up to and including maxChannels, as element 0 is the main control and the channels
        // follow it. The finiteness test is needed because NaN would pass both comparisons.
        for (std::size_t i = 0; i <= world::maxChannels; ++i) {
            if (!std::isfinite(controls[i].value) || controls[i].value < 0 || controls[i].value > 1) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
        world::OutputDeviceRecord& d = w.outputs[i];
        bool valid = d.uid.valid() && !d.uid.empty() && d.name.valid() && d.manufacturer.valid() && d.channels >= 1 &&
                     d.channels <= world::maxChannels && finite(d.sampleRate) && d.sampleRate >= 8000 &&
                     d.sampleRate <= 384000 && controlsValid(d.volume) && controlsValid(d.mute);
        keep(d.inUse, d.id, valid);
        world::SpeakerRecord& speaker = w.speakers[i];
        // A speaker record is not dropped with the others; out of range, it is emptied where it
        // stands.
        if (speaker.frames > world::maxRenderFrames || speaker.channels > world::maxChannels) speaker = {};
    }
    for (world::AggregateDeviceRecord& a : w.aggregates) {
        // The two counts are held to the capacity of their arrays, so that later loops over
        // sub-devices and taps stay inside them.
        bool valid = a.uid.valid() && !a.uid.empty() && a.name.valid() && a.subDeviceCount >= 1 &&
                     a.subDeviceCount <= world::maxSubDevices && a.tapCount <= world::maxAggregateTaps;
        keep(a.inUse, a.id, valid);
    }
    for (world::ProcessRecord& p : w.processes) {
        const world::SignalRecord& s = p.signal;
        // The kind is compared as a number, since the stored bytes may match no enumerator. The
        // level may have either sign, up to 16 in size.
        bool valid = p.bundleID.valid() && !p.bundleID.empty() && p.name.valid() && p.executable.valid() &&
                     static_cast<std::uint32_t>(s.kind) <= static_cast<std::uint32_t>(world::SignalKind::sine) &&
                     std::isfinite(s.level) && std::fabs(s.level) <= 16 && finite(s.frequency) && s.frequency >= 0 &&
                     s.frequency <= 192000;
        keep(p.inUse, p.id, valid);
    }
    for (world::TapRecord& t : w.taps) {
        bool valid = t.uuid.valid() && t.name.valid() && t.deviceUID.valid() && t.processCount <= world::maxTapProcesses &&
                     t.bundleIDCount <= world::maxTapBundleIDs &&
                     static_cast<std::uint32_t>(t.muteBehavior) <= static_cast<std::uint32_t>(TapMuteBehavior::mutedWhenTapped);
        // Runs only when the count passed the check above; otherwise it could read beyond the
        // array. It stops at the first bad text.
        for (std::uint32_t b = 0; valid && b < t.bundleIDCount; ++b) valid = t.bundleIDs[b].valid();
        keep(t.inUse, t.id, valid);
    }
    for (world::IOProcRecord& proc : w.ioProcs) {
        // The device may be an output or an aggregate; an IO proc found on neither is dropped.
        const bool onDevice = world::findByID(w.outputs, proc.device) || world::findByID(w.aggregates, proc.device);
        keep(proc.inUse, proc.id, onDevice);
    }
    AudioObjectID highest = 0;
    for (AudioObjectID id : seen) highest = std::max(highest, id);
    // New ids must lie above those kept and not below 40. With a highest id of 57, a next id of 57
    // becomes 58; with no records left and a next id of 0, it becomes 40.
    if (w.nextObjectID <= highest || w.nextObjectID < 40) w.nextObjectID = std::max<AudioObjectID>(highest + 1, 40);
    // A counter out of range starts again at 5'000'000, above the highest pid Linux gives out
    // (4194304).
    if (w.nextSimulatedPid < 5'000'000 || w.nextSimulatedPid > 2'000'000'000) w.nextSimulatedPid = 5'000'000;
    // A default that still names an output device is kept, even one that is not alive. Otherwise
    // the first living device in table order takes its place, or 0 if there is none.
    for (AudioObjectID* current : {&w.defaultOutput, &w.systemOutput}) {
        const world::OutputDeviceRecord* device = world::findByID(w.outputs, *current);
        if (device != nullptr) continue;
        *current = 0;
        for (const world::OutputDeviceRecord& other : w.outputs) {
            if (other.inUse && other.alive) {
                *current = other.id;
                break;
            }
        }
    }
    return dropped;
}

}  // namespace simulated

}  // namespace tessaly
