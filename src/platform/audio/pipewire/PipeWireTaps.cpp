// Process taps over PipeWire. A muting tap moves each stream it covers into the holding node of
// its output, a null sink of ours named after that output ("Tessaly → Speakers", owned by our
// connection, so it goes when we go), the way the desktop's mixers move a stream: by its
// "target.object" in the "default" metadata. The session manager's own links are never deleted,
// so after our crash it relinks the streams to their output by itself. The aggregate reads the
// streams' own ports.
//
// The session manager saves every move as the stream's remembered output. Each move is therefore
// followed by a "target.node" write naming the choice the user had made (or none): the last write
// is what it saves, so our node never becomes anyone's remembered output, not even after a crash.

#include "platform/audio/pipewire/PipeWireGraph.h"

#include "foundation/Identity.h"
#include "foundation/text/Uuid.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

namespace pw = pipewire;
using Impl = PipeWireAudioHardware::Impl;

std::string pipewire::holdingNodeName(std::string_view role) {
    std::string name(holdingNodePrefix);
    for (char c : role.substr(0, 64)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') name += c;
    }
    return name.size() > holdingNodePrefix.size() ? name : name + "app";
}

bool pipewire::isHoldingNodeOf(std::string_view nodeName, std::string_view role) {
    const std::string ofRole = holdingNodeName(role);
    return nodeName.starts_with(ofRole) && (nodeName.size() == ofRole.size() || nodeName[ofRole.size()] == '.');
}

namespace {

bool isNumber(const std::optional<std::string>& value) {
    return value && pw::decodeTargetNumber(value->c_str()).has_value();
}

// What a description asks that any tap could do; the objects it names are checked against the
// snapshot.
AudioStatus checkTap(const TapDescription& d, const pw::Published& world) {
    if (!uuid::normalized(d.uuid)) return status::illegalOperation;
    if (static_cast<std::uint32_t>(d.muteBehavior) > static_cast<std::uint32_t>(TapMuteBehavior::mutedWhenTapped)) {
        return status::illegalOperation;
    }
    for (AudioObjectID process : d.processes) {
        if (world.process(process) == nullptr) return status::badObject;
    }
    if (!d.deviceUID.empty() &&
        std::none_of(world.devices.begin(), world.devices.end(), [&](const pw::DeviceView& device) { return device.uid == d.deviceUID; })) {
        return status::badDevice;
    }
    return status::ok;
}

}  // namespace

// ---- Helpers (loop lock held)

std::optional<std::int32_t> Impl::streamPid(const pw::Locked& locked, const Node& stream) const {
    if (stream.description.clientID) {
        auto client = mirror(locked).clients.find(*stream.description.clientID);
        if (client != mirror(locked).clients.end() && client->second->haveInfo && client->second->description.pid) {
            return client->second->description.pid;
        }
    }
    // A PulseAudio client's pid is on its stream when its client does not carry one.
    return stream.description.processID;
}

bool Impl::tapCovers(const pw::Locked& locked, const Tap& tap, const Node& stream, std::int32_t pid) {
    const TapDescription& d = tap.description;
    bool listed = std::find(d.processes.begin(), d.processes.end(), pw::processObjectID(pid)) != d.processes.end();
    std::optional<std::string> bundle;
    auto bundleOfStream = [&]() -> const std::string& {
        if (!bundle) {
            const Client* client = nullptr;
            if (stream.description.clientID) {
                auto found = mirror(locked).clients.find(*stream.description.clientID);
                if (found != mirror(locked).clients.end()) client = found->second.get();
            }
            bundle = bundleIDOf(locked, pid, stream.description, client != nullptr ? &client->description : nullptr);
        }
        return *bundle;
    };
    if (!listed && !d.bundleIDs.empty()) {
        listed = std::find(d.bundleIDs.begin(), d.bundleIDs.end(), bundleOfStream()) != d.bundleIDs.end();
    }
    if (!d.exclusive) return listed;
    // A global tap never takes this program's own sound, nor a stream the desktop sends to
    // another output than the one it listens on (it plays where it plays until an application
    // tap of a bridge on its own output takes it), nor a new stream of an application whose own
    // tap names it: that tap holds it from its first cycle, at its application's gain. One it
    // holds already it keeps until it is left out by process, which hands it over without a gap.
    if (listed || pid == ownPid || !playsOn(locked, stream, d.deviceUID)) return false;
    if (tap.moved.contains(stream.global)) return true;
    return std::none_of(tapping(locked).taps.begin(), tapping(locked).taps.end(), [&](const auto& entry) {
        const TapDescription& other = entry.second->description;
        return !other.exclusive && !other.bundleIDs.empty() &&
               std::find(other.bundleIDs.begin(), other.bundleIDs.end(), bundleOfStream()) != other.bundleIDs.end();
    });
}

bool Impl::playsOn(const pw::Locked& locked, const Node& stream, const std::string& deviceUID) const {
    if (deviceUID.empty()) return true;
    std::optional<std::uint32_t> sink = chosenOutputOf(locked, stream.global);
    if (!sink) {
        const std::string& defaultName = defaults(locked).sinkName;
        if (defaultName.empty()) return true;  // no default known: as before one was
        for (const auto& [global, node] : mirror(locked).nodes) {
            if (node->description.isSink() && node->description.name == defaultName) sink = global;
        }
        if (!sink) return true;
    }
    const auto node = mirror(locked).nodes.find(*sink);
    return node != mirror(locked).nodes.end() && pw::deviceUIDOf(node->second->description) == deviceUID;
}

bool Impl::tapMutes(const pw::Locked& locked, const Tap& tap) const {
    switch (tap.description.muteBehavior) {
    case TapMuteBehavior::muted: return true;
    case TapMuteBehavior::mutedWhenTapped:
        return std::any_of(
            aggregating(locked).aggregates.begin(), aggregating(locked).aggregates.end(), [&](const auto& entry) {
                const Aggregate& aggregate = *entry.second;
                return aggregate.anyStarted() &&
                       std::find(aggregate.taps.begin(), aggregate.taps.end(), tap.id) != aggregate.taps.end();
            });
    case TapMuteBehavior::unmuted: return false;
    }
    return false;
}

std::optional<std::uint32_t> Impl::nodeWithSerial(const pw::Locked& locked, std::uint64_t serial) const {
    for (const auto& [global, node] : mirror(locked).allNodes) {
        if (node.serial == serial) return global;
    }
    return std::nullopt;
}

bool Impl::targetExists(const pw::Locked& locked, const std::optional<std::string>& value) const {
    if (!value || *value == "-1") return false;
    if (std::optional<std::uint64_t> serial = pw::decodeTargetNumber(value->c_str()))
        return nodeWithSerial(locked, *serial).has_value();
    return std::any_of(mirror(locked).allNodes.begin(), mirror(locked).allNodes.end(),
                       [&](const auto& entry) { return entry.second.name == *value; });
}

std::optional<std::string>* Impl::Targets::slot(const char* key) {
    if (std::strcmp(key, "target.object") == 0) return &object;
    if (std::strcmp(key, "target.node") == 0) return &node;
    if (std::strcmp(key, pw::routingObjectBeforeKey) == 0) return &objectBefore;
    if (std::strcmp(key, pw::routingNodeBeforeKey) == 0) return &nodeBefore;
    if (std::strcmp(key, pw::givenBackKey) == 0) return &givenBack;
    if (std::strcmp(key, pw::takenFromKey) == 0) return &takenFrom;
    return nullptr;
}

void Impl::writeTarget(const pw::Locked& locked, std::uint32_t subject, const char* key, const std::optional<std::string>& value) {
    if (metadata(locked).proxy == nullptr) return;
    log.debug("\"default\" metadata: " + std::to_string(subject) + " " + key + " = " + value.value_or("(removed)"));
    auto* proxy = reinterpret_cast<pw_metadata*>(metadata(locked).proxy);
    pw_metadata_set_property(proxy, subject, key,
                             value ? (isNumber(value) || *value == "-1" ? "Spa:Id" : "Spa:String") : nullptr,
                             value ? value->c_str() : nullptr);
    // Known at once, so that the next reconciliation does not write it again before the echo. The
    // server echoes a change only: writing what it has (a key removed that is not there) is no
    // write whose echo is owed.
    Targets& keys = targets(locked)[subject];
    std::optional<std::string>* field = keys.slot(key);
    if (field == nullptr || *field != value) noteMetadataWritten(locked, subject, key, value);
    if (field != nullptr) *field = value;
    if (std::strcmp(key, "target.object") == 0) {
        keys.objectsWritten.push_back(value);
        if (keys.objectsWritten.size() > Targets::objectsWrittenKept) keys.objectsWritten.pop_front();
    }
}

