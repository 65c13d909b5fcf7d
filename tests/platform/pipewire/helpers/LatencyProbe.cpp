// How one way to a sink differs from another, read on the sink's monitor so that no stream's own
// clock reading and no fault of the recording itself enters the figure: two players write in the
// same cycles, one on each channel, and the monitor shows both side by side.
//
//   tessaly_test_latency_probe click left|right SECONDS
//       an application like any other ("tessaly-probe-left" / "-right") plays a quiet 200 Hz tone
//       on that channel only, with a one-sample click on it wherever the cycle's start on the
//       monotonic clock, counted in samples, is a multiple of 0.25 s; two clickers in one graph
//       click in the same cycles
//   tessaly_test_latency_probe tone left|right FREQUENCY LEVEL SECONDS
//       the same application plays a sine on one channel, its phase set by that same count: two
//       such players play the same samples in the same cycles
//   tessaly_test_latency_probe listen SINK SECONDS [each]
//       reads SINK's monitor and prints "offset median=M min=A max=B pairs=N": where each right
//       click arrived less where its left one did (samples), or "offset none"; with `each`, also
//       "pair K offset=O" as each pair comes; first "driver=ID": the global id of the node driving
//       SINK's graph in its last cycle
//
// The tone keeps each stream audible all along, so a processing that fades audio in after
// silence never softens the clicks.

#include "support/StereoFloatFormat.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t clickSpacing = 12000;  // 0.25 s at 48 kHz
constexpr double rate = 48000;
constexpr float clickLevel = 0.9f;
constexpr float toneLevel = 0.05f;
constexpr float heardAbove = 0.45f;  // a click, never the tone
constexpr std::size_t maxPairs = 4096;

struct Probe {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    int channel = 0;  // the player's: 0 left, 1 right
    // The tone player's: its frequency and level (it plays no clicks).
    double frequency = 0;
    float level = 0;
    // The listener's: the last click heard on each channel, and the offsets paired so far.
    std::optional<std::uint64_t> lastClick[2];
    std::vector<long> offsets;
    bool eachPair = false;  // prints every pair as it comes
    // The listener's: the graph's position, which the driver names (its clock's id), and that id
    // as last read on the data thread.
    spa_io_position* position = nullptr;
    std::uint32_t driver = SPA_ID_INVALID;
};

// The cycle's start on the monotonic clock, in samples: the same in every stream of one cycle.
std::uint64_t cyclePosition(pw_stream* stream) {
    pw_time time{};
    pw_stream_get_time_n(stream, &time, sizeof time);
    return static_cast<std::uint64_t>(static_cast<double>(time.now) * rate / 1e9 + 0.5);
}

void onPlay(void* data) {
    auto& probe = *static_cast<Probe*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(probe.stream);
    if (buffer == nullptr) return;
    spa_data& out = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(out.data);
    if (samples == nullptr) return;
    std::uint32_t frames = out.maxsize / (2 * sizeof(float));
    if (buffer->requested != 0 && buffer->requested < frames) frames = static_cast<std::uint32_t>(buffer->requested);
    const std::uint64_t position = cyclePosition(probe.stream);
    std::memset(samples, 0, frames * 2 * sizeof(float));
    // A sine whose phase is the clock's count: the clicker's quiet 200 Hz one, or the tone's own.
    const bool tone = probe.frequency > 0;
    const double frequency = tone ? probe.frequency : 200;
    const float level = tone ? probe.level : toneLevel;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double cycles = std::fmod(static_cast<double>(position + i) * frequency / rate, 1.0);
        const bool click = !tone && (position + i) % clickSpacing == 0;
        samples[2 * i + probe.channel] = click ? clickLevel : level * static_cast<float>(std::sin(2 * std::numbers::pi * cycles));
    }
    out.chunk->offset = 0;
    out.chunk->stride = 2 * sizeof(float);
    out.chunk->size = frames * 2 * sizeof(float);
    pw_stream_queue_buffer(probe.stream, buffer);
}

