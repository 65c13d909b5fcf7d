#pragma once

// Internals shared by the sources of PipeWireAudioHardware; not for other code.

#include "foundation/concurrency/Executor.h"
#include "foundation/Log.h"
#include "platform/audio/PropertyListeners.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/audio/pipewire/PipeWireDecoding.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <array>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaly {

// What readers see: a snapshot the loop thread publishes after each batch of server events.
namespace pipewire {

// Object IDs: a process object's is derived from its pid, a device's from the server's serial
// (so that processes connected to the same server agree), and a collision after a server restart
// falls back to a counter of ours. systemObject (1) and unknownObject (0) stay free.
namespace objectIDs {
inline constexpr AudioObjectID processBase = 0x0080'0000;  // + pid (at most 2^22)
inline constexpr AudioObjectID serialBase = 0x0100'0000;   // + object.serial
inline constexpr AudioObjectID counterBase = 0xC000'0000;
}  // namespace objectIDs
inline AudioObjectID processObjectID(std::int32_t pid) { return objectIDs::processBase + static_cast<AudioObjectID>(pid); }
// The node name of an aggregate's filter starts so (then its pid and IO proc number).
inline constexpr std::string_view aggregateNodePrefix = "tessaly.aggregate.";
// The holding sink's node name for a process of `role` ("app" where none is given); only letters,
// digits and '-' of the role are kept. Its sink for one output is named so, then "." and the
// output's node name.
std::string holdingNodeName(std::string_view role);
// Whether `nodeName` is a holding sink of the process of `role`'s.
bool isHoldingNodeOf(std::string_view nodeName, std::string_view role);
// The node name of the filter that makes an idle sink run for a moment starts so (then its pid).
inline constexpr std::string_view sinkWakeNodePrefix = "tessaly.wake.";
// Sets on a node of ours what keeps it out of the session manager's saved state (unsavedNodeProperties).
void markUnsaved(pw_properties* properties);
// Metadata keys on a stream one of our taps moved: its target.object and target.node from before.
inline constexpr const char* routingObjectBeforeKey = "tessaly.before.target.object";
inline constexpr const char* routingNodeBeforeKey = "tessaly.before.target.node";
// Metadata key on a stream given back from a process of ours while it stood still: the
// target.object it was given back with ("" for none). Written before that target.object, so the
// process, going on, tells the give-back from a move the user made meanwhile.
inline constexpr const char* givenBackKey = "tessaly.given.back.target.object";
// Metadata key on a stream a process of ours took over from another one's holding node: that
// node's serial. While that process lives, the stream is its to take back once the taker ends:
// given back to its output meanwhile, it would play there and through that process's bridge.
inline constexpr const char* takenFromKey = "tessaly.taken.from.target.object";
// Metadata key on this process's own client object, written and removed again, only to hear a
// change of ours come back: the server passes a write on to its listeners only after the session
// manager has answered every bind made before it, and the server drops it with our client.
inline constexpr const char* heardProbeKey = "tessaly.heard";

struct DeviceView {
    AudioObjectID id = 0;
    std::uint32_t global = 0;
    std::uint64_t serial = 0;
    std::string uid;
    std::string nodeName;  // what the "default" metadata names
    std::string name;
    std::string manufacturer;
    std::uint32_t transport = 0;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool running = false;
    std::vector<float> volumes;  // cubic, per channel; empty: no volume control
    std::optional<bool> mute;
    bool writable = false;
    bool viaRoute = false;

    friend bool operator==(const DeviceView&, const DeviceView&) = default;
};

struct ProcessView {
    AudioObjectID id = 0;
    std::int32_t pid = 0;
    std::string bundleID;
    // What its first stream calls the application (application.name), else its client; empty when
    // neither does.
    std::string applicationName;
    // The icon its first stream names (application.icon_name), else its client's; empty when neither does.
    std::string applicationIconName;
    bool running = false;
    AudioObjectList devices;
    AudioObjectID chosenOutput = 0;  // the output the desktop chose for its first stream that has one

    friend bool operator==(const ProcessView&, const ProcessView&) = default;
};

// A process tap of ours.
struct TapView {
    AudioObjectID id = 0;
    TapDescription description;
    double sampleRate = 48000;  // the graph's rate on the device it delivers for

    friend bool operator==(const TapView&, const TapView&) = default;
};

// An aggregate device of ours: its main sub-device's shape, its taps and whether it runs.
struct AggregateView {
    AudioObjectID id = 0;
    std::string uid;
    std::string name;
    AudioObjectID mainDevice = 0;
    std::uint32_t channels = 2;
    double sampleRate = 48000;
    bool running = false;
    bool failed = false;  // its filter is in error or was removed: nothing it renders is heard
    AudioObjectList taps;  // in input order

