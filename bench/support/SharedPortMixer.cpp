// The SPA plugin behind SharedPortMixer.h: one factory named as libpipewire's audio/dsp port
// mixer, whose node has an input per link end and one output (the port's own buffers). Its
// process hands each link's block on untouched and sums them into the port's block.

#include "SharedPortMixer.h"

#include <spa/node/io.h>
#include <spa/node/node.h>
#include <spa/node/utils.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/param.h>
#include <spa/pod/filter.h>
#include <spa/support/loop.h>
#include <spa/support/plugin.h>
#include <spa/utils/names.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Sizes the buffer array of every Port, so it is both the upper bound offered in portEnumParams
// and the count above which portUseBuffers refuses with -ENOSPC. The three must agree, or a
// negotiated count would overrun the array.
constexpr std::uint32_t maxBuffers = 64;
constexpr std::uint32_t maxLinks = 1024;  // libpipewire's mixer stops at 128 links a port
constexpr std::uint32_t maxMixers = 64;
constexpr std::uint32_t defaultQuantumLimit = 8192;

// From PipeWire 1.0 on, built here against older headers: a link to or from an asynchronous node
// (on 1.x every stream without realtime processing) hands its buffers over in a pair of areas,
// the one of each cycle chosen by the cycle count's parity, which lies where older headers have
// the clock's padding.
constexpr std::uint32_t asyncBuffersIo = sharedPortAsyncBuffersIo;
struct AsyncBuffers {
    spa_io_buffers buffers[2];
};
// Without a position area the parity is 0, so process uses the first area until setIo has been
// given one.
std::uint32_t cycleParity(const spa_io_position* position) {
    return position != nullptr ? position->clock.padding[5] & 1 : 0;
}

// One side of the mixer: an input per link end, or the single output. The buffers belong to the
// caller of portUseBuffers; only their pointers are kept here. A bufferCount of 0 takes the port
// out of use in process, since no buffer id is then in range.
struct Port {
    bool valid = false;
    bool hasFormat = false;
    std::array<spa_io_buffers*, 2> io{};  // by the cycle's parity; the same area for a plain link
    std::array<spa_buffer*, maxBuffers> buffers{};
    std::uint32_t bufferCount = 0;
    spa_port_info info{};
    std::array<spa_param_info, 5> params{};
};

// The state of one port mixer. The control methods add ports, set formats and buffers and swap the
// io areas; process then walks the inputs below inputEnd, lists their samples in blocks and sums
// them into the output. sharedPortBlocks hands that list out by pointer, so it lies in the mixer
// itself and is written anew rather than allocated.
struct Mixer {
    // Must stay the first member: init builds the mixer at the handle's address, and getInterface
    // and clear cast the handle back to a Mixer.
    spa_handle handle{};
    spa_node node{};
    spa_hook_list hooks{};
    spa_node_info info{};
    spa_loop* dataLoop = nullptr;
    spa_io_position* position = nullptr;
    std::uint32_t quantumLimit = defaultQuantumLimit;
    std::array<std::unique_ptr<Port>, maxLinks> inputs{};
    std::uint32_t inputEnd = 0;  // one past the highest input in use
    Port output;
    // The output's buffers are handed out in turn; the node reads one per cycle and returns it.
    std::uint32_t nextOutput = 0;
    std::array<SharedPortLinkBlock, maxLinks> blocks{};
    std::uint32_t blockCount = 0;
    std::atomic<std::uint64_t> cycles{0};
};

// The mixers that exist, so that a pointer from outside can be compared with the slots before it
// is followed. Fixed slots of atomics let the data thread search them without a lock.
std::array<std::atomic<Mixer*>, maxMixers> mixers{};
const Mixer* lastIoMixer = nullptr;
std::uint32_t lastIoPort = 0;

// Takes the first free slot. The expected value is declared inside the loop because a failed
// exchange overwrites it with the slot's occupant; kept across turns, it would make the next
// exchange replace another mixer. With all slots taken the mixer is not listed, and the lookups
// answer 0 for it.
void registerMixer(Mixer* mixer) {
    for (auto& slot : mixers) {
        Mixer* empty = nullptr;
        if (slot.compare_exchange_strong(empty, mixer)) return;
    }
}

