#include "handoff/core/quit/QuitAudioHandoff.h"

#include "handoff/core/quit/QuitAudioTransitionError.h"

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr std::uint64_t topBit = std::uint64_t{1} << 63;

// Every access is a sequentially consistent read-modify-write or store on the shared page, which
// gives the full barrier the other processes rely on.
std::uint64_t loadFull(std::uint64_t* word) { return std::atomic_ref<std::uint64_t>(*word).fetch_add(0); }

bool compareAndSwap(std::uint64_t* word, std::uint64_t expected, std::uint64_t desired) {
    return std::atomic_ref<std::uint64_t>(*word).compare_exchange_strong(expected, desired);
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<QuitAudioHandoff::Intent> QuitAudioHandoff::intentFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<Intent>(raw);
}

QuitAudioHandoff::QuitAudioHandoff(const std::filesystem::path& path, bool create, const Clock& clock)
    : clock_(&clock) {
    static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
                  "the shared clock needs lock-free 64-bit atomics");
    // Without blocking, so that a FIFO at the path cannot stall the caller before it is refused.
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create) flags |= O_CREAT | O_EXCL;
    Descriptor file;
    file.fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
    if (file.fd < 0) throw QuitAudioTransitionError::failure();
    if (create && ::ftruncate(file.fd, static_cast<off_t>(fileSize)) != 0) {
        throw QuitAudioTransitionError::failure();
    }
    // Only this user's own regular file of the exact size is mapped: the render threads read it.
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_size != static_cast<off_t>(fileSize)) {
        throw QuitAudioTransitionError::failure();
    }
    void* mapped = ::mmap(nullptr, fileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (mapped == MAP_FAILED || mapped == nullptr) throw QuitAudioTransitionError::failure();
    mapping_ = mapped;
    // A fenced read right after mapping, so that later plain readers start from the shared state.
    loadFull(word(commitOffset));
}

QuitAudioHandoff::~QuitAudioHandoff() {
    if (mapping_ != nullptr) ::munmap(mapping_, fileSize);
}

std::uint64_t* QuitAudioHandoff::word(std::size_t offset) const {
    return reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(mapping_) + offset);
}

std::uint64_t QuitAudioHandoff::readTime(std::size_t offset) const {
    const std::uint64_t value = loadFull(word(offset));
    return (value & topBit) != 0 ? 0 : value;
}

std::uint64_t QuitAudioHandoff::commitTime() const { return readTime(commitOffset); }
std::uint64_t QuitAudioHandoff::returnTime() const { return readTime(returnOffset); }

std::int64_t QuitAudioHandoff::rawIntent() const {
    return static_cast<std::int64_t>(loadFull(word(intentOffset)));
}

void QuitAudioHandoff::commit(std::uint64_t at) const {
    if (rawIntent() != 0) throw QuitAudioTransitionError::failure();
    const std::uint64_t now = monotonicNanoseconds(clock_->now());
    if ((at & topBit) != 0 || now >= at) throw QuitAudioTransitionError::failure();
    if (!compareAndSwap(word(commitOffset), 0, at)) throw QuitAudioTransitionError::failure();
    if (rawIntent() != 0) throw QuitAudioTransitionError::failure();
}

void QuitAudioHandoff::setReturnTime(std::uint64_t time) const {
    if ((time & topBit) != 0) return;
    compareAndSwap(word(returnOffset), 0, time);
}

void QuitAudioHandoff::request(Intent intent) const {
    const auto requested = static_cast<std::uint64_t>(intent);
    std::atomic_ref<std::uint64_t> shared(*word(intentOffset));
    std::uint64_t current = shared.fetch_add(0);
    for (;;) {
        const auto stored = static_cast<std::int64_t>(current);
        const bool known = stored == 0 || stored == 1 || stored == 3;
        if (!known) return;  // systemTermination is final; unknown values are left alone
        if (intent != Intent::systemTermination && current >= requested) return;
        // A failed exchange reloads `current`: another writer came first, decide again.
        if (shared.compare_exchange_weak(current, requested)) return;
    }
}

}  // namespace tessaly
