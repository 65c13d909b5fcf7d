// Whether a bridge split in two keeps the sound playing when another player stops: an experiment
// with no app, over the private PipeWire of the tests, in seven set-ups side by side in one run (the argument `setup`, in this order).
//
// - direct: a 1 kHz player plays on the output; a 3 kHz player starts, plays 1.5 s and stops
//   (SIGTERM: it ends its stream as a program does when it quits), 16 times.
// - follower: both players held in a null sink at driver priority 0 (the holding node, as the
//   app makes it), their ports linked into one filter of ours that sums them into the output:
//   the bridge as the engine builds it, a follower in the output's graph that waits for every
//   held stream.
// - split: the same players and holding node, their ports linked into a capture filter of ours
//   that drives their graph (on 1.4 a driver never waits for a producer gone inactive), and a second filter of ours in the output's graph that plays what the capture
//   side read one cycle before. Each cycle of the output, the playing side triggers one cycle of
//   the capture side with the output's clock (its time, rate and quantum), so the players' graph
//   runs in step with the output's and nothing is resampled.
// - split with a capture stream: the same with a pw_stream (DRIVER) in place of the capture
//   filter, the two players' channels in its four. PipeWire 0.3.65 has no
//   pw_filter_trigger_process, and a driving filter there is started by queueing a buffer on an
//   output port of its own (linked into the holding node for it); its process then runs about
//   100,000 times a second instead of once a trigger, which ruins the sound. pw_stream_trigger_process
//   is there on both versions.
// - split with a capture stream and two blocks between the sides: a capture cycle that ends late
//   is waited for one more cycle, at a second cycle of latency.
// - a reader per player: each held player's ports linked into a follower filter of ours of its own
//   (inputs only), and a playing filter (outputs only) in the output's graph that plays the sum of
//   what the readers read one cycle before; nothing of ours waits for more than one player, so a
//   player that quits stalls only its own reader. All followers of the output, so it runs on any
//   version (`reader_gaps`: cycles in which the playing side found no block of the playing tone's
//   reader right after one it played; `joiner_reader_gaps`: the same for the joiner's;
//   `reader_missed`, `joiner_reader_missed`: cycles a reader did not run in between two it ran in;
//   `reader_heard_cycles`, `joiner_reader_heard_cycles`: cycles it read sound in).
// - one reader: the same with both players linked into the one reader (the `reader_*` counters).
//
// Read from the output's monitor millisecond by millisecond as in pipewire_app_changes_bench: a
// start or stop is disturbed when the playing tone's level is more than 5 % off its steady level
// for more than 1 ms from 20 ms before it to 1 s after it, and cuts out a cycle when the playing
// tone is below a quarter of its level for at least 80 % of a cycle (`cut_starts`, `cut_stops`).
// For the split bridge also: the output cycles that found no fresh block from the capture side
// (`underruns`, a gap), the blocks dropped unplayed for newer ones (`overruns`, a skip), the capture cycles
// that had not ended by the next trigger and were ended by the driver's recovery
// (`recovered_cycles`), and the age of the block played, in output cycles (`latency_cycles`).
//
// Run under bench/realtime-data-threads.sh (the cut shows with realtime data threads), and
// through scripts/with-pipewire-1.4.sh for PipeWire 1.4.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"

#include <benchmark/benchmark.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tessaly::test::LevelMeter;
using tessaly::test::PrivatePipeWire;
using tessaly::test::TonePhasors;

PrivatePipeWire* server() { return PrivatePipeWire::shared(); }

constexpr double playingHz = 1000, playingLevel = 0.3;
constexpr double joinerHz = 3000, joinerLevel = 0.1;
constexpr int rounds = 16;
constexpr const char* holdingNode = "split.hold";
// splitStream: the split bridge with a capture stream (pw_stream, whose trigger 0.3.65 has too) for
// the capture filter, the players' channels in its channels; splitStreamTwoBlocks: the same with
// two blocks between the sides.
enum class Setup { direct, follower, split, splitStream, splitStreamTwoBlocks, readerPerPlayer, oneReader };
bool capturesWithAStream(Setup setup) { return setup == Setup::splitStream || setup == Setup::splitStreamTwoBlocks; }
bool isSplit(Setup setup) { return setup == Setup::split || capturesWithAStream(setup); }
bool readsApart(Setup setup) { return setup == Setup::readerPerPlayer || setup == Setup::oneReader; }

