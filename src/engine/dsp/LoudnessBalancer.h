#pragma once

namespace tessaly {

// Night mode: a peak follower that lifts quiet passages by up to 1.4 and compresses loud ones
// 3:1 above an envelope of 0.1, with one smoothed gain shared by all channels.
// Threads: lives in the mixer state; render thread under the mixer lock. The default value is
// the reset state (envelope 0, gain 1, coefficients computed on first use).
struct LoudnessBalancer {
    float envelope = 0;
    float gain = 1;
    double rate = 0;  // rate of the four coefficients; 0 = none yet
    float attack = 0;
    float release = 0;
    float gainAttack = 0;   // while the gain falls
    float gainRelease = 0;  // while the gain rises

    // The gain for one frame with peak `peak`; a non-finite peak or unusable rate gives 1 and
    // changes nothing.
    float nextGain(float peak, double sampleRate);
};

}  // namespace tessaly