void unregisterMixer(Mixer* mixer) {
    for (auto& slot : mixers) {
        Mixer* expected = mixer;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

// The one place where a port id is checked. The output exists only as id 0; an input must be below
// maxLinks, allocated and still valid, as a removed input keeps its Port object.
Port* portOf(Mixer* mixer, spa_direction direction, std::uint32_t id) {
    if (direction == SPA_DIRECTION_OUTPUT) return id == 0 ? &mixer->output : nullptr;
    if (id >= maxLinks || !mixer->inputs[id] || !mixer->inputs[id]->valid) return nullptr;
    return mixer->inputs[id].get();
}

spa_param_info paramInfo(std::uint32_t id, std::uint32_t flags) {
    spa_param_info info{};
    info.id = id;
    info.flags = flags;
    return info;
}

// Sets up what a port announces before it has a format: Format can only be written and Buffers not
// yet read. The order of the entries matters, as portSetParam rewrites 3 and 4 by index.
// info.params points into this very Port, so a Port copied afterwards would still point at the
// original's array; addPort therefore resets the object first and calls this second.
void initPortInfo(Port& port, std::uint32_t flags) {
    port.info = spa_port_info{};
    port.info.change_mask = SPA_PORT_CHANGE_MASK_FLAGS | SPA_PORT_CHANGE_MASK_PARAMS;
    port.info.flags = flags;
    port.params[0] = paramInfo(SPA_PARAM_EnumFormat, SPA_PARAM_INFO_READ);
    port.params[1] = paramInfo(SPA_PARAM_Meta, SPA_PARAM_INFO_READ);
    port.params[2] = paramInfo(SPA_PARAM_IO, SPA_PARAM_INFO_READ);
    port.params[3] = paramInfo(SPA_PARAM_Format, SPA_PARAM_INFO_WRITE);
    port.params[4] = paramInfo(SPA_PARAM_Buffers, 0);
    port.info.params = port.params.data();
    port.info.n_params = static_cast<std::uint32_t>(port.params.size());
}

void emitPortInfo(Mixer* mixer, spa_direction direction, std::uint32_t id, Port& port) {
    spa_node_emit_port_info(&mixer->hooks, direction, id, &port.info);
}

int addListener(void* object, spa_hook* listener, const spa_node_events* events, void* data) {
    auto* mixer = static_cast<Mixer*>(object);
    spa_hook_list save;
    // With the other listeners set aside, the node and port infos below reach only the new one,
    // which needs the whole present state. The join at the end puts the others back.
    spa_hook_list_isolate(&mixer->hooks, &save, listener, events, data);
    spa_node_emit_info(&mixer->hooks, &mixer->info);
    emitPortInfo(mixer, SPA_DIRECTION_OUTPUT, 0, mixer->output);
    for (std::uint32_t i = 0; i < mixer->inputEnd; ++i)
        if (Port* port = portOf(mixer, SPA_DIRECTION_INPUT, i)) emitPortInfo(mixer, SPA_DIRECTION_INPUT, i, *port);
    spa_hook_list_join(&mixer->hooks, &save);
    return 0;
}

// Start and Pause are accepted without any state change: process depends only on the ports' areas
// and buffers.
int sendCommand(void*, const spa_command* command) {
    switch (SPA_NODE_COMMAND_ID(command)) {
    case SPA_NODE_COMMAND_Start:
    case SPA_NODE_COMMAND_Pause:
        return 0;
    default:
        return -ENOTSUP;
    }
}

int addPort(void* object, spa_direction direction, std::uint32_t id, const spa_dict*) {
    auto* mixer = static_cast<Mixer*>(object);
    if (direction != SPA_DIRECTION_INPUT || id >= maxLinks) return -EINVAL;
    auto& port = mixer->inputs[id];
    // An id in use is refused, while one removed earlier is taken again, with its old Port object
    // reset instead of a new one allocated.
    if (port && port->valid) return -EINVAL;
    if (!port) port = std::make_unique<Port>();
    *port = Port{};
    initPortInfo(*port, SPA_PORT_FLAG_NO_REF | SPA_PORT_FLAG_DYNAMIC_DATA | SPA_PORT_FLAG_REMOVABLE |
                            SPA_PORT_FLAG_OPTIONAL);
    port->valid = true;
    mixer->inputEnd = std::max(mixer->inputEnd, id + 1);
    emitPortInfo(mixer, direction, id, *port);
    return 0;
}

struct IoChange {
    Port* port;
    std::array<spa_io_buffers*, 2> io;
};

// Runs on the data loop when there is one. Both parities are replaced in one call, so process does
// not meet one old and one new area.
int applyIoChange(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto* change = static_cast<IoChange*>(data);
    change->port->io = change->io;
    return 0;
}

// The data thread reads the areas while it runs the mixer: changed there, between two cycles.
void changeIo(Mixer* mixer, IoChange change) {
    // The change is passed by address with no data copied, so the call has to block (the true
    // argument) until the loop has applied it; otherwise the pointer would outlive this function's
    // parameter. Without a data loop it is applied at once on the calling thread.
    if (mixer->dataLoop != nullptr)
        spa_loop_invoke(mixer->dataLoop, applyIoChange, SPA_ID_INVALID, nullptr, 0, true, &change);
    else
        applyIoChange(nullptr, false, 0, nullptr, 0, &change);
}

int removePort(void* object, spa_direction direction, std::uint32_t id) {
    auto* mixer = static_cast<Mixer*>(object);
    Port* port = portOf(mixer, direction, id);
    if (port == nullptr || direction != SPA_DIRECTION_INPUT) return -EINVAL;
    // The areas go first, through the data loop, so that process skips the port before it is
    // marked invalid. The Port itself stays allocated, which keeps a pointer already taken by
    // process good.
    changeIo(mixer, {port, {}});
    port->valid = false;
    // Gaps below the end are dropped as well. With inputs 0 and 2 in use the end is 3; removing 2
    // finds 2 and 1 empty and leaves the end at 1.
    while (mixer->inputEnd > 0 && portOf(mixer, SPA_DIRECTION_INPUT, mixer->inputEnd - 1) == nullptr)
        --mixer->inputEnd;
    // A null info tells the listeners that the port is gone.
    spa_node_emit_port_info(&mixer->hooks, direction, id, nullptr);
    return 0;
}

spa_pod* dspFormat(spa_pod_builder* builder, std::uint32_t id) {
    return static_cast<spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, id, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_dsp), SPA_FORMAT_AUDIO_format,
        SPA_POD_Id(SPA_AUDIO_FORMAT_DSP_F32)));
}

