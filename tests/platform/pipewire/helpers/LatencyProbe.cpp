// How many samples the way from a playing stream to a sink takes: one playback stream (an
// application like any other, "tessaly-probe") writes a one-sample click every 0.25 s wherever
// the session manager sends it, and one capture stream reads SINK's monitor. Both run in the same
// graph and see the same driver clock, so a click written at clock position E and read back at
// position R took R - E samples.
//
//   tessaly_test_latency_probe SINK SECONDS
//
// Prints "delay median=M min=A max=B clicks=N" (samples), or "delay none" when no click came back.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint64_t clickSpacing = 12000;  // 0.25 s at 48 kHz
constexpr std::size_t maxClicks = 4096;

struct Probe {
    pw_main_loop* loop = nullptr;
    pw_stream* play = nullptr;
    pw_stream* capture = nullptr;
    std::uint64_t nextClick = 0;
    std::atomic<std::uint64_t> emitted[maxClicks]{};
    std::atomic<int> emittedCount{0};
    std::vector<long> delays;
    std::uint64_t lastReceived = 0;
};

std::uint64_t cyclePosition(pw_stream* stream) {
    pw_time time{};
    pw_stream_get_time_n(stream, &time, sizeof time);
    return static_cast<std::uint64_t>(time.ticks);
}

void onPlay(void* data) {
    auto& probe = *static_cast<Probe*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(probe.play);
    if (buffer == nullptr) return;
    spa_data& out = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(out.data);
    if (samples == nullptr) return;
    std::uint32_t frames = out.maxsize / (2 * sizeof(float));
    if (buffer->requested != 0 && buffer->requested < frames) frames = static_cast<std::uint32_t>(buffer->requested);
    const std::uint64_t position = cyclePosition(probe.play);
    if (probe.nextClick == 0) probe.nextClick = position + clickSpacing;
    std::memset(samples, 0, frames * 2 * sizeof(float));
    while (probe.nextClick >= position && probe.nextClick < position + frames) {
        const auto i = static_cast<std::uint32_t>(probe.nextClick - position);
        samples[2 * i] = samples[2 * i + 1] = 0.9f;
        const int n = probe.emittedCount.load();
        if (n < static_cast<int>(maxClicks)) {
            probe.emitted[n].store(probe.nextClick);
            probe.emittedCount.store(n + 1);
        }
        probe.nextClick += clickSpacing;
    }
    if (probe.nextClick < position) probe.nextClick = position + clickSpacing;
    out.chunk->offset = 0;
    out.chunk->stride = 2 * sizeof(float);
    out.chunk->size = frames * 2 * sizeof(float);
    pw_stream_queue_buffer(probe.play, buffer);
}

void onCapture(void* data) {
    auto& probe = *static_cast<Probe*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(probe.capture);
    if (buffer == nullptr) return;
    const auto* samples = static_cast<const float*>(buffer->buffer->datas[0].data);
    const std::uint32_t frames = buffer->buffer->datas[0].chunk->size / (2 * sizeof(float));
    const std::uint64_t position = cyclePosition(probe.capture);
    for (std::uint32_t i = 0; samples != nullptr && i < frames; ++i) {
        if (samples[2 * i] < 0.45f) continue;
        const std::uint64_t received = position + i;
        if (received < probe.lastReceived + clickSpacing / 2) continue;  // one click, not its neighbours
        probe.lastReceived = received;
        // The latest click written before it arrived.
        for (int k = probe.emittedCount.load() - 1; k >= 0; --k) {
            const std::uint64_t written = probe.emitted[k].load();
            if (written <= received) {
                if (probe.delays.size() < maxClicks) probe.delays.push_back(static_cast<long>(received - written));
                break;
            }
        }
    }
    pw_stream_queue_buffer(probe.capture, buffer);
}

void onTimer(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Probe*>(data)->loop); }

const spa_pod* stereoFormat(spa_pod_builder& builder) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = 2;
    info.rate = 48000;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SINK SECONDS\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    auto probe = std::make_unique<Probe>();
    probe->delays.reserve(maxClicks);
    probe->loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(probe->loop);
    spa_source* timer = pw_loop_add_timer(loop, onTimer, probe.get());
    timespec value{static_cast<time_t>(std::atof(argv[2])), 0}, interval{0, 0};
    pw_loop_update_timer(loop, timer, &value, &interval, false);

    static const pw_stream_events playEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onPlay;
        return e;
    }();
    static const pw_stream_events captureEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onCapture;
        return e;
    }();
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    probe->capture = pw_stream_new_simple(loop, "tessaly-probe.monitor",
                                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                            PW_KEY_NODE_NAME, "tessaly-probe.monitor", PW_KEY_TARGET_OBJECT,
                                                            argv[1], PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr),
                                          &captureEvents, probe.get());
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* captureParams[1] = {stereoFormat(builder)};
    pw_stream_connect(probe->capture, PW_DIRECTION_INPUT, PW_ID_ANY, flags, captureParams, 1);
    probe->play = pw_stream_new_simple(loop, "tessaly-probe",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                         PW_KEY_APP_NAME, "tessaly-probe", PW_KEY_NODE_NAME, "tessaly-probe",
                                                         nullptr),
                                       &playEvents, probe.get());
    builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* playParams[1] = {stereoFormat(builder)};
    pw_stream_connect(probe->play, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, playParams, 1);
    pw_main_loop_run(probe->loop);

    pw_stream_destroy(probe->play);
    pw_stream_destroy(probe->capture);
    std::vector<long> delays = probe->delays;
    pw_main_loop_destroy(probe->loop);
    pw_deinit();
    if (delays.empty()) {
        std::printf("delay none\n");
        return 1;
    }
    std::sort(delays.begin(), delays.end());
    std::printf("delay median=%ld min=%ld max=%ld clicks=%zu\n", delays[delays.size() / 2], delays.front(), delays.back(),
                delays.size());
    return 0;
}
