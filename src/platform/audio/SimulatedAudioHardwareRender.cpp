// The render cycle of the simulated audio layer and its render threads.

#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/SimulatedAudioHardwareDetail.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <pthread.h>

namespace tessaly {
namespace {

// A tap whose device UID names no device covers nothing.
constexpr AudioObjectID noDevice = 0xFFFFFFFFu;

// State of one process's line within the current cycle. Remembering silent as well as generated
// spares a second look at a process that several taps and the speaker mix ask about.
enum LineState : std::uint8_t { notGenerated = 0, generated = 1, silent = 2 };

// A tap hears the processes it covers on whatever output they play: its own device only gives
// the format it delivers in, so an application playing on a second output is tapped (and muted)
// there all the same.
bool tapCovers(const world::TapRecord& tap, AudioObjectID tapDevice, const world::ProcessRecord& process,
               AudioObjectID playing) {
    // A tapDevice of 0 is no obstacle here: renderSlot stores it for a tap that has no device UID,
    // and such a tap covers processes like one whose device was found. A playing value of 0 means
    // the process has no output to be heard on.
    if (playing == 0 || tapDevice == noDevice) return false;
    const std::uint32_t processCount = world::count(tap.processCount, world::maxTapProcesses);
    const std::uint32_t bundleIDCount = world::count(tap.bundleIDCount, world::maxTapBundleIDs);
    // The process ID is tried first, and the bundle IDs are compared only while nothing has
    // matched, so either kind of entry is enough to list a process.
    bool listed = std::find(tap.processes, tap.processes + processCount, process.id) != tap.processes + processCount;
    for (std::uint32_t i = 0; i < bundleIDCount && !listed; ++i) listed = tap.bundleIDs[i].view() == process.bundleID.view();
    // An exclusive tap turns its list into exceptions. With process 7 listed, an ordinary tap
    // covers just 7 and an exclusive one covers the others; with nothing listed, the ordinary tap
    // covers nobody and the exclusive one covers everybody who is playing.
    return tap.exclusive ? !listed : listed;
}

// An aggregate hears a process once: through a tap of its list that names the process where it
// has one, not through a global tap beside it too.
bool namedByAnotherTap(const world::WorldState& w, const simulated::RenderContext& context,
                       const world::AggregateDeviceRecord& aggregate, const world::ProcessRecord& process,
                       AudioObjectID playing) {
    // Walks the taps noted at the start of the cycle, under the world lock that the caller holds.
    // That lock was released in between, so inUse is checked again. Exclusive taps are passed over
    // because their list names who is left out, not who is heard.
    for (std::size_t live = 0; live < context.liveTapCount; ++live) {
        const std::size_t t = context.liveTaps[live];
        const world::TapRecord& tap = w.taps[t];
        if (!tap.inUse || tap.exclusive) continue;
        const std::uint32_t count = world::count(aggregate.tapCount, world::maxAggregateTaps);
        // A tap outside this aggregate's list does not deliver into its buffers, so it must not
        // keep a process out of the global tap.
        if (std::find(aggregate.taps, aggregate.taps + count, tap.id) == aggregate.taps + count) continue;
        if (tapCovers(tap, context.tapDevice[t], process, playing)) return true;
    }
    return false;
}

// The process's mono signal for this cycle, generated once per cycle; nullptr when silent.
// Render thread: writes only the context's preallocated line.
const float* signalLine(simulated::RenderContext& context, std::size_t index, const world::ProcessRecord& process,
                        std::uint32_t frames, double rate, std::uint64_t sampleTime) {
    std::uint8_t& state = context.lineState[index];
    // Lines lie one after another, capacityFrames apart, even when a cycle renders fewer frames.
    // With a capacity of 512, process index 3 starts at sample 1536.
    float* line = context.lines.data() + index * context.capacityFrames;
    if (state == generated) return line;
    if (state == silent) return nullptr;
    const world::SignalRecord& signal = process.signal;
    // The verdict holds for the whole cycle, even if the record changes while an IO block runs
    // without the lock, because later callers return from the cached state above.
    if (!process.runningOutput || signal.kind == world::SignalKind::silence || signal.level == 0) {
        state = silent;
        return nullptr;
    }
    if (signal.kind == world::SignalKind::constant) {
        std::fill_n(line, frames, signal.level);
    } else {
        // A rotating phasor from the exact phase at the cycle's first frame: cheap per sample, and
        // every cycle starts from sampleTime, so the signal never drifts.
        constexpr double twoPi = 2 * std::numbers::pi;
        // Taking the fraction of a turn before sin keeps the argument small however large
        // sampleTime grows. At 440 Hz, 48000 samples a second and sampleTime 512, it is 4.6933
        // turns, so the phase starts at 0.6933 of a turn.
        double phase = twoPi * std::fmod(signal.frequency * static_cast<double>(sampleTime) / rate, 1.0);
        double step = twoPi * signal.frequency / rate;
        double s = std::sin(phase), c = std::cos(phase);
        const double ds = std::sin(step), dc = std::cos(step);
        for (std::uint32_t f = 0; f < frames; ++f) {
            line[f] = static_cast<float>(signal.level * s);
            // Turns the pair (s, c) by one step with the angle addition formulas, so sin and cos
            // are called a fixed number of times per line. The new sine waits in nextS because the
            // cosine on the next line still needs the old one.
            double nextS = s * dc + c * ds;
            c = c * dc - s * ds;
            s = nextS;
        }
    }
    // Marked once the line is complete. The speaker mix and the taps that cover the process then
    // read the same samples in this cycle.
    state = generated;
    return line;
}

}  // namespace

namespace simulated {

// Sizes the buffers that renderSlot works in, and returns without allocating when they already
// fit. The callers here hold cycleMutex, since replacing the buffers during a cycle would pull
// them from under the renderer. renderSlot refuses a frame count or format that does not match
// what was prepared.
void RenderContext::prepare(std::uint32_t frames, std::uint32_t deviceChannels, bool deviceInterleaved) {
    if (capacityFrames >= frames && channels == deviceChannels && interleaved == deviceInterleaved) return;
    // The capacity never shrinks. After 512 frames, a request for 256 with the same format returns
    // above; with another channel count it rebuilds the buffers, still for 512.
    capacityFrames = std::max(frames, capacityFrames);
    channels = deviceChannels;
    interleaved = deviceInterleaved;
    lines.assign(world::maxProcesses * static_cast<std::size_t>(capacityFrames), 0.0f);
    // One stereo buffer for each tap an aggregate can list. renderSlot shows an IO block just the
    // first few of them, so a change in the tap list needs no allocation.
    input = AudioBufferListStorage(std::vector<std::uint32_t>(world::maxAggregateTaps, 2), capacityFrames);
    output = interleaved ? AudioBufferListStorage::interleaved(channels, capacityFrames)
                         : AudioBufferListStorage::perChannel(channels, capacityFrames);
    speaker.assign(static_cast<std::size_t>(capacityFrames) * channels, 0.0f);
}

}  // namespace simulated

namespace {

// The ring's fields are plain values in memory that several processes write, so concurrent
// accesses go through an atomic_ref. Mixing in a plain access while another renderer writes would
// be a data race.
template <typename T> std::atomic_ref<T> sharedWord(T& value) { return std::atomic_ref<T>(value); }

// Claims slot `cycle` of a device's ring for this renderer, or joins the renderer that claimed it.
// The first one clears it and writes what the device plays directly and the cycle's gain. False
// when the ring has moved past the cycle (the contribution is too late) or the claimer vanished
// while preparing it. Render thread; wait-free but for a short spin behind a claimer.
bool claimCycle(sharedworld::CycleSlot& slot, std::uint64_t cycle, std::uint32_t frames, std::uint32_t channels,
                const simulated::RenderContext& context) {
    auto word = sharedWord(slot.cycle);
    // The word holds the cycle number plus one, so that cycle 0 wants 1 and can still claim a slot
    // whose word is zero.
    const std::uint64_t wanted = cycle + 1;
    std::uint64_t current = word.load(std::memory_order_acquire);
    for (std::uint32_t spins = 0;; ++spins) {
        const std::uint64_t held = current & ~sharedworld::preparingBit;
        // Cycles that lie ringSlots apart share a slot. A larger number here means a later cycle
        // has taken it, and writing now would spoil that one's sound.
        if (held > wanted) return false;
        if (held == wanted) {
            // The claimer has finished, so the caller may add to the samples. Its own direct mix
            // is not written, which keeps the directly played sound from counting once per
            // renderer.
            if ((current & sharedworld::preparingBit) == 0) return true;
            // Bounds the wait at about a million rounds, so a claimer that died with the preparing
            // bit set cannot hold this renderer for good.
            if (spins > (1u << 20)) return false;
            __builtin_ia32_pause();
            current = word.load(std::memory_order_acquire);
            continue;
        }
        // Of several renderers that see an older cycle, one wins the exchange and prepares the
        // slot. A failed exchange, real or spurious, reloads current, and the loop judges the slot
        // afresh. The preparing bit keeps the others from adding samples that the stores below
        // would overwrite.
        if (word.compare_exchange_weak(current, wanted | sharedworld::preparingBit, std::memory_order_acq_rel)) {
            // Atomic stores, as readers of the slot read it while it may be rewritten and check the
            // cycle word after; relaxed ones cost what plain stores do.
            sharedWord(slot.frames).store(frames, std::memory_order_relaxed);
            sharedWord(slot.channels).store(channels, std::memory_order_relaxed);
            for (std::size_t c = 0; c < context.gains.size(); ++c) {
                sharedWord(slot.gain[c]).store(context.gains[c], std::memory_order_relaxed);
            }
            // Overwrites what the slot's former cycle left, so no separate clearing is needed. The
            // gain is kept beside the samples and is not multiplied in here, because other
            // renderers still add to them.
            for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * channels; ++i) {
                sharedWord(slot.samples[i]).store(context.speaker[i], std::memory_order_relaxed);
            }
            // The release store drops the preparing bit and publishes the contents: a renderer
            // that loads this value with acquire sees the stores above before it adds its own.
            word.store(wanted, std::memory_order_release);
            return true;
        }
    }
}

}  // namespace