// PipeWire 1.4 triggers a driving filter's cycle with pw_filter_trigger_process (since 0.3.66);
// 0.3.65 has none, and starts a driving filter's cycle when it queues a buffer on an output port.
using TriggerProcess = int (*)(pw_filter*);
TriggerProcess filterTriggerProcess() {
    return reinterpret_cast<TriggerProcess>(dlsym(RTLD_DEFAULT, "pw_filter_trigger_process"));
}

struct Port {};

// Both filters run on our context's one data thread, so what passes between them needs no lock.
struct Bridge {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_filter* play = nullptr;     // in the output's graph: follower, or the split's playing side
    pw_filter* capture = nullptr;  // split only: drives the players' graph
    pw_stream* captureStream = nullptr;  // or this, splitStream only
    spa_hook playListener{}, captureListener{};
    std::array<void*, 4> inputs{};  // playing L, R, joining L, R
    std::array<void*, 2> outputs{};
    void* triggerPort = nullptr;  // 0.3.65's way to start the capture side's cycle
    TriggerProcess trigger = nullptr;
    spa_io_position* capturePosition = nullptr;
    std::uint64_t captureFrames = 0;

    // The blocks read and not yet played, oldest first; the playing side starts once `depth` are
    // there (one: a cycle of latency; two: a late block is waited for one more cycle).
    static constexpr std::size_t maxFrames = 8192, slots = 4;
    struct Block {
        std::array<float, 2 * maxFrames> samples{};
        std::uint32_t frames = 0;
        std::uint64_t cycle = 0;  // the output cycle that triggered it
    };
    std::array<Block, slots> blocks{};
    std::size_t oldest = 0, queued = 0, depth = 1;
    bool primed = false;
    bool triggering = false;
    int callsInTrigger = 0;
    std::uint64_t outputCycle = 0, blockCycle = 0;
    std::uint64_t underruns = 0, overruns = 0, recovered = 0, played = 0, ageSum = 0, untriggered = 0;

    // readerPerPlayer: a reader per held player (the playing one, the joiner), each keeping the
    // blocks of the last two cycles by the parity of the cycle, tagged with the cycle's position.
    struct Reader {
        pw_filter* filter = nullptr;
        spa_hook listener{};
        std::array<void*, 2> inputs{};
        struct Read {
            std::array<float, 2 * maxFrames> samples{};
            std::uint32_t frames = 0;
            std::uint64_t position = UINT64_MAX;
        };
        std::array<Read, 2> reads{};
        std::uint64_t lastPlayed = UINT64_MAX;  // the position of the last block played
        std::uint64_t gaps = 0;                 // cycles missing right after one played
        std::uint64_t lastRead = UINT64_MAX;    // the position of the last cycle it ran in
        std::uint64_t missed = 0;               // cycles it did not run in between two it ran in, 3 at most
        std::uint64_t heard = 0;                // cycles it read sound in
    };
    std::array<Reader, 2> readers{};
};

void sumInputs(Bridge& bridge, std::uint32_t frames, float* left, float* right) {
    std::fill_n(left, frames, 0.f);
    std::fill_n(right, frames, 0.f);
    for (std::size_t i = 0; i < bridge.inputs.size(); ++i) {
        const auto* in = static_cast<const float*>(pw_filter_get_dsp_buffer(bridge.inputs[i], frames));
        if (in == nullptr) continue;
        float* to = i % 2 == 0 ? left : right;
        for (std::uint32_t f = 0; f < frames; ++f) to[f] += in[f];
    }
}

// The block read now is of the cycle triggered last, or, ended in the trigger's recovery, of the one before.
void storeBlock(Bridge& bridge, const float* left, const float* right, std::uint32_t frames) {
    if (bridge.queued >= bridge.depth) {  // more than the playing side keeps: the oldest is skipped
        ++bridge.overruns;
        bridge.oldest = (bridge.oldest + 1) % Bridge::slots;
        --bridge.queued;
    }
    Bridge::Block& block = bridge.blocks[(bridge.oldest + bridge.queued) % Bridge::slots];
    block.cycle = bridge.triggering ? bridge.blockCycle - 1 : bridge.blockCycle;
    for (std::uint32_t f = 0; f < frames; ++f) {
        block.samples[2 * f] = left[f];
        block.samples[2 * f + 1] = right[f];
    }
    block.frames = frames;
    ++bridge.queued;
}

