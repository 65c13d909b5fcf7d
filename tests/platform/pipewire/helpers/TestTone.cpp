// A stand-in application for the PipeWire tests: plays a steady sine through one playback stream
// until SIGTERM or SIGINT.
//
//   tessaly_test_tone NAME APP_ID FREQUENCY AMPLITUDE [TARGET_NODE_NAME] [CLAIMED_PID] [KEY=VALUE...]
//
// Stereo float32 at 48 kHz, both channels equal, peak AMPLITUDE. A FREQUENCY of "code:ID" plays
// coded samples instead (CodedSamples.h; AMPLITUDE unused). NAME becomes application.name
// and node.name; APP_ID becomes application.id unless it is "-". CLAIMED_PID, when given and not
// "-", is the pid the connection claims for itself (application.process.id), to test a client
// that lies. Each KEY=VALUE is a property of the stream ("media.role=" drops its role, "Music").

#include "CodedSamples.h"
#include "support/StereoFloatFormat.h"

#include <pipewire/pipewire.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

// Turns its arguments into one Tone, a PipeWire connection and a playback stream, then runs the
// main loop until a signal quits it. The samples come from onProcess, which the stream calls on
// PipeWire's real-time data thread because of PW_STREAM_FLAG_RT_PROCESS. Tone is the state both
// threads use: main sets pitch, level and player, and from then on only onProcess advances phase
// and frame. There is no lock, so those fields must be filled in before pw_stream_connect.
struct Tone {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    double phase = 0;
    double step = 0;
    float amplitude = 0;
    std::uint32_t codedPlayer = 0;  // 0: a sine
    // Free to wrap at 2^32: coded_samples::left keeps only the low 12 bits, and 4096 divides 2^32,
    // so the run continues unbroken.
    std::uint32_t frame = 0;
};

void onProcess(void* data) {
    auto* tone = static_cast<Tone*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(tone->stream);
    // A cycle without a free buffer advances neither phase nor frame, so the next block carries on
    // where the last one ended.
    if (buffer == nullptr) return;
    spa_data& out = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(out.data);
    if (samples == nullptr) return;
    constexpr std::uint32_t stride = sizeof(float) * 2;
    std::uint32_t frames = out.maxsize / stride;
    // requested is what the graph asks for, 0 if it gives no figure. A buffer of 8192 bytes holds
    // 1024 frames: a request of 256 gives 256, while 0 or 2000 leaves 1024.
    if (buffer->requested != 0 && buffer->requested < frames) frames = static_cast<std::uint32_t>(buffer->requested);
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (tone->codedPlayer != 0) {
            // Player 1 at frame 0 gives 4096 / 2^21 = 0.001953125 on the left.
            const float v = coded_samples::left(tone->codedPlayer, tone->frame++);
            samples[2 * i] = v;
            samples[2 * i + 1] = -v;
            continue;
        }
        const float v = tone->amplitude * static_cast<float>(std::sin(tone->phase));
        tone->phase += tone->step;
        // Keeps the argument of sin small, so that precision does not fade in a long run. One
        // subtraction is enough while step is under a full turn, that is below 48 kHz.
        if (tone->phase >= 2 * std::numbers::pi) tone->phase -= 2 * std::numbers::pi;
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    out.chunk->offset = 0;
    out.chunk->stride = stride;
    // In bytes, not frames: 256 frames are 2048.
    out.chunk->size = frames * stride;
    pw_stream_queue_buffer(tone->stream, buffer);
}

// The loop delivers the signal as an ordinary event, so this runs inside pw_main_loop_run and not
// in an asynchronous handler.
void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Tone*>(data)->loop); }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s NAME APP_ID FREQUENCY AMPLITUDE [TARGET] [CLAIMED_PID]\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    constexpr double rate = 48000;
    Tone tone;
    const std::string frequency = argv[3];
    if (frequency.starts_with("code:")) {
        // Text that is no number parses as 0 and is refused along with a literal 0.
        const unsigned long id = std::strtoul(frequency.c_str() + 5, nullptr, 10);
        if (id == 0 || id > coded_samples::maxPlayer) {
            std::fprintf(stderr, "a coded player's ID is 1-%u\n", coded_samples::maxPlayer);
            return 2;
        }
        tone.codedPlayer = static_cast<std::uint32_t>(id);
    }
    // 440 Hz gives about 0.0576 radians a sample. For "code:ID" atof returns 0, which does not
    // matter because onProcess never reads step for a coded player.
    tone.step = 2 * std::numbers::pi * std::atof(argv[3]) / rate;
    tone.amplitude = static_cast<float>(std::atof(argv[4]));
    tone.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(tone.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &tone);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &tone);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, argv[1], PW_KEY_NODE_NAME,
                                             argv[1], nullptr);
    if (std::string(argv[2]) != "-") pw_properties_set(props, PW_KEY_APP_ID, argv[2]);
    if (argc > 5 && std::string(argv[5]) != "-") pw_properties_set(props, PW_KEY_TARGET_OBJECT, argv[5]);

    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_properties* connect = pw_properties_new(nullptr, nullptr);
    // Set on the connection, not on the stream: the claim belongs to the client.
    if (argc > 6 && std::string(argv[6]) != "-") pw_properties_set(connect, PW_KEY_APP_PROCESS_ID, argv[6]);
    for (int i = 7; i < argc; ++i) {
        const std::string property = argv[i];
        const std::size_t equals = property.find('=');
        if (equals == std::string::npos) continue;
        const std::string value = property.substr(equals + 1);
        // Runs after the defaults above, so a KEY can replace them; a null value removes the key.
        // Only the first '=' splits: "a=b=c" sets a to "b=c".
        pw_properties_set(props, property.substr(0, equals).c_str(), value.empty() ? nullptr : value.c_str());
    }
    pw_core* core = pw_context_connect(context, connect, 0);
    if (core == nullptr) {
        std::fprintf(stderr, "no PipeWire\n");
        return 1;
    }
    // The listener keeps pointers to this table and to the hook, so both have to outlive the
    // stream.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        return e;
    }();
    spa_hook listener{};
    tone.stream = pw_stream_new(core, argv[1], props);
    pw_stream_add_listener(tone.stream, &listener, &events, &tone);

    tessaly::test::StereoFloatFormat format(static_cast<std::uint32_t>(rate));
    pw_stream_connect(tone.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                   PW_STREAM_FLAG_RT_PROCESS),
                      format.params(), 1);
    pw_main_loop_run(tone.loop);
    // Taken down in reverse order of creation, as the stream needs the core, the core its context,
    // and the context the loop.
    pw_stream_destroy(tone.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(tone.loop);
    return 0;
}