// Renders one cycle in steps: under the world lock it notes who plays, taps and mutes and mixes
// the direct sound; then it runs each IO block, taking the lock just to fill its input; then it
// delivers the sum. With a cycle number the result goes into the shared ring, without one into the
// world's speaker record. The context must be prepared and held by the caller, and runProcs false
// leaves out the IO blocks.
AudioStatus SimulatedAudioHardware::renderSlot(int slot, std::uint32_t frames, std::optional<std::uint64_t> cycle,
                                               bool runProcs) {
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    AudioObjectID deviceID = 0;
    std::uint32_t channels = 0;
    double rate = 0;
    std::uint64_t sampleTime = 0;
    AudioTimeStamp stamp;
    context.procCount = 0;

    // A renderer never waits past its cycle: a holder that is stuck (stopped, say) costs the
    // cycle, not the device's thread.
    const auto cycleEnd = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1e9 / context.lastRate));
    {
        // The deadline rests on the last known rate, as the present one can be read only under
        // this lock. It covers the whole call: 512 frames at 48000 give about 10.7 ms for all lock
        // waits together, not for each.
        std::unique_lock lock(worldMutex_, cycleEnd);
        if (!lock.owns_lock()) return status::notReady;
        world::WorldState& w = *world_;
        const world::OutputDeviceRecord& device = w.outputs[slot];
        if (!device.inUse) return status::badDevice;
        // The buffers were sized earlier, under a different hold of the lock, and the device may
        // have changed since. Refusing the cycle keeps the loops below inside them, as allocating
        // here would stall the render thread.
        if (frames == 0 || frames > context.capacityFrames || device.channels != context.channels ||
            device.interleaved != context.interleaved || device.channels > world::maxChannels ||
            !std::isfinite(device.sampleRate) || device.sampleRate < 8000 || device.sampleRate > 384000) {
            return status::illegalOperation;
        }
        deviceID = device.id;
        channels = device.channels;
        rate = device.sampleRate;
        context.lastRate = rate;
        // In the shared world the position follows from the cycle number, so renderers agree
        // without asking each other: cycle 3 of 512 frames starts at sample 1536. Otherwise the
        // device's own running count is used.
        sampleTime = cycle ? *cycle * frames : device.sampleTime;
        // Cleared even for a device that is not alive, which therefore delivers silence rather
        // than the previous cycle.
        std::fill_n(context.speaker.begin(), static_cast<std::size_t>(frames) * channels, 0.0f);

        // A negative lead counts as zero, as it is cast to an unsigned number before it is added
        // below.
        std::int64_t lead = std::max<std::int64_t>(outputLeadNanoseconds_.load(), 0);
        stamp.sampleTime = static_cast<double>(sampleTime);
        if (cycle) {
            // Every process computes the same time for a cycle: when the world's clock reaches it.
            stamp.hostTime = hostClock_.nanosecondsToHostTime(
                shared_->originNanoseconds() + static_cast<std::uint64_t>(static_cast<double>(sampleTime) * 1e9 / rate));
        } else {
            stamp.hostTime =
                hostClock_.nanosecondsToHostTime(hostClock_.currentNanoseconds() + static_cast<std::uint64_t>(lead));
        }
        // The host time is filled in either way; only the flag tells an IO block whether to rely
        // on it.
        stamp.flags = AudioTimeStamp::sampleTimeValid | (timeStampsValid_ ? AudioTimeStamp::hostTimeValid : 0u);
        for (std::uint32_t c = 0; c < channels; ++c) {
            auto level = [&](const world::ControlRecord* controls, float absent) {
                // Entry 0 is the main control and entry c + 1 belongs to channel c. An absent
                // volume counts as 1 and an absent mute as 0, so neither changes the sound.
                return std::pair(controls[0].present ? controls[0].value : absent,
                                 controls[c + 1].present ? controls[c + 1].value : absent);
            };
            auto [mainVolume, channelVolume] = level(device.volume, 1.0f);
            auto [mainMute, channelMute] = level(device.mute, 0.0f);
            // The two volumes multiply, and either mute silences the channel: main 0.5 and channel
            // 0.8 give 0.4. The gains are fixed here for the whole cycle, so a change made while
            // the IO blocks run is heard from the next one.
            context.gains[c] = device.alive && mainMute < 0.5f && channelMute < 0.5f ? mainVolume * channelVolume : 0.0f;
        }

        // A device that is not alive skips all of this. Its procCount stays 0, so no IO block
        // runs, yet the cycle still completes.
        if (device.alive) {
            std::fill(context.lineState.begin(), context.lineState.end(), notGenerated);
            context.liveProcessCount = 0;
            for (std::size_t i = 0; i < world::maxProcesses; ++i) {
                if (!w.processes[i].inUse) continue;
                // Compact index lists save the nested loops below, and the input filling later,
                // from scanning the full tables again and again.
                context.liveProcesses[context.liveProcessCount++] = static_cast<std::uint16_t>(i);
                context.playingDevice[i] = simulated::playingDevice(w, w.processes[i]);
            }
            context.liveTapCount = 0;
            for (std::size_t t = 0; t < world::maxTaps; ++t) {
                const world::TapRecord& tap = w.taps[t];
                if (!tap.inUse) continue;
                context.liveTaps[context.liveTapCount++] = static_cast<std::uint16_t>(t);
                context.tapRead[t] = false;
                if (tap.deviceUID.empty()) {
                    context.tapDevice[t] = 0;
                } else {
                    const world::OutputDeviceRecord* on = simulated::outputByUID(w, tap.deviceUID.view());
                    // Keeps a tap whose device is missing apart from one that names no device: the
                    // first covers nothing, the second is stored as 0 and covers processes
                    // normally.
                    context.tapDevice[t] = on != nullptr ? on->id : noDevice;
                }
            }
            // A tap counts as read while any started IO proc's aggregate lists it, on any device.
            for (std::size_t p = 0; p < world::maxIOProcs; ++p) {
                const world::IOProcRecord& proc = w.ioProcs[p];
                if (!proc.inUse || !proc.started) continue;
                const world::AggregateDeviceRecord* aggregate = world::findByID(w.aggregates, proc.device);
                // An IO proc runs with this device if it was made on the device itself or on an
                // aggregate whose main device this is. It must also belong to this process,
                // because its block is a function that can be called only here.
                if ((proc.device == deviceID || (aggregate != nullptr && aggregate->mainDevice == deviceID)) &&
                    runProcs && ownsLocked(proc.owner)) {
                    // The ID is kept with the index so that the second look, after the lock was
                    // released, can tell this proc from a later one in the same place.
                    context.procs[context.procCount++] = {p, proc.id};
                }
                if (aggregate == nullptr) continue;
                for (std::uint32_t j = 0; j < world::count(aggregate->tapCount, world::maxAggregateTaps); ++j) {
                    for (std::size_t live = 0; live < context.liveTapCount; ++live) {
                        std::size_t t = context.liveTaps[live];
                        // Noted for procs of any owner and even when runProcs is false, since a
                        // tap read by another process mutes the direct sound here too. This scan
                        // must finish before the muting below is decided.
                        if (w.taps[t].id == aggregate->taps[j]) context.tapRead[t] = true;
                    }
                }
            }
            // What the device plays directly: every process on it that no tap mutes.
            for (std::size_t liveProcess = 0; liveProcess < context.liveProcessCount; ++liveProcess) {
                std::size_t i = context.liveProcesses[liveProcess];
                const world::ProcessRecord& process = w.processes[i];
                if (context.playingDevice[i] != deviceID) continue;
                bool muted = false;
                for (std::size_t live = 0; live < context.liveTapCount && !muted; ++live) {
                    std::size_t t = context.liveTaps[live];
                    const world::TapRecord& tap = w.taps[t];
                    // One behaviour mutes at all times, the other only while a started IO proc
                    // reads the tap; with any other behaviour the process stays audible.
                    bool mutes = tap.muteBehavior == TapMuteBehavior::muted ||
                                 (tap.muteBehavior == TapMuteBehavior::mutedWhenTapped && context.tapRead[t]);
                    muted = mutes && tapCovers(tap, context.tapDevice[t], process, deviceID);
                }
                // A muted process gets no line here, but its state stays notGenerated. A tap can
                // therefore still generate the line later in the cycle and hear what the speaker
                // does not.
                const float* line = muted ? nullptr : signalLine(context, i, process, frames, rate, sampleTime);
                if (line == nullptr) continue;
                for (std::uint32_t f = 0; f < frames; ++f) {
                    // The mono line goes to the first two channels: a mono device gets it once,
                    // and a device with six channels leaves the other four without direct sound.
                    for (std::uint32_t c = 0; c < std::min<std::uint32_t>(channels, 2); ++c) {
                        context.speaker[f * channels + c] += line[f];
                    }
                }
            }
        }
    }

    sharedworld::CycleSlot* sharedSlot = nullptr;
    if (cycle) {
        sharedworld::DeviceRing& ring = shared_->image().rings[static_cast<std::size_t>(slot)];
        sharedSlot = &ring.slots[*cycle % sharedworld::ringSlots];
        // Done before the IO blocks run, so the direct sound is in the slot even if a block takes
        // long. A cycle that comes too late is counted and dropped, and its blocks are not called.
        if (!claimCycle(*sharedSlot, *cycle, frames, channels, context)) {
            sharedWord(ring.lateContributions).fetch_add(1);
            return status::ok;
        }
        if (context.procCount == 0) return status::ok;
        // From here the scratch collects only this process's IO output, added to the slot at the end.
        std::fill_n(context.speaker.begin(), static_cast<std::size_t>(frames) * channels, 0.0f);
    }

    for (std::size_t k = 0; k < context.procCount; ++k) {
        const auto [index, procID] = context.procs[k];
        AudioBufferList input;
        {
            std::unique_lock lock(worldMutex_, cycleEnd);
            if (!lock.owns_lock()) return status::notReady;
            world::WorldState& w = *world_;
            const world::IOProcRecord& proc = w.ioProcs[index];
            // The lock was free since the proc was noted, so it may have been stopped or removed,
            // or its place given to another. Such a proc is passed over and the remaining ones
            // still run.
            if (!proc.inUse || !proc.started || proc.id != procID || !ioBlocks_[index]) continue;
            const world::AggregateDeviceRecord* aggregate = world::findByID(w.aggregates, proc.device);
            context.input.setFrames(frames);
            AudioBufferList& all = context.input.list();
            // Reuses the prepared buffers but shows the block one per tap of the aggregate. A proc
            // on a plain device gets an empty input list, and the loop below never touches the
            // null aggregate.
            input = AudioBufferList{all.buffers,
                                    aggregate != nullptr ? world::count(aggregate->tapCount, world::maxAggregateTaps) : 0};
            for (std::uint32_t j = 0; j < input.count; ++j) {
                AudioBuffer& buffer = input[j];
                // Input j always belongs to the aggregate's tap j. If that tap is gone, or was
                // made after this cycle's snapshot, its buffer stays silent and the others keep
                // their places.
                buffer.clear();
                for (std::size_t live = 0; live < context.liveTapCount; ++live) {
                    std::size_t t = context.liveTaps[live];
                    const world::TapRecord& tap = w.taps[t];
                    if (!tap.inUse || tap.id != aggregate->taps[j]) continue;
                    for (std::size_t liveProcess = 0; liveProcess < context.liveProcessCount; ++liveProcess) {
                        std::size_t i = context.liveProcesses[liveProcess];
                        const world::ProcessRecord& process = w.processes[i];
                        if (!process.inUse || !tapCovers(tap, context.tapDevice[t], process, context.playingDevice[i])) continue;
                        // With a global tap and a tap naming process 7 in one aggregate, 7 is left
                        // out of the global tap's buffer and appears once in the other.
                        if (tap.exclusive && namedByAnotherTap(w, context, *aggregate, process, context.playingDevice[i])) continue;
                        const float* line = signalLine(context, i, process, frames, rate, sampleTime);
                        if (line == nullptr) continue;
                        for (std::uint32_t f = 0; f < frames; ++f) {
                            // Tap buffers are interleaved stereo, so frame 5 fills samples 10 and
                            // 11 with the same mono value. No device gain is applied: a tap hears
                            // the process at full level whatever the volume and mute controls say.
                            buffer.data[2 * f] += line[f];
                            buffer.data[2 * f + 1] += line[f];
                        }
                    }
                }
            }
        }
        context.output.setFrames(frames);
        AudioBufferList& output = context.output.list();
        // The buffer is shared by all blocks of the cycle. Without clearing, a block that writes
        // nothing would repeat the output of the one before it.
        output.clear();
        // The block runs without the world lock; destroyIOProc waits on this cycle before freeing it.
        ioBlocks_[index](input, output, stamp);
        for (std::uint32_t b = 0; b < output.count; ++b) {
            const AudioBuffer& buffer = output[b];
            if (buffer.data == nullptr) continue;
            std::uint32_t bufferChannels = std::max<std::uint32_t>(buffer.channels, 1);
            // An interleaved device has its channels together in one buffer, so mixing starts at
            // channel 0; otherwise buffer b carries channel b. Either way, frame 3 of channel 1 on
            // a stereo device lands in speaker sample 7.
            std::uint32_t firstChannel = context.interleaved ? 0 : b;
            // The block receives the buffer list by reference and may report fewer frames than
            // asked for, so no more than the buffer now holds are read.
            std::uint32_t usable = std::min(frames, buffer.frameCount());
            for (std::uint32_t f = 0; f < usable; ++f) {
                for (std::uint32_t c = 0; c < bufferChannels && firstChannel + c < channels; ++c) {
                    context.speaker[f * channels + firstChannel + c] += buffer.data[f * bufferChannels + c];
                }
            }
        }
    }

    if (sharedSlot != nullptr) {
        // Lock-free adds, so that renderers in several processes sum into one cycle.
        if (sharedWord(sharedSlot->cycle).load(std::memory_order_acquire) != *cycle + 1) {
            sharedWord(shared_->image().rings[static_cast<std::size_t>(slot)].lateContributions).fetch_add(1);
            return status::ok;
        }
        const std::size_t count = static_cast<std::size_t>(frames) * channels;
        for (std::size_t i = 0; i < count; ++i) {
            // Skipping zeros saves an atomic addition for each silent sample and does not change
            // the sum.
            if (context.speaker[i] != 0.0f) sharedWord(sharedSlot->samples[i]).fetch_add(context.speaker[i], std::memory_order_relaxed);
        }
        return status::ok;
    }

    std::unique_lock lock(worldMutex_, cycleEnd);
    if (!lock.owns_lock()) return status::notReady;
    world::WorldState& w = *world_;
    world::OutputDeviceRecord& device = w.outputs[slot];
    // The slot may have passed to another device while the blocks ran, so the ID must still match
    // before anything is written to it.
    if (!device.inUse || device.id != deviceID) return status::badDevice;
    world::SpeakerRecord& speaker = w.speakers[slot];
    speaker.frames = frames;
    speaker.channels = channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t f = 0; f < frames; ++f) {
            // Here the gain reaches direct sound and IO output alike, because both were summed in
            // the scratch first.
            speaker.samples[f * channels + c] = context.speaker[f * channels + c] * context.gains[c];
        }
    }
    // Moved on only once the output is stored. A cycle that fails earlier leaves the position
    // alone, and the next one renders the same stretch of signal.
    device.sampleTime += frames;
    return status::ok;
}