// Emits up to num results from index start on. Each id has a fixed number of entries, and an index
// past them returns 0, which is how the loop ends when the filter turns an entry down. Format and
// Buffers answer -EIO until the port has a format.
int portEnumParams(void* object, int seq, spa_direction direction, std::uint32_t portId, std::uint32_t id,
                   std::uint32_t start, std::uint32_t num, const spa_pod* filter) {
    auto* mixer = static_cast<Mixer*>(object);
    Port* port = portOf(mixer, direction, portId);
    if (port == nullptr || num == 0) return -EINVAL;
    spa_result_node_params result{};
    result.id = id;
    result.next = start;
    std::uint32_t count = 0;
    while (count < num) {
        result.index = result.next++;
        // The param is built and filtered in this stack buffer, so a listener can use it only
        // during the emit below.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_pod* param = nullptr;
        switch (id) {
        case SPA_PARAM_EnumFormat:
            if (result.index > 0) return 0;
            param = dspFormat(&builder, id);
            break;
        case SPA_PARAM_Format:
            if (!port->hasFormat) return -EIO;
            if (result.index > 0) return 0;
            param = dspFormat(&builder, id);
            break;
        // One block of mono floats per buffer. With the default limit of 8192 frames the preferred
        // size is 32768 bytes, and the least accepted is 16 frames, 64 bytes.
        case SPA_PARAM_Buffers:
            if (!port->hasFormat) return -EIO;
            if (result.index > 0) return 0;
            param = static_cast<spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, id, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(1, 1, static_cast<int>(maxBuffers)), SPA_PARAM_BUFFERS_blocks,
                SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                SPA_POD_CHOICE_RANGE_Int(static_cast<int>(mixer->quantumLimit * sizeof(float)),
                                         static_cast<int>(16 * sizeof(float)), INT32_MAX),
                SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(sizeof(float)))));
            break;
        case SPA_PARAM_Meta:
            if (result.index > 0) return 0;
            param = static_cast<spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, id, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
            break;
        case SPA_PARAM_IO:
            // Two entries: index 0 offers the plain area, index 1 the pair for asynchronous links,
            // and index 2 ends the list.
            if (result.index > 1) return 0;
            param = static_cast<spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamIO, id, SPA_PARAM_IO_id,
                SPA_POD_Id(result.index == 0 ? std::uint32_t{SPA_IO_Buffers} : asyncBuffersIo), SPA_PARAM_IO_size,
                SPA_POD_Int(static_cast<int>(result.index == 0 ? sizeof(spa_io_buffers) : sizeof(AsyncBuffers)))));
            break;
        default:
            return -ENOENT;
        }
        // A rejected entry is not counted towards num; result.next has already moved on, so the
        // loop goes to the next index.
        if (spa_pod_filter(&builder, &result.param, param, filter) < 0) continue;
        spa_node_emit_result(&mixer->hooks, seq, 0, SPA_RESULT_TYPE_NODE_PARAMS, &result);
        ++count;
    }
    return 0;
}