    friend bool operator==(const AggregateView&, const AggregateView&) = default;
};

struct Published {
    bool ready = false;
    std::vector<DeviceView> devices;  // ascending IDs
    std::vector<TapView> taps;              // ascending IDs
    std::vector<AggregateView> aggregates;  // ascending IDs
    AudioObjectID defaultOutput = 0;
    AudioObjectID systemOutput = 0;
    std::vector<ProcessView> processes;  // ascending IDs

    const DeviceView* device(AudioObjectID id) const;
    const ProcessView* process(AudioObjectID id) const;
    const TapView* tap(AudioObjectID id) const;
    const AggregateView* aggregate(AudioObjectID id) const;
};

// What the server said when it refused a request: its message and the error's name.
std::string refusalText(int res, const char* message);

// A PipeWire listener's table of callbacks: the version of the table this build was made with and
// the handlers set through on(), every other entry empty.
//   const auto events = EventsTable<pw_node_events>(PW_VERSION_NODE_EVENTS).on(&pw_node_events::info, onInfo).events;
template <typename Events>
struct EventsTable {
    explicit EventsTable(std::uint32_t version) { events.version = version; }
    template <typename Handler>
    EventsTable&& on(Handler Events::*entry, std::type_identity_t<Handler> handler) && {
        events.*entry = handler;
        return std::move(*this);
    }
    Events events{};
};

using Notification = PropertyChange;
// What changed from `before` to `after`, as the listeners of each object hear it.
std::vector<Notification> differences(const Published& before, const Published& after);

}  // namespace pipewire

struct PipeWireAudioHardware::Impl {
    Impl(const Clock& clock, Executor* notifications, Options options);

    // ---- Any thread
    std::shared_ptr<const pipewire::Published> snapshot() const;
    void deliver(const std::vector<pipewire::Notification>& notifications);
    // Whether the picture a write is judged by has just been brought up to date by a round trip.
    enum class Picture { asPublished, confirmed };
    AudioStatus writeVolume(const pipewire::DeviceView& device, const PropertyAddress& address, const PropertyValue& value,
                            Picture picture = Picture::asPublished);
    AudioStatus writeDefaultOutput(const pipewire::DeviceView& device);

    // Before the loop starts: the reconnect timer and the coalescing recompute event.
    void installSources();

    // ---- Loop thread, or another thread holding the loop lock
    bool connect(const pipewire::Locked& locked);
    void teardown(const pipewire::Locked& locked);
    void lost(const pipewire::Locked& locked, const char* why);
    void scheduleReconnect(Duration delay);
    void requestRecompute();
    // Reconciles the graph once the loop has handled the events it has in hand: a burst of the
    // server's events (a hundred players moved, their ports and links) costs one pass, not one
    // per event. Loop thread, or another thread holding the loop lock.
    void requestReconcile();
    void recompute(const pipewire::Locked& locked);
    int sync(const pipewire::Locked& locked);
    bool reached(const pipewire::Locked& locked, int seq) const;
    // Waits (holding the loop lock, not on the loop thread) until `done` or the deadline; false
    // when the deadline passed or the connection went.
    bool waitLocked(const pipewire::Locked& locked, const timespec& deadline, const std::function<bool()>& done);
    // Counts and logs a wait on the server taken on a thread that must never wait on it.
    void noteWait(std::string_view what) const;
    timespec deadline() const;
    // The same, stretched by `extra` (work that grows with what was asked for).
    timespec deadline(std::chrono::nanoseconds extra) const;
    // `wait` from now, on the loop's clock: a wait of its own length, not an answer's.
    timespec after(std::chrono::nanoseconds wait) const;
    // A round trip: true once the server has handled everything sent before; otherwise logs that
    // it did not answer `what` in time (not on the loop thread).
    bool confirmed(const pipewire::Locked& locked, std::string_view what);

    // Registry.
    void addGlobal(const pipewire::Locked& locked, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                   const spa_dict* props);
    void removeGlobal(const pipewire::Locked& locked, std::uint32_t id);
    AudioObjectID idForSerial(const pipewire::Locked& locked, std::uint64_t serial, std::uint32_t global);
    std::string bundleIDOf(const pipewire::Locked& locked, std::int32_t pid, const pipewire::NodeDescription& stream,
                           const pipewire::ClientDescription* client);

    struct Bound {
        Impl* impl = nullptr;
        std::uint32_t global = 0;
        std::uint64_t serial = 0;
        std::uint32_t permissions = 0;
        pw_proxy* proxy = nullptr;
        spa_hook objectListener{};
        bool haveInfo = false;
        int pendingSeq = 0;  // an enumeration of parameters awaiting its sync; 0: none

