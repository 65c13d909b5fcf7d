// Aggregate devices and IO procs over PipeWire: one filter node per aggregate, its links made by us,
// and its process callback on PipeWire's data thread, which is the IO block's render thread.

#include "platform/audio/pipewire/PipeWireGraph.h"

#include "foundation/text/Uuid.h"

#include <spa/param/latency-utils.h>
#include <spa/utils/result.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

namespace tessaly {

namespace pw = pipewire;
using Impl = PipeWireAudioHardware::Impl;
using Aggregate = Impl::Aggregate;

namespace {

std::string inputPortName(std::uint32_t number, bool right) { return "tap" + std::to_string(number) + (right ? "_R" : "_L"); }
std::string outputPortName(const std::string& channel) { return "out_" + channel; }

// ---- Data thread: nothing here allocates, locks, waits or logs.

// An input's samples this cycle, null for silence. Its buffer is taken also when released, so
// that it goes back to its stream in time.
const float* readInput(void* port, std::uint32_t frames) {
    const auto* samples = static_cast<const float*>(pw_filter_get_dsp_buffer(port, frames));
    return static_cast<const PipeWireInputPort*>(port)->released.load(std::memory_order_relaxed) ? nullptr : samples;
}

// Reads each tap's two mono inputs, interleaved, into `into`; an unlinked port is silence. Read
// every cycle, also while no proc is started, so that each input's buffer goes back to its stream
// in time. A split aggregate's capture side reads a released tap input as it is (`tapsAsPlayed`):
// its playing side silences it when the block plays, whether it is released then, so that an input
// read again as its stream leaves its output plays from that cycle on, not a cycle later.
void readInputs(Aggregate& a, AudioBufferListStorage& into, std::uint32_t frames, bool tapsAsPlayed = false) {
    a.cycles.fetch_add(1, std::memory_order_relaxed);
    into.setFrames(frames);
    AudioBufferList& input = into.list();
    auto tapInput = [&](void* port) {
        return tapsAsPlayed ? static_cast<const float*>(pw_filter_get_dsp_buffer(port, frames)) : readInput(port, frames);
    };
    for (std::uint32_t t = 0; t < input.count; ++t) {
        const auto* left = tapInput(a.inputs[2 * t]);
        const auto* right = tapInput(a.inputs[2 * t + 1]);
        interleaveStereo(left, right, input[t].data, frames);
    }
    for (const Aggregate::StreamInput& own : a.streamInputs) {
        float* into = input[static_cast<std::uint32_t>(own.tap)].data;
        if (const float* left = readInput(own.left, frames)) {
            for (std::uint32_t f = 0; f < frames; ++f) into[2 * f] += left[f];
        }
        if (const float* right = readInput(own.right, frames)) {
            for (std::uint32_t f = 0; f < frames; ++f) into[2 * f + 1] += right[f];
        }
    }
    for (void* port : a.probation) {
        if (pw_filter_get_dsp_buffer(port, frames) != nullptr) {
            static_cast<PipeWireInputPort*>(port)->buffers.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

std::uint32_t framesOf(const spa_io_position& position) {
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(position.clock.duration), Aggregate::capacityFrames);
}

// Fills the output ports through the started procs from `input`, or with silence where there is
// no input (a split aggregate's gap).
void render(Aggregate& a, AudioBufferList* input, const spa_io_position& position, std::uint32_t frames) {
    AudioBufferList& scratch = a.outputScratch.list();
    for (std::size_t c = 0; c < a.outputs.size(); ++c) {
        auto* port = static_cast<float*>(pw_filter_get_dsp_buffer(a.outputs[c], frames));
        float* samples = port != nullptr ? port : scratch[static_cast<std::uint32_t>(c)].data;
        std::memset(samples, 0, frames * sizeof(float));
        a.outputBuffers[c] = AudioBuffer{1, static_cast<std::uint32_t>(frames * sizeof(float)), samples};
    }
    if (input == nullptr || !a.anyStarted()) return;

    // The graph clock is CLOCK_MONOTONIC, the host clock's base; the first frame is heard after the
    // driver's delay and the output's latency past us.
    const double rate = position.clock.rate.denom > 0 ? static_cast<double>(position.clock.rate.denom) : 48000.0;
    const double delayFrames = static_cast<double>(std::max<std::int64_t>(position.clock.delay, 0)) +
                               static_cast<double>(a.latencyQuanta.load(std::memory_order_relaxed)) * frames +
                               static_cast<double>(a.latencyFrames.load(std::memory_order_relaxed));
    AudioTimeStamp stamp;
    stamp.sampleTime = static_cast<double>(position.clock.position);
    stamp.hostTime = a.impl->hostClock.nanosecondsToHostTime(position.clock.nsec +
                                                             static_cast<std::uint64_t>(delayFrames * 1e9 / rate) +
                                                             a.latencyNanoseconds.load(std::memory_order_relaxed));
    stamp.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;

    AudioBufferList output{a.outputBuffers.data(), static_cast<std::uint32_t>(a.outputBuffers.size())};
    bool first = true;
    for (PipeWireIOProc& proc : a.procs) {
        if (!proc.started.load(std::memory_order_acquire)) continue;
        if (first) {
            proc.block(*input, output, stamp);  // in place
            first = false;
            continue;
        }
        // A further proc renders beside the first and is added in.
        a.procScratch.setFrames(frames);
        AudioBufferList& extra = a.procScratch.list();
        extra.clear();
        proc.block(*input, extra, stamp);
        for (std::uint32_t c = 0; c < output.count && c < extra.count; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) output[c].data[f] += extra[c].data[f];
        }
    }
}

void onFilterProcess(void* data, spa_io_position* position) {
    Aggregate& a = *static_cast<Aggregate*>(data);
    if (position == nullptr) return;
    const std::uint32_t frames = framesOf(*position);
    if (frames == 0) return;
    readInputs(a, a.input, frames);
    render(a, &a.input.list(), *position, frames);
}

// The playing side of a split aggregate. Its capture side's cycle is triggered first, on the
// output's clock: a cycle of it not ended by now is ended inside the trigger, and played now.
void onPlayProcess(void* data, spa_io_position* position) {
    Aggregate& a = *static_cast<Aggregate*>(data);
    if (position == nullptr) return;
    const std::uint32_t frames = framesOf(*position);
    if (frames == 0) return;
    a.playingCycles.fetch_add(1, std::memory_order_relaxed);
    if (a.captureClock != nullptr && a.capturePosition != nullptr && a.capturePosition->clock.id == a.captureClock->id) {
        spa_io_clock& clock = a.capturePosition->clock;
        clock.nsec = position->clock.nsec;
        clock.rate = position->clock.rate;
        clock.position = position->clock.position;
        clock.duration = position->clock.duration;
        clock.delay = 0;
        clock.rate_diff = 1.0;
        clock.next_nsec = position->clock.next_nsec;
        a.triggeredBefore = a.triggeredAt;
        a.triggeredAt = position->clock.position;
        a.triggering = true;
        a.callsInTrigger = 0;
        a.triggerCapture(a.capture);
        a.triggering = false;
    }
    AudioBufferList* input = a.captured.take(position->clock.position, frames);
    if (input == nullptr) input = a.captured.replay(frames);
    if (input == nullptr) return render(a, a.captured.silence(frames), *position, frames);
    // An input released since it was read is silent from now on, as it is where it is read
    // (readInput): the stream plays on its own output from about now. Silenced in a copy, so that
    // a block played again is silenced as things stand then. (A block read in the tap list
    // before, played once after the change, keeps what it read.)
    auto released = [&](std::size_t port) { return static_cast<const PipeWireInputPort*>(a.inputs[port])->released.load(std::memory_order_relaxed); };
    bool copied = false;
    for (std::uint32_t t = 0; 2 * input->count == a.inputs.size() && t < input->count; ++t) {
        for (std::uint32_t side = 0; side < 2; ++side) {
            if (!released(2 * t + side)) continue;
            if (!std::exchange(copied, true)) input = &a.captured.copyToPlay(*input, frames);
            for (std::uint32_t f = 0; f < frames; ++f) (*input)[t].data[2 * f + side] = 0.0f;
        }
    }
    render(a, input, *position, frames);
}

// The capture side of a split aggregate runs when its cycle is triggered (nothing to read yet: its
// inputs still hold the cycle before), when the cycle ends, and, inside the trigger, when the
// cycle before had not ended and is ended with what came. A capture side that follows another's
// runs once a cycle, once its streams have.
void onCaptureProcess(void* data, spa_io_position* position) {
    Aggregate& a = *static_cast<Aggregate*>(data);
    if (position == nullptr) return;
    if (a.triggering && ++a.callsInTrigger == 1) return;
    const std::uint32_t frames = framesOf(*position);
    if (frames == 0) return;
    readInputs(a, a.captured.beginWrite(frames), frames, true);
    a.captured.endWrite(a.triggering ? a.triggeredBefore : position->clock.position, frames);
}

struct CaptureIo {
    Aggregate* aggregate;
    std::uint32_t id;
    void* area;
};

int applyCaptureIo(spa_loop*, bool, std::uint32_t, const void* data, std::size_t, void*) {
    const auto& io = *static_cast<const CaptureIo*>(data);
    if (io.id == SPA_IO_Clock) io.aggregate->captureClock = static_cast<spa_io_clock*>(io.area);
    if (io.id == SPA_IO_Position) io.aggregate->capturePosition = static_cast<spa_io_position*>(io.area);
    return 0;
}

// The capture side's clock and position change when another node comes to drive it or it is
// disconnected; the memory behind the old ones may go as soon as this returns, so the playing
// side takes the new ones between two cycles, before.
void onCaptureIoChanged(void* data, void* portData, std::uint32_t id, void* area, std::uint32_t size) {
    Aggregate& a = *static_cast<Aggregate*>(data);
    if (portData != nullptr || (id != SPA_IO_Clock && id != SPA_IO_Position)) return;
    const std::size_t needed = id == SPA_IO_Clock ? sizeof(spa_io_clock) : sizeof(spa_io_position);
    const CaptureIo io{&a, id, area != nullptr && size >= needed ? area : nullptr};
    pw_data_loop_invoke(pw_context_get_data_loop(a.impl->context), applyCaptureIo, SPA_ID_INVALID, &io, sizeof io, true, nullptr);
}

void onFilterState(void* data, pw_filter_state before, pw_filter_state state, const char* error) {
    Aggregate& a = *static_cast<Aggregate*>(data);
    // Unconnected after it was connected: the server removed its node. Either way it renders for no
    // one any more, which the engine hears as the device's death.
    const bool removed = state == PW_FILTER_STATE_UNCONNECTED && before != PW_FILTER_STATE_UNCONNECTED;
    if ((state == PW_FILTER_STATE_ERROR || removed) && !a.failure) {
        a.failure = state == PW_FILTER_STATE_ERROR ? (error != nullptr ? error : "unknown error") : "its node was removed";
        a.impl->log.error("Aggregate device " + a.description.uid + " failed: " + *a.failure);
        a.impl->requestRecompute();
    }
    pw_thread_loop_signal(a.impl->loop, false);
}

// The output ports learn the latency downstream of them: the rest of the way to the listener.
void onFilterParamChanged(void* data, void* portData, std::uint32_t id, const spa_pod* param) {
    Aggregate& a = *static_cast<Aggregate*>(data);
    if (id != SPA_PARAM_Latency || param == nullptr || portData == nullptr) return;
    if (std::find(a.outputs.begin(), a.outputs.end(), portData) == a.outputs.end()) return;
    spa_latency_info info{};
    if (spa_latency_parse(param, &info) < 0 || info.direction != SPA_DIRECTION_INPUT) return;
    // Sane bounds: a server that sends nonsense costs a wrong time stamp, not an overflow.
    a.latencyQuanta.store(static_cast<std::uint32_t>(std::clamp(info.min_quantum, 0.0f, 16.0f)), std::memory_order_relaxed);
    a.latencyFrames.store(std::min<std::uint32_t>(info.min_rate, 1u << 20), std::memory_order_relaxed);
    a.latencyNanoseconds.store(std::min<std::uint64_t>(info.min_ns, 10'000'000'000ull), std::memory_order_relaxed);
}

const pw_filter_events filterEvents = pipewire::EventsTable<pw_filter_events>(PW_VERSION_FILTER_EVENTS)
        .on(&pw_filter_events::process, onFilterProcess)
        .on(&pw_filter_events::state_changed, onFilterState)
        .on(&pw_filter_events::param_changed, onFilterParamChanged)
        .events;
const pw_filter_events playEvents = pipewire::EventsTable<pw_filter_events>(PW_VERSION_FILTER_EVENTS)
        .on(&pw_filter_events::process, onPlayProcess)
        .on(&pw_filter_events::state_changed, onFilterState)
        .on(&pw_filter_events::param_changed, onFilterParamChanged)
        .events;
const pw_filter_events captureEvents = pipewire::EventsTable<pw_filter_events>(PW_VERSION_FILTER_EVENTS)
        .on(&pw_filter_events::process, onCaptureProcess)
        .on(&pw_filter_events::state_changed, onFilterState)
        .on(&pw_filter_events::io_changed, onCaptureIoChanged)
        .events;

// A call waiting for its turn on the data thread: the caller waits on `done`, which the data
// thread sets and wakes (a futex, no lock) once `work` has run.
struct BetweenCycles {
    const std::function<void()>* work = nullptr;
    std::atomic<int> done{0};
};

int runBetweenCycles(spa_loop*, bool, std::uint32_t, const void* data, std::size_t, void*) {
    BetweenCycles* call = *static_cast<BetweenCycles* const*>(data);
    if (call->work != nullptr) (*call->work)();
    call->done.store(1, std::memory_order_release);
    call->done.notify_one();
    return 0;
}

// The port data's address is what names the port; an input's data is what the render side saw of it.
void* addPort(pw_filter* filter, pw_direction direction, const std::string& name, const std::string& channel) {
    void* port = pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(PipeWireInputPort),
                                    pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                      name.c_str(), PW_KEY_AUDIO_CHANNEL, channel.c_str(), nullptr),
                                    nullptr, 0);
    if (port != nullptr) new (port) PipeWireInputPort();
    return port;
}

void* addInputPort(pw_filter* filter, std::uint32_t number, bool right) {
    void* port = addPort(filter, PW_DIRECTION_INPUT, inputPortName(number, right), right ? "FR" : "FL");
    if (port != nullptr) {
        static_cast<PipeWireInputPort*>(port)->number = number;
        static_cast<PipeWireInputPort*>(port)->right = right;
    }
    return port;
}

void destroyLink(Aggregate::Link& link) {
    spa_hook_remove(&link.listener);
    spa_hook_remove(&link.infoListener);
    pw_proxy_destroy(link.proxy);
}

std::string linkName(const Aggregate& a, const Aggregate::PortPair& ends) {
    return "link of aggregate device " + a.description.uid + " from port " + std::to_string(ends.first) + " to port " +
           std::to_string(ends.second);
}

// The server's word on a link: made (its retries end), refused, or removed. A
// link not there is dropped by the next reconciliation, outside this callback, and asked again.
void onLinkBound(void* data, std::uint32_t) {
    auto& link = *static_cast<Aggregate::Link*>(data);
    link.aggregate->linkRetries.erase(link.ends);
}

void onLinkInfo(void* data, const pw_link_info* info) {
    auto& link = *static_cast<Aggregate::Link*>(data);
    if (info == nullptr) return;
    link.active = info->state == PW_LINK_STATE_ACTIVE;
    if (link.ready || info->state < PW_LINK_STATE_PAUSED) return;
    link.ready = true;
    link.cyclesWhenReady = link.aggregate->cycles.load(std::memory_order_relaxed);
    link.readyAt = std::chrono::steady_clock::now();
    // A stream now carried by its own tap's input leaves a global tap's inputs: on the next
    // reconciliation, outside this callback.
    Impl& impl = *link.aggregate->impl;
    impl.scheduleLinkRetry(impl.loopThread.locked(), std::chrono::steady_clock::now());
    pw_thread_loop_signal(impl.loop, false);
}

const pw_link_events linkInfoEvents = pipewire::EventsTable<pw_link_events>(PW_VERSION_LINK_EVENTS)
        .on(&pw_link_events::info, onLinkInfo)
        .events;

void linkLost(Aggregate::Link& link, std::string why) {
    if (link.lost) return;
    link.lost = std::move(why);
    Impl& impl = *link.aggregate->impl;
    impl.scheduleLinkRetry(impl.loopThread.locked(), std::chrono::steady_clock::now());
    pw_thread_loop_signal(impl.loop, false);
}

void onLinkRemoved(void* data) { linkLost(*static_cast<Aggregate::Link*>(data), "the server removed it"); }

void onLinkError(void* data, int, int res, const char* message) {
    auto& link = *static_cast<Aggregate::Link*>(data);
    if (!link.lost) link.refused = true;
    linkLost(link, "the server refused it: " + pw::refusalText(res, message));
}

const pw_proxy_events linkEvents = pipewire::EventsTable<pw_proxy_events>(PW_VERSION_PROXY_EVENTS)
        .on(&pw_proxy_events::bound, onLinkBound)
        .on(&pw_proxy_events::removed, onLinkRemoved)
        .on(&pw_proxy_events::error, onLinkError)
        .events;

// How long an aggregate keeps reading a stream given back to its own output, should the session
// manager not link it there: it relinks within a few cycles, also on a loaded machine.
constexpr std::chrono::seconds givenBackLimit{1};

std::chrono::milliseconds linkRetryPause(std::uint32_t attempts) {
    return std::chrono::milliseconds(100) * (1u << std::min<std::uint32_t>(attempts, 6));  // 0.2 s ... 6.4 s
}

void destroyFilter(Aggregate& a) {
    for (auto& [ends, link] : a.links) destroyLink(*link);
    a.links.clear();
    // The playing side first: it writes into the capture side's position.
    if (a.filter != nullptr) {
        spa_hook_remove(&a.filterListener);
        pw_filter_destroy(a.filter);
        a.filter = nullptr;
    }
    if (a.capture != nullptr) {
        spa_hook_remove(&a.captureListener);
        pw_filter_destroy(a.capture);
        a.capture = nullptr;
    }
}

}  // namespace

// ---- Loop side

void Impl::waitOutCycles() {
    // Runs on the data thread between two cycles: once it has, no cycle that could have seen a
    // started proc is running.
    betweenCycles(nullptr);
}

void Impl::betweenCycles(const std::function<void()>* work) {
    // The data loop's queue takes one writer at a time, and PipeWire's own writers (on the loop
    // thread) hold the loop lock; its shared acknowledgement would wake whichever blocked caller
    // reads it first, so the caller waits on its own flag instead. On the data thread itself, or
    // while no thread runs the data loop, the call runs at once.
    BetweenCycles call;
    call.work = work;
    BetweenCycles* queued = &call;
    pw::LoopLock loopLock(loop);
    const int queuedResult = pw_data_loop_invoke(pw_context_get_data_loop(context), runBetweenCycles, SPA_ID_INVALID, &queued,
                                                 sizeof queued, false, nullptr);
    loopLock.unlock();
    if (queuedResult < 0) {
        // The queue is full (it never is for long): run nothing rather than race the data thread.
        log.error("The data thread's queue refused a call: " + std::string(spa_strerror(queuedResult)));
        return;
    }
    call.done.wait(0, std::memory_order_acquire);
}

Impl::PlaybackPortIndex Impl::playbackPortIndex(const pw::Locked& locked) const {
    PlaybackPortIndex ports;
    for (const auto& [portGlobal, port] : mirror(locked).ports) {
        if (!port.description.nodeID || !port.description.output || port.description.monitor) continue;
        ports[*port.description.nodeID].emplace_back(portGlobal, pw::stereoSideOf(port.description.channel));
    }
    return ports;
}

void Impl::keepReadingWhileGivenBack(const pw::Locked& locked, const std::vector<std::uint32_t>& streams) {
    if (streams.empty()) return;
    const std::set<std::uint32_t> givenBack(streams.begin(), streams.end());
    const auto until = std::chrono::steady_clock::now() + givenBackLimit;
    bool kept = false;
    for (auto& [id, aggregate] : aggregating(locked).aggregates) {
        Aggregate& a = *aggregate;
        if (!a.anyStarted() || a.failure) continue;
        std::map<std::uint32_t, std::set<Aggregate::PortPair>> reading;  // by stream
        for (const auto& [ends, link] : a.links) {
            const auto port = mirror(locked).ports.find(ends.first);
            if (!link->ready || link->lost || port == mirror(locked).ports.end() || !port->second.description.nodeID) continue;
            if (givenBack.contains(*port->second.description.nodeID)) reading[*port->second.description.nodeID].insert(ends);
        }
        for (auto& [stream, ends] : reading) a.givenBack[stream] = Aggregate::GivenBack{std::move(ends), until};
        kept = kept || !reading.empty();
    }
    if (kept) scheduleLinkRetry(locked, until);
}

bool Impl::isOwnHoldingOrAnyAggregate(const pw::Locked& locked, std::uint32_t node) const {
    const auto found = mirror(locked).allNodes.find(node);
    return isOwnHolding(locked, node) ||
           (found != mirror(locked).allNodes.end() && found->second.name.starts_with(pw::aggregateNodePrefix));
}

bool Impl::linkedOnItsOwn(const pw::Locked& locked, std::uint32_t stream) const {
    return std::ranges::any_of(mirror(locked).links, [&](const auto& entry) {
        return entry.second.outputNode == stream && !isOwnHoldingOrAnyAggregate(locked, entry.second.inputNode);
    });
}

namespace {

// How long a split aggregate's link may wait for its capture side's first read once readied
// before it counts as carrying all the same (a graph that does not run).
constexpr std::chrono::milliseconds firstReadBound{500};

// Whether the link carries: readied by the server and, on a split aggregate, read since by its
// capture side. A stream moved off its output before the capture side has run in its output's
// graph leaves that graph without a block of ours read from it: its first cycle off the output is
// silent. (A follower reads it in the cycle it plays it.)
bool readSinceReady(const Aggregate& a, const Aggregate::Link& link) {
    if (!link.ready || link.lost) return false;
    return a.capture == nullptr || a.cycles.load(std::memory_order_relaxed) > link.cyclesWhenReady ||
           std::chrono::steady_clock::now() >= link.readyAt + firstReadBound;
}

}  // namespace

bool Impl::carriesStream(const pw::Locked& locked, const Aggregate& a, std::uint32_t stream) const {
    auto fromStream = [&](const Aggregate::PortPair& ends) {
        const auto port = mirror(locked).ports.find(ends.first);
        return port != mirror(locked).ports.end() && port->second.description.nodeID == stream;
    };
    // A link refused or removed would be waited for in vain: as carried.
    return std::ranges::any_of(a.links, [&](const auto& entry) { return readSinceReady(a, *entry.second) && fromStream(entry.first); }) ||
           std::ranges::any_of(a.linkRetries, [&](const auto& entry) { return fromStream(entry.first); });
}

bool Impl::runningSplitAggregateYetToCarry(const pw::Locked& locked, AudioObjectID tap, std::uint32_t stream) const {
    return std::ranges::any_of(aggregating(locked).aggregates, [&](const auto& entry) {
        const Aggregate& a = *entry.second;
        return !a.failure && a.capture != nullptr && a.anyStarted() && std::ranges::find(a.taps, tap) != a.taps.end() &&
               !carriesStream(locked, a, stream);
    });
}

bool Impl::runningAggregateCarries(const pw::Locked& locked, AudioObjectID tap, std::uint32_t stream) const {
    return std::ranges::any_of(aggregating(locked).aggregates, [&](const auto& entry) {
        const Aggregate& a = *entry.second;
        return !a.failure && a.anyStarted() && std::ranges::find(a.taps, tap) != a.taps.end() && carriesStream(locked, a, stream);
    });
}

std::map<std::string, std::uint32_t> Impl::portsByName(const pw::Locked& locked, const Aggregate& a) const {
    std::map<std::string, std::uint32_t> own;
    for (const auto& [global, port] : mirror(locked).ports) {
        if (port.description.nodeID == a.global || port.description.nodeID == a.inputGlobal()) own[port.description.name] = global;
    }
    return own;
}

void Impl::readInputsOfStreamsOffTheirOutputs(const pw::Locked& locked) {
    for (auto& [id, aggregate] : aggregating(locked).aggregates) {
        if (aggregate->global != SPA_ID_INVALID && !aggregate->failure) releaseInputsHeardWithoutUs(locked, *aggregate, portsByName(locked, *aggregate));
    }
}

void Impl::reconcileAggregateLinks(const pw::Locked& locked, Aggregate& a, const PlaybackPortIndex& playbackPorts) {
    if (a.global == SPA_ID_INVALID || connection(locked).core == nullptr || a.failure) return;
    // A stream given back is read until the session manager links it to its own output (the link
    // carries from about the cycle it is listed in, and the engine plays a cycle late, so waiting
    // longer would play the stream twice), it is gone, or a tap of ours holds it again.
    const auto now = std::chrono::steady_clock::now();
    const auto letGo = std::erase_if(a.givenBack, [&](const auto& entry) {
        const std::uint32_t stream = entry.first;
        if (!mirror(locked).nodes.contains(stream) || movedByATap(locked, stream)) return true;
        if (linkedOnItsOwn(locked, stream)) {
            a.relinked.insert(stream);
            return true;
        }
        return now >= entry.second.until;
    });
    if (letGo > 0) pw_thread_loop_signal(loop, false);  // a stop may wait for it
    // A link readied and not read yet: its stream is moved off its output on a pass after the read.
    const bool awaitingRead = std::ranges::any_of(a.links, [&](const auto& entry) {
        return entry.second->ready && !entry.second->lost && !readSinceReady(a, *entry.second);
    });
    if (awaitingRead) scheduleLinkRetry(locked, now + std::chrono::milliseconds(5));
    std::erase_if(a.relinked, [&](std::uint32_t stream) { return !mirror(locked).nodes.contains(stream) || movedByATap(locked, stream); });
    const std::map<std::string, std::uint32_t> own = portsByName(locked, a);
    // Streams already carried into the input of a tap that names their process: an aggregate
    // hears a stream once, so a global tap lets such a stream go. It keeps it until the server has
    // readied the named tap's link, so that a tap joining takes the stream over without a gap.
    std::set<std::uint32_t> namedInputPorts;
    for (std::size_t i = 0; i < a.taps.size(); ++i) {
        auto tap = tapping(locked).taps.find(a.taps[i]);
        if (tap == tapping(locked).taps.end() || tap->second->description.exclusive) continue;
        for (const bool right : {false, true}) {
            if (auto port = own.find(inputPortName(a.inputPortNumbers[i], right)); port != own.end()) namedInputPorts.insert(port->second);
        }
    }
    std::set<std::uint32_t> carriedByOwnTap;  // stream nodes
    for (const auto& [ends, link] : a.links) {
        if (!link->ready || link->lost || !namedInputPorts.contains(ends.second)) continue;
        auto port = mirror(locked).ports.find(ends.first);
        if (port != mirror(locked).ports.end() && port->second.description.nodeID) carriedByOwnTap.insert(*port->second.description.nodeID);
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
    for (std::size_t i = 0; i < a.taps.size(); ++i) {
        auto tap = tapping(locked).taps.find(a.taps[i]);
        auto left = own.find(inputPortName(a.inputPortNumbers[i], false));
        auto right = own.find(inputPortName(a.inputPortNumbers[i], true));
        if (tap == tapping(locked).taps.end() || left == own.end() || right == own.end()) continue;
        const bool mutes = tapMutes(locked, *tap->second);
        for (const auto& [global, node] : mirror(locked).nodes) {
            if (!node->description.isPlaybackStream()) continue;
            const std::optional<std::int32_t> pid = streamPid(locked, *node);
            if (!pid || !tapCovers(locked, *tap->second, *node, *pid) || (mutes && node->description.dontReconnect))
                continue;
            if (tap->second->description.exclusive && carriedByOwnTap.contains(global)) continue;
            const auto ports = playbackPorts.find(global);
            if (ports == playbackPorts.end()) continue;
            a.relinked.erase(global);  // a tap of this aggregate reads it again
            std::uint32_t leftInput = left->second, rightInput = right->second;
            if (const auto separate = a.ownInputs.find(global); separate != a.ownInputs.end() && separate->second.tap == a.taps[i]) {
                const auto ownLeft = own.find(inputPortName(separate->second.number, false));
                const auto ownRight = own.find(inputPortName(separate->second.number, true));
                if (ownLeft != own.end() && ownRight != own.end()) {
                    leftInput = ownLeft->second;
                    rightInput = ownRight->second;
                }
            }
            for (const auto& [portGlobal, side] : ports->second) {
                if (side <= 0) wanted.emplace(portGlobal, leftInput);
                if (side >= 0) wanted.emplace(portGlobal, rightInput);
            }
        }
    }
    for (const auto& [stream, given] : a.givenBack) {
        for (const Aggregate::PortPair& ends : given.links) {
            if (mirror(locked).ports.contains(ends.first) && mirror(locked).ports.contains(ends.second)) wanted.insert(ends);
        }
    }
    for (const std::string& channel : a.outputChannels) {
        auto out = own.find(outputPortName(channel));
        if (out == own.end()) continue;
        for (const auto& [portGlobal, port] : mirror(locked).ports) {
            if (port.description.nodeID == a.mainGlobal && !port.description.output && !port.description.monitor &&
                port.description.channel == channel) {
                wanted.emplace(out->second, portGlobal);
            }
        }
    }
    for (auto it = a.links.begin(); it != a.links.end();) {
        Aggregate::Link& link = *it->second;
        // Links no longer wanted go once the new ones are asked for (below): a stream passing
        // from one input to another is carried by one of them all along.
        if (!link.lost) {
            ++it;
            continue;
        }
        if (link.lost && wanted.contains(it->first)) {
            Aggregate::LinkRetry& retry = a.linkRetries[it->first];
            ++retry.attempts;
            retry.why = *link.lost;
            if (retry.attempts < Aggregate::maxLinkAttempts) {
                // Said when it is asked again: a stream that ended takes its links with it a moment
                // before the server says its ports are gone, and is no longer wanted by then.
                retry.notBefore = link.inputFreedSinceRefused ? now : now + linkRetryPause(retry.attempts);
            } else {
                log.error("Gave up on the " + linkName(a, link.ends) + " after " + std::to_string(retry.attempts) + " attempts (" +
                          *link.lost + "): what it carries is missing from the aggregate device");
            }
        }
        destroyLink(link);
        it = a.links.erase(it);
    }
    // Ends no longer wanted start afresh when wanted again.
    std::erase_if(a.linkRetries, [&](const auto& entry) { return !wanted.contains(entry.first); });
    for (const auto& ends : wanted) {
        if (a.links.contains(ends)) continue;
        if (auto retry = a.linkRetries.find(ends); retry != a.linkRetries.end()) {
            if (retry->second.attempts >= Aggregate::maxLinkAttempts) continue;
            if (retry->second.notBefore > now) {
                scheduleLinkRetry(locked, retry->second.notBefore);
                continue;
            }
        }
        pw_proxy* link = linkPorts(locked, ends.first, ends.second);
        if (link == nullptr) continue;
        if (auto retry = a.linkRetries.find(ends); retry != a.linkRetries.end()) {
            log.notice("Asking again for the " + linkName(a, ends) + " (attempt " + std::to_string(retry->second.attempts + 1) +
                       "): it was not there (" + retry->second.why + ")");
        }
        auto made = std::make_unique<Aggregate::Link>();
        made->aggregate = &a;
        made->ends = ends;
        made->proxy = link;
        pw_proxy_add_listener(link, &made->listener, &linkEvents, made.get());
        pw_link_add_listener(reinterpret_cast<pw_link*>(link), &made->infoListener, &linkInfoEvents, made.get());
        a.links.emplace(ends, std::move(made));
    }
    releaseInputsHeardWithoutUs(locked, a, own);
    for (auto it = a.links.begin(); it != a.links.end();) {
        if (wanted.contains(it->first) || a.keepsOldLinks) {
            ++it;
            continue;
        }
        destroyLink(*it->second);
        it = a.links.erase(it);
    }
}

void Impl::releaseInputsHeardWithoutUs(const pw::Locked& locked, Aggregate& a, const std::map<std::string, std::uint32_t>& own) {
    // A stream is heard without us while it plays on an output on its own: given back and linked
    // there again, or, read by a tap that moves it off its output, not moved off yet. The session
    // manager makes that move only once the aggregate runs, and takes the stream off its output
    // within a cycle or so; read at once, it is heard twice until then. Its link's removal is
    // listed right after the server stopped mixing it, so it is read from about the next cycle.
    std::set<std::uint32_t> onOutputs;  // streams with a link into an output that is not ours
    for (const auto& [link, ends] : mirror(locked).links) {
        const auto input = mirror(locked).nodes.find(ends.inputNode);
        if (input != mirror(locked).nodes.end() && input->second->description.isSink()) onOutputs.insert(ends.outputNode);
    }
    std::set<std::uint32_t> movingInputs;  // our input ports whose tap moves its streams off their outputs
    for (std::size_t i = 0; i < a.taps.size(); ++i) {
        const auto tap = tapping(locked).taps.find(a.taps[i]);
        if (tap == tapping(locked).taps.end() || tap->second->description.muteBehavior == TapMuteBehavior::unmuted) continue;
        for (const bool right : {false, true}) {
            if (auto port = own.find(inputPortName(a.inputPortNumbers[i], right)); port != own.end()) movingInputs.insert(port->second);
        }
    }
    // Each input's links by the stream they carry; a link that goes takes its stream's part with
    // it, so an input is released once every stream it still carries is heard without us, and
    // read again as soon as it carries another.
    std::map<std::uint32_t, bool> onlyHeardWithoutUs;  // by our input port
    for (const auto& [ends, link] : a.links) {
        const auto from = mirror(locked).ports.find(ends.first);
        if (from == mirror(locked).ports.end() || !from->second.description.nodeID) continue;
        const std::uint32_t stream = *from->second.description.nodeID;
        const bool withoutUs = a.relinked.contains(stream) || (movingInputs.contains(ends.second) && onOutputs.contains(stream));
        auto [entry, added] = onlyHeardWithoutUs.emplace(ends.second, withoutUs);
        if (!added) entry->second = entry->second && withoutUs;
    }
    auto update = [&](void* data) {
        auto& port = *static_cast<PipeWireInputPort*>(data);
        if (a.supersededInputs.contains(port.number)) return;
        const auto global = own.find(inputPortName(port.number, port.right));
        if (global == own.end()) return;
        const auto carried = onlyHeardWithoutUs.find(global->second);
        if (carried != onlyHeardWithoutUs.end()) port.released.store(carried->second, std::memory_order_relaxed);
    };
    for (void* port : a.inputs) update(port);
    for (void* port : a.probation) update(port);
    for (const Aggregate::StreamInput& input : a.streamInputs) {
        update(input.left);
        update(input.right);
    }
}

void Impl::scheduleLinkRetry(const pw::Locked& locked, std::chrono::steady_clock::time_point when) {
    if (aggregating(locked).linkRetryAt && *aggregating(locked).linkRetryAt <= when) return;
    aggregating(locked).linkRetryAt = when;
    const auto delay = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(when - std::chrono::steady_clock::now()).count());
    timespec value{static_cast<time_t>(delay / 1'000'000'000), static_cast<long>(delay % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), linkRetryTimer, &value, nullptr, false);
}

void Impl::retryLinksInto(const pw::Locked& locked, std::uint32_t inputNode) {
    const auto now = std::chrono::steady_clock::now();
    auto into = [&](const Aggregate::PortPair& ends) {
        const auto port = mirror(locked).ports.find(ends.second);
        return port != mirror(locked).ports.end() && port->second.description.nodeID == inputNode;
    };
    for (auto& [id, aggregate] : aggregating(locked).aggregates) {
        for (auto& [ends, retry] : aggregate->linkRetries) {
            if (into(ends) && retry.notBefore > now) retry.notBefore = now;
        }
        // A refusal read in the same batch of messages as this removal (a loop thread that ran
        // late) is dealt with after it: its pause would begin only then.
        for (auto& [ends, link] : aggregate->links) {
            if (link->refused && into(ends)) link->inputFreedSinceRefused = true;
        }
    }
}

pw_proxy* Impl::linkPorts(const pw::Locked& locked, std::uint32_t outputPort, std::uint32_t inputPort) {
    const std::string outputNode = std::to_string(mirror(locked).ports[outputPort].description.nodeID.value_or(0));
    const std::string inputNode = std::to_string(mirror(locked).ports[inputPort].description.nodeID.value_or(0));
    const std::string output = std::to_string(outputPort);
    const std::string input = std::to_string(inputPort);
    pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outputNode.c_str(), PW_KEY_LINK_OUTPUT_PORT,
                                             output.c_str(), PW_KEY_LINK_INPUT_NODE, inputNode.c_str(),
                                             PW_KEY_LINK_INPUT_PORT, input.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    auto* link = static_cast<pw_proxy*>(pw_core_create_object(
        connection(locked).core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    return link;
}

Impl::CaptureTrigger Impl::captureTrigger(const pw::Locked& locked) const {
    // Since 0.3.66; the layer is built against older headers.
    static const auto trigger = reinterpret_cast<CaptureTrigger>(dlsym(RTLD_DEFAULT, "pw_filter_trigger_process"));
    if (trigger == nullptr || !pw::splitsBridges(connection(locked).serverVersion.c_str(), pw_get_library_version())) return nullptr;
    return trigger;
}

void Impl::forgetAggregates(const pw::Locked& locked) {
    for (auto& [id, aggregate] : aggregating(locked).aggregates) {
        for (PipeWireIOProc& proc : aggregate->procs) proc.started.store(false, std::memory_order_release);
        destroyFilter(*aggregate);
    }
    aggregating(locked).aggregates.clear();
    // Owned by the destroyers waiting on them; only their filters go with this connection.
    for (Aggregate* retiring : aggregating(locked).retiring) destroyFilter(*retiring);
}

std::vector<pw::AggregateView> Impl::aggregateViews(const pw::Locked& locked, const pw::Published& next) const {
    std::vector<pw::AggregateView> views;
    for (const auto& [id, a] : aggregating(locked).aggregates) {
        pw::AggregateView view;
        view.id = id;
        view.uid = a->description.uid;
        view.name = a->description.name;
        view.mainDevice = a->mainDevice;
        view.channels = static_cast<std::uint32_t>(a->outputChannels.size());
        if (const pw::DeviceView* main = next.device(a->mainDevice)) view.sampleRate = main->sampleRate;
        view.failed = a->failure.has_value();
        view.running = a->anyStarted() && !view.failed;
        view.taps = a->taps;
        views.push_back(std::move(view));
    }
    return views;
}

// ---- The interface

AudioResult<AudioObjectID> PipeWireAudioHardware::createAggregateDevice(const AudioDictionary& dictionary) {
    using Result = AudioResult<AudioObjectID>;
    Impl& impl = *impl_;
    auto a = std::make_unique<Aggregate>();
    if (AudioStatus syntax = parseAggregateDescription(dictionary, a->description); syntax != status::ok) {
        return Result::failure(syntax);
    }
    auto world = impl.snapshot();
    if (!world->ready) return Result::failure(status::notReady);
    if (impl.loopThread.current()) return Result::failure(status::illegalOperation);

    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    auto fail = [&](AudioStatus why) {
        loopLock.unlock();
        return Result::failure(why);
    };
    const AggregateDescription& d = a->description;
    const bool uidTaken =
        std::any_of(world->devices.begin(), world->devices.end(),
                    [&](const pw::DeviceView& device) { return device.uid == d.uid; }) ||
        std::any_of(impl.aggregating(locked).aggregates.begin(), impl.aggregating(locked).aggregates.end(),
                    [&](const auto& entry) { return entry.second->description.uid == d.uid; });
    if (uidTaken) return fail(status::illegalOperation);
    for (const std::string& uid : d.subDeviceUIDs) {
        auto device = std::find_if(world->devices.begin(), world->devices.end(), [&](const pw::DeviceView& v) { return v.uid == uid; });
        if (device == world->devices.end()) return fail(status::badDevice);
        if (uid == d.mainSubDeviceUID) {
            a->mainDevice = device->id;
            a->mainGlobal = device->global;
        }
    }
    for (const std::string& text : d.tapUUIDs) {
        std::optional<std::string> normalized = uuid::normalized(text);
        auto tap = std::find_if(
            impl.tapping(locked).taps.begin(), impl.tapping(locked).taps.end(),
            [&](const auto& entry) { return normalized && entry.second->description.uuid == *normalized; });
        if (tap == impl.tapping(locked).taps.end()) return fail(status::badObject);
        a->taps.push_back(tap->first);
    }
    if (!impl.connection(locked).connected || impl.connection(locked).core == nullptr) return fail(status::notReady);

    // One output per playback port of the main sub-device, in its port order.
    for (const auto& [global, port] : impl.mirror(locked).ports) {
        if (port.description.nodeID == a->mainGlobal && !port.description.output && !port.description.monitor &&
            !port.description.channel.empty() &&
            std::find(a->outputChannels.begin(), a->outputChannels.end(), port.description.channel) == a->outputChannels.end()) {
            a->outputChannels.push_back(port.description.channel);
        }
    }
    if (a->outputChannels.empty()) a->outputChannels = {"FL", "FR"};

    a->impl = &impl;
    const std::string nodeName = std::string(pw::aggregateNodePrefix) + std::to_string(impl.ownPid) + "." +
                                 std::to_string(impl.aggregating(locked).nextIOProcID++);
    const std::string label = d.name.empty() ? d.uid : d.name;
    pw_properties* filterProperties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                          PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, label.c_str(), nullptr);
    pw::markUnsaved(filterProperties);
    a->triggerCapture = impl.captureTrigger(locked);
    // Split, the playing side has no inputs: it runs with the output's graph all the same.
    if (a->triggerCapture != nullptr) pw_properties_set(filterProperties, PW_KEY_NODE_ALWAYS_PROCESS, "true");
    a->filter = pw_filter_new(impl.connection(locked).core, label.c_str(), filterProperties);
    if (a->filter == nullptr) return fail(status::notReady);
    pw_filter_add_listener(a->filter, &a->filterListener, a->triggerCapture != nullptr ? &playEvents : &filterEvents, a.get());
    if (a->triggerCapture != nullptr) {
        // A driver of the lowest priority: of its held streams' graph, never of an output's that a
        // stream given back joins to it meanwhile (the output, made before it, drives then).
        const std::string captureName = nodeName + ".capture";
        pw_properties* captureProperties =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                              PW_KEY_NODE_NAME, captureName.c_str(), PW_KEY_NODE_DESCRIPTION, label.c_str(),
                              PW_KEY_PRIORITY_DRIVER, "0", nullptr);
        pw::markUnsaved(captureProperties);
        a->capture = pw_filter_new(impl.connection(locked).core, (label + " capture").c_str(), captureProperties);
        if (a->capture == nullptr) {
            destroyFilter(*a);
            return fail(status::notReady);
        }
        pw_filter_add_listener(a->capture, &a->captureListener, &captureEvents, a.get());
    }
    for (std::size_t t = 0; t < a->taps.size(); ++t) {
        const std::uint32_t number = a->nextInputPortNumber++;
        a->inputPortNumbers.push_back(number);
        a->inputs.push_back(addInputPort(a->inputFilter(), number, false));
        a->inputs.push_back(addInputPort(a->inputFilter(), number, true));
    }
    for (const std::string& channel : a->outputChannels) {
        a->outputs.push_back(addPort(a->filter, PW_DIRECTION_OUTPUT, outputPortName(channel), channel));
    }
    const auto channels = static_cast<std::uint32_t>(a->outputChannels.size());
    const std::vector<std::uint32_t> inputLayout(a->taps.size(), 2);
    if (a->capture != nullptr) {
        a->captured = DelayedBlocks(inputLayout, Aggregate::capacityFrames);
    } else {
        a->input = AudioBufferListStorage(inputLayout, Aggregate::capacityFrames);
    }
    a->outputScratch = AudioBufferListStorage::perChannel(channels, Aggregate::capacityFrames);
    a->procScratch = AudioBufferListStorage::perChannel(channels, Aggregate::capacityFrames);
    a->outputBuffers.assign(channels, AudioBuffer{});
    const bool portsMade = std::none_of(a->inputs.begin(), a->inputs.end(), [](void* p) { return p == nullptr; }) &&
                           std::none_of(a->outputs.begin(), a->outputs.end(), [](void* p) { return p == nullptr; });
    if (!portsMade || pw_filter_connect(a->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0 ||
        (a->capture != nullptr &&
         pw_filter_connect(a->capture, static_cast<pw_filter_flags>(PW_FILTER_FLAG_RT_PROCESS | PW_FILTER_FLAG_DRIVER), nullptr,
                           0) < 0)) {
        destroyFilter(*a);
        return fail(status::notReady);
    }
    // Ready once the registry lists the nodes and every port of them.
    auto listedWith = [&](pw_filter* filter, std::size_t ports) {
        const std::uint32_t global = pw_filter_get_node_id(filter);
        if (global == SPA_ID_INVALID || !impl.mirror(locked).allNodes.contains(global)) return false;
        const auto own = std::count_if(impl.mirror(locked).ports.begin(), impl.mirror(locked).ports.end(),
                                       [&](const auto& entry) { return entry.second.description.nodeID == global; });
        return static_cast<std::size_t>(own) >= ports;
    };
    auto listed = [&] {
        if (a->capture == nullptr) return listedWith(a->filter, a->inputs.size() + a->outputs.size());
        return listedWith(a->filter, a->outputs.size()) && listedWith(a->capture, a->inputs.size());
    };
    const std::size_t portCount = a->inputs.size() + a->outputs.size();
    // The server lists every port on its own: a wide aggregate (hundreds of players) takes longer.
    constexpr std::chrono::milliseconds perPort{10};
    if (!impl.waitLocked(locked, impl.deadline(perPort * static_cast<int>(portCount)), listed)) {
        impl.log.error("The sound server did not answer in time: the aggregate device " + d.uid + " was not made");
        destroyFilter(*a);
        return fail(status::notReady);
    }
    if (a->capture != nullptr) a->captureGlobal = pw_filter_get_node_id(a->capture);
    a->global = pw_filter_get_node_id(a->filter);
    a->serial = impl.mirror(locked).allNodes[a->global].serial;
    a->id = impl.idForSerial(loopLock.locked(), a->serial, a->global);
    const AudioObjectID id = a->id;
    Aggregate& made = *a;
    impl.aggregating(locked).aggregates.emplace(id, std::move(a));
    impl.reconcileAggregateLinks(locked, made, impl.playbackPortIndex(locked));
    if (!impl.confirmed(locked, "the aggregate device's links were not made")) {
        // No proc of it has started: nothing runs its render side.
        destroyFilter(made);
        impl.aggregating(locked).aggregates.erase(id);
        return fail(status::notReady);
    }
    impl.recompute(loopLock.locked());
    loopLock.unlock();
    return Result{status::ok, id};
}

// The server's word that a link is active does not yet say that the input it leads to gets
// buffers, and a stream passing to it from another input would fall silent once its old link
// went. So the new inputs stay on probation (read, not mixed) until every one with an active link
// has had buffers in most of its first cycles; one that has not has its links made again.
std::vector<std::string> Impl::awaitInputsCarrying(const pw::Locked& locked, Aggregate& a,
                                                   const std::vector<std::pair<void*, std::string>>& inputs,
                                                   const std::function<bool()>& stillThere) {
    constexpr std::uint64_t cyclesToCarry = 4;
    constexpr std::uint64_t buffersToCarry = cyclesToCarry - 1;  // the first cycle of a new link may come without
    constexpr int attempts = 3;                 // the first, and two with the links made again
    constexpr std::chrono::milliseconds longest{500};  // per attempt, should the graph stand still
    // The new ports' globals, by name: listed before this is called, and kept while it runs.
    std::map<std::string, std::uint32_t> globals;
    for (const auto& [global, port] : mirror(locked).ports) {
        if (port.description.nodeID == a.inputGlobal()) globals.emplace(port.description.name, global);
    }
    auto linksInto = [&](const std::string& name) {
        std::vector<Aggregate::PortPair> ends;
        const auto port = globals.find(name);
        if (port == globals.end()) return ends;
        for (const auto& [pair, link] : a.links) {
            if (pair.second == port->second && link->active && !link->lost) ends.push_back(pair);
        }
        return ends;
    };
    auto waiting = [&] {
        std::vector<std::pair<void*, std::string>> left;
        for (const auto& input : inputs) {
            const std::uint64_t buffers = static_cast<PipeWireInputPort*>(input.first)->buffers.load(std::memory_order_relaxed);
            if (buffers < buffersToCarry && !linksInto(input.second).empty()) left.push_back(input);
        }
        return left;
    };
    std::vector<std::pair<void*, std::string>> left = waiting();
    for (int attempt = 0; attempt < attempts && !left.empty(); ++attempt) {
        if (attempt > 0) {
            for (const auto& input : left) {
                static_cast<PipeWireInputPort*>(input.first)->buffers.store(0, std::memory_order_relaxed);
                for (const Aggregate::PortPair& ends : linksInto(input.second)) {
                    auto link = a.links.find(ends);
                    destroyLink(*link->second);
                    a.links.erase(link);
                }
            }
            reconcileGraph(locked);
            waitLocked(locked, after(std::chrono::milliseconds(250)), [&] {
                return !stillThere() ||
                       std::all_of(left.begin(), left.end(), [&](const auto& input) { return !linksInto(input.second).empty(); });
            });
            if (!stillThere()) return {};
        }
        const std::uint64_t from = a.cycles.load(std::memory_order_relaxed);
        const auto giveUp = std::chrono::steady_clock::now() + longest;
        while (!(left = waiting()).empty() && a.cycles.load(std::memory_order_relaxed) < from + cyclesToCarry &&
               std::chrono::steady_clock::now() < giveUp && connection(locked).connected) {
            // Nothing wakes this wait when a buffer arrives: look again every 2 ms.
            waitLocked(locked, after(std::chrono::milliseconds(2)), [] { return false; });
            if (!stillThere()) return {};
        }
        if (!left.empty() && attempt + 1 < attempts) {
            log.notice("Aggregate device " + a.description.uid +
                       ": a new input has had no buffers although its links are active; making them again");
        }
    }
    std::vector<std::string> names;
    for (const auto& input : left) names.push_back(input.second);
    return names;
}

// A wait lets the loop thread run: the connection, and the aggregate with it, may go meanwhile,
// and then nothing here is touched again.
Impl::CarryingInputs Impl::addCarryingInputs(const pw::Locked& locked, Aggregate& a, const std::vector<std::uint32_t>& numbers,
                                             const std::function<bool()>& stillThere, const std::function<void()>& describe) {
    CarryingInputs added;
    using Outcome = CarryingInputs::Outcome;
    auto removeAdded = [&](Outcome why) {
        // The render side never saw them.
        for (const auto& [port, name] : added.ports) pw_filter_remove_port(port);
        added.ports.clear();
        added.outcome = why;
    };
    for (const std::uint32_t number : numbers) {
        for (const bool right : {false, true}) {
            void* port = addInputPort(a.inputFilter(), number, right);
            if (port == nullptr) {
                removeAdded(Outcome::notAdded);
                return added;
            }
            added.ports.emplace_back(port, inputPortName(number, right));
        }
    }
    // Linked once the registry lists every new port.
    std::set<std::string> names;
    for (const auto& [port, name] : added.ports) names.insert(name);
    auto listed = [&] {
        std::size_t seen = 0;
        for (const auto& [global, port] : mirror(locked).ports) {
            if (port.description.nodeID == a.inputGlobal() && names.contains(port.description.name)) ++seen;
        }
        return seen >= names.size();
    };
    constexpr std::chrono::milliseconds perPort{10};
    const bool allListed = waitLocked(locked, deadline(perPort * static_cast<int>(added.ports.size())), listed);
    if (!stillThere()) {
        added.outcome = Outcome::gone;
        return added;
    }
    if (!allListed) {
        removeAdded(Outcome::notListed);
        return added;
    }
    // From now on the render side reads the new inputs, before they are mixed.
    for (const auto& [port, name] : added.ports) added.probationBefore.push_back(port);
    const std::function<void()> probe = [&] { std::swap(a.probation, added.probationBefore); };
    if (!added.ports.empty()) betweenCycles(&probe);
    describe();
    a.keepsOldLinks = true;
    reconcileGraph(locked);
    auto ready = [&] {
        return std::all_of(a.links.begin(), a.links.end(), [](const auto& entry) { return entry.second->ready || entry.second->lost; });
    };
    // Not long: a link of a stream that stands still is readied only once it plays.
    constexpr std::chrono::milliseconds readyWait{250};
    added.linked = waitLocked(locked, after(readyWait), ready) || ready();
    if (stillThere()) added.silent = awaitInputsCarrying(locked, a, added.ports, stillThere);
    if (!stillThere()) added.outcome = Outcome::gone;
    return added;
}

AudioStatus Impl::setAggregateTaps(AudioObjectID device, const AudioObjectList& taps) {
    if (loopThread.current()) return status::illegalOperation;
    if (taps.size() > AggregateDescription::maxTaps) return status::illegalOperation;
    for (auto tap = taps.begin(); tap != taps.end(); ++tap) {
        if (std::find(taps.begin(), tap, *tap) != tap) return status::illegalOperation;
    }
    pw::LoopLock loopLock(loop);
    const pw::Locked& locked = loopLock.locked();
    auto fail = [&](AudioStatus why) {
        loopLock.unlock();
        return why;
    };
    auto found = aggregating(locked).aggregates.find(device);
    if (found == aggregating(locked).aggregates.end()) return fail(status::badObject);
    // Another change of this aggregate's inputs may be under way on another thread, its waits
    // letting go of the loop lock: this one begins after it, so that neither swaps in a render
    // layout or a probation list naming ports the other has removed.
    const auto othersDoneBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (found->second->keepsOldLinks && found->second->filter != nullptr) {
        if (std::chrono::steady_clock::now() > othersDoneBy) return fail(status::notReady);
        waitLocked(locked, after(std::chrono::milliseconds(2)), [] { return false; });
        found = aggregating(locked).aggregates.find(device);
        if (found == aggregating(locked).aggregates.end()) return fail(status::badObject);
    }
    Aggregate& a = *found->second;
    for (AudioObjectID tap : taps) {
        if (!tapping(locked).taps.contains(tap)) return fail(status::badObject);
    }
    if (a.taps == taps) return fail(status::ok);
    if (a.filter == nullptr || a.failure || !connection(locked).connected) return fail(status::notReady);

    // Kept taps keep their ports; new ones get ports of their own, appended in the list's order.
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint32_t> newNumbers;
    std::vector<void*> inputs;  // null for a new tap's ports until they are added
    for (AudioObjectID tap : taps) {
        const auto kept = std::find(a.taps.begin(), a.taps.end(), tap);
        if (kept != a.taps.end()) {
            const auto k = static_cast<std::size_t>(kept - a.taps.begin());
            numbers.push_back(a.inputPortNumbers[k]);
            inputs.push_back(a.inputs[2 * k]);
            inputs.push_back(a.inputs[2 * k + 1]);
            continue;
        }
        numbers.push_back(a.nextInputPortNumber);
        newNumbers.push_back(a.nextInputPortNumber++);
        inputs.insert(inputs.end(), 2, nullptr);
    }
    std::vector<void*> removed;
    for (void* port : a.inputs) {
        if (std::find(inputs.begin(), inputs.end(), port) == inputs.end()) removed.push_back(port);
    }
    // A wait lets the loop thread run: the connection, and the aggregate with it, may go meanwhile.
    auto stillThere = [&] {
        auto same = aggregating(locked).aggregates.find(device);
        return same != aggregating(locked).aggregates.end() && same->second.get() == &a && a.filter != nullptr;
    };
    // The new inputs are linked first, and a stream passing between a global tap's inputs and
    // its own tap's is linked to where it goes; the links no longer wanted stay until the render
    // side reads the new layout, so that nothing is carried by an input not read.
    const std::function<void()> describe = [&] {
        a.taps = taps;
        a.inputPortNumbers = numbers;
    };
    CarryingInputs added = addCarryingInputs(locked, a, newNumbers, stillThere, describe);
    using Outcome = CarryingInputs::Outcome;
    if (added.outcome == Outcome::notListed) {
        log.error("The sound server did not list the new inputs of the aggregate device " + a.description.uid + " in time");
    }
    if (added.outcome != Outcome::made) return fail(status::notReady);
    auto addedPort = added.ports.begin();
    for (void*& port : inputs) {
        if (port == nullptr) port = (addedPort++)->first;
    }
    const std::vector<std::string>& silent = added.silent;
    // The render side's new layout, built here and swapped in between two cycles: the data thread
    // allocates nothing and never reads a port about to go. The loop lock stays held, so that the
    // aggregate cannot go with its connection meanwhile; the data thread never takes it.
    const std::vector<std::uint32_t> layout(taps.size(), 2);
    AudioBufferListStorage storage;
    DelayedBlocks captured;
    if (a.capture != nullptr) {
        captured = DelayedBlocks(layout, Aggregate::capacityFrames);
    } else {
        storage = AudioBufferListStorage(layout, Aggregate::capacityFrames);
    }
    std::uint64_t playedBeforeSwap = 0;
    std::vector<Aggregate::StreamInput> streamInputs;  // of taps gone: not in the new layout
    const std::function<void()> swap = [&] {
        std::swap(a.inputs, inputs);
        if (a.capture != nullptr) {
            captured.takeOver(a.captured);
            std::swap(a.captured, captured);
            playedBeforeSwap = a.playingCycles.load(std::memory_order_relaxed);
        } else {
            std::swap(a.input, storage);
        }
        std::swap(a.probation, added.probationBefore);
        std::swap(a.streamInputs, streamInputs);
    };
    betweenCycles(&swap);
    a.ownInputs.clear();
    a.supersededInputs.clear();
    for (const Aggregate::StreamInput& input : streamInputs) {
        removed.push_back(input.left);
        removed.push_back(input.right);
    }
    a.keepsOldLinks = false;
    reconcileGraph(locked);
    confirmed(locked, "the links the aggregate device's old inputs had were not removed in time");
    if (!stillThere()) return fail(status::notReady);
    // A split aggregate plays the block read before the change in the cycle after it, in the
    // layout it was read in: the caller's mixer takes the new layout for good only after that.
    const auto playedTheBlockBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (a.capture != nullptr && a.playingCycles.load(std::memory_order_relaxed) == playedBeforeSwap &&
           std::chrono::steady_clock::now() < playedTheBlockBefore) {
        // Nothing wakes this wait when a cycle runs: look again every 2 ms.
        waitLocked(locked, after(std::chrono::milliseconds(2)), [] { return false; });
        if (!stillThere()) return fail(status::notReady);
    }
    if (!added.linked) log.notice("Aggregate device " + a.description.uid + ": some links of its new inputs were not ready in time");
    for (const std::string& name : silent) {
        log.error("Aggregate device " + a.description.uid + ": its new input " + name +
                  " has had no buffers although its links are active; what it should carry is missing");
    }
    for (void* port : removed) pw_filter_remove_port(port);
    recompute(locked);
    loopLock.unlock();
    return status::ok;
}

void Impl::giveStreamsInputsOfTheirOwn(const pw::Locked& locked, AudioObjectID tap, const std::vector<std::uint32_t>& streams) {
    const std::set<std::uint32_t> going(streams.begin(), streams.end());
    std::vector<AudioObjectID> ids;
    for (const auto& [id, aggregate] : aggregating(locked).aggregates) ids.push_back(id);
    for (const AudioObjectID device : ids) {
        auto found = aggregating(locked).aggregates.find(device);
        if (found == aggregating(locked).aggregates.end()) continue;
        Aggregate& a = *found->second;
        const auto at = std::find(a.taps.begin(), a.taps.end(), tap);
        if (at == a.taps.end() || !a.anyStarted() || a.failure || a.filter == nullptr || !connection(locked).connected ||
            a.keepsOldLinks) {
            continue;
        }
        const auto t = static_cast<std::size_t>(at - a.taps.begin());
        const std::uint32_t shared = a.inputPortNumbers[t];
        const std::map<std::string, std::uint32_t> own = portsByName(locked, a);
        const auto sharedLeft = own.find(inputPortName(shared, false)), sharedRight = own.find(inputPortName(shared, true));
        if (sharedLeft == own.end() || sharedRight == own.end()) continue;
        // The streams the tap's input carries; it is let go only where every one of them goes back.
        std::set<std::uint32_t> carried;
        bool onlyGoing = true;
        for (const auto& [ends, link] : a.links) {
            if (ends.second != sharedLeft->second && ends.second != sharedRight->second) continue;
            const auto from = mirror(locked).ports.find(ends.first);
            if (from == mirror(locked).ports.end() || !from->second.description.nodeID) continue;
            const std::uint32_t stream = *from->second.description.nodeID;
            onlyGoing = onlyGoing && going.contains(stream);
            if (link->ready && !link->lost) carried.insert(stream);
        }
        if (!onlyGoing || carried.size() < 2) continue;

        std::vector<std::uint32_t> numbers;  // in the order of `carried`
        for (std::size_t i = 0; i < carried.size(); ++i) numbers.push_back(a.nextInputPortNumber++);
        auto stillThere = [&] {
            auto same = aggregating(locked).aggregates.find(device);
            return same != aggregating(locked).aggregates.end() && same->second.get() == &a && a.filter != nullptr;
        };
        // Linked beside the tap's input.
        const std::function<void()> describe = [&] {
            auto number = numbers.begin();
            for (const std::uint32_t stream : carried) a.ownInputs[stream] = Aggregate::OwnInput{tap, *number++};
        };
        CarryingInputs added = addCarryingInputs(locked, a, numbers, stillThere, describe);
        using Outcome = CarryingInputs::Outcome;
        if (added.outcome == Outcome::gone) return;
        if (added.outcome != Outcome::made) {
            log.notice("Aggregate device " + a.description.uid + ": no inputs of their own for the streams of a tap that goes");
            continue;
        }
        std::vector<Aggregate::StreamInput> inputs;
        for (std::size_t i = 0; i + 1 < added.ports.size(); i += 2) inputs.push_back({t, added.ports[i].first, added.ports[i + 1].first});
        const std::vector<std::string>& silent = added.silent;
        // In between two cycles, the streams pass from the tap's input to their own: from then on
        // the tap's input is read as silence, and its links go.
        std::vector<Aggregate::StreamInput> streamInputs = a.streamInputs;
        if (silent.empty()) streamInputs.insert(streamInputs.end(), inputs.begin(), inputs.end());
        const std::function<void()> swap = [&] {
            std::swap(a.probation, added.probationBefore);
            std::swap(a.streamInputs, streamInputs);
            if (silent.empty()) {
                for (void* port : {a.inputs[2 * t], a.inputs[2 * t + 1]}) {
                    static_cast<PipeWireInputPort*>(port)->released.store(true, std::memory_order_relaxed);
                }
            }
        };
        betweenCycles(&swap);
        if (silent.empty()) {
            a.supersededInputs.insert(shared);
            log.notice("Aggregate device " + a.description.uid + ": the " + std::to_string(carried.size()) +
                       " streams of a tap that goes have inputs of their own");
        } else {
            log.notice("Aggregate device " + a.description.uid + ": the inputs of their own for the streams of a tap that goes " +
                       "have had no buffers; the tap's input reads them");
            for (const std::uint32_t stream : carried) a.ownInputs.erase(stream);
        }
        a.keepsOldLinks = false;
        reconcileGraph(locked);
        if (!silent.empty()) {
            for (const auto& [port, name] : added.ports) pw_filter_remove_port(port);
        }
    }
}

AudioStatus PipeWireAudioHardware::destroyAggregateDevice(AudioObjectID device) {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    auto found = impl.aggregating(locked).aggregates.find(device);
    if (found == impl.aggregating(locked).aggregates.end()) {
        loopLock.unlock();
        auto world = impl.snapshot();
        if (!world->ready) return status::notReady;
        return world->device(device) != nullptr ? status::illegalOperation : status::badObject;
    }
    std::unique_ptr<Aggregate> a = std::move(found->second);
    impl.aggregating(locked).aggregates.erase(found);
    for (PipeWireIOProc& proc : a->procs) proc.started.store(false, std::memory_order_release);
    impl.aggregating(locked).retiring.insert(a.get());
    loopLock.unlock();
    impl.waitOutCycles();
    loopLock.lock();
    impl.aggregating(locked).retiring.erase(a.get());
    destroyFilter(*a);  // nothing left to do when the connection went meanwhile
    impl.reconcileGraph(loopLock.locked());
    impl.recompute(loopLock.locked());
    loopLock.unlock();
    return status::ok;
}

AudioResult<AudioIOProcID> PipeWireAudioHardware::createIOProc(AudioObjectID device, AudioIOBlock block) {
    using Result = AudioResult<AudioIOProcID>;
    Impl& impl = *impl_;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    AudioStatus result = status::ok;
    AudioIOProcID id = 0;
    auto found = impl.aggregating(locked).aggregates.find(device);
    if (found == impl.aggregating(locked).aggregates.end()) {
        // Our IO runs through aggregates; a sink of the server is not ours to drive.
        result = impl.snapshot()->device(device) != nullptr ? status::unsupportedOperation : status::badObject;
    } else if (!block) {
        result = status::illegalOperation;
    } else {
        auto free = std::find_if(found->second->procs.begin(), found->second->procs.end(), [](const PipeWireIOProc& p) { return p.id == 0; });
        if (free == found->second->procs.end()) {
            result = status::illegalOperation;
        } else {
            // A free slot is never started, so the data thread does not read its block.
            free->block = std::move(block);
            free->id = id = impl.aggregating(locked).nextIOProcID++;
        }
    }
    loopLock.unlock();
    if (result != status::ok) return Result::failure(result);
    return Result{status::ok, id};
}

namespace {

PipeWireIOProc* procOf(Impl& impl, const pw::Locked& locked, AudioObjectID device, AudioIOProcID proc,
                       Aggregate** aggregate) {
    auto found = impl.aggregating(locked).aggregates.find(device);
    if (found == impl.aggregating(locked).aggregates.end() || proc == 0) return nullptr;
    for (PipeWireIOProc& slot : found->second->procs) {
        if (slot.id == proc) {
            *aggregate = found->second.get();
            return &slot;
        }
    }
    return nullptr;
}

// Stops one proc and waits until no call of its block runs (not on the loop thread, loop lock not
// held). badObject when there is no such proc. Streams given back while the aggregate plays them
// are played until their own outputs do (at most givenBackLimit), so none falls silent.
AudioStatus stopAndWaitOut(Impl& impl, AudioObjectID device, AudioIOProcID procID) {
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    Aggregate* a = nullptr;
    PipeWireIOProc* proc = procOf(impl, locked, device, procID, &a);
    if (proc != nullptr && proc->started.load(std::memory_order_acquire) && !a->givenBack.empty()) {
        auto latest = std::chrono::steady_clock::now();
        for (const auto& [stream, given] : a->givenBack) latest = std::max(latest, given.until);
        impl.waitLocked(locked, impl.after(latest - std::chrono::steady_clock::now()), [&] {
            Aggregate* same = nullptr;
            return procOf(impl, locked, device, procID, &same) == nullptr || same->givenBack.empty();
        });
        proc = procOf(impl, locked, device, procID, &a);
    }
    const bool wasStarted = proc != nullptr && proc->started.exchange(false, std::memory_order_acq_rel);
    if (wasStarted) {
        impl.reconcileGraph(loopLock.locked());
        impl.recompute(loopLock.locked());
    }
    loopLock.unlock();
    if (proc == nullptr) return status::badObject;
    if (wasStarted) impl.waitOutCycles();
    return status::ok;
}

}  // namespace

AudioStatus PipeWireAudioHardware::destroyIOProc(AudioObjectID device, AudioIOProcID procID) {
    Impl& impl = *impl_;
    // The slot stays in use meanwhile, so that no new proc takes it before the data thread is out.
    if (AudioStatus stopped = stopAndWaitOut(impl, device, procID); stopped != status::ok) return stopped;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    // The block goes after the lock: what it holds may take its time to release.
    AudioIOBlock released;
    Aggregate* a = nullptr;
    if (PipeWireIOProc* proc = procOf(impl, locked, device, procID, &a)) {
        released = std::move(proc->block);
        proc->block = nullptr;
        proc->id = 0;
    }
    loopLock.unlock();
    return status::ok;
}

AudioStatus PipeWireAudioHardware::startDevice(AudioObjectID device, AudioIOProcID procID) {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    Aggregate* a = nullptr;
    PipeWireIOProc* proc = procOf(impl, locked, device, procID, &a);
    AudioStatus result = status::ok;
    if (proc == nullptr) {
        result = status::badObject;
    } else if (impl.snapshot()->device(a->mainDevice) == nullptr || a->filter == nullptr || a->failure) {
        result = status::badDevice;
    } else if (!proc->started.load(std::memory_order_acquire)) {
        proc->started.store(true, std::memory_order_release);
        // Taps muted while a device reads them mute now.
        impl.reconcileGraph(loopLock.locked());
        impl.recompute(loopLock.locked());
    }
    loopLock.unlock();
    return result;
}

AudioStatus PipeWireAudioHardware::stopDevice(AudioObjectID device, AudioIOProcID procID) {
    return stopAndWaitOut(*impl_, device, procID);
}

// Every IO block of ours runs on the context's one data loop: a call there runs between two
// cycles of each of them.
void PipeWireAudioHardware::performBetweenCycles(AudioObjectID, const std::function<void()>& work) {
    impl_->betweenCycles(&work);
}

}  // namespace tessaly
