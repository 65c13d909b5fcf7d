// The experiment of bench/shared-port-sink.sh: one node of ours that is an `Audio/Sink` holding
// the players on two shared input ports (FL, FR), whose port mixer (SharedPortMixer) hands each
// link's block apart, read for players whose samples say who played them and when
// (`tessaly_test_tone NAME - code:ID ...`, CodedSamples.h).
//
//   tessaly_bench_shared_port_sink sink NAME DESCRIPTION REPORT_FILE [driver]
//       the sink; SIGUSR1 writes what it read to REPORT_FILE, SIGTERM ends it. With "driver" it
//       drives its players' graph, triggered once per cycle of the reader's graph, as the capture
//       side of a split bridge is by its playing side.
//   tessaly_bench_shared_port_sink null-sink NAME DESCRIPTION
//       a null sink this client owns, as the engine's holding node is, until SIGTERM

#include "SharedPortMixer.h"

#include "CodedSamples.h"
#include "support/StereoFloatFormat.h"

#include <pipewire/pipewire.h>
// after pipewire.h, whose SPA macros it uses
#include <pipewire/extensions/client-node.h>
#include <pipewire/filter.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <dlfcn.h>

namespace {

constexpr std::uint32_t maxPlayers = coded_samples::maxPlayer + 1;
constexpr std::uint32_t maxMixPorts = 1024;

struct ChannelCount {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> gaps{0};  // a block not continuing the player's last one on this port
    std::uint32_t nextFrame = UINT32_MAX;
};

struct Sink {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    // Each input port's mixer (FL, FR), as the server's hand-over of a link's buffers shows it.
    std::array<std::atomic<const void*>, 2> mixers{};
    std::array<std::array<ChannelCount, maxPlayers>, 2> counts{};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> skippedCycles{0};  // cycles of the graph the sink's process did not see
    // The sink's clock and position areas: while it drives, the position is its own (its clock's
    // id), and its driver writes it.
    std::atomic<spa_io_clock*> clock{nullptr};
    std::atomic<spa_io_position*> position{nullptr};
    std::uint64_t lastPosition = UINT64_MAX;
    // A stand-in for the engine's aggregate: a node of its own linked from the sink's monitor ports,
    // which reads the sink's per-link blocks in its process. The link makes it run after the sink
    // in each cycle; its own blocks (the monitor: the links' sum) tell whether it read the blocks
    // of the cycle under way.
    pw_filter* reader = nullptr;
    std::array<void*, 2> readerPorts{};
    std::array<pw_proxy*, 2> readerLinks{};
    std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> portByName;  // (node, port name) -> port
    std::atomic<std::uint64_t> readerCycles{0};
    std::atomic<std::uint64_t> readerCompared{0};
    std::atomic<std::uint64_t> readerSumMismatches{0};
    std::atomic<std::uint64_t> readerOutOfOrder{0};  // a cycle in which the sink's mixer had not run once more
    std::array<std::uint64_t, 2> readerLastMixerCycles{};
    std::array<const void*, 2> readerLastMixer{};
    // The reader's cycle from which its links to the sink surely carry (made, plus a margin).
    std::atomic<std::uint64_t> readerLinkedFrom{UINT64_MAX};
    // Or, driving its players' graph, the sink's cycles triggered by the reader.
    bool drives = false;
    std::uint64_t drivenFrames = 0;
    std::atomic<std::uint64_t> triggers{0};
    std::atomic<std::uint64_t> failedTriggers{0};
    std::atomic<std::uint64_t> badBlocks{0};       // not one player's samples, untouched
    std::atomic<std::uint64_t> twiceInACycle{0};   // one player on two links of one port
    std::atomic<std::uint32_t> mostLinks{0};
    std::atomic<std::uint32_t> smallestBlock{UINT32_MAX};
    std::atomic<std::uint32_t> largestBlock{0};
    // What each mixer input of each port carried last (player ID), and the peer port the server
    // named for it: written on the data thread and the main thread, read at the report.
    std::array<std::array<std::atomic<std::uint32_t>, maxMixPorts>, 2> carried{};
    std::array<std::array<std::atomic<std::uint32_t>, maxMixPorts>, 2> peerPort{};
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> peerOfMix;  // (port, mix id) -> peer
    std::map<std::uint32_t, std::uint32_t> nodeOfPort;   // port global -> node global
    std::map<std::uint32_t, std::string> nameOfNode;
    std::string reportFile;
};

void updateMin(std::atomic<std::uint32_t>& value, std::uint32_t candidate) {
    std::uint32_t current = value.load();
    while (candidate < current && !value.compare_exchange_weak(current, candidate)) {}
}

void updateMax(std::atomic<std::uint32_t>& value, std::uint32_t candidate) {
    std::uint32_t current = value.load();
    while (candidate > current && !value.compare_exchange_weak(current, candidate)) {}
}

void readBlock(Sink& sink, std::size_t channel, const SharedPortLinkBlock& block, std::array<bool, maxPlayers>& seen) {
    const float sign = channel == 0 ? 1.0f : -1.0f;
    const auto [id, frame] = coded_samples::decodeLeft(block.samples[0] * sign);
    bool exact = id != 0;
    for (std::uint32_t i = 0; exact && i < block.frames; ++i)
        exact = block.samples[i] == sign * coded_samples::left(id, frame + i);
    if (!exact) {
        sink.badBlocks++;
        return;
    }
    if (seen[id]) sink.twiceInACycle++;
    seen[id] = true;
    ChannelCount& count = sink.counts[channel][id];
    if (count.nextFrame != UINT32_MAX && count.nextFrame != frame) count.gaps++;
    count.nextFrame = (frame + block.frames) & 4095u;
    count.blocks++;
    count.frames += block.frames;
    if (block.mixPort < maxMixPorts) sink.carried[channel][block.mixPort].store(id);
    updateMin(sink.smallestBlock, block.frames);
    updateMax(sink.largestBlock, block.frames);
}

void onSinkIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t) {
    auto& sink = *static_cast<Sink*>(data);
    if (id == SPA_IO_Position) sink.position = static_cast<spa_io_position*>(area);
    if (id == SPA_IO_Clock) sink.clock = static_cast<spa_io_clock*>(area);
}