        bool complete() const { return haveInfo && pendingSeq == 0; }
        void destroy();
    };
    struct Node : Bound {
        pipewire::NodeDescription description;
        std::optional<pipewire::VolumeState> volume;
        pw_node_state state = PW_NODE_STATE_SUSPENDED;
    };
    struct Client : Bound {
        pipewire::ClientDescription description;
    };
    struct Device : Bound {
        pipewire::DeviceDescription description;
        pipewire::RouteListing routes;
        int routeListingSeq = 0;  // the round trip ending the listing under way; 0: none
    };
    struct Link {
        std::uint32_t outputNode = 0;
        std::uint32_t inputNode = 0;
    };

    struct Port {
        pipewire::PortDescription description;
    };
    // Every node of the server, as its registry entry says: what a "target.object" names.
    struct AnyNode {
        std::uint64_t serial = 0;
        std::string name;
        std::optional<std::uint32_t> clientID;  // the client that made it, as the registry says
    };
    // A subject's routing keys in the "default" metadata, and the ones it had before the first
    // move by a process of ours (kept there by that move, an empty value for none), so that
    // whichever process gives it back, having taken it over from another or after a crash,
    // restores them.
    struct Targets {
        std::optional<std::string> object;        // target.object
        std::optional<std::string> node;          // target.node
        std::optional<std::string> objectBefore;  // routingObjectBeforeKey
        std::optional<std::string> nodeBefore;    // routingNodeBeforeKey
        std::optional<std::string> givenBack;     // givenBackKey
        std::optional<std::string> takenFrom;     // takenFromKey
        // The last "target.object" values this process wrote (none: a removal), newest last: their
        // echoes may still arrive after a later write, and are no move of another program's.
        static constexpr std::size_t objectsWrittenKept = 4;
        std::deque<std::optional<std::string>> objectsWritten;
        // The field of a metadata key; nothing for a key of no routing.
        std::optional<std::string>* slot(const char* key);
        static bool isRoutingKey(const char* key) { return Targets{}.slot(key) != nullptr; }
        bool empty() const {
            return !object && !node && !objectBefore && !nodeBefore && !givenBack && !takenFrom && objectsWritten.empty();
        }
    };
    struct Tap;
    struct Aggregate;
    // A node of ours that holds the streams a tap on one output mutes: a null sink named after that
    // output, where other mixers show the streams it holds. One per output and connection, made
    // with the first tap there and kept while its output is: the session manager stalls its
    // routing if such a node goes while it is still preparing it, so it is made once, and again
    // only when another client removed it. Its listener's data is the node itself (kept in a map).
    struct HoldingNode {
        Impl* impl = nullptr;
        std::string outputUID;  // the output whose streams it holds ("" while none is known)
        pw_proxy* proxy = nullptr;
        spa_hook proxyListener{};
        std::string name;
        std::uint32_t global = SPA_ID_INVALID;  // set once prepared
        std::uint64_t serial = 0;
        std::optional<std::string> refusal;  // why the server would not make it, until asked again
        bool prepared() const { return proxy != nullptr && global != SPA_ID_INVALID; }
    };

    const Device* deviceOf(const pipewire::Locked& locked, const Node& node) const;
    // A silent filter of ours linked to a sink, which runs while it lives (PipeWireSinkWake.cpp);
    // goes with the loop lock held, within the hold it was made in. A lost connection releases
    // it first: its proxies go with the core.
    struct SinkWake {
        SinkWake(Impl& owner, const pipewire::Locked& held) : impl(owner), locked(held) {}
        ~SinkWake();
        SinkWake(const SinkWake&) = delete;
        SinkWake& operator=(const SinkWake&) = delete;
        void release();

        Impl& impl;
        const pipewire::Locked& locked;
        pw_filter* filter = nullptr;
        std::vector<pw_proxy*> links;
    };
    // Nothing when the filter could not be made by `until`. Not on the loop thread.
    std::unique_ptr<SinkWake> wakeSink(const pipewire::Locked& locked, std::uint32_t sinkGlobal, const timespec& until);
    // The session manager as its client shows it; nothing while none is seen.
    std::optional<pipewire::SessionManager> sessionManager(const pipewire::Locked& locked) const;

