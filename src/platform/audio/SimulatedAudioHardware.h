#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/Identity.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/PropertyListeners.h"
#include "platform/processes/ProcessLiveness.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/WorldFile.h"
#include "platform/audio/WorldState.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessaly {

class Executor;
namespace simulated {
struct RenderContext;
}

// The entry points of AudioHardware, for the call log and fault injection.
enum class AudioCall : std::uint8_t {
    hasProperty,
    isPropertySettable,
    propertyDataSize,
    propertyData,
    setPropertyData,
    addPropertyListener,
    removePropertyListener,
    createProcessTap,
    destroyProcessTap,
    createAggregateDevice,
    destroyAggregateDevice,
    createIOProc,
    destroyIOProc,
    startDevice,
    stopDevice,
};
const char* audioCallName(AudioCall call);

// One call our code made, as the log keeps it.
struct AudioCallRecord {
    MonotonicTime time;
    AudioCall call;
    AudioObjectID object = 0;  // the object, device or tap addressed (0 for creations)
    PropertyAddress address;   // property and listener calls only
    AudioStatus status = status::ok;
    std::optional<PropertyValue> value;  // what setPropertyData wrote
    std::uint32_t created = 0;           // the object or IO proc a successful creation made
};

// Which calls a fault or a hook applies to: one entry point, optionally one object and one selector.
struct AudioCallFilter {
    AudioCall call;
    AudioObjectID object = 0;    // 0: any
    AudioSelector selector = 0;  // 0: any (property and listener calls)
};

// What an output device played in its last cycle: interleaved, after native volume and mute.
struct SpeakerOutput {
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;

    float sample(std::uint32_t frame, std::uint32_t channel) const { return samples[frame * channels + channel]; }
    float peak() const;
};

struct SimulatedProcessInfo {
    AudioObjectID object = 0;
    std::int32_t pid = 0;
    std::string bundleID;
    std::string name;
    std::string executable;
    bool runningOutput = false;
    AudioObjectID outputDevice = 0;  // 0 follows the default output
};

struct SimulatedObjectCounts {
    std::size_t taps = 0;
    std::size_t aggregates = 0;
    std::size_t ioProcs = 0;
    std::size_t startedIOProcs = 0;
    std::size_t listeners = 0;
    friend bool operator==(const SimulatedObjectCounts&, const SimulatedObjectCounts&) = default;
};

// A simulated sound system behind AudioHardware: output devices, process objects with
// deterministic signals, process taps, private aggregate devices with IO callbacks, listeners.
//
// Taps carry, as 32-bit float interleaved stereo at the rate of the device being rendered, the
// sum of the processes they cover, on whatever output each of them plays; a tap that mutes
// removes its processes from the direct output of the device they play on. A tap whose device
// UID names no device (any more) covers nothing. Each output device's speaker, per cycle, is the
// sum of its unmuted processes plus what every started IO callback of an aggregate device on it
// wrote, scaled by the device's native volume and silenced by its mute.
//
// Two ways to run it:
// - test drive (the ManualClock constructor): nothing runs by itself. renderCycle() renders one
//   buffer of a device, calling the IO callbacks synchronously, and advances the clock; listeners
//   given no queue fire inline; every call is logged.
// - running app (running()): one render thread per device whose IO is started, ticking at the
//   buffer period; listeners given no queue fire on the program's notifications executor; the
//   call log is off.
//
// Over a shared world (attach()), the records live in the SharedAudioWorld's file and every
// attached process sees the same devices, processes, taps, aggregates and IO procs. A change is
// written to the world's journal, and each process's notification thread fires its own
// listeners from it, for changes made by any process. Each process renders the devices it has a
// started IO proc on, on one thread per device: cycle n of a device covers sample times n*F to
// (n+1)*F and is heard at the world's origin + n*F/rate on CLOCK_MONOTONIC, so every process
// gives its IO blocks the same sample and host time. The first renderer of a cycle writes what
// the device plays directly and the cycle's native gain; every renderer adds its IO blocks'
// output with atomic adds. In a stepped world, renderCycle() releases one cycle of a device and
// returns once every process rendering it has rendered it. Objects of a process that ended
// (taps, aggregates, IO procs and its process object) are reclaimed at attach, after a locker
// found the world lock's holder dead, and every 0.5 s in a rendering process. Fault injection and
// the call log stay per process.
//
// Thread contract: the AudioHardware methods, the test-drive controls and the scripted changes
// may be called from any thread (not from inside an IO block). The world is guarded by one
// mutex (process-shared for a shared world) that render threads take briefly to build inputs;
// they never hold it while calling an IO block, and they allocate nothing.
class SimulatedAudioHardware final : public AudioHardware {
public:
    struct Options {
        std::uint32_t bufferFrames = 512;
        // How far ahead of the current host time the output time stamps lie.
        Duration outputLead = std::chrono::milliseconds(5);
        // The system behind the simulated processes (own pid, liveness of other pids); must
        // outlive the hardware. nullptr: the real system.
        const ProcessLiveness* system = nullptr;
        std::string clientBundleID = identity::appBundleID;
        HostTickRatio tickRatio;
    };

