#pragma once

// The taps and aggregate devices of PipeWireAudioHardware: what the loop thread keeps of each, and
// the render side of an aggregate that PipeWire's data thread reads. Not for other code.

#include "platform/audio/AggregateDescription.h"
#include "platform/audio/AudioBufferStorage.h"
#include "platform/audio/pipewire/PipeWireAudioHardwareDetail.h"
#include "platform/audio/pipewire/PipeWireDelayedBlocks.h"

#include <pipewire/filter.h>
#include <spa/node/io.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>

namespace tessaly {

// A process tap: what it covers, and the streams it moved into the holding node with what they
// were set to before.
struct PipeWireAudioHardware::Impl::Tap {
    AudioObjectID id = 0;
    TapDescription description;

    struct Moved {
        std::optional<std::string> previousObject;  // target.object before the move
        std::optional<std::string> previousNode;    // target.node before the move
        std::optional<std::string> rememberedOutput;  // node name the session manager kept for its kind
        bool takenByAnotherOfOurs = false;  // into the holding node of another process of ours
    };
    std::map<std::uint32_t, Moved> moved;  // by stream global
    std::set<std::uint32_t> leftAlone;     // streams that must not be moved, already logged
    // Streams still heard on their outputs when its mute became for good (muted when tapped
    // before, as its bridge starts): each is moved off only once a running split aggregate with
    // the tap carries it, as before, or `carriedBy` passes.
    std::set<std::uint32_t> movedOnceCarried;
    std::chrono::steady_clock::time_point carriedBy{};
};

// One IO callback of an aggregate. `block` is written only while the proc is stopped and the data
// thread has been waited out; `started` is what the data thread reads first.
struct PipeWireIOProc {
    AudioIOProcID id = 0;  // 0: free
    AudioIOBlock block;
    std::atomic<bool> started{false};
};

// The data of each port of an aggregate's filter: what the render side saw of it.
struct PipeWireInputPort {
    // The render side's cycles in which the port had a buffer, while it is on probation.
    std::atomic<std::uint64_t> buffers{0};
    // An input's name ("tap<number>_L", "_R"), by which the loop side finds it among the registry's ports.
    std::uint32_t number = 0;
    bool right = false;
    // Every stream its links carry plays on an output on its own (given back and linked there
    // again, or not yet moved off it): the render side reads it as silence, so that no stream
    // plays twice.
    std::atomic<bool> released{false};
};

// An aggregate device: one filter node of ours without a media class (so the session manager
// leaves it and its links alone), two mono inputs per tap in tap order, one output per channel of
// the main sub-device, every link made by us and gone with our connection.
//
// Split (where the server and our library are 1.x): the inputs are on a second filter, the capture
// side, which drives the held streams' graph; `filter` has only the outputs and follows the
// output. Each cycle of the output the playing side triggers one cycle of the capture side on the
// output's clock and plays, through the IO procs, the block the capture side read a cycle before.
// A stream that quits holds back no cycle of the output then: a driver does not wait for a node
// gone inactive, as every follower of it does (the playing side in one graph with the streams did).
struct PipeWireAudioHardware::Impl::Aggregate {
    static constexpr std::size_t maxIOProcs = 4;
    // PipeWire's largest quantum: the render storage never grows.
    static constexpr std::uint32_t capacityFrames = 8192;