    // ---- Taps and aggregates (PipeWireTaps.cpp, PipeWireAggregates.cpp); loop lock held.
    // Brings the server in line with the taps and aggregates: moves covered streams into their
    // tap nodes and back, links tapped streams to aggregates. Idempotent; cheap when nothing changed.
    void reconcileGraph(const pipewire::Locked& locked);
    void reconcileTaps(const pipewire::Locked& locked);
    void retakeStreamsMovedElsewhere(const pipewire::Locked& locked);
    void removeLeftoverLinks(const pipewire::Locked& locked);
    // The session manager remakes a given-back stream's links, and can lose track of one it made
    // meanwhile (WirePlumber 0.4 when a holding node goes while it still links streams into it:
    // it links them to their fallback over and over, some fail as duplicates, and one link it no
    // longer knows outlives every later move): the stream then plays on two outputs. For a while
    // after the give-back, a given-back stream linked into the output its routing names loses its
    // links into any other output (Options::givenBackLinksWatched).
    void noteGivenBack(const pipewire::Locked& locked, const std::vector<std::uint32_t>& streams);
    void removeLinksLeftBesideGivenBack(const pipewire::Locked& locked);
    // Whether every stream given back lately plays into the output its routing names alone.
    bool givenBackLinksSettled(const pipewire::Locked& locked);
    // Before this process leaves the server: waits (bounded) until the streams it gave back lately
    // play on their outputs alone, and a moment more for a link the session manager adds late.
    void letGivenBackLinksSettle(const pipewire::Locked& locked);
    // Each node's playback ports with the stereo side each feeds, found in one walk over the ports
    // (by node: port, side), which a pass makes once for all its aggregates.
    using PlaybackPortIndex = std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, int>>>;
    PlaybackPortIndex playbackPortIndex(const pipewire::Locked& locked) const;
    void reconcileAggregateLinks(const pipewire::Locked& locked, Aggregate& aggregate, const PlaybackPortIndex& playbackPorts);
    // Streams given back to their own outputs while a running aggregate of ours plays them: each
    // such aggregate keeps reading each until the session manager links it there, so that it
    // never falls silent in between (make before break).
    void keepReadingWhileGivenBack(const pipewire::Locked& locked, const std::vector<std::uint32_t>& streams);
    // Whether the aggregate's link from `stream` carries (the server readied it and, on a split
    // aggregate, its capture side read since), or was refused.
    bool carriesStream(const pipewire::Locked& locked, const Aggregate& aggregate, std::uint32_t stream) const;
    // Whether a running aggregate with `tap` carries `stream`: a bridge taking streams over moves
    // one off its output only then, or it would be heard nowhere until that link carries.
    bool runningAggregateCarries(const pipewire::Locked& locked, AudioObjectID tap, std::uint32_t stream) const;
    // Whether a running split aggregate with `tap` does not carry `stream` yet (Tap::movedOnceCarried).
    bool runningSplitAggregateYetToCarry(const pipewire::Locked& locked, AudioObjectID tap, std::uint32_t stream) const;
    // Whether the registry lists a link of `stream` into a node that is not ours (its output;
    // another process of ours' holding node).
    bool linkedOnItsOwn(const pipewire::Locked& locked, std::uint32_t stream) const;
    // Whether `node` is a holding node of this process or an aggregate's filter of any process of
    // ours: a link into it does not carry a stream to an output.
    bool isOwnHoldingOrAnyAggregate(const pipewire::Locked& locked, std::uint32_t node) const;
    // Releases each input of `aggregate` whose links carry only streams heard on an output without
    // us (relinked after a give-back, or not moved off their outputs yet), and reads again one that
    // carries another; one without links keeps its state. `ownPorts`: the aggregate's ports by name.
    void releaseInputsHeardWithoutUs(const pipewire::Locked& locked, Aggregate& aggregate,
                                     const std::map<std::string, std::uint32_t>& ownPorts);
    // A stream's link into an output went: the inputs that read it as silence while it played
    // there are read again at once, not at the pass the removal asks for (the server stopped
    // mixing that link before it said so; each moment in between, the stream is heard nowhere).
    void readInputsOfStreamsOffTheirOutputs(const pipewire::Locked& locked);
    // The aggregate's ports by name, of both its sides where it is split.
    std::map<std::string, std::uint32_t> portsByName(const pipewire::Locked& locked, const Aggregate& aggregate) const;
    // Arms the link retry timer for `when` unless it fires sooner.
    void scheduleLinkRetry(const pipewire::Locked& locked, std::chrono::steady_clock::time_point when);
    // A link into `inputNode` went: an input port mixes a bounded number of links (128 on
    // PipeWire 0.3), so an aggregate's link refused there while the port was full is asked for
    // again at once, before its pause is over. The players an aggregate takes leave the output's
    // ports only as they are moved, and each moment without its link is a moment they are not heard.
    // Only marks them due: the reconciliation the link's removal asks for makes them.
    void retryLinksInto(const pipewire::Locked& locked, std::uint32_t inputNode);
    // A link of ours between two ports the registry lists, gone with its proxy; nothing when the
    // server could not be asked.
    pw_proxy* linkPorts(const pipewire::Locked& locked, std::uint32_t outputPort, std::uint32_t inputPort);
    // Once per connection, when its first picture is complete: drops routing keys naming nodes gone.
    // With `leaveToTheirHolders`, a stream taken over from another process of ours that still
    // holds its node is left to that process (returned: those left).
    std::vector<std::uint32_t> removeStaleTargets(const pipewire::Locked& locked, bool leaveToTheirHolders = false);
    // Makes the holding node for the output with `outputUID` ("" for the default output) and waits
    // until the session manager has prepared it (its ports are there). Not on the loop thread.
    AudioStatus ensureHoldingNode(const pipewire::Locked& locked, const std::string& outputUID);
    // While holding nodes are wanted, asks for one for every output that has none yet: made ahead
    // of the taps that need them, so that none is still being prepared by the session manager when
    // a tap needs it or this process ends (WirePlumber 0.4 stalls its routing if a node goes then).
    void requestHoldingNodesOfOutputs(const pipewire::Locked& locked);
    // Asks the server for that holding node unless asked already; nothing when it cannot be asked.
    HoldingNode* requestHoldingNode(const pipewire::Locked& locked, const std::string& outputUID);
    // Takes the holding node as prepared once the registry lists it with its ports.
    bool adoptHoldingNode(const pipewire::Locked& locked, HoldingNode& holding);
    // The holding node went (another client removed it) or was refused: the streams it held go
    // back to their outputs, and, when it went while wanted, it is made again and takes them anew.
    void holdingNodeLost(const pipewire::Locked& locked, HoldingNode& holding, const std::string& why, bool makeAgain);
    // Lets the holding node go and, with `makeAgain`, asks for it anew. The streams it held play on
    // their outputs meanwhile, or pass to another holding node of ours.
    void letHoldingNodeGo(const pipewire::Locked& locked, HoldingNode& holding, bool makeAgain);
    // The output a holding node is asked for: `outputUID`, else the default output's UID.
    std::string holdingOutput(const pipewire::Locked& locked, const std::string& outputUID) const;
    // The prepared holding node for the streams `tap` mutes: its output's, else (while that one is
    // made) the one it is made again in place of, else any prepared one of ours, which holds them
    // as silently; nothing while none is.
    const HoldingNode* holdingFor(const pipewire::Locked& locked, const Tap& tap) const;
    // Whether `global` is a holding node of this process.
    bool isOwnHolding(const pipewire::Locked& locked, std::uint32_t global) const;
    // Whether a tap of this process holds `stream` (moved it into a holding node of ours).
    bool movedByATap(const pipewire::Locked& locked, std::uint32_t stream) const;
    bool anyHoldingPrepared(const pipewire::Locked& locked) const;
    // Removes the holding nodes whose output is gone (or was never known) once no stream plays
    // into them or is sent there, so that none is left as the only sink the session manager could
    // make the default.
    void removeHoldingNodesOfGoneOutputs(const pipewire::Locked& locked);
    // Where the server keeps null sinks drivers: asks anew for each holding node made before its
    // output, and retires the old one, which holds its streams until the new one is prepared.
    void remakeHoldingNodesMadeBeforeTheirOutputs(const pipewire::Locked& locked);
    // Removes each retired holding node once no stream a tap holds is sent there or plays into it.
    void removeRetiredHoldingNodes(const pipewire::Locked& locked);
    // The pid behind a playback stream; nothing while its client is not known yet.
    std::optional<std::int32_t> streamPid(const pipewire::Locked& locked, const Node& stream) const;
    bool tapCovers(const pipewire::Locked& locked, const Tap& tap, const Node& stream, std::int32_t pid);
    // Whether a playback stream plays on the output with `deviceUID` (its chosen output, else the
    // default output); any output when `deviceUID` is empty or no output is known yet.
    bool playsOn(const pipewire::Locked& locked, const Node& stream, const std::string& deviceUID) const;
    bool tapMutes(const pipewire::Locked& locked, const Tap& tap) const;
    std::optional<std::uint32_t> nodeWithSerial(const pipewire::Locked& locked, std::uint64_t serial) const;
    bool targetExists(const pipewire::Locked& locked, const std::optional<std::string>& value) const;
    // The sink the desktop chose for a playback stream, as its routing was before any process of
    // ours moved it: its "target.object", else its "target.node" (the session manager's remembered
    // output, or a mixer's move), else the output it names itself. Nothing while it follows the
    // default output.
    std::optional<std::uint32_t> chosenOutputOf(const pipewire::Locked& locked, std::uint32_t stream) const;
    void writeTarget(const pipewire::Locked& locked, std::uint32_t subject, const char* key, const std::optional<std::string>& value);
    // Not on the loop thread.
    AudioStatus setTapDescription(AudioObjectID tap, const TapDescription& description);
    // Gives a running aggregate another tap list: new inputs are added and linked, inputs of taps
    // no longer listed unlinked and removed, and the render side takes the new layout between
    // two cycles. Not on the loop thread.
    AudioStatus setAggregateTaps(AudioObjectID aggregate, const AudioObjectList& taps);
    // New input ports of an aggregate, as addCarryingInputs left them.
    struct CarryingInputs {
        enum class Outcome {
            made,       // listed, linked and awaited until they carry; `silent` names those that do not
            notAdded,   // the filter refused a port: none is left
            notListed,  // the server did not list them in time: none is left
            gone,       // the aggregate went during a wait
        };
        Outcome outcome = Outcome::made;
        std::vector<std::pair<void*, std::string>> ports;  // port data by port name: left, right per number
        bool linked = false;                                // every link was ready within the short wait
        std::vector<std::string> silent;                    // of `ports`: those with no buffers although linked
        // What the render side read on probation before: the caller's swap puts it back.
        std::vector<void*> probationBefore;
    };
    // Adds a left and a right input port per number of `numbers` and waits until the server lists
    // them; from then on the render side reads them on probation. `describe` then says what they
    // carry (before the links are reconciled), and the new links are made beside the old ones
    // (keepsOldLinks) and awaited until the new inputs carry. On `made`, the caller swaps its new
    // layout in between two cycles (no more probation) and lets the old links go.
    // Not on the loop thread.
    CarryingInputs addCarryingInputs(const pipewire::Locked& locked, Aggregate& aggregate,
                                     const std::vector<std::uint32_t>& numbers, const std::function<bool()>& stillThere,
                                     const std::function<void()>& describe);
    // Waits until each of the aggregate's `inputs` (port data, by port name) with an active link
    // has had buffers on the render side, making the links of one that has not again; the names
    // of those that still have none.
    std::vector<std::string> awaitInputsCarrying(const pipewire::Locked& locked, Aggregate& aggregate,
                                                 const std::vector<std::pair<void*, std::string>>& inputs,
                                                 const std::function<bool()>& stillThere);
    // Before the `streams` of `tap` are given back: each running aggregate that reads more than one
    // of them through the tap's input, and nothing else there, gives each an input of its own, so
    // that each is read as silence as soon as its own output plays it, whatever the others do.
    // Made and carrying before the tap's input is let go, so nothing is missing or heard twice
    // meanwhile; where that fails, the tap's input stays as it was. Not on the loop thread.
    void giveStreamsInputsOfTheirOwn(const pipewire::Locked& locked, AudioObjectID tap, const std::vector<std::uint32_t>& streams);
    // How a new aggregate's capture side is triggered where aggregates split (pipewire::splitsBridges
    // and the library has the call); null: it does not split.
    using CaptureTrigger = int (*)(pw_filter*);
    CaptureTrigger captureTrigger(const pipewire::Locked& locked) const;
    void forgetTaps(const pipewire::Locked& locked);
    void forgetAggregates(const pipewire::Locked& locked);
    std::vector<pipewire::TapView> tapViews(const pipewire::Locked& locked, const pipewire::Published& next) const;
    std::vector<pipewire::AggregateView> aggregateViews(const pipewire::Locked& locked,
                                                        const pipewire::Published& next) const;
    // Stops the aggregate's IO: no call of its block runs once this returns (not on the loop thread,
    // loop lock not held).
    void waitOutCycles();
    // Runs `work` (none: nothing) on the data thread between two cycles and returns once it has.
    // Never on the data thread.
    void betweenCycles(const std::function<void()>* work);
    const pipewire::RouteState* routeOf(const pipewire::Locked& locked, const Node& node) const;

