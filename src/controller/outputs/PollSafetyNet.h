#pragma once

#include "foundation/concurrency/Clock.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <optional>
#include <set>

namespace tessaly {

// Which values a device refresh reads anew. A value whose listener is installed is reported when
// it changes, so the 1 s poll's own pass takes it from its last reading and reads it again only
// after a report or, as a safety net against a report lost on the way, at the first tick once
// `interval` has passed since a tick last read everything. A value without a listener is read at
// every pass, and every other pass (a report's, a switch's, a retry's) reads everything.
// Main thread.
class PollSafetyNet {
public:
    static constexpr Duration interval = std::chrono::seconds(10);

    explicit PollSafetyNet(const Clock& clock) : clock_(clock) {}
    PollSafetyNet(const PollSafetyNet&) = delete;
    PollSafetyNet& operator=(const PollSafetyNet&) = delete;

    // One pass, for as long as it lives; passes nest (a switch made during a pass refreshes again).
    class Pass {
    public:
        ~Pass() { net_.readsAll_ = outer_; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        friend class PollSafetyNet;
        Pass(PollSafetyNet& net, bool readsAll) : net_(net), outer_(net.readsAll_) { net.readsAll_ = readsAll; }
        PollSafetyNet& net_;
        bool outer_;
    };
    // `tick`: the poll's own pass.
    [[nodiscard]] Pass begin(bool tick) {
        if (!tick) return Pass(*this, true);
        const MonotonicTime now = clock_.now();
        const bool due = !lastFullTick_ || now - *lastFullTick_ >= interval;
        if (due) lastFullTick_ = now;
        return Pass(*this, due);
    }

    // Whether this pass reads a value; `listened`: its listener is installed.
    bool reads(bool listened) const { return !listened || readsAll_; }
    // The same for a followed output's volume and mute, which are also read after their report.
    bool readsControls(AudioObjectID device, bool listened) const { return reads(listened) || reported_.contains(device); }
    // An output's volume or mute was reported; the next pass reads them.
    void reported(AudioObjectID device) { reported_.insert(device); }
    void controlsRead(AudioObjectID device) { reported_.erase(device); }

private:
    const Clock& clock_;
    std::optional<MonotonicTime> lastFullTick_;
    // Outside a pass everything is read.
    bool readsAll_ = true;
    std::set<AudioObjectID> reported_;
};

}  // namespace tessaly