void onSinkProcess(void* data) {
    auto& sink = *static_cast<Sink*>(data);
    // The stream's own block is the links' sum; what counts here is each link's block.
    if (pw_buffer* buffer = pw_stream_dequeue_buffer(sink.stream)) pw_stream_queue_buffer(sink.stream, buffer);
    sink.cycles++;
    if (const spa_io_position* position = sink.position.load()) {
        const std::uint64_t now = position->clock.position;
        const std::uint64_t duration = position->clock.duration;
        if (sink.lastPosition != UINT64_MAX && duration > 0 && now > sink.lastPosition + duration)
            sink.skippedCycles += (now - sink.lastPosition) / duration - 1;
        sink.lastPosition = now;
    }
    for (std::size_t channel = 0; channel < sink.mixers.size(); ++channel) {
        const SharedPortLinkBlock* blocks = nullptr;
        const std::uint32_t count = sharedPortBlocks(sink.mixers[channel].load(), &blocks);
        updateMax(sink.mostLinks, count);
        std::array<bool, maxPlayers> seen{};
        for (std::uint32_t i = 0; i < count; ++i) readBlock(sink, channel, blocks[i], seen);
    }
}

void onReaderProcess(void* data, spa_io_position* position) {
    auto& sink = *static_cast<Sink*>(data);
    const std::uint32_t frames = position != nullptr ? static_cast<std::uint32_t>(position->clock.duration) : 0;
    if (frames == 0) return;
    const std::uint64_t cycle = ++sink.readerCycles;
    if (sink.drives) {
        // The sink's cycle on the reader's clock, as a split bridge's playing side triggers its
        // capture side's: both run on this data thread.
        spa_io_position* driven = sink.position.load();
        const spa_io_clock* clock = sink.clock.load();
        if (driven != nullptr && clock != nullptr && driven->clock.id == clock->id) {
            driven->clock.nsec = position->clock.nsec;
            driven->clock.rate = position->clock.rate;
            driven->clock.duration = position->clock.duration;
            driven->clock.position = sink.drivenFrames;
            driven->clock.delay = 0;
            driven->clock.rate_diff = 1.0;
            driven->clock.next_nsec = position->clock.next_nsec;
            sink.drivenFrames += position->clock.duration;
            if (pw_stream_trigger_process(sink.stream) >= 0) sink.triggers++;
            else sink.failedTriggers++;
        }
        return;
    }
    for (std::size_t channel = 0; channel < sink.readerPorts.size(); ++channel) {
        const auto* own = static_cast<const float*>(pw_filter_get_dsp_buffer(sink.readerPorts[channel], frames));
        const void* mixer = sink.mixers[channel].load();
        const std::uint64_t mixerCycles = sharedPortMixerCycles(mixer);
        const bool linked = cycle > sink.readerLinkedFrom.load() && mixer != nullptr;
        if (linked && mixer == sink.readerLastMixer[channel] && mixerCycles != sink.readerLastMixerCycles[channel] + 1)
            sink.readerOutOfOrder++;
        sink.readerLastMixerCycles[channel] = mixerCycles;
        sink.readerLastMixer[channel] = mixer;
        if (own == nullptr || !linked) continue;
        const SharedPortLinkBlock* blocks = nullptr;
        const std::uint32_t count = sharedPortBlocks(mixer, &blocks);
        bool same = true;
        for (std::uint32_t f = 0; same && f < frames; ++f) {
            float sum = 0.0f;
            for (std::uint32_t b = 0; b < count; ++b)
                if (f < blocks[b].frames) sum += blocks[b].samples[f];
            same = std::fabs(sum - own[f]) <= 1e-6f;
        }
        if (same) sink.readerCompared++;
        else sink.readerSumMismatches++;
    }
}