void followerProcess(void* data, spa_io_position* position) {
    auto& bridge = *static_cast<Bridge*>(data);
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, Bridge::maxFrames));
    auto* left = static_cast<float*>(pw_filter_get_dsp_buffer(bridge.outputs[0], frames));
    auto* right = static_cast<float*>(pw_filter_get_dsp_buffer(bridge.outputs[1], frames));
    if (left == nullptr || right == nullptr) return;
    sumInputs(bridge, frames, left, right);
}

// The capture side's process runs when its cycle is triggered (nothing to do: its inputs still
// hold the cycle before) and when the cycle ends, its inputs read; also inside the trigger when
// the cycle before had not ended, which the driver then ends with what came.
void captureProcess(void* data, spa_io_position* position) {
    auto& bridge = *static_cast<Bridge*>(data);
    if (bridge.triggering && ++bridge.callsInTrigger == 1) return;  // the start of the cycle just triggered
    if (bridge.triggering) ++bridge.recovered;
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, Bridge::maxFrames));
    std::array<float, Bridge::maxFrames> left{}, right{};
    sumInputs(bridge, frames, left.data(), right.data());
    storeBlock(bridge, left.data(), right.data(), frames);
}

// A capture stream's process runs only when its cycle ends, or inside the trigger when the cycle
// before had not ended.
void captureStreamProcess(void* data) {
    auto& bridge = *static_cast<Bridge*>(data);
    if (bridge.triggering) ++bridge.recovered;
    pw_buffer* buffer = pw_stream_dequeue_buffer(bridge.captureStream);
    if (buffer == nullptr) return;
    const spa_buffer& b = *buffer->buffer;
    const std::uint32_t frames = b.n_datas < 4 || b.datas[0].chunk == nullptr
                                     ? 0
                                     : std::min<std::uint32_t>(b.datas[0].chunk->size / sizeof(float), Bridge::maxFrames);
    std::array<float, Bridge::maxFrames> left{}, right{};
    for (std::uint32_t channel = 0; channel < 4 && frames > 0; ++channel) {
        const auto* in = static_cast<const float*>(b.datas[channel].data);
        if (in == nullptr) continue;
        float* to = channel % 2 == 0 ? left.data() : right.data();
        for (std::uint32_t f = 0; f < frames; ++f) to[f] += in[f];
    }
    pw_stream_queue_buffer(bridge.captureStream, buffer);
    storeBlock(bridge, left.data(), right.data(), frames);
}

bool triggerCapture(Bridge& bridge) {
    if (bridge.captureStream != nullptr) return pw_stream_trigger_process(bridge.captureStream) >= 0;
    if (bridge.trigger != nullptr) return bridge.trigger(bridge.capture) >= 0;
    pw_buffer* buffer = pw_filter_dequeue_buffer(bridge.triggerPort);
    if (buffer == nullptr) return false;
    spa_data& out = buffer->buffer->datas[0];
    out.chunk->offset = 0;
    out.chunk->size = 0;
    out.chunk->stride = sizeof(float);
    return pw_filter_queue_buffer(bridge.triggerPort, buffer) >= 0;
}

void splitPlayProcess(void* data, spa_io_position* position) {
    auto& bridge = *static_cast<Bridge*>(data);
    ++bridge.outputCycle;
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, Bridge::maxFrames));
    // The capture side's cycle on the output's clock, triggered before this cycle's block is taken:
    // a cycle before that had not ended is ended inside the trigger and played now.
    if (bridge.capturePosition != nullptr) {
        spa_io_clock& clock = bridge.capturePosition->clock;
        clock.nsec = position->clock.nsec;
        clock.rate = position->clock.rate;
        clock.duration = position->clock.duration;
        clock.position = bridge.captureFrames;
        clock.delay = 0;
        clock.rate_diff = 1.0;
        clock.next_nsec = position->clock.next_nsec;
        bridge.captureFrames += position->clock.duration;
        bridge.triggering = true;
        bridge.callsInTrigger = 0;
        bridge.blockCycle = bridge.outputCycle;
        if (!triggerCapture(bridge)) ++bridge.untriggered;
        bridge.triggering = false;
    }
    auto* left = static_cast<float*>(pw_filter_get_dsp_buffer(bridge.outputs[0], frames));
    auto* right = static_cast<float*>(pw_filter_get_dsp_buffer(bridge.outputs[1], frames));
    if (left == nullptr || right == nullptr) return;
    bridge.primed = bridge.primed || bridge.queued >= bridge.depth;
    const Bridge::Block& block = bridge.blocks[bridge.oldest];
    if (!bridge.primed || bridge.queued == 0 || block.frames != frames) {
        if (bridge.played > 0) ++bridge.underruns;
        std::fill_n(left, frames, 0.f);
        std::fill_n(right, frames, 0.f);
        return;
    }
    for (std::uint32_t f = 0; f < frames; ++f) {
        left[f] = block.samples[2 * f];
        right[f] = block.samples[2 * f + 1];
    }
    bridge.oldest = (bridge.oldest + 1) % Bridge::slots;
    --bridge.queued;
    ++bridge.played;
    bridge.ageSum += bridge.outputCycle - block.cycle;
}