// Renders one cycle on the calling thread, in test drive mode only. In a shared world it needs
// stepping and exactly the world's frame count, and hands the cycle to stepSharedCycle; otherwise
// it prepares the context and calls renderSlot itself. Once a cycle was attempted, the manual
// clock advances whatever its result.
AudioStatus SimulatedAudioHardware::renderCycle(AudioObjectID device, std::uint32_t frames, bool advanceClock) {
    if (mode_ != Mode::testDrive || frames == 0 || frames > world::maxRenderFrames) return status::illegalOperation;
    if (shared_ != nullptr) {
        if (!shared_->stepped() || frames != shared_->framesPerCycle()) return status::illegalOperation;
        int slot = -1;
        double rate = 0;
        {
            std::unique_lock lock(worldMutex_, std::chrono::steady_clock::now() + renderLockBound);
            if (!lock.owns_lock()) return status::notReady;
            for (std::size_t i = 0; i < world::maxOutputDevices && slot < 0; ++i) {
                if (world_->outputs[i].inUse && world_->outputs[i].id == device) slot = static_cast<int>(i);
            }
            if (slot < 0) return status::badDevice;
            rate = world_->outputs[static_cast<std::size_t>(slot)].sampleRate;
        }
        if (!simulated::usableRate(rate)) return status::illegalOperation;
        AudioStatus result = stepSharedCycle(slot);
        if (advanceClock && manualClock_ != nullptr) {
            RenderContext& context = *render_[static_cast<std::size_t>(slot)];
            double nanoseconds = frames * 1e9 / rate + context.clockRemainderNanoseconds;
            double whole = std::floor(nanoseconds);
            // The clock takes whole nanoseconds, so the fraction is carried over. 512 frames at
            // 44100 last 11609977.32 ns: three cycles advance by 11609977, and the fourth by
            // 11609978 as the carried parts pass one.
            context.clockRemainderNanoseconds = nanoseconds - whole;
            manualClock_->advance(Duration(static_cast<Duration::rep>(whole)));
        }
        return result;
    }
    int slot = -1;
    std::uint32_t channels = 0;
    bool interleaved = true;
    double rate = 0;
    {
        std::lock_guard lock(worldMutex_);
        for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
            const world::OutputDeviceRecord& output = world_->outputs[i];
            if (!output.inUse || output.id != device) continue;
            slot = static_cast<int>(i);
            channels = output.channels;
            interleaved = output.interleaved;
            rate = output.sampleRate;
        }
    }
    if (slot < 0) return status::badDevice;
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    // Held from preparing to the end of the cycle, so waitForCycle and performBetweenCycles, which
    // take the same mutex, cannot slip in between.
    std::lock_guard cycle(context.cycleMutex);
    context.prepare(frames, channels, interleaved);
    // An IO block that stops its own device from inside the cycle must not wait for the cycle.
    context.threadID = std::this_thread::get_id();
    AudioStatus result = renderSlot(slot, frames);
    // Reset while cycleMutex is still held. A stale ID would let this thread skip the wait in
    // waitForCycle during somebody else's cycle.
    context.threadID = std::thread::id{};
    if (advanceClock && manualClock_ != nullptr) {
        double nanoseconds = frames * 1e9 / rate + context.clockRemainderNanoseconds;
        double whole = std::floor(nanoseconds);
        context.clockRemainderNanoseconds = nanoseconds - whole;
        manualClock_->advance(Duration(static_cast<Duration::rep>(whole)));
    }
    return result;
}