namespace {

// Ours or another of our processes' (the quit service's, the app's): never a stream's own routing.
bool isTapNode(const Impl& impl, const pw::Locked& locked, std::uint32_t global) {
    if (impl.isOwnHolding(locked, global)) return true;
    const auto node = impl.mirror(locked).allNodes.find(global);
    return node != impl.mirror(locked).allNodes.end() && node->second.name.starts_with(pw::holdingNodePrefix);
}

// The holding node, ours or another process of ours', whose serial a "target.object" value names.
std::optional<std::uint32_t> holdingNamed(const Impl& impl, const pw::Locked& locked,
                                          const std::optional<std::string>& object) {
    const std::optional<std::uint64_t> serial = object ? pw::decodeTargetNumber(object->c_str()) : std::nullopt;
    const std::optional<std::uint32_t> global = serial ? impl.nodeWithSerial(locked, *serial) : std::nullopt;
    return global && isTapNode(impl, locked, *global) ? global : std::nullopt;
}

// Whether a "target.object" value names the holding node of another process of ours.
bool namesOtherHolding(const Impl& impl, const pw::Locked& locked, const std::optional<std::string>& object) {
    const std::optional<std::uint32_t> global = holdingNamed(impl, locked, object);
    return global && !impl.isOwnHolding(locked, *global);
}

// Whether the session manager plays `stream` into the holding node of another process of ours and
// not into this one's: that process has taken it over, also when its move never reached this
// process (the server passes no change of the metadata to established listeners while another
// client's bind of it waits for the session manager's answer). Links are the server's own word,
// which no such gap hides; but until the session manager has made this process's own move, they
// still show where the stream played before it: the holding node it was taken over from, if any.
bool playsIntoOtherHolding(const Impl& impl, const pw::Locked& locked, std::uint32_t stream) {
    const auto& unheard = impl.echoes(locked).unheard;
    if (std::any_of(unheard.begin(), unheard.end(),
                    [&](const auto& write) { return write.subject == stream && write.key == "target.object"; })) {
        return false;
    }
    const auto keys = impl.targets(locked).find(stream);
    const std::optional<std::uint64_t> takenFrom = keys != impl.targets(locked).end() && keys->second.takenFrom
                                                       ? pw::decodeTargetNumber(keys->second.takenFrom->c_str())
                                                       : std::nullopt;
    bool other = false;
    for (const auto& [link, ends] : impl.mirror(locked).links) {
        if (ends.outputNode != stream) continue;
        if (impl.isOwnHolding(locked, ends.inputNode)) return false;
        const auto node = impl.mirror(locked).allNodes.find(ends.inputNode);
        if (takenFrom && node != impl.mirror(locked).allNodes.end() && node->second.serial == *takenFrom) continue;
        other = other || isTapNode(impl, locked, ends.inputNode);
    }
    return other;
}

// A number naming no node: serials are never reused, so it was left by an instance that ended,
// such as a process of ours that ended while it held the stream.
bool namesGoneNode(const Impl& impl, const pw::Locked& locked, const std::optional<std::string>& object) {
    return isNumber(object) && !impl.targetExists(locked, object);
}

// The live node a routing value names (a serial or a name for "target.object", a global id for
// "target.node"), never one of our taps.
std::optional<std::uint32_t> namedNode(const Impl& impl, const pw::Locked& locked,
                                       const std::optional<std::string>& value, bool bySerial) {
    if (!value || *value == "-1") return std::nullopt;
    std::optional<std::uint32_t> global;
    if (std::optional<std::uint64_t> number = pw::decodeTargetNumber(value->c_str())) {
        if (bySerial) {
            global = impl.nodeWithSerial(locked, *number);
        } else if (impl.mirror(locked).allNodes.contains(static_cast<std::uint32_t>(*number))) {
            global = static_cast<std::uint32_t>(*number);
        }
    } else {
        for (const auto& [id, node] : impl.mirror(locked).allNodes) {
            if (node.name == *value) global = id;
        }
    }
    if (global && isTapNode(impl, locked, *global)) return std::nullopt;
    return global;
}

// What the session manager remembers for streams of `key`, as the streams show it: a stream's own
// "target.object" (a mixer's move, which it saved), else the "target.node" it restored on one.
std::optional<std::string> rememberedOutput(const Impl& impl, const pw::Locked& locked, const std::string& key) {
    if (key.empty()) return std::nullopt;
    for (bool bySerial : {true, false}) {
        for (const auto& [global, node] : impl.mirror(locked).nodes) {
            if (!node->description.isPlaybackStream() || pw::rememberedOutputKey(node->description) != key) continue;
            auto keys = impl.targets(locked).find(global);
            if (keys == impl.targets(locked).end()) continue;
            if (auto named = namedNode(impl, locked, bySerial ? keys->second.object : keys->second.node, bySerial)) {
                return impl.mirror(locked).allNodes.at(*named).name;
            }
        }
    }
    return std::nullopt;
}

// The session manager saves the remembered output of a stream's key from the last routing key
// written for any stream of that key (WirePlumber 0.4 and 0.5 alike: PipeWireSessionManager.h).
// A held stream's "target.object" names our node, which it would save: a "target.node" naming what
// it remembered before follows on that stream, whose "target.object" outranks it (so that routing
// is unchanged; "-1" is "follow the default"), and what it saves stays the user's choice, also
// after a crash.
void keepRememberedOutputWhileHeld(Impl& impl, const pw::Locked& locked, std::uint32_t subject, const Impl::Tap::Moved& before) {
    const std::optional<std::uint32_t> remembered = namedNode(impl, locked, before.rememberedOutput, false);
    const std::string value = remembered ? std::to_string(*remembered) : std::string("-1");
    // The server tells no one of a write that changes nothing, so the value is written after
    // another one: the node's name, which routes as its id does, though nothing is saved of it.
    // Always: what this process last heard of the key may be stale while another process of ours
    // writes it too, and an unheard write would leave our node the saved output.
    impl.writeTarget(locked, subject, "target.node",
                     remembered ? impl.mirror(locked).allNodes.at(*remembered).name : std::string("-2"));
    impl.writeTarget(locked, subject, "target.node", value);
}

// After a give-back, the last routing key written for each kind of stream given back is what the
// session manager saves for it. Where that does not name what it remembered for the kind, a key of
// a stream of that kind that does is written again, in its other form first (a node's name for its
// number), which routes alike: every stream keeps the keys it had, and the saved choice stays the
// user's. A "-1" is never written for it: on another stream it would be that stream's routing.
void resaveRememberedOutputs(Impl& impl, const pw::Locked& locked, const std::vector<std::uint32_t>& givenBack) {
    std::map<std::string, std::uint32_t> lastOfKind;
    for (std::uint32_t stream : givenBack) {
        const auto node = impl.mirror(locked).nodes.find(stream);
        if (node == impl.mirror(locked).nodes.end()) continue;
        if (std::string key = pw::rememberedOutputKey(node->second->description); !key.empty()) lastOfKind[key] = stream;
    }
    for (const auto& [key, last] : lastOfKind) {
        const std::optional<std::uint32_t> wanted = namedNode(impl, locked, rememberedOutput(impl, locked, key), false);
        if (!wanted) continue;
        const auto lastKeys = impl.targets(locked).find(last);
        if (lastKeys != impl.targets(locked).end() && namedNode(impl, locked, lastKeys->second.object, true) == wanted)
            continue;
        auto rewrite = [&](std::uint32_t stream, const char* routingKey, const std::string& value,
                           std::uint64_t number) {
            impl.writeTarget(locked, stream, routingKey,
                             isNumber(value) ? impl.mirror(locked).allNodes.at(*wanted).name : std::to_string(number));
            impl.writeTarget(locked, stream, routingKey, value);
        };
        bool saved = false;
        for (bool bySerial : {true, false}) {
            for (const auto& [global, node] : impl.mirror(locked).nodes) {
                if (saved || !node->description.isPlaybackStream() || pw::rememberedOutputKey(node->description) != key) continue;
                const auto keys = impl.targets(locked).find(global);
                if (keys == impl.targets(locked).end()) continue;
                const std::optional<std::string> value = bySerial ? keys->second.object : keys->second.node;
                if (!value || namedNode(impl, locked, value, bySerial) != wanted) continue;
                rewrite(global, bySerial ? "target.object" : "target.node", *value,
                        bySerial ? impl.mirror(locked).allNodes.at(*wanted).serial : std::uint64_t{*wanted});
                saved = true;
            }
        }
    }
}

// The routing keys a stream had before the first move by a process of ours, as that move kept
// them; nothing when no process of ours moved it.
std::optional<Impl::Tap::Moved> routingBefore(const Impl::Targets& keys) {
    if (!keys.objectBefore && !keys.nodeBefore) return std::nullopt;
    auto kept = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? value : std::nullopt;
    };
    return Impl::Tap::Moved{kept(keys.objectBefore), kept(keys.nodeBefore), std::nullopt};
}

void keepRoutingBefore(Impl& impl, const pw::Locked& locked, std::uint32_t stream, const Impl::Tap::Moved& before) {
    impl.writeTarget(locked, stream, pw::routingObjectBeforeKey, before.previousObject.value_or(""));
    impl.writeTarget(locked, stream, pw::routingNodeBeforeKey, before.previousNode.value_or(""));
}

// Every mark of ours goes, also one this process never heard: the server passes a change made
// while another client binds the metadata (a watcher starting beside the app) to that client
// alone. The relaunched app taking over a stream its restart's service holds may so never reach
// the service, which then gives the stream back with the app's mark still on it.
void forgetRoutingBefore(Impl& impl, const pw::Locked& locked, std::uint32_t stream) {
    for (const char* key : {pw::routingObjectBeforeKey, pw::routingNodeBeforeKey, pw::givenBackKey, pw::takenFromKey}) {
        impl.writeTarget(locked, stream, key, std::nullopt);
    }
}

// "target.object" for a stream that follows the default output, as the desktop's mixers write it.
constexpr std::string_view followTheDefault = "-1";