void linkReader(Sink& sink, pw_core* core) {
    if (sink.readerLinks[0] != nullptr) return;
    const std::uint32_t sinkNode = pw_stream_get_node_id(sink.stream);
    const std::uint32_t readerNode = pw_filter_get_node_id(sink.reader);
    const std::array<const char*, 2> channels{"FL", "FR"};
    std::array<std::uint32_t, 4> ports{};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto from = sink.portByName.find({sinkNode, std::string("monitor_") + channels[i]});
        const auto to = sink.portByName.find({readerNode, std::string("input_") + channels[i]});
        if (from == sink.portByName.end() || to == sink.portByName.end()) return;
        ports[2 * i] = from->second;
        ports[2 * i + 1] = to->second;
    }
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::string output = std::to_string(ports[2 * i]);
        const std::string input = std::to_string(ports[2 * i + 1]);
        pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_PORT, output.c_str(), PW_KEY_LINK_INPUT_PORT,
                                                 input.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
        sink.readerLinks[i] = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
    }
    sink.readerLinkedFrom = sink.readerCycles.load() + 200;
}

// The server names each link end's peer port before it hands the link's buffers over.
int onPortSetMixInfo(void* data, spa_direction direction, std::uint32_t portId, std::uint32_t mixId,
                      std::uint32_t peerId, const spa_dict*) {
    auto& sink = *static_cast<Sink*>(data);
    if (direction == SPA_DIRECTION_INPUT) sink.peerOfMix[{portId, mixId}] = peerId;
    return 0;
}

// Runs after libpipewire's own handler, which has just given the link's buffers to a mixer input.
int onPortSetIo(void* data, spa_direction direction, std::uint32_t portId, std::uint32_t mixId, std::uint32_t id,
                std::uint32_t memId, std::uint32_t, std::uint32_t) {
    auto& sink = *static_cast<Sink*>(data);
    const bool buffers = id == SPA_IO_Buffers || id == sharedPortAsyncBuffersIo;
    if (direction != SPA_DIRECTION_INPUT || !buffers || memId == SPA_ID_INVALID || portId > 1) return 0;
    const void* mixer = nullptr;
    std::uint32_t mixPort = 0;
    sharedPortLastLinkIo(&mixer, &mixPort);
    const auto peer = sink.peerOfMix.find({portId, mixId});
    if (mixer == nullptr) return 0;
    sink.mixers[portId].store(mixer);
    if (mixPort < maxMixPorts && peer != sink.peerOfMix.end()) sink.peerPort[portId][mixPort].store(peer->second);
    return 0;
}

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto& sink = *static_cast<Sink*>(data);
    if (props == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
        const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
        if (node != nullptr) sink.nodeOfPort[id] = static_cast<std::uint32_t>(std::strtoul(node, nullptr, 10));
        if (node != nullptr && name != nullptr) sink.portByName[{sink.nodeOfPort[id], name}] = id;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) sink.nameOfNode[id] = name;
    }
}