// Gives the latest finished output with its gain applied, as interleaved samples. An unknown
// device, or a shared one without a cycle yet, gives an empty result instead of an error.
SpeakerOutput SimulatedAudioHardware::speakerOutput(AudioObjectID device) const {
    if (shared_ != nullptr) {
        std::optional<std::uint64_t> cycle = lastCycle(device);
        std::optional<SpeakerOutput> output = cycle ? cycleOutput(device, *cycle) : std::nullopt;
        return output.value_or(SpeakerOutput{});
    }
    std::lock_guard lock(worldMutex_);
    SpeakerOutput output;
    for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
        if (!world_->outputs[i].inUse || world_->outputs[i].id != device) continue;
        const world::SpeakerRecord& speaker = world_->speakers[i];
        output.frames = std::min<std::uint32_t>(speaker.frames, world::maxRenderFrames);
        output.channels = std::min<std::uint32_t>(speaker.channels, world::maxChannels);
        output.samples.assign(speaker.samples, speaker.samples + static_cast<std::size_t>(output.frames) * output.channels);
    }
    return output;
}

// Read anew at each cycle, and used only where the host time comes from the clock; a shared cycle
// takes its time from its number.
void SimulatedAudioHardware::setOutputLead(Duration lead) { outputLeadNanoseconds_ = lead.count(); }