std::uint64_t cycleIndex(const spa_io_position& position) {
    return position.clock.duration > 0 ? position.clock.position / position.clock.duration : 0;
}

void readerProcess(void* data, spa_io_position* position) {
    auto& reader = *static_cast<Bridge::Reader*>(data);
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, Bridge::maxFrames));
    Bridge::Reader::Read& read = reader.reads[cycleIndex(*position) % 2];
    std::fill_n(read.samples.begin(), 2 * frames, 0.f);
    bool sound = false;
    for (std::size_t side = 0; side < reader.inputs.size(); ++side) {
        const auto* in = static_cast<const float*>(pw_filter_get_dsp_buffer(reader.inputs[side], frames));
        if (in == nullptr) continue;
        for (std::uint32_t f = 0; f < frames; ++f) read.samples[2 * f + side] = in[f];
        sound = sound || std::any_of(in, in + frames, [](float sample) { return std::abs(sample) > 0.01f; });
    }
    reader.heard += sound ? 1 : 0;
    read.frames = frames;
    read.position = position->clock.position;
    const std::uint64_t step = position->clock.duration;
    if (reader.lastRead != UINT64_MAX && step > 0 && position->clock.position > reader.lastRead + step &&
        position->clock.position <= reader.lastRead + 4 * step) {
        reader.missed += (position->clock.position - reader.lastRead) / step - 1;
    }
    reader.lastRead = position->clock.position;
}

// Plays the sum of the readers' blocks of the cycle before, by its position on the output's clock:
// a reader that did not run then adds nothing.
void readersPlayProcess(void* data, spa_io_position* position) {
    auto& bridge = *static_cast<Bridge*>(data);
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, Bridge::maxFrames));
    auto* left = static_cast<float*>(pw_filter_get_dsp_buffer(bridge.outputs[0], frames));
    auto* right = static_cast<float*>(pw_filter_get_dsp_buffer(bridge.outputs[1], frames));
    if (left == nullptr || right == nullptr) return;
    std::fill_n(left, frames, 0.f);
    std::fill_n(right, frames, 0.f);
    const std::uint64_t before = position->clock.position - position->clock.duration;
    for (Bridge::Reader& reader : bridge.readers) {
        const Bridge::Reader::Read& read = reader.reads[(cycleIndex(*position) + 1) % 2];
        if (read.position != before || read.frames != frames) {
            if (reader.lastPlayed + position->clock.duration == before) ++reader.gaps;
            continue;
        }
        reader.lastPlayed = before;
        for (std::uint32_t f = 0; f < frames; ++f) {
            left[f] += read.samples[2 * f];
            right[f] += read.samples[2 * f + 1];
        }
    }
    ++bridge.played;
}

void captureIoChanged(void* data, void* portData, std::uint32_t id, void* area, std::uint32_t size) {
    auto& bridge = *static_cast<Bridge*>(data);
    if (portData == nullptr && id == SPA_IO_Position) {
        bridge.capturePosition = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
    }
}

void captureStreamIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    captureIoChanged(data, nullptr, id, area, size);
}

void* addPort(pw_filter* filter, pw_direction direction, const char* name) {
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(Port),
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name, nullptr),
                              nullptr, 0);
}

pw_filter_events filterEvents(void (*process)(void*, spa_io_position*),
                              void (*ioChanged)(void*, void*, std::uint32_t, void*, std::uint32_t) = nullptr) {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.process = process;
    events.io_changed = ioChanged;
    return events;
}