// Whether a stream gets its "target.object" back as it was: a node still there, or the default
// output a mixer sent it to; a node that is gone routes nowhere.
bool givesObjectBack(const Impl& impl, const pw::Locked& locked, const Impl::Tap::Moved& before) {
    return before.previousObject == followTheDefault || impl.targetExists(locked, before.previousObject);
}

// Streams another process of ours holds: left to it, which gives them back when it lets go, or
// taken from it while it stands still.
enum class OtherHolders { keepTheirs, takeFromThem };

// Whether another process of ours has taken the stream over (by its keys or by the session
// manager's links).
bool heldByAnotherOfOurs(Impl& impl, const pw::Locked& locked, std::uint32_t stream) {
    const auto keys = impl.targets(locked).find(stream);
    return (keys != impl.targets(locked).end() && namesOtherHolding(impl, locked, keys->second.object)) ||
           playsIntoOtherHolding(impl, locked, stream);
}

// Gives a stream its routing back (target.object as it was when that still names a node), and
// says whether it did. A stream another process of ours has taken over since (the quit service,
// from the app; the relaunched app, from its restart's service) is left to it, whether this
// process heard of the move or only the session manager's links show it: it gives the stream back
// when it lets go. Given back here, it would play on its output beside that process's bridge.
bool restoreStream(Impl& impl, const pw::Locked& locked, std::uint32_t stream, const Impl::Tap::Moved& before, OtherHolders others) {
    if (others == OtherHolders::keepTheirs && heldByAnotherOfOurs(impl, locked, stream)) return false;
    const std::optional<std::string> object = givesObjectBack(impl, locked, before) ? before.previousObject : std::nullopt;
    // A holder that stands still hears all this when it goes on, and reconciles on each key: the
    // mark of the give-back comes before the give-back itself, so it never takes the give-back
    // for the user's move.
    const bool fromStillHolder = others == OtherHolders::takeFromThem;
    if (fromStillHolder) {
        forgetRoutingBefore(impl, locked, stream);
        impl.writeTarget(locked, stream, pw::givenBackKey, object.value_or(""));
    }
    // Its earlier "target.node" goes back (or the one written while held goes) first, while the
    // holding node's "target.object" still outranks it: a "target.node" outranks the output a
    // stream names itself, so it then moves once, straight to where it was. Two moves in a row
    // can leave the session manager's first link in place, and the stream then plays on both
    // outputs.
    impl.writeTarget(locked, stream, "target.node", before.previousNode);
    impl.writeTarget(locked, stream, "target.object", object);
    if (!fromStillHolder) forgetRoutingBefore(impl, locked, stream);
    return true;
}

// Gives streams their routing back, those whose own "target.object" comes back last: that write,
// the last of its kind, is what the session manager saves for the kind (the user's move it saved
// before), where a removal before it would have saved none.
void restoreStreams(Impl& impl, const pw::Locked& locked, const std::vector<std::pair<std::uint32_t, Impl::Tap::Moved>>& streams,
                    OtherHolders others = OtherHolders::keepTheirs) {
    std::vector<std::uint32_t> givenBack;
    for (bool withObject : {false, true}) {
        for (const auto& [stream, before] : streams) {
            if (givesObjectBack(impl, locked, before) == withObject &&
                impl.mirror(locked).nodes.contains(stream) && restoreStream(impl, locked, stream, before, others)) {
                givenBack.push_back(stream);
            }
        }
    }
    impl.keepReadingWhileGivenBack(locked, givenBack);
    resaveRememberedOutputs(impl, locked, givenBack);
    impl.noteGivenBack(locked, givenBack);
}

// What a stream moved by another process of ours goes back to: what that process kept beside it,
// else (an instance older than those keys) its own "target.node".
Impl::Tap::Moved routingToGiveBack(const Impl& impl, const pw::Locked& locked, std::uint32_t stream, const Impl::Targets& keys) {
    const std::optional<Impl::Tap::Moved> kept = routingBefore(keys);
    return Impl::Tap::Moved{
        kept ? kept->previousObject : std::nullopt, kept ? kept->previousNode : keys.node,
        rememberedOutput(impl, locked, pw::rememberedOutputKey(impl.mirror(locked).nodes.at(stream)->description))};
}

// Whether an aggregate of ours that runs reads `stream` through one of its taps, over a link that
// carries (not one whose filter the server removed while this process stood still).
bool readByRunningAggregate(Impl& impl, const pw::Locked& locked, std::uint32_t stream) {
    const auto node = impl.mirror(locked).nodes.find(stream);
    if (node == impl.mirror(locked).nodes.end()) return false;
    const std::optional<std::int32_t> pid = impl.streamPid(locked, *node->second);
    if (!pid) return false;
    return std::ranges::any_of(impl.aggregating(locked).aggregates, [&](const auto& entry) {
        const auto& aggregate = *entry.second;
        if (aggregate.failure || !aggregate.anyStarted() || !impl.mirror(locked).allNodes.contains(aggregate.global)) return false;
        return impl.carriesStream(locked, aggregate, stream) && std::ranges::any_of(aggregate.taps, [&](auto id) {
            const auto tap = impl.tapping(locked).taps.find(id);
            return tap != impl.tapping(locked).taps.end() && impl.tapCovers(locked, *tap->second, *node->second, *pid);
        });
    });
}

// The muting tap that holds `stream` once the tap holding it now is gone (no longer in the map, or
// `except`): the stream passes to it without being moved, so it never plays on its output in between.
Impl::Tap* heirOf(Impl& impl, const pw::Locked& locked, std::uint32_t stream, const Impl::Tap* except = nullptr) {
    auto node = impl.mirror(locked).nodes.find(stream);
    if (!impl.anyHoldingPrepared(locked) || node == impl.mirror(locked).nodes.end() ||
        node->second->description.dontReconnect) {
        return nullptr;
    }
    const std::optional<std::int32_t> pid = impl.streamPid(locked, *node->second);
    if (!pid) return nullptr;
    for (auto& [id, tap] : impl.tapping(locked).taps) {
        if (tap.get() != except && impl.tapMutes(locked, *tap) && impl.tapCovers(locked, *tap, *node->second, *pid)) return tap.get();
    }
    return nullptr;
}

}  // namespace

std::optional<std::uint32_t> Impl::chosenOutputOf(const pw::Locked& locked, std::uint32_t stream) const {
    const auto node = mirror(locked).nodes.find(stream);
    if (node == mirror(locked).nodes.end()) return std::nullopt;
    std::optional<std::string> object;
    std::optional<std::string> chosenNode;
    const Tap::Moved* held = nullptr;
    for (const auto& [id, tap] : tapping(locked).taps) {
        if (auto moved = tap->moved.find(stream); moved != tap->moved.end()) held = &moved->second;
    }
    const auto keys = targets(locked).find(stream);
    // Given back while this process stood still and not held again yet, it plays where its keys
    // say: where it was given back, or where the user moved it meanwhile. A bridge built before it
    // is held again is built for that output, not for the one it had before the stop.
    const bool playsWhereGivenBack = keys != targets(locked).end() && keys->second.givenBack &&
                                     !holdingNamed(*this, locked, keys->second.object);
    if (held != nullptr && !playsWhereGivenBack) {
        object = held->previousObject;
        chosenNode = held->previousNode;
    } else if (keys != targets(locked).end()) {
        object = keys->second.object;
        chosenNode = keys->second.node;
        // Held by another process of ours, or left by one that ended: what it kept from before.
        if (holdingNamed(*this, locked, object) || namesGoneNode(*this, locked, object)) {
            const std::optional<Tap::Moved> kept = routingBefore(keys->second);
            object = kept ? kept->previousObject : std::nullopt;
            if (kept) chosenNode = kept->previousNode;
        }
    }
    // As the session manager reads them: the first key there decides, a node that is gone or "-1"
    // is the default output.
    std::optional<std::uint32_t> chosen;
    if (object) {
        chosen = namedNode(*this, locked, object, true);
    } else if (chosenNode) {
        chosen = namedNode(*this, locked, chosenNode, false);
    } else if (const std::string& own = node->second->description.ownTarget; !own.empty()) {
        chosen = namedNode(*this, locked, own, true);
        if (!chosen) chosen = namedNode(*this, locked, own, false);
    }
    if (!chosen) return std::nullopt;
    const auto sink = mirror(locked).nodes.find(*chosen);
    return sink != mirror(locked).nodes.end() && sink->second->description.isSink() ? chosen : std::nullopt;
}

// ---- Reconciliation (loop lock held)

void Impl::reconcileGraph(const pw::Locked& locked) {
    if (!connection(locked).connected) return;
    reconcileTaps(locked);
    removeHoldingNodesOfGoneOutputs(locked);
    remakeHoldingNodesMadeBeforeTheirOutputs(locked);
    removeRetiredHoldingNodes(locked);
    if (!aggregating(locked).aggregates.empty()) {
        const PlaybackPortIndex playbackPorts = playbackPortIndex(locked);
        for (auto& [id, aggregate] : aggregating(locked).aggregates) reconcileAggregateLinks(locked, *aggregate, playbackPorts);
    }
    removeLinksLeftBesideGivenBack(locked);
}

