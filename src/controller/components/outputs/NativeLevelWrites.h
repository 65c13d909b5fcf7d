#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/AudioHardware.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// The native level writes of the current output and of the routed outputs: their volume controls
// and mutes. Each write is a request to a queue of its own, so that a sound server slow to answer
// never holds the main thread, and requests for one target made while an earlier one still waits
// collapse into the latest: a slider drag writes where it went, not every step on the way. The
// answer, on the main thread, says whether the device took the write and what it then holds, so
// that nothing else is ever shown. Without a queue a request runs at once, answer included.
//
// Threads: request(), writeInTurn() and every answer on the main thread; the writes on the queue.
class NativeLevelWrites final {
public:
    struct Request {
        AudioObjectID device = 0;
        // Written in order: floats for volume controls, 0 or 1 for a mute.
        std::vector<std::pair<PropertyAddress, PropertyValue>> writes;
        // Every write must take (a routed output, a mute) rather than one (the master's controls).
        bool needsEveryWrite = false;
        // Read back after the writes: the mean of these volume controls, and this mute.
        std::vector<PropertyAddress> volumeReadBack;
        std::optional<PropertyAddress> muteReadBack;
        // Set to 0 after the read-back; it must take as well.
        std::optional<PropertyAddress> clearsMute;
    };
    struct Answer {
        bool written = false;
        // What the device holds afterwards, where it answered.
        std::optional<float> volume;
        std::optional<bool> muted;
    };
    using Answered = std::function<void(const Answer&)>;

    // `queue` absent: every request runs at once on the caller's thread.
    NativeLevelWrites(AudioHardware& hardware, Executor* queue, Executor& mainThread);
    ~NativeLevelWrites();
    NativeLevelWrites(const NativeLevelWrites&) = delete;
    NativeLevelWrites& operator=(const NativeLevelWrites&) = delete;

    // `target` names what is written (one output's volume, its mute); a request still waiting for
    // the same target is replaced, its answer never comes.
    void request(const std::string& target, Request request, Answered answered);
    // A write that lands after every write asked for before it, whatever its target, and always
    // answers; a request still waiting for `target` is dropped (its answer never comes). For the
    // restart road, which writes mutes and levels in a set order and goes on once told they landed.
    void writeInTurn(const std::string& target, Request request, Answered answered);

    // Runs here, on the main thread, the answer of every write under way and of every write those
    // answers ask for in turn, until none is left; false when `limit` passed first. For the app's
    // end: the main loop that would deliver them may have stopped, and a write's follow-up (a
    // mute lifted once its level landed) must still reach the output. Each answer runs once,
    // here or from the main loop.
    bool settle(std::chrono::milliseconds limit);

    // The mean of the volume controls that answer; none when none does.
    static std::optional<float> readVolume(AudioHardware& hardware, AudioObjectID device,
                                           const std::vector<PropertyAddress>& addresses);

private:
    struct Shared;
    static Answer perform(AudioHardware& hardware, const Request& request);
    // Runs `job` on the queue (at once without one) and hands its answer to `answered` on the main thread.
    void post(std::function<std::optional<std::pair<Answer, Answered>>()> job);

    std::shared_ptr<Shared> shared_;
    Executor* queue_;
    Executor& mainThread_;
    Lifetime lifetime_;
};

}  // namespace tessaly