void writeReport(Sink& sink) {
    const std::string temporary = sink.reportFile + ".part";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) return;
    std::fprintf(out, "cycles %llu\nbad_blocks %llu\ntwice_in_a_cycle %llu\nmost_links_a_port %u\n",
                 static_cast<unsigned long long>(sink.cycles.load()),
                 static_cast<unsigned long long>(sink.badBlocks.load()),
                 static_cast<unsigned long long>(sink.twiceInACycle.load()), sink.mostLinks.load());
    std::fprintf(out, "graph_cycles_missed %llu\nmixer_cycles %llu %llu\n",
                 static_cast<unsigned long long>(sink.skippedCycles.load()),
                 static_cast<unsigned long long>(sharedPortMixerCycles(sink.mixers[0].load())),
                 static_cast<unsigned long long>(sharedPortMixerCycles(sink.mixers[1].load())));
    std::fprintf(out, "reader_cycles %llu\nreader_blocks_matching_the_sum %llu\nreader_sum_mismatches %llu\nreader_out_of_order %llu\n",
                 static_cast<unsigned long long>(sink.readerCycles.load()),
                 static_cast<unsigned long long>(sink.readerCompared.load()),
                 static_cast<unsigned long long>(sink.readerSumMismatches.load()),
                 static_cast<unsigned long long>(sink.readerOutOfOrder.load()));
    if (sink.drives)  // refused: before the sink drove a graph with its players in it
        std::fprintf(out, "triggers %llu\nrefused_triggers %llu\n", static_cast<unsigned long long>(sink.triggers.load()),
                     static_cast<unsigned long long>(sink.failedTriggers.load()));
    std::fprintf(out, "block_frames %u %u\n", sink.smallestBlock.load() == UINT32_MAX ? 0 : sink.smallestBlock.load(),
                 sink.largestBlock.load());
    for (std::uint32_t id = 1; id < maxPlayers; ++id) {
        const ChannelCount& left = sink.counts[0][id];
        const ChannelCount& right = sink.counts[1][id];
        if (left.blocks == 0 && right.blocks == 0) continue;
        std::fprintf(out, "player %u blocks %llu %llu frames %llu %llu gaps %llu %llu\n", id,
                     static_cast<unsigned long long>(left.blocks.load()),
                     static_cast<unsigned long long>(right.blocks.load()),
                     static_cast<unsigned long long>(left.frames.load()),
                     static_cast<unsigned long long>(right.frames.load()),
                     static_cast<unsigned long long>(left.gaps.load()),
                     static_cast<unsigned long long>(right.gaps.load()));
    }
    // Does the peer the server named for a link end belong to the player whose samples it carried?
    unsigned named = 0, right = 0;
    for (std::size_t channel = 0; channel < 2; ++channel)
        for (std::uint32_t mixPort = 0; mixPort < maxMixPorts; ++mixPort) {
            const std::uint32_t id = sink.carried[channel][mixPort].load();
            if (id == 0) continue;
            ++named;
            const auto node = sink.nodeOfPort.find(sink.peerPort[channel][mixPort].load());
            if (node == sink.nodeOfPort.end()) continue;
            const auto name = sink.nameOfNode.find(node->second);
            if (name != sink.nameOfNode.end() && name->second == "bench.player." + std::to_string(id)) ++right;
        }
    std::fprintf(out, "links_named_by_peer %u of %u\n", right, named);
    std::fclose(out);
    std::filesystem::rename(temporary, sink.reportFile);
}

void onReportSignal(void* data, int) { writeReport(*static_cast<Sink*>(data)); }

// What this library's files are called from the plugin folder libpipewire looks in: its path
// climbs to the root first, so any folder of SPA_PLUGIN_DIR reaches it.
std::string sharedPortMixerLibrary() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&sharedPortBlocks), &info);
    std::string path = std::filesystem::canonical(info.dli_fname).string();
    if (path.ends_with(".so")) path.resize(path.size() - 3);
    std::string climb;
    for (int i = 0; i < 32; ++i) climb += "../";
    return climb + path.substr(1);
}