void SimulatedAudioHardware::setOutputTimeStampsValid(bool valid) { timeStampsValid_ = valid; }

// ---- Render threads (running app)

void SimulatedAudioHardware::waitForCycle(int slot) {
    // Taking the mutex and letting it go again proves that a cycle in progress has ended. It does
    // not keep the next one from starting, so the caller must first have made its change visible
    // to that cycle.
    if (slot < 0) return;
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    // An IO block calling from inside the cycle would otherwise wait for itself.
    if (context.threadID.load() == std::this_thread::get_id()) return;
    std::lock_guard wait(context.cycleMutex);
}

// Runs the work while no cycle of the device is in progress. The world lock is released before
// cycleMutex is taken, since renderers take the two in the order cycle, then world. The work may
// therefore take the world lock itself.
void SimulatedAudioHardware::performBetweenCycles(AudioObjectID device, const std::function<void()>& work) {
    int slot = -1;
    {
        std::lock_guard lock(worldMutex_);
        slot = renderSlotLocked(device);
    }
    if (slot < 0) return work();
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    if (context.threadID.load() == std::this_thread::get_id()) return work();
    std::lock_guard cycle(context.cycleMutex);
    work();
}

// Brings the render threads in line with what the world now asks for. The wishes are copied under
// the world lock and acted on without it, because stopping joins a thread that may need that lock
// to finish its cycle.
void SimulatedAudioHardware::updateRenderThreads() {
    if (mode_ != Mode::running && shared_ == nullptr) return;
    std::lock_guard threads(threadsMutex_);
    std::array<bool, world::maxOutputDevices> wanted{};
    {
        std::lock_guard lock(worldMutex_);
        for (std::size_t i = 0; i < world::maxOutputDevices; ++i) wanted[i] = wantsRenderLocked(i);
    }
    for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
        RenderContext& context = *render_[i];
        bool runs;
        {
            std::lock_guard wake(context.wakeMutex);
            // A thread that was told to stop but not yet joined counts as not running, so a device
            // wanted again gets a new thread.
            runs = context.thread.joinable() && !context.stopRequested;
        }
        if (wanted[i] && !runs) startRenderThread(static_cast<int>(i));
        if (!wanted[i] && runs) stopRenderThread(static_cast<int>(i));
    }
}

