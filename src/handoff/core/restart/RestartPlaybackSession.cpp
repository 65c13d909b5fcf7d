/*
 * Holds the data of one adopted handoff and the locked slot through which threads share it.
 * current() hands out a counted reference, so a reader keeps its session alive even after store()
 * has replaced it.
 */
#include "handoff/core/restart/RestartPlaybackSession.h"

namespace tessaly {

RestartPlaybackSession::RestartPlaybackSession(std::string token, QuitAudioSnapshot snapshot,
                                               std::shared_ptr<const QuitAudioHandoff> clock, std::uint32_t process)
    : token_(std::move(token)), snapshot_(std::move(snapshot)), clock_(std::move(clock)), process_(process) {}

std::shared_ptr<const RestartPlaybackSession> RestartPlaybackSession::State::current() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void RestartPlaybackSession::State::store(std::shared_ptr<const RestartPlaybackSession> session) {
    // The replaced session (and its clock mapping) is released outside the lock.
    {
        std::lock_guard lock(mutex_);
        // After the swap the parameter holds the old session and drops it once the lock is gone.
        std::swap(session_, session);
    }
}

}  // namespace tessaly