    Options options;
    Logger log{"PipeWireAudioHardware"};
    HostClock hostClock;
    Executor* notifications = nullptr;
    std::unique_ptr<SerialExecutor> ownNotifications;
    std::int32_t ownPid = 0;
    AudioObjectID ownProcess = 0;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    spa_source* reconnectTimer = nullptr;
    spa_source* recomputeEvent = nullptr;
    spa_source* reconcileEvent = nullptr;  // requestReconcile
    spa_source* linkRetryTimer = nullptr;  // asks again for links refused or removed

    // ---- The loop's state, grouped by concern. Each group is reached only with the loop lock
    // held: its accessor takes the proof, which a LoopLock or the loop thread's own callbacks
    // hand out, so a path that forgets the lock does not compile.

    // The connection to the server: its core and registry, the round trips answered, and what
    // lives on it only as long as it does.
    struct Connection {
        pw_core* core = nullptr;
        spa_hook coreListener{};
        pw_registry* registry = nullptr;
        spa_hook registryListener{};
        bool connected = false;
        bool initialSyncDone = false;
        // The server's version as its core says it ("1.4.2"); empty until its info came.
        std::string serverVersion;
        // Set once the connection's first picture is whole: an object appearing later leaves the
        // server ready (it is shown once its info came), so no call fails because a stream started.
        bool firstPictureComplete = false;
        int initialSeq = 0;
        int lastDoneSeq = 0;
        bool anyDone = false;
        std::uint64_t generation = 0;  // counts connections; serials restart with each server
        std::uint32_t attempts = 0;
        bool announcedLoss = false;
        bool staleTargetsChecked = false;
        std::set<SinkWake*> wakes;  // alive in the calls that made them
    };
    pipewire::LoopOwned<Connection> connection;
    // The "default" metadata as bound: its proxy, and its listener among the two (the bound
    // metadata's, and a fresh read's).
    struct MetadataBinding {
        pw_proxy* proxy = nullptr;
        std::uint32_t global = 0;
        std::array<spa_hook, 2> listeners{};
        int listener = 0;  // which of them is the bound metadata's
        int seq = 0;       // the sync after binding: its keys are known once reached
    };
    pipewire::LoopOwned<MetadataBinding> metadata;
    // The "default" metadata as heard. The server gives a new listener every key once the session
    // manager has answered its bind; a client that leaves before that answer leaves the server
    // holding back every listener's changes of that metadata for good (PipeWire 0.3 to 1.4): ours
    // then take effect but are never heard back. The server tells nothing of a write that changes
    // nothing (a key set to the value it has), so a write of ours unheard for the echo limit is
    // followed by a probe, a key that surely changes (heardProbeKey); only a probe unheard for
    // the echo limit (Options::metadataEchoLimit) says the server holds changes back. The metadata
    // is then bound again once a second, each new bind giving every key afresh, until the session
    // manager makes a new one (it started again) or the connection goes.
    //
    // The session manager answers a bind before it passes on a write made after that bind, so a
    // write of ours heard back says the bind is answered (admitted): a process of ours ends only
    // once that is so, else it leaves the server deaf.
    struct UnheardWrite {
        std::uint32_t subject = 0;
        std::string key;
        std::optional<std::string> value;
        std::chrono::steady_clock::time_point at;
        std::uint64_t afterBind = 0;  // the bind it was written after (MetadataEchoes::binds)
    };
    static constexpr std::chrono::milliseconds freshReadInterval{1000};
    static constexpr std::chrono::seconds settleExtra{3};  // beyond the answer time, at a process's end
    struct MetadataEchoes {
        std::deque<UnheardWrite> unheard;
        bool deaf = false;
        pw_proxy* fresh = nullptr;  // a fresh read's bind, until its keys are in
        int freshSeq = 0;           // the sync after that bind: all keys given once reached
        std::set<std::pair<std::uint32_t, std::string>> freshKeys;  // keys the fresh read gave, or we wrote meanwhile
        std::uint64_t binds = 0;    // binds of the metadata so far, fresh reads' included
        bool admitted = false;      // a write of ours made after the last bind was heard back
        std::uint64_t probes = 0;   // probe values written so far
        bool probing = false;       // a probe is on its way
    };
    pipewire::LoopOwned<MetadataEchoes> echoes;
    spa_source* metadataEchoTimer = nullptr;
    // Whether the "default" metadata is bound and every key it held then has been heard: a watcher
    // that connected a moment ago would otherwise find no routing key to give back yet.
    bool metadataKnown(const pipewire::Locked& locked) const {
        return metadata(locked).proxy != nullptr && metadata(locked).seq != 0 && reached(locked, metadata(locked).seq);
    }
    void bindDefaultMetadata(const pipewire::Locked& locked, std::uint32_t global);
    void dropDefaultMetadata(const pipewire::Locked& locked);
    void noteMetadataWritten(const pipewire::Locked& locked, std::uint32_t subject, const char* key,
                             const std::optional<std::string>& value);
    void noteMetadataHeard(const pipewire::Locked& locked, std::uint32_t subject, const char* key, const char* value);
    void checkMetadataEchoes(const pipewire::Locked& locked);
    // Writes a new value of the probe key, its echo watched for (then removed once heard) or not
    // (removed at once: any change heard outside a fresh read ends them); waits for nothing. False
    // when it cannot be written.
    enum class ProbeEcho { watched, unwatched };
    bool writeHeardProbe(const pipewire::Locked& locked, ProbeEcho echo);
    // Before this process leaves the server: waits (at most the answer time) until the server has
    // admitted our binds of the metadata, writing a probe to learn it where no write did.
    void letMetadataBindsSettle(const pipewire::Locked& locked);
    void readMetadataAfresh(const pipewire::Locked& locked);
    void finishFreshMetadataRead(const pipewire::Locked& locked);
    // The server's objects as its registry and their own events tell them.
    struct Mirror {
        std::map<std::uint32_t, std::unique_ptr<Node>> nodes;
        std::map<std::uint32_t, std::unique_ptr<Client>> clients;
        std::map<std::uint32_t, std::unique_ptr<Device>> devices;
        std::map<std::uint32_t, Link> links;
        std::map<std::uint32_t, Port> ports;
        std::map<std::uint32_t, AnyNode> allNodes;
        // By pid, binary and snap.
        std::map<std::tuple<std::int32_t, std::string, std::string>, std::string> lookedUpBundleIDs;
        std::optional<pipewire::SessionManager> announcedSessionManager;  // the last one logged
    };
    pipewire::LoopOwned<Mirror> mirror;
    // The streams' routing keys as heard and written, by subject.
    pipewire::LoopOwned<std::map<std::uint32_t, Targets>> targets;
    // The process taps of ours and the node that holds what they mute.
    struct Taps {
        std::map<AudioObjectID, std::unique_ptr<Tap>> taps;
        std::map<std::string, HoldingNode> holding;  // by output UID
        // Made again in place of these, whose streams pass to the new ones; without listeners.
        std::vector<HoldingNode> retired;
        bool holdingWanted = false;  // one per output, made with each connection's first picture
        // Streams given back, and until when their links are watched (removeLinksLeftBesideGivenBack).
        std::map<std::uint32_t, std::chrono::steady_clock::time_point> givenBack;
    };
    pipewire::LoopOwned<Taps> tapping;
    // The aggregate devices of ours.
    struct Aggregates {
        std::map<AudioObjectID, std::unique_ptr<Aggregate>> aggregates;
        // Aggregates a destroyAggregateDevice has taken out while it waits out their last cycle
        // without the lock: their filter is still on the core, so a teardown meanwhile destroys it
        // (the core's disconnect would, too) and the destroyer finds it gone.
        std::set<Aggregate*> retiring;
        AudioIOProcID nextIOProcID = 1;
        // When the link retry timer fires next, if armed.
        std::optional<std::chrono::steady_clock::time_point> linkRetryAt;
    };
    pipewire::LoopOwned<Aggregates> aggregating;

