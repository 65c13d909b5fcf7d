#pragma once

#include "engine/bridge/ProcessTapMixer.h"

namespace tessaly {

// Sets what a mixer's readers see, for tests that judge health from given times rather than
// from rendered cycles. The test thread acts as owner and render thread at once.
struct ProcessTapMixerTestAccess {
    static void setCallbackHealth(ProcessTapMixer& mixer, const ProcessTapCallbackHealth& health) {
        mixer.startedAt_ = health.startedAt;
        mixer.setCallbacksExpected(false);
        if (health.expectedSince) mixer.expectedSince_ = *health.expectedSince;
        mixer.betweenCycles([&](MixerState& state) {
            state.callbacks.lastAt = health.lastCallbackAt;
            state.callbacks.count = health.callbackCount;
            mixer.publishStatus();
        });
    }
};

}  // namespace tessaly