int portSetParam(void* object, spa_direction direction, std::uint32_t portId, std::uint32_t id, std::uint32_t,
                 const spa_pod* param) {
    auto* mixer = static_cast<Mixer*>(object);
    Port* port = portOf(mixer, direction, portId);
    if (port == nullptr) return -EINVAL;
    if (id != SPA_PARAM_Format) return -ENOENT;
    // A null param clears the format. The buffers go with it, as they were agreed for that format:
    // process then ignores an input and returns -EPIPE for the output.
    if (param == nullptr) {
        port->hasFormat = false;
        port->bufferCount = 0;
    } else {
        spa_audio_info info{};
        if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0 ||
            info.media_type != SPA_MEDIA_TYPE_audio || info.media_subtype != SPA_MEDIA_SUBTYPE_dsp ||
            spa_format_audio_dsp_parse(param, &info.info.dsp) < 0 || info.info.dsp.format != SPA_AUDIO_FORMAT_DSP_F32)
            return -EINVAL;
        port->hasFormat = true;
    }
    // Once a format is set it can be read back, and Buffers can be queried. Listeners learn this
    // from the new flags, so the info is emitted again.
    const std::uint32_t formatFlags = port->hasFormat ? SPA_PARAM_INFO_READWRITE : SPA_PARAM_INFO_WRITE;
    const std::uint32_t buffersFlags = port->hasFormat ? SPA_PARAM_INFO_READ : 0;
    port->params[3] = paramInfo(SPA_PARAM_Format, formatFlags);
    port->params[4] = paramInfo(SPA_PARAM_Buffers, buffersFlags);
    port->info.change_mask = SPA_PORT_CHANGE_MASK_PARAMS;
    emitPortInfo(mixer, direction, portId, *port);
    return 0;
}

int portUseBuffers(void* object, spa_direction direction, std::uint32_t portId, std::uint32_t,
                   spa_buffer** buffers, std::uint32_t count) {
    auto* mixer = static_cast<Mixer*>(object);
    Port* port = portOf(mixer, direction, portId);
    if (port == nullptr) return -EINVAL;
    if (count > 0 && !port->hasFormat) return -EIO;
    if (count > maxBuffers) return -ENOSPC;
    // Every buffer is checked before any is stored, so a refused call leaves the previous set in
    // place. process reads datas[0] without a null check and relies on this.
    for (std::uint32_t i = 0; i < count; ++i)
        if (buffers[i]->n_datas < 1 || buffers[i]->datas[0].data == nullptr) return -EINVAL;
    std::copy_n(buffers, count, port->buffers.begin());
    port->bufferCount = count;
    // Starts the turn at the first buffer, since the old index could lie beyond a smaller new set.
    if (direction == SPA_DIRECTION_OUTPUT) mixer->nextOutput = 0;
    return 0;
}