void Impl::reconcileTaps(const pw::Locked& locked) {
    if (metadata(locked).proxy == nullptr || tapping(locked).taps.empty()) return;
    // Which tap each stream belongs in now: the first muting tap that covers it.
    std::map<std::uint32_t, Tap*> wanted;
    for (const auto& [global, node] : mirror(locked).nodes) {
        if (!node->description.isPlaybackStream()) continue;
        const std::optional<std::int32_t> pid = streamPid(locked, *node);
        if (!pid) continue;  // again when its client's properties arrive
        for (auto& [id, tap] : tapping(locked).taps) {
            // Whether the tap covers it first: cheap for an application's tap, where whether it
            // mutes looks through every aggregate's taps (with a hundred players, a million steps
            // a pass while a bridge's taps are still muted only once tapped).
            if (!tapCovers(locked, *tap, *node, *pid) || holdingFor(locked, *tap) == nullptr || !tapMutes(locked, *tap))
                continue;
            if (node->description.dontReconnect) {
                if (tap->leftAlone.insert(global).second) {
                    log.notice("Stream \"" + node->description.name + "\" of process " + std::to_string(*pid) +
                               " asks never to be reconnected: it is not muted by a tap, since nothing would bring it back "
                               "to its output if this program ended abruptly");
                }
                continue;
            }
            // A bridge taking the streams over afresh moves each off its output once its link from
            // it carries; until then the stream plays there (and the aggregate reads it as silence).
            if (tap->description.muteBehavior == TapMuteBehavior::mutedWhenTapped && !movedByATap(locked, global) &&
                !runningAggregateCarries(locked, tap->id, global)) {
                break;
            }
            // The same once its mute is for good, as the bridge starts, for the streams it took
            // over: a split aggregate plays a stream a cycle after its capture side read it, and
            // one moved off its output before that read has nothing of ours for its first cycle
            // off it. (A follower reads it in the cycle it plays it.)
            if (tap->movedOnceCarried.contains(global) && std::chrono::steady_clock::now() < tap->carriedBy &&
                !movedByATap(locked, global) && runningSplitAggregateYetToCarry(locked, tap->id, global)) {
                break;
            }
            wanted[global] = tap.get();
            break;
        }
    }
    std::vector<std::pair<std::uint32_t, Tap::Moved>> released;
    for (auto& [id, tap] : tapping(locked).taps) {
        for (auto it = tap->moved.begin(); it != tap->moved.end();) {
            auto want = wanted.find(it->first);
            if (want != wanted.end() && want->second == tap.get()) {
                ++it;
                continue;
            }
            if (want != wanted.end()) {
                // Another tap of ours holds it now (an application's own tap took it from the one
                // for every other application): it stays in the holding node. Given back and taken
                // again in one pass, it could be moved onto its output for a moment.
                want->second->moved.emplace(it->first, std::move(it->second));
            } else {
                released.emplace_back(it->first, std::move(it->second));
            }
            it = tap->moved.erase(it);
        }
        for (auto it = tap->leftAlone.begin(); it != tap->leftAlone.end();)
            it = mirror(locked).nodes.contains(*it) ? std::next(it) : tap->leftAlone.erase(it);
        for (auto it = tap->movedOnceCarried.begin(); it != tap->movedOnceCarried.end();)
            it = tap->moved.contains(*it) || !mirror(locked).nodes.contains(*it) ? tap->movedOnceCarried.erase(it) : std::next(it);
    }
    restoreStreams(*this, locked, released);
    retakeStreamsMovedElsewhere(locked);
    for (auto& [global, tap] : wanted) {
        if (tap->moved.contains(global)) continue;
        const Targets& now = targets(locked)[global];
        Tap::Moved before{
            now.object, now.node,
            rememberedOutput(*this, locked, pw::rememberedOutputKey(mirror(locked).nodes.at(global)->description))};
        // Taken over from another process of ours, or left by one that ended: its holding node is
        // no routing to go back to, nor the key it wrote for the session manager's saving; what
        // it kept from before its move is.
        // Sent into a holding sink of this process's by another mixer (which lists them) while no
        // tap held it: no output either, so it goes back to following its own.
        const std::optional<std::uint32_t> named = holdingNamed(*this, locked, before.previousObject);
        const bool ownHolding = named && isOwnHolding(locked, *named);
        const bool otherHolding = namesOtherHolding(*this, locked, before.previousObject);
        const bool gone = namesGoneNode(*this, locked, before.previousObject);
        const std::optional<std::string> takenFrom = otherHolding ? before.previousObject : std::nullopt;
        if (const std::optional<Tap::Moved> kept = otherHolding || gone || ownHolding ? routingBefore(now) : std::nullopt) {
            before.previousObject = kept->previousObject;
            before.previousNode = kept->previousNode;
        } else if (otherHolding || ownHolding) {
            // It kept nothing: its "target.node" is the kind's remembered output it wrote for the
            // session manager's saving, never the stream's own choice, which would outrank the
            // output the stream names itself once given back.
            before.previousObject = std::nullopt;
            before.previousNode = std::nullopt;
        }
        keepRoutingBefore(*this, locked, global, before);
        // Before the move, as the keys above: whoever finds the stream after this process ended
        // learns from it alone whose it was.
        if (takenFrom || targets(locked)[global].takenFrom) writeTarget(locked, global, pw::takenFromKey, takenFrom);
        writeTarget(locked, global, "target.object", std::to_string(holdingFor(locked, *tap)->serial));
        keepRememberedOutputWhileHeld(*this, locked, global, before);
        tap->moved.emplace(global, std::move(before));
    }
    // A stream the session manager sent into one of our taps on its own (a saved choice that named
    // a tap, from a crashed instance's moment) goes back to following its output.
    for (auto& [subject, keys] : targets(locked)) {
        if (!mirror(locked).nodes.contains(subject) || wanted.contains(subject) || !keys.node) continue;
        std::optional<std::uint64_t> global = pw::decodeTargetNumber(keys.node->c_str());
        if (!global) continue;
        if (isOwnHolding(locked, static_cast<std::uint32_t>(*global)))
            writeTarget(locked, subject, "target.node", std::string("-1"));
    }
    removeLeftoverLinks(locked);
}

// A held stream that another program moved (as the desktop's mixers move one) was sent there by the
// user: that is where it goes when it is given back, and the session manager has saved it so. It is
// taken again at once, so that its application's volume and mute keep applying: left where the
// other program put it, a muted application would be heard for good. A move into another process
// of ours (the quit service taking over) is no such move. The late echo of an earlier write of ours
// is taken for none either; the stream is held again all the same, which a later echo confirms.
void Impl::retakeStreamsMovedElsewhere(const pw::Locked& locked) {
    for (auto& [id, tap] : tapping(locked).taps) {
        const HoldingNode* holding = holdingFor(locked, *tap);
        if (holding == nullptr) continue;
        const std::string held = std::to_string(holding->serial);
        for (auto& [global, before] : tap->moved) {
            const auto keys = targets(locked).find(global);
            const std::optional<std::string> now = keys != targets(locked).end() ? keys->second.object : std::nullopt;
            if (!mirror(locked).nodes.contains(global)) continue;
            if (now == held) {
                // The keys kept beside it say where it goes if this process ends, and what a process
                // of ours taking it over gives back. Another process of ours giving back a stream it
                // thought its own removes them after its routing keys, so they can go just after
                // this process took the stream: they are written again.
                if (!routingBefore(keys->second) && !keys->second.givenBack) keepRoutingBefore(*this, locked, global, before);
                continue;
            }
            if (const std::optional<std::uint32_t> ours = holdingNamed(*this, locked, now); ours && isOwnHolding(locked, *ours)) {
                // In another holding node of ours (its tap's output changed, the node of its output
                // was still being made, or another mixer, which lists them, sent it there): it
                // passes on to the one of its output, silent in both, its routing from before as it
                // is, and what the session manager saves of it too.
                writeTarget(locked, global, "target.object", held);
                keepRememberedOutputWhileHeld(*this, locked, global, before);
                continue;
            }
            if (namesOtherHolding(*this, locked, now)) {
                before.takenByAnotherOfOurs = true;
                continue;
            }
            // Given back while this process stood still (its mark names where to), it is held again
            // as it was; anything else there is the user's move, made after the give-back.
            if (keys != targets(locked).end() && keys->second.givenBack) {
                // It plays where it was given back until an aggregate of ours reads it again: the
                // filters the watcher removed read nothing, and the engine builds new ones only at
                // its next health pass; held before, the stream would be heard nowhere.
                if (!readByRunningAggregate(*this, locked, global)) continue;
                const std::optional<std::string> givenBackTo = keys->second.givenBack->empty() ? std::nullopt : keys->second.givenBack;
                writeTarget(locked, global, pw::givenBackKey, std::nullopt);
                if (now == givenBackTo) {
                    keepRoutingBefore(*this, locked, global, before);
                    writeTarget(locked, global, "target.object", held);
                    keepRememberedOutputWhileHeld(*this, locked, global, before);
                    continue;
                }
            }
            // Given back by another process of ours that had taken it over (the quit service, a
            // guardian), or naming a node that is gone, left by one that ended while it held the
            // stream: no one's choice, and what it had before stays.
            const bool leftByOneOfOurs =
                std::exchange(before.takenByAnotherOfOurs, false) || namesGoneNode(*this, locked, now);
            if (leftByOneOfOurs) {
                // Its giving back removed the keys that say where the stream goes after us.
                keepRoutingBefore(*this, locked, global, before);
                writeTarget(locked, global, "target.object", held);
                keepRememberedOutputWhileHeld(*this, locked, global, before);
                continue;
            }
            if (keys != targets(locked).end() && std::ranges::find(keys->second.objectsWritten, now) != keys->second.objectsWritten.end()) {
                // Given back while this process stood still, the keys kept beside it went too.
                if (!routingBefore(keys->second)) keepRoutingBefore(*this, locked, global, before);
                writeTarget(locked, global, "target.object", held);
                keepRememberedOutputWhileHeld(*this, locked, global, before);
                continue;
            }
            log.notice("Stream \"" + mirror(locked).nodes.at(global)->description.name +
                       "\" was moved by another program to " + now.value_or("the default output") +
                       ": its output when given back, and held again meanwhile");
            before.previousObject = now;
            // The move is the user's whole choice: a "target.node" from before would outrank a
            // move to the default output ("-1", or the key removed) once given back. A mixer moving
            // a stream to the default output says "-1" for both keys (pactl, as PulseAudio forgets
            // the preferred output), and both are given back so.
            before.previousNode = now == followTheDefault ? now : std::nullopt;
            before.rememberedOutput =
                rememberedOutput(*this, locked, pw::rememberedOutputKey(mirror(locked).nodes.at(global)->description));
            keepRoutingBefore(*this, locked, global, before);
            writeTarget(locked, global, "target.object", held);
            keepRememberedOutputWhileHeld(*this, locked, global, before);
        }
    }
}