void onListen(void* data) {
    auto& probe = *static_cast<Probe*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(probe.stream);
    if (buffer == nullptr) return;
    const auto* samples = static_cast<const float*>(buffer->buffer->datas[0].data);
    const std::uint32_t frames = buffer->buffer->datas[0].chunk->size / (2 * sizeof(float));
    const std::uint64_t position = cyclePosition(probe.stream);
    if (probe.position != nullptr) probe.driver = probe.position->clock.id;
    for (std::uint32_t i = 0; samples != nullptr && i < frames; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            if (std::fabs(samples[2 * i + channel]) < heardAbove) continue;
            const std::uint64_t at = position + i;
            std::optional<std::uint64_t>& last = probe.lastClick[channel];
            if (last && at < *last + clickSpacing / 2) continue;  // one click, not its neighbours
            last = at;
            // A right click pairs with the left one nearest to it: both were written in one cycle.
            const std::optional<std::uint64_t>& left = probe.lastClick[0];
            const std::optional<std::uint64_t>& right = probe.lastClick[1];
            if (!left || !right || probe.offsets.size() >= maxPairs) continue;
            const long offset = static_cast<long>(*right) - static_cast<long>(*left);
            if (std::labs(offset) >= static_cast<long>(clickSpacing / 2)) continue;
            probe.offsets.push_back(offset);
            if (probe.eachPair) {
                std::printf("pair %zu offset=%ld\n", probe.offsets.size(), offset);
                std::fflush(stdout);
            }
        }
    }
    pw_stream_queue_buffer(probe.stream, buffer);
}

void onListenIO(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    if (id == SPA_IO_Position) {
        static_cast<Probe*>(data)->position = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
    }
}

void onTimer(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Probe*>(data)->loop); }

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s click left|right SECONDS\n       %s tone left|right FREQUENCY LEVEL SECONDS\n"
                 "       %s listen SINK SECONDS [each]\n",
                 program, program, program);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) return usage(argv[0]);
    const std::string role = argv[1];
    const bool tone = role == "tone";
    const bool plays = role == "click" || tone;
    if (!plays && role != "listen") return usage(argv[0]);
    if (plays && std::strcmp(argv[2], "left") != 0 && std::strcmp(argv[2], "right") != 0) return usage(argv[0]);
    if (tone && argc < 6) return usage(argv[0]);
    const char* seconds = tone ? argv[5] : argv[3];

    pw_init(&argc, &argv);
    auto probe = std::make_unique<Probe>();
    probe->offsets.reserve(maxPairs);
    probe->eachPair = !plays && argc > 4 && std::strcmp(argv[4], "each") == 0;
    probe->channel = plays && std::strcmp(argv[2], "right") == 0 ? 1 : 0;
    if (tone) {
        probe->frequency = std::atof(argv[3]);
        probe->level = static_cast<float>(std::atof(argv[4]));
        if (!(probe->frequency > 0 && probe->frequency < rate / 2)) return usage(argv[0]);
    }
    probe->loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(probe->loop);
    spa_source* timer = pw_loop_add_timer(loop, onTimer, probe.get());
    timespec value{static_cast<time_t>(std::atof(seconds)), 0}, interval{0, 0};
    pw_loop_update_timer(loop, timer, &value, &interval, false);

    static const pw_stream_events playEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onPlay;
        return e;
    }();
    static const pw_stream_events listenEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onListen;
        e.io_changed = onListenIO;
        return e;
    }();
    const std::string name = plays ? std::string("tessaly-probe-") + (tone ? "tone-" : "") + argv[2] : "tessaly-probe.monitor";
    pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_NAME, name.c_str(),
                                                  PW_KEY_APP_NAME, name.c_str(), nullptr);
    if (plays) {
        pw_properties_set(properties, PW_KEY_MEDIA_CATEGORY, "Playback");
    } else {
        pw_properties_set(properties, PW_KEY_MEDIA_CATEGORY, "Capture");
        pw_properties_set(properties, PW_KEY_TARGET_OBJECT, argv[2]);
        pw_properties_set(properties, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    probe->stream = pw_stream_new_simple(loop, name.c_str(), properties, plays ? &playEvents : &listenEvents, probe.get());
    tessaly::test::StereoFloatFormat format(static_cast<std::uint32_t>(rate));
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    pw_stream_connect(probe->stream, plays ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, format.params(), 1);
    pw_main_loop_run(probe->loop);

    pw_stream_destroy(probe->stream);
    std::vector<long> offsets = probe->offsets;
    if (!plays) std::printf("driver=%u\n", probe->driver);
    pw_main_loop_destroy(probe->loop);
    pw_deinit();
    if (plays) return 0;
    if (offsets.empty()) {
        std::printf("offset none\n");
        return 1;
    }
    std::sort(offsets.begin(), offsets.end());
    std::printf("offset median=%ld min=%ld max=%ld pairs=%zu\n", offsets[offsets.size() / 2], offsets.front(),
                offsets.back(), offsets.size());
    return 0;
}