int runSink(pw_core* core, pw_main_loop* loop, const char* name, const char* description, const char* reportFile,
            bool drives) {
    auto sink = std::make_unique<Sink>();
    sink->loop = loop;
    sink->reportFile = reportFile;
    sink->drives = drives;
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGUSR1, onReportSignal, sink.get());

    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        return e;
    }();
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    spa_hook registryListener{};
    pw_registry_add_listener(registry, &registryListener, &registryEvents, sink.get());

    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onSinkProcess;
        e.io_changed = onSinkIoChanged;
        return e;
    }();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, name,
                                             PW_KEY_NODE_DESCRIPTION, description, nullptr);
    // A driver of the lowest priority: of its own players' graph only.
    if (drives) pw_properties_set(props, PW_KEY_PRIORITY_DRIVER, "0");
    spa_hook streamListener{};
    sink->stream = pw_stream_new(core, name, props);
    pw_stream_add_listener(sink->stream, &streamListener, &events, sink.get());
    tessaly::test::StereoFloatFormat format(48000);
    if (pw_stream_connect(sink->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                       PW_STREAM_FLAG_RT_PROCESS |
                                                       (drives ? PW_STREAM_FLAG_DRIVER : PW_STREAM_FLAG_NONE)),
                          format.params(), 1) < 0) {
        std::fprintf(stderr, "cannot connect the sink\n");
        return 1;
    }
    // The stream's client-node proxy is the newest of its kind; listening beside libpipewire's own
    // handler gives the server's name for each link end's peer.
    pw_proxy* clientNode = nullptr;
    for (std::uint32_t id = 0; id < 256; ++id) {
        auto* proxy = static_cast<pw_proxy*>(pw_core_find_proxy(core, id));
        if (proxy != nullptr && std::strcmp(pw_proxy_get_type(proxy, nullptr), PW_TYPE_INTERFACE_ClientNode) == 0)
            clientNode = proxy;
    }
    static const pw_client_node_events clientNodeEvents = [] {
        pw_client_node_events e{};
        e.version = PW_VERSION_CLIENT_NODE_EVENTS;
        e.port_set_io = onPortSetIo;
        e.port_set_mix_info = onPortSetMixInfo;
        return e;
    }();
    spa_hook clientNodeListener{};
    if (clientNode != nullptr)
        pw_proxy_add_object_listener(clientNode, &clientNodeListener, &clientNodeEvents, sink.get());
    else
        std::fprintf(stderr, "no client node proxy: links will not be named\n");
    static const pw_filter_events readerEvents = [] {
        pw_filter_events e{};
        e.version = PW_VERSION_FILTER_EVENTS;
        e.process = onReaderProcess;
        return e;
    }();
    spa_hook readerListener{};
    sink->reader = pw_filter_new(core, "bench.shared.reader",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                                   PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, "bench.shared.reader",
                                                   PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr));
    pw_filter_add_listener(sink->reader, &readerListener, &readerEvents, sink.get());
    for (std::size_t i = 0; i < sink->readerPorts.size(); ++i) {
        const std::string portName = std::string("input_") + (i == 0 ? "FL" : "FR");
        sink->readerPorts[i] =
            pw_filter_add_port(sink->reader, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                               pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                 portName.c_str(), nullptr),
                               nullptr, 0);
    }
    pw_filter_connect(sink->reader, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
    struct LinkLater {
        Sink* sink;
        pw_core* core;
    } linkLater{sink.get(), core};
    spa_source* timer = pw_loop_add_timer(
        pw_main_loop_get_loop(loop),
        [](void* data, std::uint64_t) {
            auto* later = static_cast<LinkLater*>(data);
            if (!later->sink->drives) linkReader(*later->sink, later->core);
        },
        &linkLater);
    timespec every{0, 200000000};
    pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, &every, &every, false);

    pw_main_loop_run(loop);
    writeReport(*sink);
    for (pw_proxy* link : sink->readerLinks)
        if (link != nullptr) pw_proxy_destroy(link);
    pw_filter_destroy(sink->reader);
    pw_stream_destroy(sink->stream);
    return 0;
}

int runNullSink(pw_core* core, pw_main_loop* loop, const char* name, const char* description) {
    pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name,
                                             PW_KEY_NODE_DESCRIPTION, description, PW_KEY_MEDIA_CLASS, "Audio/Sink",
                                             "audio.position", "[ FL FR ]", "object.linger", "false", nullptr);
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (proxy == nullptr) return 1;
    pw_main_loop_run(loop);
    pw_proxy_destroy(proxy);
    return 0;
}

void onQuit(void* data, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool drives = mode == "sink" && argc == 6 && std::string(argv[5]) == "driver";
    if (!((mode == "sink" && (argc == 5 || drives)) || (mode == "null-sink" && argc == 4))) {
        std::fprintf(stderr, "usage: %s sink NAME DESCRIPTION REPORT [driver] | null-sink NAME DESCRIPTION\n", argv[0]);
        return 2;
    }
    // Blocked before any thread starts, so that only the loop's signal source takes it.
    sigset_t report;
    sigemptyset(&report);
    sigaddset(&report, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &report, nullptr);
    pw_init(&argc, &argv);
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGINT, onQuit, loop);
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGTERM, onQuit, loop);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    if (mode == "sink") {
        const std::string library = sharedPortMixerLibrary();
        if (pw_context_add_spa_lib(context, "audio\\.mixer\\.dsp", library.c_str()) < 0) {
            std::fprintf(stderr, "cannot map the port mixer to %s\n", library.c_str());
            return 1;
        }
    }
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        std::fprintf(stderr, "no PipeWire\n");
        return 1;
    }
    int result = 0;
    if (mode == "sink") {
        result = runSink(core, loop, argv[2], argv[3], argv[4], drives);
    } else {
        result = runNullSink(core, loop, argv[2], argv[3]);
    }
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    return result;
}
