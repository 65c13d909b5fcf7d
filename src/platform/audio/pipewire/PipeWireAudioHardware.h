#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/Identity.h"
#include "platform/audio/AudioHardware.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class Executor;

// What the layer knows of the program behind a playback stream, for naming its application.
struct PipeWireClientIdentity {
    std::int32_t pid = 0;
    std::string binary;  // application.process.binary; may be empty
    std::string snap;    // the snap the server found the client in; may be empty
};
// The bundle identifier of the desktop entry that runs `client` (its Exec or StartupWMClass names
// the binary), or nothing. Called on the layer's loop thread, once per process; must not block
// for long.
using DesktopEntryLookup = std::function<std::optional<std::string>(const PipeWireClientIdentity& client)>;

// AudioHardware over the desktop's sound server, PipeWire (libpipewire-0.3), with its session
// manager choosing defaults and links.
//
// Devices are the server's audio sinks, their UID the node name (a Bluetooth sink's its address,
// "A4-C3-F0-12-34-56:output", which outlives profile changes); 'dOut' follows the "default" metadata and is written
// through "default.configured.audio.sink"; 'sOut' is kept here and follows 'dOut'. Volumes are
// the sinks' channel volumes (or their card's route) on the cubic scale the desktop's mixers show;
// element 0 is the loudest channel, then one element per channel. A process object stands for
// each pid with a playback stream, and this program's own process is always one.
//
// Object IDs are keyed by the server's never-reused serials (a process object's by its pid) and
// derived from them, so that the app and its helper processes on the same server agree; an ID
// never names another object, not even after the server restarted and counts its serials anew
// (a counter of ours takes over then). An object that went answers status::badObject. While the server is
// unreachable every call answers status::notReady and the layer reconnects by itself, every
// `reconnectInterval`, logging the loss and the return.
//
// A process tap is a null sink of ours that holds the streams it mutes: they are moved there by
// their "target.object", as the desktop's mixers move a stream, and given their routing back when
// the tap goes (the session manager relinks them by itself if this program dies). An aggregate
// device is a filter node of ours linked to its main sub-device, its IO procs called on PipeWire's
// data thread. Everything of ours goes with the connection.
//
// Thread contract: one loop thread owns the connection; every method may be called from any other
// thread, and waits for the server's answer at most `answerTimeout` (status::notReady after it).
// Listeners never run on the loop thread: they are posted to their executor, or to
// `notifications` when given none. The system object takes listeners before the first picture is
// complete too; they hear its devices, default outputs and processes change once it is, and again
// with every connection.
class PipeWireAudioHardware final : public AudioHardware {
public:
    struct Options {
        // The server's socket name; empty: $PIPEWIRE_REMOTE, else "pipewire-0".
        std::string remoteName;
        Duration answerTimeout = std::chrono::seconds(2);
        Duration reconnectInterval = std::chrono::milliseconds(500);
        // How long a routing write of ours may go unheard before a probe asks, and the probe before
        // the server is taken to hold the session manager's changes back.
        Duration metadataEchoLimit = std::chrono::milliseconds(1500);
        // How long after giving a stream back its links into outputs other than its own are taken
        // for ones the session manager lost track of, and removed (a process of ours ending waits
        // up to this long for the streams it gave back to play on their outputs alone).
        Duration givenBackLinksWatched = std::chrono::seconds(3);
        // How long the constructor waits for the first complete picture of the server; zero: not at
        // all (the app's main thread, which hears the picture as a change of the system object's
        // devices and default output instead).
        Duration startTimeout = std::chrono::seconds(2);
        std::string clientBundleID = identity::appBundleID;
        // Which process of ours this is ("app", "quit-transition"...): names what it leaves in the
        // server, so that the next launch of the same role reuses the name.
        std::string role = "app";
        DesktopEntryLookup desktopEntryLookup;
    };

    // Connects at once; when the server is not there yet, answers status::notReady until it is.
    // `notifications` (outliving the layer) runs listeners given no queue; nullptr: a thread of the
    // layer's own. `clock` is the host clock's time base and must outlive the layer.
    PipeWireAudioHardware(const Clock& clock, Executor* notifications, Options options);
    ~PipeWireAudioHardware() override;
    PipeWireAudioHardware(const PipeWireAudioHardware&) = delete;
    PipeWireAudioHardware& operator=(const PipeWireAudioHardware&) = delete;

    // The calling thread must never wait on the server (the app's main thread): every wait the layer
    // takes on it all the same is counted and logged, so a call made there by mistake shows.
    static void setThreadNeverWaits(bool neverWaits);
    // How many waits on the server were taken on threads marked so, by any instance.
    static std::uint64_t waitsOnNeverWaitingThreads();

