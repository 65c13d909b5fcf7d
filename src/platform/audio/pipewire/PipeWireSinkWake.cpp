// Making an idle sink run for a moment, so that the server shows a volume written to it.
//
// PipeWire 1.x takes a volume or mute written to a sink whose converter never ran (a null,
// virtual or filter sink nothing played to since it was made) but shows it only once the sink
// runs: until then every client, the session manager and the desktop's mixers included, reads
// the old value. PipeWire 0.3 shows it at once. A silent filter of ours linked to the sink makes
// it run; from then on the sink shows its writes, idle or not. The filter is no stream: the
// session manager neither links nor saves it, and no process object or tap sees it.

#include "platform/audio/pipewire/PipeWireAudioHardwareDetail.h"

#include <pipewire/filter.h>

#include <string>

namespace tessaly {

namespace pw = pipewire;

using Impl = PipeWireAudioHardware::Impl;

Impl::SinkWake::~SinkWake() {
    release();
    impl.connection(locked).wakes.erase(this);
}

void Impl::SinkWake::release() {
    for (pw_proxy* link : links) pw_proxy_destroy(link);
    links.clear();
    if (filter != nullptr) pw_filter_destroy(filter);
    filter = nullptr;
}

std::unique_ptr<Impl::SinkWake> Impl::wakeSink(const pw::Locked& locked, std::uint32_t sinkGlobal,
                                               const timespec& until) {
    auto wake = std::make_unique<SinkWake>(*this, locked);
    connection(locked).wakes.insert(wake.get());
    const std::string name = std::string(pw::sinkWakeNodePrefix) + std::to_string(ownPid);
    pw_properties* filterProperties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                        PW_KEY_NODE_NAME, name.c_str(), nullptr);
    pw::markUnsaved(filterProperties);
    wake->filter = pw_filter_new(connection(locked).core, name.c_str(), filterProperties);
    if (wake->filter == nullptr) return nullptr;
    // No process callback: the port stays without buffers, which the sink mixes as silence.
    void* port = pw_filter_add_port(wake->filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_NONE, 0,
                                    pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                      "silence", nullptr),
                                    nullptr, 0);
    if (port == nullptr || pw_filter_connect(wake->filter, PW_FILTER_FLAG_NONE, nullptr, 0) < 0) return nullptr;
    auto ownPort = [&]() -> std::optional<std::uint32_t> {
        const std::uint32_t node = pw_filter_get_node_id(wake->filter);
        for (const auto& [global, entry] : mirror(locked).ports) {
            if (node != SPA_ID_INVALID && entry.description.nodeID == node) return global;
        }
        return std::nullopt;
    };
    if (!waitLocked(locked, until, [&] { return ownPort().has_value(); })) return nullptr;
    const std::uint32_t silence = *ownPort();
    for (const auto& [global, entry] : mirror(locked).ports) {
        if (entry.description.nodeID != sinkGlobal || entry.description.output || entry.description.monitor) continue;
        if (pw_proxy* link = linkPorts(locked, silence, global)) wake->links.push_back(link);
    }
    return wake;
}

}  // namespace tessaly