int setIo(void* object, std::uint32_t id, void* data, std::size_t size) {
    if (id != SPA_IO_Position) return -ENOTSUP;
    // An area too small for the struct counts as none, which makes cycleParity answer 0.
    static_cast<Mixer*>(object)->position = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(data) : nullptr;
    return 0;
}

int portSetIo(void* object, spa_direction direction, std::uint32_t portId, std::uint32_t id, void* data, std::size_t size) {
    auto* mixer = static_cast<Mixer*>(object);
    Port* port = portOf(mixer, direction, portId);
    if (port == nullptr) return -EINVAL;
    // Starts with both areas null, so that a null or too small area detaches the port.
    IoChange change{port, {}};
    if (id == SPA_IO_Buffers) {
        // A plain link has one area, entered for both parities so that process can index by parity
        // without knowing the kind of link.
        if (data != nullptr && size >= sizeof(spa_io_buffers))
            change.io = {static_cast<spa_io_buffers*>(data), static_cast<spa_io_buffers*>(data)};
    } else if (id == asyncBuffersIo) {
        if (data != nullptr && size >= sizeof(AsyncBuffers)) {
            auto* pair = static_cast<AsyncBuffers*>(data);
            // Input is direction 0 and output 1, so the two ends are crossed. At parity 0 an
            // output writes buffers[1] while an input reads buffers[0]; in the next cycle, at
            // parity 1, the input reads buffers[1], the one just written. The data thus arrives
            // one cycle later, and the two sides do not touch the same area in one cycle.
            change.io = {&pair->buffers[direction], &pair->buffers[direction ^ 1]};
        }
    } else {
        return -ENOENT;
    }
    changeIo(mixer, change);
    // Only an input that gained an area is noted. Detaching one leaves the last note as it was.
    if (direction == SPA_DIRECTION_INPUT && change.io[0] != nullptr) {
        lastIoMixer = mixer;
        lastIoPort = portId;
    }
    return 0;
}

int portReuseBuffer(void*, std::uint32_t, std::uint32_t) { return 0; }

