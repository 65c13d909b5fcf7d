#pragma once

#include "foundation/concurrency/Clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaly {

// The handoff clock of one quit transition: a 4096-byte file that the quitting app, its
// quit-transition service and a relaunched app map shared, so that all of them (and the render
// threads of their bridges) agree without locks or messages on when the audio passes to the
// service (commit time), when it comes back (return time) and what the service must do (intent).
//
// Layout, native little-endian, each word one aligned 64-bit atomic:
//   bytes 0-7   commit time, unsigned host nanoseconds, 0 = not committed
//   bytes 8-15  return time, unsigned host nanoseconds, 0 = no return
//   bytes 16-23 intent, signed raw value of Intent
// Host time is the monotonic clock in nanoseconds, the same base in every process.
//
// Threads: immutable after construction; every member may be called from any thread, the render
// thread included (reads and writes are single lock-free atomics: no lock, allocation or system
// call). Construction and destruction map and unmap, so they never run on the render thread.
class QuitAudioHandoff {
public:
    enum class Intent : std::int64_t {
        none = 0,               // the transition runs normally
        protect = 1,            // hand the audio to a restart guardian, then exit
        systemTermination = 2,  // as protect, for a logout or shutdown; final
        release = 3,            // an app took the audio back, or the transition is abandoned
    };
    // The intent of a raw word; absent for anything outside 0 ... 3.
    static std::optional<Intent> intentFromRaw(std::int64_t raw);

    static constexpr std::size_t fileSize = 4096;
    static constexpr std::size_t commitOffset = 0;
    static constexpr std::size_t returnOffset = 8;
    static constexpr std::size_t intentOffset = 16;

    // Maps the clock at `path`. With `create` the file must not exist yet and is created
    // zero-filled with mode 0600; otherwise an existing regular file of the user's own, of exactly
    // 4096 bytes, is opened. A symbolic link as the last component, a FIFO or any other kind of
    // file is refused without blocking. Throws QuitAudioTransitionError.
    // The mapping is shared: a process of the same user that truncates the file afterwards makes
    // the next access raise SIGBUS; the owner check keeps every other user from doing so.
    // `clock` supplies "now" for commit(); it must outlive the object.
    QuitAudioHandoff(const std::filesystem::path& path, bool create, const Clock& clock);
    ~QuitAudioHandoff();
    QuitAudioHandoff(const QuitAudioHandoff&) = delete;
    QuitAudioHandoff& operator=(const QuitAudioHandoff&) = delete;

    // Stores the commit time once. Throws QuitAudioTransitionError when an intent is already
    // requested, when `at` is not strictly in the future or has its top bit set, when a commit
    // time is already stored, or when an intent arrived during the commit (the time then stays).
    void commit(std::uint64_t at) const;
    // Stores the return time unless one is stored already; a time with its top bit set is ignored.
    void setReturnTime(std::uint64_t time) const;
    // Raises the intent: systemTermination wins over everything and is final; otherwise only a
    // higher raw value replaces a lower one; unknown stored values are never changed.
    void request(Intent intent) const;

    // Time words, 0 when unset or when the stored word has its top bit set.
    std::uint64_t commitTime() const;
    std::uint64_t returnTime() const;
    std::optional<Intent> intent() const { return intentFromRaw(rawIntent()); }
    // The intent word as stored, for readers that only distinguish 0 from everything else.
    std::int64_t rawIntent() const;

private:
    std::uint64_t* word(std::size_t offset) const;
    std::uint64_t readTime(std::size_t offset) const;

    void* mapping_ = nullptr;
    const Clock* clock_;
};

}  // namespace tessaly