    // Whether the connection is up and its first picture complete.
    bool isReady() const;
    // Waits until isReady() (true) or `timeout` passed (false). Not on the loop thread.
    bool waitUntilReady(Duration timeout) const;
    // The session manager's version as the server shows it ("0.4" for a WirePlumber that says
    // none); empty while no session manager is seen.
    std::string sessionManagerVersion() const;
    // The server's version as it says it ("1.4.2"); empty until its first word after a connect.
    // Any thread but the loop's.
    std::string serverVersion() const;
    // Whether an aggregate made now is split (its capture side drives the held streams, its
    // playing side follows the output): it then plays one cycle after it read. Any thread but the loop's.
    bool aggregatesSplit() const;
    // This program's own process object.
    AudioObjectID clientProcessObject() const;
    // What the sound server's client with a playback stream in process `pid` calls its application
    // (application.name): what the desktop's mixers show without a desktop entry. Any thread.
    std::optional<std::string> applicationName(std::int32_t pid) const;
    // The icon the same stream names (application.icon_name), else its client. Any thread.
    std::optional<std::string> applicationIconName(std::int32_t pid) const;
    // Makes the node that holds the streams muting taps take (otherwise made with the first tap)
    // and waits until the session manager has prepared it. WirePlumber 0.4 stalls all its routing
    // if such a node goes while it is still preparing it, as when this program dies then: called
    // at start, that moment is the start-up's, not a tap's. status::notReady when it did not come.
    AudioStatus prepareProcessTaps();
    // The same without waiting, for the start-up: the node is asked for now, or as soon as the
    // server's first picture is complete, and again on every new connection.
    void prepareProcessTapsInBackground();
    // For a watcher beside another process of ours that ended abruptly: once the server has let go
    // of everything of `pid`'s (its holding node goes with its connection), gives back the streams
    // it held, as a start of this program does for an instance that ended, and waits until the
    // server has the writes. status::notReady when that did not happen within `answerTimeout`.
    AudioStatus releaseStreamsLeftBy(std::int32_t pid);
    // For the same watcher while that process stands still (stopped by a signal or a debugger):
    // gives back the streams its holding node holds, as above, and removes its aggregates' filters,
    // since a client node whose process does not run stalls the graph of every output it is on.
    // Once it goes on, it finds its streams moved and its filters gone, and takes the streams again
    // with new aggregates, as after any other program's move or a filter's failure.
    // Streams of the applications `keptHeld` names (by bundle ID, as this layer names them: the
    // ones it has muted) stay in its holding node, which the server runs without it: silent, as
    // it had them, until it goes on or ends.
    // status::notReady when the server did not have the writes within `answerTimeout`.
    AudioStatus releaseStreamsHeldBy(std::int32_t pid, const std::set<std::string>& keptHeld = {});
    // The processes of ours other than an app (a quit's or a restart's service) whose node holding
    // streams is in the graph: what that watcher stays for once the app has ended.
    std::vector<std::int32_t> helpersHoldingStreams() const;

    // AudioHardware
    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override;
    AudioResult<bool> isPropertySettable(AudioObjectID object, const PropertyAddress& address) override;
    AudioResult<std::uint32_t> propertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                                const PropertyQualifier& qualifier = {}) override;
    AudioResult<PropertyValue> propertyData(AudioObjectID object, const PropertyAddress& address,
                                            const PropertyQualifier& qualifier = {}) override;
    AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                const PropertyValue& value) override;
    AudioResult<AudioListenerID> addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                     Executor* queue, AudioPropertyListener listener) override;
    AudioStatus removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                       AudioListenerID listener) override;
    AudioResult<AudioObjectID> createProcessTap(const TapDescription& description) override;
    AudioStatus destroyProcessTap(AudioObjectID tap) override;
    AudioResult<AudioObjectID> createAggregateDevice(const AudioDictionary& description) override;
    AudioStatus destroyAggregateDevice(AudioObjectID device) override;
    AudioResult<AudioIOProcID> createIOProc(AudioObjectID device, AudioIOBlock block) override;
    AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID proc) override;
    AudioStatus startDevice(AudioObjectID device, AudioIOProcID proc) override;
    AudioStatus stopDevice(AudioObjectID device, AudioIOProcID proc) override;
    void performBetweenCycles(AudioObjectID device, const std::function<void()>& work) override;
    const HostClock& hostClock() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A DesktopEntryLookup over the desktop's application index: the entry of the snap the server
// found the client in, else the application whose entry runs the process (its sandbox's, else its
// executable's). For callers that own a Workspace.
class Workspace;
DesktopEntryLookup desktopEntryLookupFrom(const Workspace& workspace);

}  // namespace tessaly