    SimulatedAudioHardware(const WorldDefinition& world, ManualClock& clock);
    SimulatedAudioHardware(const WorldDefinition& world, ManualClock& clock, Options options);
    // Time from `clock`; listeners given no queue fire on `notifications`. Both outlive the hardware.
    static std::unique_ptr<SimulatedAudioHardware> running(const WorldDefinition& world, const Clock& clock,
                                                           Executor& notifications);
    static std::unique_ptr<SimulatedAudioHardware> running(const WorldDefinition& world, const Clock& clock,
                                                           Executor& notifications, Options options);
    // Attached to a shared world as the running app does: listeners given no queue fire on
    // `notifications`; the call log is off. `role` names the process in the attached table.
    static std::unique_ptr<SimulatedAudioHardware> attach(SharedAudioWorld& world, const Clock& clock,
                                                          Executor& notifications, std::string_view role,
                                                          Options options);
    // Attached for a test: listeners given no queue fire on the notification thread; calls are
    // logged; renderCycle() steps a stepped world. `clock` is advanced by each stepped cycle; the
    // time stamps of a shared world's cycles are CLOCK_MONOTONIC host times all the same.
    // Both attach() throw SharedWorldRefused when the world has no room for another process.
    static std::unique_ptr<SimulatedAudioHardware> attach(SharedAudioWorld& world, ManualClock& clock,
                                                          std::string_view role, Options options);
    static std::unique_ptr<SimulatedAudioHardware> attach(SharedAudioWorld& world, ManualClock& clock,
                                                          std::string_view role);
    ~SimulatedAudioHardware() override;
    SimulatedAudioHardware(const SimulatedAudioHardware&) = delete;
    SimulatedAudioHardware& operator=(const SimulatedAudioHardware&) = delete;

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
    const HostClock& hostClock() const override { return hostClock_; }

    // Test drive. Renders one cycle of `frames` frames on an output device and, unless told
    // otherwise, advances the clock by that many frames at the device's rate. A device that is
    // not alive renders nothing. status::illegalOperation in a running app.
    // Over a stepped shared world: releases the device's next cycle (`frames` must be the world's
    // frames per cycle) and returns once every attached process that renders the device rendered
    // it (status::notReady when one has not after 10 s).
    AudioStatus renderCycle(AudioObjectID device, std::uint32_t frames, bool advanceClock = true);
    // Over a stepped shared world: how many cycles waited their whole bound for a process that
    // did not render (that process is waited on only briefly from then on).
    std::uint64_t cyclesThatWaitedTheWholeBound() const { return cyclesThatWaitedTheWholeBound_.load(); }
    SpeakerOutput speakerOutput(AudioObjectID device) const;