// The bridge's filters, connected but not yet linked. Nothing for direct players.
bool build(Bridge& bridge, Setup setup) {
    bridge.loop = pw_thread_loop_new("split-bridge", nullptr);
    bridge.context = pw_context_new(pw_thread_loop_get_loop(bridge.loop), nullptr, 0);
    if (pw_thread_loop_start(bridge.loop) < 0) return false;
    pw_thread_loop_lock(bridge.loop);
    bridge.core = pw_context_connect(bridge.context, nullptr, 0);
    if (bridge.core == nullptr) {
        pw_thread_loop_unlock(bridge.loop);
        return false;
    }
    static const pw_filter_events followerEvents = filterEvents(followerProcess);
    static const pw_filter_events playEvents = filterEvents(splitPlayProcess);
    static const pw_filter_events captureEvents = filterEvents(captureProcess, captureIoChanged);
    static const pw_stream_events captureStreamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = captureStreamProcess;
        e.io_changed = captureStreamIoChanged;
        return e;
    }();
    static const pw_filter_events readerEvents = filterEvents(readerProcess);
    static const pw_filter_events readersPlayEvents = filterEvents(readersPlayProcess);
    const bool split = isSplit(setup), readers = readsApart(setup);
    const char* playName = split || readers ? "split.play" : "split.follower";
    bridge.play = pw_filter_new(bridge.core, playName,
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_NAME, playName,
                                                  PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr));
    pw_filter_add_listener(bridge.play, &bridge.playListener, readers ? &readersPlayEvents : split ? &playEvents : &followerEvents,
                           &bridge);
    pw_filter* into = bridge.play;
    if (capturesWithAStream(setup)) {
        bridge.captureStream = pw_stream_new(
            bridge.core, "split.capture",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, "Stream/Input/Audio",
                              PW_KEY_NODE_NAME, "split.capture", PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_PRIORITY_DRIVER, "2000",
                              nullptr));
        pw_stream_add_listener(bridge.captureStream, &bridge.captureListener, &captureStreamEvents, &bridge);
    } else if (split) {
        bridge.capture = pw_filter_new(bridge.core, "split.capture",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_NAME, "split.capture",
                                                         PW_KEY_PRIORITY_DRIVER, "2000", nullptr));
        pw_filter_add_listener(bridge.capture, &bridge.captureListener, &captureEvents, &bridge);
        into = bridge.capture;
        bridge.trigger = filterTriggerProcess();
        if (bridge.trigger == nullptr) bridge.triggerPort = addPort(bridge.capture, PW_DIRECTION_OUTPUT, "trigger");
    }
    for (std::size_t i = 0; i < bridge.inputs.size() && !capturesWithAStream(setup) && !readers; ++i) {
        bridge.inputs[i] = addPort(into, PW_DIRECTION_INPUT, ("in_" + std::to_string(i)).c_str());
    }
    bridge.outputs[0] = addPort(bridge.play, PW_DIRECTION_OUTPUT, "out_FL");
    bridge.outputs[1] = addPort(bridge.play, PW_DIRECTION_OUTPUT, "out_FR");
    bool connected = pw_filter_connect(bridge.play, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
    for (std::size_t r = 0; r < bridge.readers.size() && readers; ++r) {
        Bridge::Reader& reader = bridge.readers[r];
        const std::string name = "split.read." + std::to_string(r);
        reader.filter =
            pw_filter_new(bridge.core, name.c_str(), pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_NAME, name.c_str(), nullptr));
        pw_filter_add_listener(reader.filter, &reader.listener, &readerEvents, &reader);
        reader.inputs[0] = addPort(reader.filter, PW_DIRECTION_INPUT, "in_0");
        reader.inputs[1] = addPort(reader.filter, PW_DIRECTION_INPUT, "in_1");
        connected = connected && pw_filter_connect(reader.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
    }
    if (capturesWithAStream(setup)) {
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.channels = 4;
        info.rate = 48000;
        for (std::uint32_t channel = 0; channel < 4; ++channel) info.position[channel] = SPA_AUDIO_CHANNEL_AUX0 + channel;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        connected = connected && pw_stream_connect(bridge.captureStream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_RT_PROCESS |
                                                                                PW_STREAM_FLAG_MAP_BUFFERS),
                                                   params, 1) >= 0;
    } else if (split) {
        connected = connected && pw_filter_connect(bridge.capture, static_cast<pw_filter_flags>(PW_FILTER_FLAG_RT_PROCESS |
                                                                                              PW_FILTER_FLAG_DRIVER),
                                                   nullptr, 0) >= 0;
    }
    pw_thread_loop_unlock(bridge.loop);
    return connected;
}