namespace {

// Removes a stream's link into an output that the session manager left behind (`when`: after what,
// for the log).
void removeLinkLeftBehind(Impl& impl, const pw::Locked& locked, std::uint32_t link, const std::string& output,
                          std::string_view when = {}) {
    const std::uint32_t stream = impl.mirror(locked).links.at(link).outputNode;
    impl.log.notice("Removing link " + std::to_string(link) + " of stream " + std::to_string(stream) + " to output \"" + output +
                    "\" that the session manager left behind" + std::string(when));
    pw_registry_destroy(impl.connection(locked).registry, link);
    impl.mirror(locked).links.erase(link);  // asked once: the server's removal finds it gone
}

}  // namespace

// The session manager can lose track of a link it made (seen when a holding node went while it
// was linking the streams it held to their fallback output): the link then outlives every later
// move of the stream, which is heard there while muted and, once given back, on two outputs. It
// removes a stream's link before making the next, so a stream already playing into our holding
// node has no other link to an output left of it: any there is such a leftover, and goes.
void Impl::removeLeftoverLinks(const pw::Locked& locked) {
    if (!anyHoldingPrepared(locked) || connection(locked).registry == nullptr) return;
    // One pass over the links: this runs for every new link, and a hundred held players bring
    // hundreds of them at once.
    std::set<std::uint32_t> heldHere;
    std::vector<std::pair<std::uint32_t, const Node*>> intoOutputs;  // a link, the output it feeds
    for (const auto& [link, ends] : mirror(locked).links) {
        if (isOwnHolding(locked, ends.inputNode)) {
            heldHere.insert(ends.outputNode);
            continue;
        }
        const auto output = mirror(locked).nodes.find(ends.inputNode);
        if (output != mirror(locked).nodes.end() && output->second->description.isSink()) intoOutputs.emplace_back(link, output->second.get());
    }
    for (const auto& [link, output] : intoOutputs) {
        const std::uint32_t stream = mirror(locked).links.at(link).outputNode;
        if (heldHere.contains(stream) && movedByATap(locked, stream)) removeLinkLeftBehind(*this, locked, link, output->description.name);
    }
}

void Impl::noteGivenBack(const pw::Locked& locked, const std::vector<std::uint32_t>& streams) {
    const auto until = std::chrono::steady_clock::now() + options.givenBackLinksWatched;
    for (std::uint32_t stream : streams) tapping(locked).givenBack[stream] = until;
}

namespace {

// Where a given-back stream plays: whether into the output its routing names, and the links into
// any other output. Unwatched: no longer watched, held again, or following the default output
// (the session manager's fallback is that output, and a change of it may reach us after its new
// links do).
struct GivenBackLinks {
    bool watched = false;
    bool intoOutput = false;
    std::vector<std::uint32_t> beside;
};

GivenBackLinks givenBackLinks(const Impl& impl, const pw::Locked& locked, std::uint32_t stream, std::chrono::steady_clock::time_point until) {
    GivenBackLinks found;
    if (until <= std::chrono::steady_clock::now() || !impl.mirror(locked).nodes.contains(stream) ||
        impl.movedByATap(locked, stream)) {
        return found;
    }
    const std::optional<std::uint32_t> output = impl.chosenOutputOf(locked, stream);
    if (!output) return found;
    found.watched = true;
    for (const auto& [link, ends] : impl.mirror(locked).links) {
        if (ends.outputNode != stream) continue;
        const auto sink = impl.mirror(locked).nodes.find(ends.inputNode);
        if (ends.inputNode == *output) {
            found.intoOutput = true;
        } else if (sink != impl.mirror(locked).nodes.end() && sink->second->description.isSink()) {
            found.beside.push_back(link);
        }
    }
    return found;
}

}  // namespace

void Impl::removeLinksLeftBesideGivenBack(const pw::Locked& locked) {
    auto& givenBack = tapping(locked).givenBack;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(givenBack, [&](const auto& entry) { return entry.second <= now || !mirror(locked).nodes.contains(entry.first); });
    if (givenBack.empty() || connection(locked).registry == nullptr) return;
    for (const auto& [stream, until] : givenBack) {
        // Only once it plays on its output: until then the session manager may still be moving it.
        const GivenBackLinks links = givenBackLinks(*this, locked, stream, until);
        if (!links.intoOutput) continue;
        for (std::uint32_t link : links.beside) {
            const auto sink = mirror(locked).nodes.find(mirror(locked).links.at(link).inputNode);
            removeLinkLeftBehind(*this, locked, link, sink->second->description.name, " after the give-back");
        }
    }
}

bool Impl::givenBackLinksSettled(const pw::Locked& locked) {
    return std::ranges::all_of(tapping(locked).givenBack, [&](const auto& entry) {
        const GivenBackLinks links = givenBackLinks(*this, locked, entry.first, entry.second);
        return !links.watched || (links.intoOutput && links.beside.empty());
    });
}

void Impl::letGivenBackLinksSettle(const pw::Locked& locked) {
    if (!connection(locked).connected || tapping(locked).givenBack.empty()) return;
    // The session manager's late link comes within a few of its rounds of the give-back.
    constexpr std::chrono::milliseconds quiet{250};
    const auto until = std::chrono::steady_clock::now() + options.givenBackLinksWatched;
    const timespec last = after(options.givenBackLinksWatched);
    auto settled = [&] { return givenBackLinksSettled(locked); };
    while (std::chrono::steady_clock::now() < until && waitLocked(locked, last, settled)) {
        if (!waitLocked(locked, after(quiet), [&] { return !settled(); })) return;  // stayed settled
    }
}

std::vector<std::uint32_t> Impl::removeStaleTargets(const pw::Locked& locked, bool leaveToTheirHolders) {
    std::vector<std::uint32_t> left;
    if (connection(locked).staleTargetsChecked || metadata(locked).proxy == nullptr) return left;
    connection(locked).staleTargetsChecked = true;
    std::vector<std::pair<std::uint32_t, Tap::Moved>> stale;
    std::vector<std::uint32_t> unmoved;
    for (const auto& [subject, keys] : targets(locked)) {
        if (!mirror(locked).nodes.contains(subject)) continue;
        if (!namesGoneNode(*this, locked, keys.object)) {
            // Kept for a move that never came: the process of ours that wrote them ended first.
            if ((keys.objectBefore || keys.nodeBefore || keys.givenBack || keys.takenFrom) &&
                !holdingNamed(*this, locked, keys.object))
                unmoved.push_back(subject);
            continue;
        }
        // Taken over from another process of ours that still runs: it still plays the stream
        // through its bridge, and takes it back as soon as it hears that the taker's node is gone.
        if (const std::optional<std::uint32_t> holder = holdingNamed(*this, locked, keys.takenFrom);
            leaveToTheirHolders && holder && !isOwnHolding(locked, *holder)) {
            left.push_back(subject);
            continue;
        }
        // Left by an instance that ended: when that was one of ours, the stream gets what it had
        // before that instance moved it.
        stale.emplace_back(subject, routingToGiveBack(*this, locked, subject, keys));
    }
    for (std::uint32_t subject : unmoved) forgetRoutingBefore(*this, locked, subject);
    restoreStreams(*this, locked, stale);
    if (!stale.empty()) log.notice("Removed " + std::to_string(stale.size()) + " stream target(s) naming outputs that no longer exist");
    if (!left.empty()) {
        log.notice("Left " + std::to_string(left.size()) +
                   " stream(s) to the process of ours they were taken over from, which still holds them");
    }
    return left;
}

void Impl::forgetTaps(const pw::Locked& locked) {
    tapping(locked).taps.clear();
    tapping(locked).givenBack.clear();
    for (auto& [output, holding] : tapping(locked).holding) {
        if (holding.proxy == nullptr) continue;
        spa_hook_remove(&holding.proxyListener);
        pw_proxy_destroy(holding.proxy);
    }
    tapping(locked).holding.clear();
    for (const HoldingNode& retired : tapping(locked).retired) pw_proxy_destroy(retired.proxy);
    tapping(locked).retired.clear();
}