// One cycle: collect the blocks the inputs hold, list them for sharedPortBlocks, then write their
// sum into the next output buffer. It allocates nothing and takes no lock.
int process(void* object) {
    auto* mixer = static_cast<Mixer*>(object);
    const std::uint32_t parity = cycleParity(mixer->position);
    spa_io_buffers* out = mixer->output.io[parity];
    if (out == nullptr) return -EIO;
    // Counted before the status check, so a cycle in which the output was still unread counts too.
    mixer->cycles.fetch_add(1, std::memory_order_relaxed);
    // The node has not taken the last block yet. The inputs keep their data and the list of blocks
    // stays as the last full run left it.
    if (out->status == SPA_STATUS_HAVE_DATA) return SPA_STATUS_HAVE_DATA;
    std::uint32_t count = 0;
    std::uint32_t frames = 0;
    for (std::uint32_t i = 0; i < mixer->inputEnd; ++i) {
        Port* port = mixer->inputs[i].get();
        if (port == nullptr || !port->valid || port->io[parity] == nullptr) continue;
        spa_io_buffers* in = port->io[parity];
        // The id comes from the link's other end. The range check also covers a port whose buffers
        // were cleared, where no id is below 0.
        if (in->status != SPA_STATUS_HAVE_DATA || in->buffer_id >= port->bufferCount) continue;
        const spa_data& data = port->buffers[in->buffer_id]->datas[0];
        // Offset and size are both held within the buffer. With maxsize 4096, offset 4000 and size
        // 512, only 96 bytes remain, so the link brings 24 frames.
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const std::uint32_t size = std::min(data.maxsize - offset, data.chunk->size);
        // An empty or sub-sample chunk is left out of the list and the sum, but its buffer still
        // counts as read, so the status below asks for the next one.
        if ((data.chunk->flags & SPA_CHUNK_FLAG_EMPTY) == 0 && size >= sizeof(float)) {
            mixer->blocks[count++] = {static_cast<const float*>(SPA_PTROFF(data.data, offset, void)),
                                      static_cast<std::uint32_t>(size / sizeof(float)), i};
            frames = std::max(frames, static_cast<std::uint32_t>(size / sizeof(float)));
        }
        in->status = SPA_STATUS_NEED_DATA;
    }
    // Set before the output is looked at, so the blocks can be read even when the port has no
    // buffers of its own and the call ends with -EPIPE. That check also keeps the modulo below
    // from dividing by zero.
    mixer->blockCount = count;
    if (mixer->output.bufferCount == 0) return -EPIPE;
    const std::uint32_t id = mixer->nextOutput;
    mixer->nextOutput = (id + 1) % mixer->output.bufferCount;
    spa_data& block = mixer->output.buffers[id]->datas[0];
    // With no link the whole block is silence, whatever the node reads of it.
    const std::uint32_t size =
        count == 0 ? block.maxsize : std::min(block.maxsize, static_cast<std::uint32_t>(frames * sizeof(float)));
    // The port's own block is the links' sum, as libpipewire's mixer makes it, so that every other
    // port of the context that gets this mixer works as before.
    auto* sum = static_cast<float*>(block.data);
    // The longest link sets the length. Links of 256 and 512 frames give 2048 bytes and 512
    // frames, if the buffer holds that much; the shorter one adds to the first 256 only.
    const std::uint32_t sumFrames = size / sizeof(float);
    // The buffers are used in turn and still hold an earlier sum, so they are cleared before the
    // links are added.
    std::memset(sum, 0, size);
    for (std::uint32_t b = 0; b < count; ++b) {
        const SharedPortLinkBlock& link = mixer->blocks[b];
        for (std::uint32_t f = 0; f < std::min(sumFrames, link.frames); ++f) sum[f] += link.samples[f];
    }
    block.chunk->offset = 0;
    block.chunk->size = size;
    block.chunk->stride = sizeof(float);
    block.chunk->flags = count == 0 ? SPA_CHUNK_FLAG_EMPTY : 0;
    out->buffer_id = id;
    out->status = SPA_STATUS_HAVE_DATA;
    // Reports both that the output holds a block and that the inputs can be filled again.
    return SPA_STATUS_HAVE_DATA | SPA_STATUS_NEED_DATA;
}

int getInterface(spa_handle* handle, const char* type, void** interface) {
    if (std::strcmp(type, SPA_TYPE_INTERFACE_Node) != 0) return -ENOENT;
    *interface = &reinterpret_cast<Mixer*>(handle)->node;
    return 0;
}

// The mixer leaves the list before it is destroyed, so that a lookup no longer finds it. The last
// link note is cleared if it names this mixer. Only the destructor runs: the memory belongs to
// whoever passed it to init.
int clear(spa_handle* handle) {
    auto* mixer = reinterpret_cast<Mixer*>(handle);
    unregisterMixer(mixer);
    if (lastIoMixer == mixer) lastIoMixer = nullptr;
    mixer->~Mixer();
    return 0;
}

const spa_node_methods methods = [] {
    spa_node_methods m{};
    m.version = SPA_VERSION_NODE_METHODS;
    m.add_listener = addListener;
    m.set_io = setIo;
    m.send_command = sendCommand;
    m.add_port = addPort;
    m.remove_port = removePort;
    m.port_enum_params = portEnumParams;
    m.port_set_param = portSetParam;
    m.port_use_buffers = portUseBuffers;
    m.port_set_io = portSetIo;
    m.port_reuse_buffer = portReuseBuffer;
    m.process = process;
    return m;
}();