void tearDown(Bridge& bridge) {
    if (bridge.loop == nullptr) return;
    pw_thread_loop_lock(bridge.loop);
    for (Bridge::Reader& reader : bridge.readers) {
        if (reader.filter != nullptr) pw_filter_destroy(reader.filter);
    }
    if (bridge.capture != nullptr) pw_filter_destroy(bridge.capture);
    if (bridge.captureStream != nullptr) pw_stream_destroy(bridge.captureStream);
    if (bridge.play != nullptr) pw_filter_destroy(bridge.play);
    if (bridge.core != nullptr) pw_core_disconnect(bridge.core);
    pw_thread_loop_unlock(bridge.loop);
    pw_thread_loop_stop(bridge.loop);
    pw_context_destroy(bridge.context);
    pw_thread_loop_destroy(bridge.loop);
}

// pw-link retried until both ports are there (a player's ports come once the session manager
// has linked it to its target).
bool link(const std::string& from, const std::string& to) {
    const auto deadline = std::chrono::steady_clock::now() + PrivatePipeWire::eventDeadline;
    while (!server()->run({"pw-link", from, to})) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A held player's ports into the bridge's inputs `first` and `first + 1`.
bool holdInBridge(const std::string& player, int first, Setup setup) {
    if (readsApart(setup)) {
        const std::string reader = "split.read." + std::to_string(setup == Setup::oneReader ? 0 : first / 2);
        return link(player + ":output_FL", reader + ":in_0") && link(player + ":output_FR", reader + ":in_1");
    }
    const std::string node = isSplit(setup) ? "split.capture" : "split.follower";
    const std::string input = capturesWithAStream(setup) ? ":input_AUX" : ":in_";
    return link(player + ":output_FL", node + input + std::to_string(first)) &&
           link(player + ":output_FR", node + input + std::to_string(first + 1));
}

bool makeHoldingNode() {
    static bool made = false;
    made = made || server()->run({"pw-cli", "create-node", "adapter",
                                  std::string("{ factory.name=support.null-audio-sink node.name=") + holdingNode +
                                      " media.class=Audio/Sink audio.position=[FL FR] audio.rate=48000 object.linger=true "
                                      "node.virtual=true priority.session=-100000 node.driver=false priority.driver=0 }"});
    return made;
}

void BM_SplitBridgeBesideStartsAndStops(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const auto setup = static_cast<Setup>(state.range(1));
    if (setup != Setup::direct && !makeHoldingNode()) return state.SkipWithError("no holding node");
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(state.range(0))});
    const std::string target = setup == Setup::direct ? PrivatePipeWire::speakers : holdingNode;
    Bridge bridge;
    bridge.depth = setup == Setup::splitStreamTwoBlocks ? 2 : 1;
    auto end = [&](pid_t playing) {
        if (playing > 0) server()->end(playing);
        tearDown(bridge);
        server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
    };
    const pid_t playing = server()->spawn(
        {TESSALY_TEST_TONE, "split-playing", "split.playing", std::to_string(playingHz), std::to_string(playingLevel), target},
        "split-playing");
    if (setup != Setup::direct) {
        const std::string play = isSplit(setup) || readsApart(setup) ? "split.play" : "split.follower";
        if (!build(bridge, setup) || !link(play + ":out_FL", std::string(PrivatePipeWire::speakers) + ":playback_FL") ||
            !link(play + ":out_FR", std::string(PrivatePipeWire::speakers) + ":playback_FR") ||
            !holdInBridge("split-playing", 0, setup) ||
            (bridge.triggerPort != nullptr && !link("split.capture:trigger", std::string(holdingNode) + ":playback_FL"))) {
            end(playing);
            return state.SkipWithError("the bridge could not be linked");
        }
    }
    std::this_thread::sleep_for(1s);

    int disturbedStarts = 0, disturbedStops = 0, cutStarts = 0, cutStops = 0, measured = 0;
    const std::size_t cycleMs = static_cast<std::size_t>(state.range(0)) / 48;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::size_t startedAt = 0, stoppedAt = 0;
            bool held = true;
            const std::optional<std::vector<float>> heard = LevelMeter::recordMarking(
                PrivatePipeWire::speakers, 3200ms, 300ms, [&](const LevelMeter::RecordedFrames& recorded) {
                    std::this_thread::sleep_for(300ms);
                    startedAt = recorded();
                    const pid_t joiner = server()->spawn({TESSALY_TEST_TONE, "split-joiner", "split.joiner", std::to_string(joinerHz),
                                                          std::to_string(joinerLevel), target},
                                                         "split-joiner");
                    if (setup != Setup::direct) held = holdInBridge("split-joiner", 2, setup);
                    std::this_thread::sleep_for(1500ms);
                    stoppedAt = recorded();
                    server()->end(joiner);
                });
            if (!heard || stoppedAt == 0 || !held) continue;
            ++measured;
            const TonePhasors tone = TonePhasors::of(*heard, playingHz);
            const double steadyLevel = tone.steadyLevel();
            auto count = [&](std::size_t frame, const char* change, int& disturbed, int& cut) {
                const TonePhasors part = tone.around(frame, 20, 1000);
                const TonePhasors::Run off = part.longestLevelDisturbance(steadyLevel, 0.05);
                const TonePhasors::Run silent =
                    part.longestRun([&](std::complex<double> block) { return std::abs(block) < 0.25 * steadyLevel; });
                if (off.length > 1) {
                    std::fprintf(stderr, "round %d: the playing tone off its level for %zu ms (silent %zu ms), %zu ms into the %s's window\n",
                                 round, off.length, silent.length, off.first, change);
                }
                disturbed += off.length > 1 ? 1 : 0;
                cut += silent.length * 5 >= cycleMs * 4 ? 1 : 0;
            };
            count(startedAt, "start", disturbedStarts, cutStarts);
            count(stoppedAt, "stop", disturbedStops, cutStops);
        }
        state.SetIterationTime(1);
    }
    if (isSplit(setup)) {
        pw_thread_loop_lock(bridge.loop);
        state.counters["underruns"] = static_cast<double>(bridge.underruns);
        state.counters["overruns"] = static_cast<double>(bridge.overruns);
        state.counters["recovered_cycles"] = static_cast<double>(bridge.recovered);
        state.counters["untriggered"] = static_cast<double>(bridge.untriggered);
        state.counters["played_cycles"] = static_cast<double>(bridge.played);
        state.counters["latency_cycles"] = bridge.played > 0 ? static_cast<double>(bridge.ageSum) / static_cast<double>(bridge.played) : 0;
        state.counters["trigger_process"] = bridge.trigger != nullptr || bridge.captureStream != nullptr ? 1 : 0;
        pw_thread_loop_unlock(bridge.loop);
    }
    if (readsApart(setup)) {
        pw_thread_loop_lock(bridge.loop);
        state.counters["reader_gaps"] = static_cast<double>(bridge.readers[0].gaps);
        state.counters["joiner_reader_gaps"] = static_cast<double>(bridge.readers[1].gaps);
        state.counters["reader_missed"] = static_cast<double>(bridge.readers[0].missed);
        state.counters["joiner_reader_missed"] = static_cast<double>(bridge.readers[1].missed);
        state.counters["reader_heard_cycles"] = static_cast<double>(bridge.readers[0].heard);
        state.counters["joiner_reader_heard_cycles"] = static_cast<double>(bridge.readers[1].heard);
        state.counters["played_cycles"] = static_cast<double>(bridge.played);
        pw_thread_loop_unlock(bridge.loop);
    }
    end(playing);
    state.counters["quantum"] = static_cast<double>(state.range(0));
    state.counters["rounds"] = measured;
    state.counters["disturbed_starts"] = disturbedStarts;
    state.counters["disturbed_stops"] = disturbedStops;
    state.counters["cut_starts"] = cutStarts;
    state.counters["cut_stops"] = cutStops;
}
BENCHMARK(BM_SplitBridgeBesideStartsAndStops)
    ->ArgNames({"quantum", "setup"})
    ->ArgsProduct({{1024, 256}, {0, 1, 2, 3, 4, 5, 6}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