namespace {

void onHoldingRemoved(void* data) {
    // From the server, on the loop thread: the layer removes its listener before it destroys the
    // proxy itself, which would tell it so on the destroying thread.
    auto* holding = static_cast<Impl::HoldingNode*>(data);
    holding->impl->holdingNodeLost(holding->impl->loopThread.locked(), *holding, "another client removed it", true);
}

void onHoldingError(void* data, int, int res, const char* message) {
    auto* holding = static_cast<Impl::HoldingNode*>(data);
    holding->impl->holdingNodeLost(holding->impl->loopThread.locked(), *holding,
                                   "the server refused it: " + pw::refusalText(res, message), false);
}

const pw_proxy_events holdingEvents = pipewire::EventsTable<pw_proxy_events>(PW_VERSION_PROXY_EVENTS)
        .on(&pw_proxy_events::removed, onHoldingRemoved)
        .on(&pw_proxy_events::error, onHoldingError)
        .events;

// A node name part made of an output's node name: letters, digits and "_-.:" kept.
std::string nodeNamePart(std::string_view text) {
    std::string part;
    for (char c : text.substr(0, 128)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.' || c == ':';
        part += kept ? c : '_';
    }
    return part;
}

}  // namespace

std::string Impl::holdingOutput(const pw::Locked& locked, const std::string& outputUID) const {
    if (!outputUID.empty()) return outputUID;
    for (const auto& [global, node] : mirror(locked).nodes) {
        if (node->description.isSink() && node->description.name == defaults(locked).sinkName)
            return pw::deviceUIDOf(node->description);
    }
    return {};
}

bool Impl::isOwnHolding(const pw::Locked& locked, std::uint32_t global) const {
    if (global == SPA_ID_INVALID) return false;
    return std::any_of(tapping(locked).holding.begin(), tapping(locked).holding.end(),
                       [&](const auto& entry) { return entry.second.global == global; }) ||
           std::ranges::any_of(tapping(locked).retired, [&](const HoldingNode& retired) { return retired.global == global; });
}

bool Impl::movedByATap(const pw::Locked& locked, std::uint32_t stream) const {
    return std::ranges::any_of(tapping(locked).taps, [&](const auto& entry) { return entry.second->moved.contains(stream); });
}

bool Impl::anyHoldingPrepared(const pw::Locked& locked) const {
    return std::any_of(tapping(locked).holding.begin(), tapping(locked).holding.end(),
                       [](const auto& entry) { return entry.second.prepared(); }) ||
           std::ranges::any_of(tapping(locked).retired, &HoldingNode::prepared);
}

const Impl::HoldingNode* Impl::holdingFor(const pw::Locked& locked, const Tap& tap) const {
    const std::string output = holdingOutput(locked, tap.description.deviceUID);
    const auto own = tapping(locked).holding.find(output);
    if (own != tapping(locked).holding.end() && own->second.prepared()) return &own->second;
    for (const HoldingNode& retired : tapping(locked).retired) {
        if (retired.outputUID == output && retired.prepared()) return &retired;
    }
    for (const auto& [other, holding] : tapping(locked).holding) {
        if (holding.prepared()) return &holding;
    }
    return nullptr;
}