    // Shared world only; any thread but an IO block. The cycle last rendered on a device, or
    // cycle `cycle` (after native gain): nullopt when the ring no longer (or not yet) holds it.
    std::optional<std::uint64_t> lastCycle(AudioObjectID device) const;
    std::optional<SpeakerOutput> cycleOutput(AudioObjectID device, std::uint64_t cycle) const;
    // The cycle due now on a device (by the world's clock): the one being rendered.
    std::uint64_t currentCycle(AudioObjectID device) const;
    // Renders the device as long as it is set, with or without IO procs of this process (so that
    // a recording hears what the device plays directly).
    AudioStatus setRecording(AudioObjectID device, bool recording);
    // Removes the objects of processes that ended; answers how many went.
    std::size_t reclaimDeadOwners();
    SharedAudioWorld* sharedWorld() const { return shared_; }
    std::uint32_t attachmentIndex() const { return attachment_; }
    void setOutputLead(Duration lead);
    // When false, output time stamps no longer mark their host time valid.
    void setOutputTimeStampsValid(bool valid);
    // Whether a running aggregate's tap list ('tap#') is settable, as on a platform that adds and
    // removes an aggregate's inputs in place. Off unless set: the engine then hands over to a new
    // bridge for every change of its applications, which is what most suites observe.
    void setAggregateTapListSettable(bool settable) { tapListSettable_ = settable; }

    // Fault injection: the next `count` calls that match fail with `failure` and change nothing.
    void failNextCalls(const AudioCallFilter& filter, std::uint32_t count, AudioStatus failure);
    // Runs `action` once, right before the next matching call (for example to make an object
    // vanish between two calls). The action may use the scripted changes below.
    void beforeNextCall(const AudioCallFilter& filter, std::function<void()> action);

    std::vector<AudioCallRecord> callLog() const;
    // The logged calls of one entry point, optionally of one selector.
    std::vector<AudioCallRecord> calls(AudioCall call, AudioSelector selector = 0) const;
    void clearCallLog();
    void setCallLogEnabled(bool enabled);

    // Scripted changes made by "the rest of the system": not logged; listeners fire.
    AudioStatus setDefaultOutputDevice(AudioObjectID device);
    AudioStatus setDefaultSystemOutputDevice(AudioObjectID device);
    // No default output for a while, as between a loss and the session manager's next choice.
    void clearDefaultOutputDevice();
    AudioResult<AudioObjectID> addOutputDevice(const DeviceDefinition& device);
    AudioStatus removeOutputDevice(AudioObjectID device);
    AudioStatus setDeviceAlive(AudioObjectID device, bool alive);
    // The same object ID now answers another UID and name.
    AudioStatus changeDeviceIdentity(AudioObjectID device, const std::string& uid, const std::string& name);
    // Another program writing a property (a volume, a mute, the default output).
    AudioStatus setExternalPropertyData(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value);
    AudioResult<AudioObjectID> addProcess(const ProcessDefinition& process, const std::string& name = {});
    // The same, owned by a running process: the object goes when that process ends (shared world).
    AudioResult<AudioObjectID> addProcess(const ProcessDefinition& process, const std::string& name,
                                          const world::OwnerRecord& owner);
    // The process ends: its object vanishes and its pid no longer counts as alive.
    AudioStatus removeProcess(AudioObjectID process);
    AudioStatus setProcessRunningOutput(AudioObjectID process, bool running);
    AudioStatus setProcessSignal(AudioObjectID process, const SignalDefinition& signal);
    // 0 makes the process follow the default output.
    AudioStatus setProcessDevice(AudioObjectID process, AudioObjectID device);

    // Look-ups.
    AudioObjectID deviceID(std::string_view uid) const;
    AudioObjectID processObject(std::int32_t pid) const;
    std::vector<AudioObjectID> processObjects(std::string_view bundleID) const;
    // This program's own process object (the client of the layer).
    AudioObjectID clientProcessObject() const { return clientProcess_; }
    std::vector<SimulatedProcessInfo> processes() const;
    SimulatedObjectCounts objectCounts() const;
    // Simulated processes count as alive; any other pid is asked of the real system.
    const ProcessLiveness& processLiveness() const { return liveness_; }