    Impl* impl = nullptr;
    AudioObjectID id = 0;
    AggregateDescription description;
    AudioObjectID mainDevice = 0;
    std::uint32_t mainGlobal = 0;
    std::vector<AudioObjectID> taps;  // in tap order; 0 once that tap was destroyed (its inputs are silent)
    // The number in the names of each tap's two input ports, parallel to `taps`: a tap keeps its
    // ports, and so its links, while taps before it come and go.
    std::vector<std::uint32_t> inputPortNumbers;
    std::uint32_t nextInputPortNumber = 0;
    std::vector<std::string> outputChannels;

    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    // Split only: the capture side, its node, and how its cycle is triggered (looked up at run time:
    // the layer is built against headers older than it).
    pw_filter* capture = nullptr;
    spa_hook captureListener{};
    std::uint32_t captureGlobal = SPA_ID_INVALID;
    CaptureTrigger triggerCapture = nullptr;
    std::optional<std::string> failure;  // why its filter stopped (error, or removed by the server)
    std::uint32_t global = SPA_ID_INVALID;
    std::uint64_t serial = 0;
    // The filter and node whose ports are the taps' inputs.
    pw_filter* inputFilter() const { return capture != nullptr ? capture : filter; }
    std::uint32_t inputGlobal() const { return capture != nullptr ? captureGlobal : global; }
    using PortPair = std::pair<std::uint32_t, std::uint32_t>;  // (output port, input port)
    // A link we asked for. The server may refuse it, or another client remove it: it is then no
    // longer made, and asked for again after a pause that doubles with each attempt.
    struct Link {
        Aggregate* aggregate = nullptr;
        PortPair ends;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        std::optional<std::string> lost;  // why it is not there, once the server said so
        bool refused = false;             // lost because the server refused to make it
        // A link into its input node went after the refusal, before the refusal was dealt with:
        // the port has room again, so it is asked for at once rather than after a pause.
        bool inputFreedSinceRefused = false;
        // The server has negotiated it and given it buffers: what it carries arrives from the
        // next cycle it runs in.
        bool ready = false;
        // The aggregate's reads when it was readied, and when: a split aggregate's link carries
        // once its capture side has read since (below, `firstReadBound`).
        std::uint64_t cyclesWhenReady = 0;
        std::chrono::steady_clock::time_point readyAt{};
        bool active = false;  // as the server last said: both its nodes run, so buffers may flow
        spa_hook infoListener{};
    };
    struct LinkRetry {
        std::uint32_t attempts = 0;
        std::chrono::steady_clock::time_point notBefore;
        std::string why;  // what the server said of the last attempt
    };
    static constexpr std::uint32_t maxLinkAttempts = 8;
    std::map<PortPair, std::unique_ptr<Link>> links;
    std::map<PortPair, LinkRetry> linkRetries;  // ends refused or removed, until made again
    // While its tap list changes: links no longer wanted stay until the render side has taken the
    // new inputs, so that every stream is carried by one of its links all along.
    bool keepsOldLinks = false;
    // Streams given back to their own outputs while this aggregate played them, by node: the
    // links that read them stay until the session manager links each to its own output (or `until`),
    // and its IO stops only then.
    struct GivenBack {
        std::set<PortPair> links;
        std::chrono::steady_clock::time_point until;
    };
    std::map<std::uint32_t, GivenBack> givenBack;
    // Streams given back whose own output is linked to them now, until a tap holds or reads them
    // again: an input carrying only such streams is released (PipeWireInputPort).
    std::set<std::uint32_t> relinked;
    // A going tap's streams with inputs of their own (Impl::giveStreamsInputsOfTheirOwn), by stream
    // node: that tap, and the number in the names of the stream's input ports.
    struct OwnInput {
        AudioObjectID tap = 0;
        std::uint32_t number = 0;
    };
    std::map<std::uint32_t, OwnInput> ownInputs;
    // The numbers of the tap inputs whose streams all have inputs of their own: read as silence.
    std::set<std::uint32_t> supersededInputs;

    // ---- Render side: prepared before the filter connects, then touched only by the data thread
    // (a new tap list swaps `inputs` and `input` in between two cycles).
    std::vector<void*> inputs;   // two port data per tap (PipeWireInputPort): left, right
    // While the tap list changes: the new inputs, not in the layout yet but read every cycle all
    // the same (a port linked but not read keeps its stream's buffers, and its link then stops
    // carrying for good), and their buffers counted.
    std::vector<void*> probation;
    // Inputs of one stream each, added into the interleaved input of the tap at `tap` (an index
    // of `input`); dropped with the next tap list.
    struct StreamInput {
        std::size_t tap = 0;
        void* left = nullptr;
        void* right = nullptr;
    };
    std::vector<StreamInput> streamInputs;
    std::vector<void*> outputs;  // one per output channel
    std::array<PipeWireIOProc, maxIOProcs> procs;
    AudioBufferListStorage input;          // one interleaved stereo buffer per tap (not split)
    DelayedBlocks captured;                // the same, per block read and not yet played (split)
    // The capture side's clock and position as the server set them, taken between two cycles:
    // while the position is its own clock's, the capture side drives and its playing side
    // triggers it; otherwise another capture side of the same streams drives (a hand-over).
    spa_io_clock* captureClock = nullptr;
    spa_io_position* capturePosition = nullptr;
    // Data thread: the output's position of the playing side's last trigger and the one before,
    // whether it is inside the trigger, and the capture side's calls in there.
    std::uint64_t triggeredAt = 0;
    std::uint64_t triggeredBefore = 0;
    bool triggering = false;
    int callsInTrigger = 0;
    AudioBufferListStorage outputScratch;  // per channel: for a port without a buffer
    AudioBufferListStorage procScratch;    // per channel: the output of a second proc, added in
    std::vector<AudioBuffer> outputBuffers;
    std::atomic<std::uint64_t> cycles{0};  // the cycles the inputs were read in so far
    std::atomic<std::uint64_t> playingCycles{0};  // split: the playing side's cycles so far
    // The output's latency past the filter, as the graph reports it on the output ports.
    std::atomic<std::uint32_t> latencyQuanta{0};
    std::atomic<std::uint32_t> latencyFrames{0};
    std::atomic<std::uint64_t> latencyNanoseconds{0};

    bool anyStarted() const {
        for (const PipeWireIOProc& proc : procs) {
            if (proc.id != 0 && proc.started.load(std::memory_order_acquire)) return true;
        }
        return false;
    }
};

}  // namespace tessaly