Impl::HoldingNode* Impl::requestHoldingNode(const pw::Locked& locked, const std::string& outputUID) {
    const std::string output = holdingOutput(locked, outputUID);
    if (const auto asked = tapping(locked).holding.find(output);
        asked != tapping(locked).holding.end() && asked->second.proxy != nullptr)
        return &asked->second;
    if (!connection(locked).connected || connection(locked).core == nullptr) return nullptr;
    HoldingNode& holding = tapping(locked).holding[output];
    holding.impl = this;
    holding.outputUID = output;
    // Named after the role of the process of ours and its output, the same at every launch.
    // Processes of ours running at once may share it; each finds its own node by its proxy.
    std::string shownOutput;
    for (const auto& [global, node] : mirror(locked).nodes) {
        if (node->description.isSink() && pw::deviceUIDOf(node->description) == output) {
            holding.name = pw::holdingNodeName(options.role) + "." + nodeNamePart(node->description.name);
            shownOutput = node->description.description;
        }
    }
    if (holding.name.empty()) holding.name = pw::holdingNodeName(options.role);
    holding.refusal.reset();
    // What other mixers (pavucontrol, `pactl list sink-inputs`, the desktop's settings) show as
    // the output of the streams it holds: an "Audio/Sink", which PulseAudio clients list, named
    // after the output the streams play on through our aggregate. The session manager chooses its
    // default output by session priority among these: at the lowest there is, never ours while an
    // output is there; without one, it goes with its output (removeHoldingNodesOfGoneOutputs).
    // Never a driver, so that in a group with an output the output drives (what an aggregate
    // writes reaches it in the same cycle, never one later, and a card keeps its own clock), and
    // held streams with no output in their group follow the server's fallback driver. Servers
    // before 0.3.71 keep every null sink a driver; there the lowest driver priority there is
    // (read unsigned: "-1" would be the highest of all) leaves it behind any output made before
    // it (remakeHoldingNodesMadeBeforeTheirOutputs).
    const std::string description = std::string(identity::displayName) +
                                    (shownOutput.empty() ? std::string(" – muted applications") : " → " + shownOutput);
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, holding.name.c_str(), PW_KEY_NODE_DESCRIPTION,
        description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "[ FL FR ]", PW_KEY_NODE_VIRTUAL, "true",
        "monitor.channel-volumes", "false", PW_KEY_PRIORITY_SESSION, "-100000", PW_KEY_NODE_DRIVER, "false",
        PW_KEY_PRIORITY_DRIVER, "0", PW_KEY_OBJECT_LINGER, "false", nullptr);
    pw::markUnsaved(props);
    holding.proxy = static_cast<pw_proxy*>(
        pw_core_create_object(connection(locked).core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (holding.proxy == nullptr) {
        tapping(locked).holding.erase(output);
        return nullptr;
    }
    pw_proxy_add_listener(holding.proxy, &holding.proxyListener, &holdingEvents, &holding);
    return &holding;
}

bool Impl::adoptHoldingNode(const pw::Locked& locked, HoldingNode& holding) {
    if (holding.global != SPA_ID_INVALID) return true;
    if (holding.proxy == nullptr) return false;
    // Prepared by the session manager once its playback ports are there. Found by our proxy's
    // bound id: another process of ours may hold a node of the same name.
    const std::uint32_t global = pw_proxy_get_bound_id(holding.proxy);
    const auto node = mirror(locked).allNodes.find(global);
    if (global == SPA_ID_INVALID || node == mirror(locked).allNodes.end() || node->second.name != holding.name) return false;
    const bool hasPorts = std::any_of(mirror(locked).ports.begin(), mirror(locked).ports.end(), [&](const auto& entry) {
        return entry.second.description.nodeID == global && !entry.second.description.output;
    });
    if (!hasPorts) return false;
    holding.global = global;
    holding.serial = node->second.serial;
    return true;
}

void Impl::holdingNodeLost(const pw::Locked& locked, HoldingNode& holding, const std::string& why, bool makeAgain) {
    if (holding.proxy == nullptr) return;
    log.error("The node holding muted streams (" + holding.name + ") is gone: " + why + (makeAgain ? "; making it again" : ""));
    if (!makeAgain) holding.refusal = why;
    letHoldingNodeGo(locked, holding, makeAgain);
}

void Impl::letHoldingNodeGo(const pw::Locked& locked, HoldingNode& holding, bool makeAgain) {
    const bool wasPrepared = holding.global != SPA_ID_INVALID;
    const std::string output = holding.outputUID;
    spa_hook_remove(&holding.proxyListener);
    pw_proxy_destroy(holding.proxy);
    holding.proxy = nullptr;
    holding.global = SPA_ID_INVALID;
    // Meanwhile the streams it held play on their outputs, or pass to another holding node of
    // ours: no routing of theirs names a gone node.
    if (wasPrepared) reconcileGraph(locked);
    if (makeAgain) {
        tapping(locked).holding.erase(output);
        requestHoldingNode(locked, output);
    }
    pw_thread_loop_signal(loop, false);
}

void Impl::removeHoldingNodesOfGoneOutputs(const pw::Locked& locked) {
    std::vector<std::string> gone;
    for (const auto& entry : tapping(locked).holding) {
        const std::string& output = entry.first;  // named: lambdas below use them (clang 14)
        const HoldingNode& holding = entry.second;
        if (!holding.prepared()) continue;
        const bool outputThere =
            !output.empty() && std::any_of(mirror(locked).nodes.begin(), mirror(locked).nodes.end(), [&](const auto& entry) {
                return entry.second->description.isSink() && pw::deviceUIDOf(entry.second->description) == output;
            });
        if (outputThere) continue;
        const std::string serial = std::to_string(holding.serial);
        const bool sentThere = std::any_of(targets(locked).begin(), targets(locked).end(), [&](const auto& entry) {
            return mirror(locked).nodes.contains(entry.first) && entry.second.object == serial;
        });
        const bool playedInto = std::any_of(mirror(locked).links.begin(), mirror(locked).links.end(),
                                            [&](const auto& entry) { return entry.second.inputNode == holding.global; });
        if (!sentThere && !playedInto) gone.push_back(output);
    }
    for (const std::string& output : gone) {
        HoldingNode& holding = tapping(locked).holding.at(output);
        log.notice("Removing the node holding muted streams (" + holding.name + "): its output is gone");
        spa_hook_remove(&holding.proxyListener);
        pw_proxy_destroy(holding.proxy);
        tapping(locked).holding.erase(output);
    }
}

void Impl::remakeHoldingNodesMadeBeforeTheirOutputs(const pw::Locked& locked) {
    // There a holding node stays a driver, and of two drivers at the lowest priority the one made
    // first drives their graph: an output at it made after its own holding node (a virtual output
    // made again while its holding node held streams) would follow ours. The node is made again,
    // after the output; the old one holds its streams until the new one is prepared, then they
    // pass to it, silent in both (retakeStreamsMovedElsewhere), and the old one goes.
    if (!pw::serverKeepsNullSinksDrivers(connection(locked).serverVersion.c_str())) return;
    std::vector<std::string> older;
    for (const auto& entry : tapping(locked).holding) {
        const std::string& output = entry.first;  // named: the lambda below uses them (clang 14)
        const HoldingNode& holding = entry.second;
        if (!holding.prepared() || output.empty()) continue;
        const bool outputMadeAfter = std::any_of(mirror(locked).nodes.begin(), mirror(locked).nodes.end(), [&](const auto& node) {
            const pw::NodeDescription& sink = node.second->description;
            return node.second->complete() && sink.isSink() && pw::deviceUIDOf(sink) == output && sink.serial > holding.serial &&
                   sink.lowestDriverPriority;
        });
        if (outputMadeAfter) older.push_back(output);
    }
    for (const std::string& output : older) {
        const auto holding = tapping(locked).holding.find(output);
        log.notice("Making the node holding muted streams (" + holding->second.name + ") again after its output, which it would drive");
        spa_hook_remove(&holding->second.proxyListener);
        tapping(locked).retired.push_back(std::move(holding->second));
        tapping(locked).holding.erase(holding);
        requestHoldingNode(locked, output);
    }
}

void Impl::removeRetiredHoldingNodes(const pw::Locked& locked) {
    // Whatever else the session manager put there it links elsewhere once the node is gone.
    std::erase_if(tapping(locked).retired, [&](HoldingNode& retired) {
        const std::string serial = std::to_string(retired.serial);
        const bool holdsATappedStream =
            mirror(locked).allNodes.contains(retired.global) &&
            (std::ranges::any_of(targets(locked), [&](const auto& entry) {
                 return entry.second.object == serial && movedByATap(locked, entry.first);
             }) ||
             std::ranges::any_of(mirror(locked).links, [&](const auto& entry) {
                 return entry.second.inputNode == retired.global && movedByATap(locked, entry.second.outputNode);
             }));
        if (holdsATappedStream) return false;
        log.notice("Removing the node holding muted streams (" + retired.name + ") made again after its output");
        pw_proxy_destroy(retired.proxy);
        return true;
    });
}

void Impl::requestHoldingNodesOfOutputs(const pw::Locked& locked) {
    if (!tapping(locked).holdingWanted) return;
    for (const auto& [global, node] : mirror(locked).nodes) {
        if (!node->description.isSink() || !node->complete()) continue;
        const std::string output = pw::deviceUIDOf(node->description);
        // One the server refused is asked for again only by a tap that needs it.
        if (const auto asked = tapping(locked).holding.find(output); asked != tapping(locked).holding.end() && asked->second.refusal)
            continue;
        requestHoldingNode(locked, output);
    }
}

AudioStatus Impl::ensureHoldingNode(const pw::Locked& locked, const std::string& outputUID) {
    const std::string output = holdingOutput(locked, outputUID);
    if (const auto made = tapping(locked).holding.find(output); made != tapping(locked).holding.end() && made->second.prepared())
        return status::ok;
    if (!connection(locked).connected || connection(locked).core == nullptr) return status::notReady;
    if (requestHoldingNode(locked, output) == nullptr) return status::notReady;
    // Looked up again at every wake: a node lost meanwhile is made again under the same key.
    auto asked = [&]() -> HoldingNode* {
        const auto found = tapping(locked).holding.find(output);
        return found != tapping(locked).holding.end() ? &found->second : nullptr;
    };
    const bool prepared = waitLocked(locked, deadline(), [&] {
        HoldingNode* holding = asked();
        return holding == nullptr || holding->proxy == nullptr || adoptHoldingNode(locked, *holding);
    });
    HoldingNode* holding = asked();
    if (prepared && holding != nullptr && holding->proxy != nullptr) return status::ok;
    if (holding != nullptr && holding->refusal) {
        log.error("PipeWire would not make the node holding muted streams: " + *holding->refusal);
        return status::unspecified;
    }
    log.error("PipeWire did not answer in time: the node holding muted streams is not ready");
    return status::notReady;
}

std::vector<pw::TapView> Impl::tapViews(const pw::Locked& locked, const pw::Published& next) const {
    std::vector<pw::TapView> views;
    for (const auto& [id, tap] : tapping(locked).taps) {
        pw::TapView view;
        view.id = id;
        view.description = tap->description;
        const pw::DeviceView* device = nullptr;
        for (const pw::DeviceView& candidate : next.devices) {
            if (tap->description.deviceUID.empty() ? candidate.id == next.defaultOutput : candidate.uid == tap->description.deviceUID) {
                device = &candidate;
            }
        }
        if (device != nullptr) view.sampleRate = device->sampleRate;
        views.push_back(std::move(view));
    }
    return views;
}

// ---- The interface

AudioStatus PipeWireAudioHardware::prepareProcessTaps() {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    impl.tapping(locked).holdingWanted = true;
    impl.requestHoldingNodesOfOutputs(locked);
    const AudioStatus result = impl.ensureHoldingNode(locked, {});
    loopLock.unlock();
    return result;
}

void PipeWireAudioHardware::prepareProcessTapsInBackground() {
    Impl& impl = *impl_;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    impl.tapping(locked).holdingWanted = true;
    if (impl.connection(locked).firstPictureComplete) impl.requestHoldingNodesOfOutputs(locked);
    loopLock.unlock();
}

AudioStatus PipeWireAudioHardware::releaseStreamsLeftBy(std::int32_t pid) {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    const timespec until = impl.deadline();
    // Its nodes while its client is still known (the server removes a client's nodes before it).
    auto isItsClient = [&](std::uint32_t client) {
        const auto found = impl.mirror(locked).clients.find(client);
        return found != impl.mirror(locked).clients.end() && found->second->description.pid == pid;
    };
    std::set<std::uint32_t> itsNodes;
    for (const auto& [global, node] : impl.mirror(locked).allNodes) {
        if (node.clientID && isItsClient(*node.clientID)) itsNodes.insert(global);
    }
    auto letGo = [&] {
        const bool clientGone = std::none_of(impl.mirror(locked).clients.begin(), impl.mirror(locked).clients.end(),
                                             [&](const auto& entry) { return entry.second->description.pid == pid; });
        return impl.connection(locked).firstPictureComplete && impl.metadataKnown(locked) && clientGone &&
               std::none_of(itsNodes.begin(), itsNodes.end(),
                            [&](std::uint32_t global) { return impl.mirror(locked).allNodes.contains(global); });
    };
    bool released = impl.waitLocked(locked, until, letGo);
    if (released) {
        // A client that leaves while binding the "default" metadata (as a killed app may) leaves
        // the server holding back that metadata's changes from every listener for good, its own
        // last writes included: a fresh bind is given every key as the server has it.
        impl.readMetadataAfresh(loopLock.locked());
        released = impl.waitLocked(locked, until, [&] { return impl.echoes(loopLock.locked()).freshSeq == 0; });
    }
    if (released) {
        impl.connection(locked).staleTargetsChecked = false;
        const std::vector<std::uint32_t> left = impl.removeStaleTargets(loopLock.locked(), true);
        if (!left.empty()) {
            // Until their holder took them back, gave them back itself, or ended; whatever is still
            // left then, as read afresh (a holder's writes go unheard while the server holds the
            // metadata's changes back), goes back to its output.
            auto settled = [&] {
                return std::ranges::all_of(left, [&](std::uint32_t stream) {
                    const auto keys = impl.targets(locked).find(stream);
                    return !impl.mirror(locked).nodes.contains(stream) || keys == impl.targets(locked).end() ||
                           !namesGoneNode(impl, locked, keys->second.object) ||
                           !holdingNamed(impl, locked, keys->second.takenFrom);
                });
            };
            impl.waitLocked(locked, until, settled);
            const timespec thenUntil = impl.deadline();
            impl.readMetadataAfresh(loopLock.locked());
            released = impl.waitLocked(locked, thenUntil, [&] { return impl.echoes(loopLock.locked()).freshSeq == 0; });
            impl.connection(locked).staleTargetsChecked = false;
            if (released) impl.removeStaleTargets(loopLock.locked());
        }
        const int seq = impl.sync(locked);
        released = released && impl.waitLocked(locked, impl.deadline(), [&] { return impl.reached(locked, seq); });
    }
    loopLock.unlock();
    return released ? status::ok : status::notReady;
}

AudioStatus PipeWireAudioHardware::releaseStreamsHeldBy(std::int32_t pid, const std::set<std::string>& keptHeld) {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    const timespec until = impl.deadline();
    bool released = impl.waitLocked(
        locked, until, [&] { return impl.connection(locked).firstPictureComplete && impl.metadataKnown(locked); });
    if (released) {
        const pw::Locked& locked = loopLock.locked();
        std::set<std::uint64_t> itsHoldingNodes;
        std::set<std::uint32_t> itsFilters;
        for (const auto& [global, node] : impl.mirror(locked).allNodes) {
            const auto client =
                node.clientID ? impl.mirror(locked).clients.find(*node.clientID) : impl.mirror(locked).clients.end();
            if (client == impl.mirror(locked).clients.end() || client->second->description.pid != pid) continue;
            if (node.name.starts_with(pw::holdingNodePrefix)) itsHoldingNodes.insert(node.serial);
            if (node.name.starts_with(pw::aggregateNodePrefix)) itsFilters.insert(global);
        }
        // Whether a stream belongs to an application it keeps silent, which its node keeps so.
        auto keptSilent = [&](const Impl::Node& stream) {
            const std::optional<std::int32_t> streamPid = impl.streamPid(locked, stream);
            if (keptHeld.empty() || !streamPid) return false;
            const auto client = stream.description.clientID ? impl.mirror(locked).clients.find(*stream.description.clientID)
                                                             : impl.mirror(locked).clients.end();
            const pw::ClientDescription* description =
                client != impl.mirror(locked).clients.end() ? &client->second->description : nullptr;
            return keptHeld.contains(impl.bundleIDOf(locked, *streamPid, stream.description, description));
        };
        std::vector<std::pair<std::uint32_t, Impl::Tap::Moved>> held;
        std::size_t keptSilentCount = 0;
        for (const auto& [subject, keys] : impl.targets(locked)) {
            const std::optional<std::uint64_t> serial = keys.object ? pw::decodeTargetNumber(keys.object->c_str()) : std::nullopt;
            const auto stream = impl.mirror(locked).nodes.find(subject);
            if (!serial || !itsHoldingNodes.contains(*serial) || stream == impl.mirror(locked).nodes.end()) continue;
            if (keptSilent(*stream->second)) {
                ++keptSilentCount;
            } else {
                held.emplace_back(subject, routingToGiveBack(impl, locked, subject, keys));
            }
        }
        restoreStreams(impl, locked, held, OtherHolders::takeFromThem);
        // Its filters go, links and all: a client node the server still schedules holds up every
        // cycle of its output's graph, linked or not, until the client answers again.
        for (std::uint32_t filter : itsFilters) pw_registry_destroy(impl.connection(locked).registry, filter);
        impl.log.notice("Process " + std::to_string(pid) + " stands still: gave back " + std::to_string(held.size()) +
                        " stream(s) it held, left " + std::to_string(keptSilentCount) + " of muted applications held and removed " +
                        std::to_string(itsFilters.size()) + " aggregate filter(s) of its");
        const int seq = impl.sync(locked);
        released = impl.waitLocked(locked, until, [&] { return impl.reached(locked, seq); });
    }
    loopLock.unlock();
    return released ? status::ok : status::notReady;
}

std::vector<std::int32_t> PipeWireAudioHardware::helpersHoldingStreams() const {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return {};
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    std::set<std::int32_t> helpers;
    for (const auto& [global, node] : impl.mirror(locked).allNodes) {
        if (!node.name.starts_with(pw::holdingNodePrefix) || pw::isHoldingNodeOf(node.name, "app") || !node.clientID) continue;
        const auto client = impl.mirror(locked).clients.find(*node.clientID);
        if (client != impl.mirror(locked).clients.end() && client->second->description.pid.value_or(0) > 0) {
            helpers.insert(*client->second->description.pid);
        }
    }
    loopLock.unlock();
    return {helpers.begin(), helpers.end()};
}

AudioResult<AudioObjectID> PipeWireAudioHardware::createProcessTap(const TapDescription& description) {
    using Result = AudioResult<AudioObjectID>;
    Impl& impl = *impl_;
    auto world = impl.snapshot();
    if (!world->ready) return Result::failure(status::notReady);
    if (impl.loopThread.current()) return Result::failure(status::illegalOperation);
    if (AudioStatus check = checkTap(description, *world); check != status::ok) return Result::failure(check);

    auto tap = std::make_unique<Impl::Tap>();
    tap->description = description;
    tap->description.uuid = *uuid::normalized(description.uuid);

    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    AudioStatus result = status::ok;
    const bool taken =
        std::any_of(impl.tapping(locked).taps.begin(), impl.tapping(locked).taps.end(),
                    [&](const auto& entry) { return entry.second->description.uuid == tap->description.uuid; });
    result = taken ? status::illegalOperation : impl.ensureHoldingNode(locked, tap->description.deviceUID);
    AudioObjectID id = 0;
    if (result == status::ok) {
        // Ours alone: no other process needs to name a tap.
        id = tap->id = impl.objectIDs(loopLock.locked()).fromCounter();
        Impl::Tap& made = *tap;
        impl.tapping(locked).taps.emplace(id, std::move(tap));
        impl.reconcileGraph(loopLock.locked());
        if (!impl.confirmed(locked, "the process tap was not made")) {
            // Not made: what it moved is given back, sent for whenever the server answers again.
            restoreStreams(impl, loopLock.locked(), {made.moved.begin(), made.moved.end()});
            impl.tapping(locked).taps.erase(id);
            impl.reconcileGraph(loopLock.locked());
            result = status::notReady;
        }
        impl.recompute(loopLock.locked());
    }
    loopLock.unlock();
    if (result != status::ok) return Result::failure(result);
    return Result{status::ok, id};
}

AudioStatus PipeWireAudioHardware::destroyProcessTap(AudioObjectID tapID) {
    Impl& impl = *impl_;
    if (impl.loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    auto found = impl.tapping(locked).taps.find(tapID);
    if (found == impl.tapping(locked).taps.end()) {
        loopLock.unlock();
        return impl.snapshot()->ready ? status::badObject : status::notReady;
    }
    std::vector<std::uint32_t> going;
    for (const auto& [stream, before] : found->second->moved) {
        if (heirOf(impl, locked, stream, found->second.get()) == nullptr && !heldByAnotherOfOurs(impl, locked, stream)) {
            going.push_back(stream);
        }
    }
    impl.giveStreamsInputsOfTheirOwn(locked, tapID, going);
    found = impl.tapping(locked).taps.find(tapID);  // the waits let the loop run: the connection may have gone
    if (found == impl.tapping(locked).taps.end()) {
        loopLock.unlock();
        return status::notReady;
    }
    std::unique_ptr<Impl::Tap> tap = std::move(found->second);
    impl.tapping(locked).taps.erase(found);
    // A stream another muting tap covers stays held (a bridge replacing this one holds it already);
    // every other stream gets its own routing back before the node that held it goes.
    std::vector<std::pair<std::uint32_t, Impl::Tap::Moved>> released;
    for (auto& [stream, before] : tap->moved) {
        if (Impl::Tap* heir = heirOf(impl, locked, stream)) {
            heir->moved.emplace(stream, std::move(before));
        } else {
            released.emplace_back(stream, std::move(before));
        }
    }
    restoreStreams(impl, loopLock.locked(), released);
    for (auto& [id, aggregate] : impl.aggregating(locked).aggregates) {
        std::replace(aggregate->taps.begin(), aggregate->taps.end(), tapID, AudioObjectID{0});
        std::erase_if(aggregate->ownInputs, [&](const auto& entry) { return entry.second.tap == tapID; });
    }
    impl.reconcileGraph(loopLock.locked());
    // Gone on our side either way; the streams' routing goes back once the server answers again.
    const bool done = impl.confirmed(locked, "the process tap's streams are not back on their outputs yet");
    impl.recompute(loopLock.locked());
    loopLock.unlock();
    return done ? status::ok : status::notReady;
}

AudioStatus Impl::setTapDescription(AudioObjectID tapID, const TapDescription& description) {
    auto world = snapshot();
    if (AudioStatus check = checkTap(description, *world); check != status::ok) return check;
    if (loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(loop);
    const pw::Locked& locked = loopLock.locked();
    AudioStatus result = status::ok;
    auto found = tapping(locked).taps.find(tapID);
    if (found == tapping(locked).taps.end()) {
        result = status::badObject;
    } else if (*uuid::normalized(description.uuid) != found->second->description.uuid) {
        result = status::illegalOperation;  // a tap keeps its identity
    } else {
        Tap& tap = *found->second;
        if (tap.description.muteBehavior == TapMuteBehavior::mutedWhenTapped && description.muteBehavior == TapMuteBehavior::muted) {
            for (const auto& [global, node] : mirror(locked).nodes) {
                const std::optional<std::int32_t> pid = node->description.isPlaybackStream() ? streamPid(locked, *node) : std::nullopt;
                if (pid && !movedByATap(locked, global) && tapCovers(locked, tap, *node, *pid)) tap.movedOnceCarried.insert(global);
            }
            tap.carriedBy = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        tap.description = description;
        tap.description.uuid = *uuid::normalized(description.uuid);
        reconcileGraph(loopLock.locked());
        if (!confirmed(locked, "the process tap's new description has not taken effect")) result = status::notReady;
        recompute(loopLock.locked());
    }
    loopLock.unlock();
    return result;
}

}  // namespace tessaly