void SimulatedAudioHardware::startRenderThread(int slot) {
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    // Collects a thread that was stopped from its own IO block. Assigning to a std::thread that is
    // still joinable would end the program, and clearing stopRequested before the join could make
    // the old thread miss its stop.
    if (context.thread.joinable()) context.thread.join();
    {
        std::lock_guard wake(context.wakeMutex);
        context.stopRequested = false;
    }
    if (shared_ != nullptr) {
        // Registered before the thread runs, so that a cycle released from now on waits for it.
        sharedworld::Attachment* me = shared_->attachment(attachment_);
        sharedworld::DeviceRing& ring = shared_->image().rings[static_cast<std::size_t>(slot)];
        // Starts this renderer level with the cycles already released, so that none of those is
        // waited for. It is stored before the device's bit is set, as the bit is what announces
        // the renderer.
        sharedWord(me->renderedThrough[slot]).store(sharedWord(ring.released).load());
        sharedWord(me->renderingDevices).fetch_or(1u << slot);
        ownRenderingDevices_.fetch_or(1u << slot);
        context.thread = std::thread([this, slot] { sharedRenderLoop(slot); });
    } else {
        context.thread = std::thread([this, slot] { renderThreadLoop(slot); });
    }
}

void SimulatedAudioHardware::stopRenderThread(int slot) {
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    if (!context.thread.joinable()) return;
    {
        std::lock_guard wake(context.wakeMutex);
        // Set under wakeMutex, so the loop cannot test the flag, miss the change and then sleep
        // through the notification.
        context.stopRequested = true;
    }
    context.wake.notify_all();
    // The shared render loop is woken through the ring's release word, which the condition
    // variable above does not reach.
    if (shared_ != nullptr) SharedAudioWorld::futexWakeAll(&shared_->image().rings[static_cast<std::size_t>(slot)].releaseWord);
    // Asked from its own IO block: the thread ends after this cycle and is joined later.
    if (context.thread.get_id() == std::this_thread::get_id()) return;
    // The caller must hold neither the world lock nor this device's cycleMutex, as the thread may
    // need both to reach its end.
    context.thread.join();
}

