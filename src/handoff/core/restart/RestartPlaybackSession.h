#pragma once

#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly {

// A restarted instance's hold on the quit-transition service that keeps the captured audio
// playing while the app restarts. While a session is current, the audio still belongs to the
// service: the engine keeps the service's process out of its global capture, follows the
// session's handoff clock and refuses volume and gain changes. Immutable after creation.
class RestartPlaybackSession {
public:
    RestartPlaybackSession(std::string token, QuitAudioSnapshot snapshot,
                           std::shared_ptr<const QuitAudioHandoff> clock, std::uint32_t process);

    // The quit-transition token (names the transition's folder).
    const std::string& token() const { return token_; }
    // What the previous instance handed the service: the audio to take back.
    const QuitAudioSnapshot& snapshot() const { return snapshot_; }
    // The transition's handoff clock, mapped for as long as the session lives.
    const std::shared_ptr<const QuitAudioHandoff>& clock() const { return clock_; }
    // The audio process object of the quit-transition service.
    std::uint32_t process() const { return process_; }

    // The session of this process, if one was adopted: set when a restart is adopted at launch,
    // cleared when the audio has been taken back. Each program owns one and hands it to its
    // engine. Readers copy the reference out under the lock and use it after releasing it. Any
    // thread.
    class State {
    public:
        std::shared_ptr<const RestartPlaybackSession> current() const;
        void store(std::shared_ptr<const RestartPlaybackSession> session);
        void clear() { store(nullptr); }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<const RestartPlaybackSession> session_;
    };

private:
    std::string token_;
    QuitAudioSnapshot snapshot_;
    std::shared_ptr<const QuitAudioHandoff> clock_;
    std::uint32_t process_;
};

}  // namespace tessaly