    // The lock over the world's records (BasicLockable): a mutex of this process for a private
    // world, the shared world's robust mutex otherwise.
    class WorldLock {
    public:
        void lock() {
            if (shared_ != nullptr) {
                shared_->lock();
            } else {
                local_.lock();
            }
        }
        // For a render thread, which never waits past its cycle.
        bool try_lock_until(std::chrono::steady_clock::time_point deadline);
        void unlock() {
            if (shared_ != nullptr) {
                shared_->unlock();
            } else {
                local_.unlock();
            }
        }
        SharedAudioWorld* shared_ = nullptr;

    private:
        std::timed_mutex local_;
    };

private:
    enum class Mode { testDrive, running };
    using Notification = PropertyChange;
    using Notifications = std::vector<Notification>;
    using RenderContext = simulated::RenderContext;
    struct Fault;
    struct Hook;
    class Liveness final : public ProcessLiveness {
    public:
        Liveness(const SimulatedAudioHardware& owner, const ProcessLiveness& system) : owner_(owner), system_(system) {}
        pid_t ownPid() const override { return system_.ownPid(); }
        bool isAlive(pid_t pid) const override;
        std::optional<std::string> executablePath(pid_t pid) const override;

    private:
        const SimulatedAudioHardware& owner_;
        const ProcessLiveness& system_;
    };

    SimulatedAudioHardware(Mode mode, const WorldDefinition& world, const Clock& clock, ManualClock* manualClock,
                           Executor* notifications, Options options);
    SimulatedAudioHardware(Mode mode, SharedAudioWorld& world, const Clock& clock, ManualClock* manualClock,
                           Executor* notifications, std::string_view role, Options options);
    world::OwnerRecord ownOwner() const { return {ownPid_, ownStartToken_, attachment_}; }
    bool ownsLocked(const world::OwnerRecord& owner) const;
    // Shared world: writes a change to the journal (no-op for a private world).
    void journal(sharedworld::ChangeKind kind, AudioObjectID object, const PropertyAddress& address = {});
    void deliver(const Notification& notification);
    void deliverLocal(const Notifications& notifications);
    void deliverToAll();
    void notificationLoop();
    void removeOwnObjects();
    std::size_t reclaimOwners(const std::function<bool(const world::OwnerRecord&)>& dead);

    // Call bookkeeping: hooks, injected faults, the log.
    std::optional<AudioStatus> enterCall(AudioCall call, AudioObjectID object, AudioSelector selector);
    AudioStatus finishCall(AudioCall call, AudioObjectID object, const PropertyAddress& address, AudioStatus result,
                           std::optional<PropertyValue> value = std::nullopt, std::uint32_t created = 0);
    void notify(const Notifications& notifications);
    // A scripted change of one process record: `edit` runs under the world lock and collects the
    // notifications, which are sent after the lock is released. '!obj' for an unknown process.
    AudioStatus editProcess(AudioObjectID process,
                            const std::function<AudioStatus(world::ProcessRecord&, Notifications&)>& edit);

    // World access; every *Locked function expects worldMutex_ held.
    AudioResult<PropertyValue> readLocked(AudioObjectID object, const PropertyAddress& address,
                                          const PropertyQualifier& qualifier) const;
    AudioStatus writeLocked(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value,
                            Notifications& changes);
    AudioStatus setAggregateTapsLocked(world::AggregateDeviceRecord& aggregate, const AudioObjectList& taps,
                                       Notifications& changes);
    bool isSettableLocked(AudioObjectID object, const PropertyAddress& address) const;
    AudioStatus setDefaultLocked(AudioSelector which, AudioObjectID device, Notifications& changes);
    AudioResult<AudioObjectID> addProcessLocked(const ProcessDefinition& process, const std::string& name,
                                                const world::OwnerRecord& owner, Notifications& changes);
    AudioStatus checkTapLocked(const TapDescription& description, AudioObjectID replacing) const;
    void storeTapLocked(world::TapRecord& tap, const TapDescription& description);
    TapDescription tapDescriptionLocked(const world::TapRecord& tap) const;
    bool deviceIsRunningLocked(AudioObjectID device) const;
    // The running state of an IO device and of the output it plays on, before a change...
    std::array<bool, 2> runningStateLocked(AudioObjectID device) const;
    // ... and the 'goin' notifications for whichever of the two changed since.
    void pushRunningChangesLocked(AudioObjectID device, const std::array<bool, 2>& before, Notifications& changes) const;
    // The output slot whose render cycle runs the IO procs of `device` (itself, or the main
    // device of an aggregate, even when that device was removed since); -1 for none.
    int renderSlotLocked(AudioObjectID device) const;