    // The object IDs handed out: by serial for this connection, and every one ever (never reused).
    struct ObjectIDs {
        std::map<std::uint64_t, AudioObjectID> bySerial;
        std::set<AudioObjectID> issued;
        AudioObjectID nextCounter = pipewire::objectIDs::counterBase;
        // An ID of our own counter, never handed out before.
        AudioObjectID fromCounter() {
            const AudioObjectID id = nextCounter++;
            issued.insert(id);
            return id;
        }
    };
    pipewire::LoopOwned<ObjectIDs> objectIDs;
    // The default outputs: the sink the "default" metadata names, and 'sOut' as last set (0:
    // follow 'dOut').
    struct Defaults {
        std::string sinkName;
        AudioObjectID systemOutputChoice = 0;
    };
    pipewire::LoopOwned<Defaults> defaults;
    // The server's latest refusals, each naming the proxy and the request (its sequence number)
    // it refused: a write looks for its own, so an unrelated error never fails it.
    struct Refusals {
        struct Refusal {
            std::uint32_t proxy = 0;
            int seq = 0;
        };
        static constexpr std::size_t kept = 64;
        std::deque<Refusal> latest;
        void note(std::uint32_t proxy, int seq) {
            latest.push_back(Refusal{proxy, seq});
            if (latest.size() > kept) latest.pop_front();
        }
        // Whether the server refused the request `request` (what the method returned) of the
        // proxy with the id `proxy` (taken before any wait: the proxy may go meanwhile).
        bool refused(std::uint32_t proxy, int request) const;
    };
    pipewire::LoopOwned<Refusals> refusals;
    // The loop's thread, which holds the lock whenever it runs the layer's callbacks.
    pipewire::LoopThread loopThread;
    spa_source* loopStartedEvent = nullptr;

    mutable std::mutex publishedMutex;
    std::shared_ptr<const pipewire::Published> published = std::make_shared<pipewire::Published>();

    PropertyListeners listeners;
};

}  // namespace tessaly