std::size_t getSize(const spa_handle_factory*, const spa_dict*) { return sizeof(Mixer); }

int init(const spa_handle_factory*, spa_handle* handle, const spa_dict* info, const spa_support* support,
         std::uint32_t supportCount) {
    // libpipewire hands over zeroed memory of getSize's bytes; the mixer lives in it.
    auto* mixer = new (handle) Mixer();
    mixer->handle.version = SPA_VERSION_HANDLE;
    mixer->handle.get_interface = getInterface;
    mixer->handle.clear = clear;
    // The limit is taken only if the whole string is a decimal number from 16 to 65536; anything
    // else, such as 8192x, keeps the default. It sets only the preferred buffer size in
    // portEnumParams.
    if (const char* limit = info != nullptr ? spa_dict_lookup(info, "clock.quantum-limit") : nullptr) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(limit, &end, 10);
        if (end != limit && *end == '\0' && value >= 16 && value <= 65536)
            mixer->quantumLimit = static_cast<std::uint32_t>(value);
    }
    mixer->dataLoop = static_cast<spa_loop*>(spa_support_find(support, supportCount, SPA_TYPE_INTERFACE_DataLoop));
    spa_hook_list_init(&mixer->hooks);
    mixer->node.iface = SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_Node, SPA_VERSION_NODE, &methods, mixer);
    mixer->info = spa_node_info{};
    mixer->info.max_input_ports = maxLinks;
    mixer->info.max_output_ports = 1;
    mixer->info.change_mask = SPA_NODE_CHANGE_MASK_FLAGS;
    mixer->info.flags = SPA_NODE_FLAG_RT | SPA_NODE_FLAG_IN_DYNAMIC_PORTS;
    initPortInfo(mixer->output, SPA_PORT_FLAG_DYNAMIC_DATA);
    mixer->output.valid = true;
    // Comes last, because from here on the lookups can find the mixer and read its blocks and
    // count.
    registerMixer(mixer);
    return 0;
}

const spa_interface_info interfaces[] = {{SPA_TYPE_INTERFACE_Node}};

// The caller's index is the cursor: the first call returns the one interface and moves it on, the
// next returns 0 for the end.
int enumInterfaceInfo(const spa_handle_factory*, const spa_interface_info** info, std::uint32_t* index) {
    if (*index > 0) return 0;
    *info = &interfaces[(*index)++];
    return 1;
}

const spa_handle_factory factory = {SPA_VERSION_HANDLE_FACTORY, SPA_NAME_AUDIO_MIXER_DSP, nullptr, getSize, init,
                                    enumInterfaceInfo};

}  // namespace

extern "C" {

// The symbol a SPA plugin is loaded by. It lists the single factory with the same cursor scheme as
// enumInterfaceInfo.
SPA_EXPORT int spa_handle_factory_enum(const spa_handle_factory** result, std::uint32_t* index) {
    if (*index > 0) return 0;
    *result = &factory;
    ++*index;
    return 1;
}

// The pointer is followed only after a slot matched it, so one to a cleared mixer gives 0. In that
// case blocks is not written, and the caller must go by the count.
std::uint32_t sharedPortBlocks(const void* mixer, const SharedPortLinkBlock** blocks) {
    if (mixer == nullptr) return 0;
    for (const auto& slot : mixers) {
        if (slot.load(std::memory_order_acquire) == mixer) {
            *blocks = static_cast<const Mixer*>(mixer)->blocks.data();
            return static_cast<const Mixer*>(mixer)->blockCount;
        }
    }
    return 0;
}

// The counter is relaxed: it orders nothing else and serves only as a number.
std::uint64_t sharedPortMixerCycles(const void* mixer) {
    for (const auto& slot : mixers)
        if (mixer != nullptr && slot.load(std::memory_order_acquire) == mixer)
            return static_cast<const Mixer*>(mixer)->cycles.load(std::memory_order_relaxed);
    return 0;
}

void sharedPortLastLinkIo(const void** mixer, std::uint32_t* mixPort) {
    *mixer = lastIoMixer;
    *mixPort = lastIoPort;
}
}