    // IO procs and render threads.
    // Returns once no cycle of output slot `slot` is running (at once on that slot's own thread).
    void waitForCycle(int slot);
    void updateRenderThreads();
    void startRenderThread(int slot);
    void stopRenderThread(int slot);
    void renderThreadLoop(int slot);
    // One cycle of output slot `slot`; the caller holds that slot's cycle mutex. With `cycle`
    // (shared world), renders that cycle of the world's ring instead of the private speaker.
    AudioStatus renderSlot(int slot, std::uint32_t frames, std::optional<std::uint64_t> cycle = std::nullopt,
                           bool runProcs = true);
    void sharedRenderLoop(int slot);
    AudioStatus stepSharedCycle(int slot);
    // Whether the stepper must wait for attachment `index` (0-based) to render cycle `cycle` of
    // `slot`, and whether that attachment once made a cycle wait its whole bound.
    struct PendingRenderer {
        bool pending = false;
        bool late = false;
    };
    PendingRenderer pendingRenderer(std::size_t index, int slot, std::uint64_t cycle);
    bool wantsRenderLocked(std::size_t slot) const;
    int slotOfDevice(AudioObjectID device) const;
    // How long a render path outside a cycle's own bound waits for the world lock.
    static constexpr std::chrono::milliseconds renderLockBound{10};
    double deviceRate(int slot) const;

    Mode mode_;
    Options options_;
    const Clock& clock_;
    ManualClock* manualClock_;
    HostClock hostClock_;
    Liveness liveness_;
    AudioObjectID clientProcess_ = 0;

    mutable WorldLock worldMutex_;
    std::unique_ptr<world::WorldState> ownWorld_;
    world::WorldState* world_ = nullptr;
    SharedAudioWorld* shared_ = nullptr;
    std::int32_t ownPid_ = 0;
    std::uint64_t ownStartToken_ = 0;
    std::uint32_t attachment_ = 0;
    // The slots this process's own render loops registered in its attachment: a shared world that
    // claims more for it (anyone of the user can write the file) is not waited on.
    std::atomic<std::uint32_t> ownRenderingDevices_{0};
    // Attached processes (pid and start token per attachment) that once let a stepped cycle wait its
    // whole bound: from then on each cycle waits for them only briefly, so that a forged or stopped
    // one cannot cost every cycle the bound.
    std::mutex lateRenderersMutex_;
    std::array<std::pair<std::int32_t, std::uint64_t>, sharedworld::maxAttached> lateRenderers_{};
    std::atomic<std::uint64_t> cyclesThatWaitedTheWholeBound_{0};
    std::array<std::atomic<bool>, world::maxOutputDevices> recording_{};
    std::thread notificationThread_;
    std::atomic<bool> stopNotifications_{false};
    std::uint64_t journalCursor_ = 0;
    std::array<AudioIOBlock, world::maxIOProcs> ioBlocks_;
    std::array<std::unique_ptr<RenderContext>, world::maxOutputDevices> render_;
    std::mutex threadsMutex_;
    std::atomic<std::int64_t> outputLeadNanoseconds_;
    std::atomic<bool> timeStampsValid_{true};
    std::atomic<bool> tapListSettable_{false};

    PropertyListeners listeners_;
    Executor* notifications_;  // none in a test drive: listeners given no queue fire inline

    mutable std::mutex callsMutex_;
    std::vector<Fault> faults_;
    std::vector<Hook> hooks_;
    std::vector<AudioCallRecord> callLog_;
    bool callLogEnabled_ = true;
};

}  // namespace tessaly
