/*
 * Polls a list of outputs through callbacks until one belongs to a given address. A shared Wait
 * object holds the callbacks; each attempt looks once and gives pause a continuation that calls
 * the next, so nothing blocks between looks.
 */
#include "controller/bluetooth/BluetoothAudioReadiness.h"

#include "model/routing/BluetoothAudioPolicy.h"

#include <memory>

namespace tessaly::BluetoothAudioReadiness {
namespace {

// Once wait() has returned, the continuation handed to pause is what keeps this object alive,
// which is why it captures a shared pointer instead of this.
struct Wait : std::enable_shared_from_this<Wait> {
    std::string address;
    int attempts = 0;
    std::function<bool()> isCancelled;
    std::function<bool()> mayContinue;
    std::function<std::vector<AudioOutputDeviceInfo>()> outputs;
    Pause pause;
    Completion done;

    void attempt(int index) {
        // The limit is tested first: with 2 attempts, indexes 0 and 1 look, and index 2 times out
        // without asking mayContinue.
        if (index >= attempts) {
            done({BluetoothAudioReadinessResult::Kind::timedOut});
            return;
        }
        if ((isCancelled && isCancelled()) || !mayContinue()) {
            done({BluetoothAudioReadinessResult::Kind::cancelled});
            return;
        }
        for (const AudioOutputDeviceInfo& output : outputs()) {
            if (BluetoothAudioPolicy::matches(address, output)) {
                done(BluetoothAudioReadinessResult::ready(output));
                return;
            }
        }
        pause([self = shared_from_this(), index](bool paused) {
            if (!paused) self->done({BluetoothAudioReadinessResult::Kind::cancelled});
            else self->attempt(index + 1);
        });
    }
};

}  // namespace

void wait(std::string address, int attempts, std::function<bool()> isCancelled, std::function<bool()> mayContinue,
          std::function<std::vector<AudioOutputDeviceInfo>()> outputs, Pause pause, Completion done) {
    auto state = std::make_shared<Wait>();
    state->address = std::move(address);
    state->attempts = attempts < 0 ? 0 : attempts;
    state->isCancelled = std::move(isCancelled);
    state->mayContinue = std::move(mayContinue);
    state->outputs = std::move(outputs);
    state->pause = std::move(pause);
    state->done = std::move(done);
    state->attempt(0);
}

}  // namespace tessaly::BluetoothAudioReadiness