void SimulatedAudioHardware::renderThreadLoop(int slot) {
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    context.threadID = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "tessaly-render");
    const std::uint32_t frames = options_.bufferFrames;
    double rate = 48000;
    std::uint32_t channels = 2;
    bool interleaved = true;
    {
        std::lock_guard lock(worldMutex_);
        const world::OutputDeviceRecord& device = world_->outputs[slot];
        rate = device.sampleRate;
        channels = device.channels;
        interleaved = device.interleaved;
    }
    // Written as a negation so that NaN falls back to 48000 as well; the period below divides by
    // the rate.
    if (!(rate > 0)) rate = 48000;
    {
        // Everything the loop needs is allocated here, before the first cycle.
        std::lock_guard cycle(context.cycleMutex);
        context.prepare(frames, channels, interleaved);
    }
    using Steady = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(frames / rate));
    auto next = Steady::now();
    // Guards stopRequested and is given up during the cycle, so that a stop can be asked for while
    // an IO block runs.
    std::unique_lock wake(context.wakeMutex);
    while (!context.stopRequested) {
        wake.unlock();
        {
            std::lock_guard cycle(context.cycleMutex);
            // The result is not looked at: a cycle that fails is skipped, and the loop keeps its
            // pace for the next.
            renderSlot(slot, frames);
        }
        wake.lock();
        // Counted from the schedule, not from the present time, so small delays do not add up.
        // After a short delay the wait ends at once and cycles run back to back until they have
        // caught up.
        next += period;
        auto now = Steady::now();
        if (now - next > 4 * period) next = now;  // fell far behind: start again from now
        context.wake.wait_until(wake, next, [&] { return context.stopRequested; });
    }
    // Thread IDs can be reused once a thread has ended, so the mark is removed before this one
    // does.
    context.threadID = std::thread::id{};
}

}  // namespace tessaly
