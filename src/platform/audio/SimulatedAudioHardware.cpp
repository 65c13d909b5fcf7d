/*
 * Keeps simulated output devices, processes, taps and aggregates as records in one WorldState and
 * answers audio property calls from them. The records belong to this object or lie in a
 * SharedAudioWorld; world_ and worldMutex_ hide which. An interface call runs enterCall for hooks
 * and injected failures, reads or edits records under worldMutex_ while it gathers Notifications,
 * logs itself through finishCall, and then, unlocked, passes the changes to notify. Scripted
 * changes use the same locked helpers without hooks or log. notify calls this object's listeners
 * directly for an own world and goes through the journal for a shared one.
 */
#include "platform/audio/SimulatedAudioHardware.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/PropertyDataSize.h"
#include "platform/audio/SimulatedAudioHardwareDetail.h"

#include <algorithm>
#include <cmath>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessaly {

using simulated::locate;

// Simulated pids start above the largest pid Linux hands out (2^22), so they never name a real process.
static constexpr std::int32_t firstSimulatedPid = 5'000'000;
// seedWorld starts the ID counter here. IDs must never be 0, which the records use for no object,
// nor equal systemObject, which locate() tests before it looks into the tables.
static constexpr AudioObjectID firstObjectID = 40;

// A failure waiting for matching calls, guarded by callsMutex_. Entries are used oldest first: one
// failure with status A followed by two with status B on the same filter gives A, B, B, and then
// calls work again. An entry is erased when remaining reaches 0, so a stored one is above 0.
struct SimulatedAudioHardware::Fault {
    AudioCallFilter filter;
    std::uint32_t remaining;
    AudioStatus status;
};

// An action that runs once, before the next matching call. If several hooks match the same call,
// all of them run before it, in the order they were added.
struct SimulatedAudioHardware::Hook {
    AudioCallFilter filter;
    std::function<void()> action;
};

const char* audioCallName(AudioCall call) {
    switch (call) {
    case AudioCall::hasProperty: return "hasProperty";
    case AudioCall::isPropertySettable: return "isPropertySettable";
    case AudioCall::propertyDataSize: return "propertyDataSize";
    case AudioCall::propertyData: return "propertyData";
    case AudioCall::setPropertyData: return "setPropertyData";
    case AudioCall::addPropertyListener: return "addPropertyListener";
    case AudioCall::removePropertyListener: return "removePropertyListener";
    case AudioCall::createProcessTap: return "createProcessTap";
    case AudioCall::destroyProcessTap: return "destroyProcessTap";
    case AudioCall::createAggregateDevice: return "createAggregateDevice";
    case AudioCall::destroyAggregateDevice: return "destroyAggregateDevice";
    case AudioCall::createIOProc: return "createIOProc";
    case AudioCall::destroyIOProc: return "destroyIOProc";
    case AudioCall::startDevice: return "startDevice";
    case AudioCall::stopDevice: return "stopDevice";
    }
    // Reached only by a value that is no enumerator. The switch has no default label, so a
    // compiler can warn when a new AudioCall lacks its name here.
    return "unknown";
}

// The largest distance from zero, so {-0.8, 0.5} gives 0.8; no samples give 0. A NaN sample is
// passed over, because std::max keeps its first argument when the comparison with NaN is false.
float SpeakerOutput::peak() const {
    float peak = 0;
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    return peak;
}

namespace simulated {

// Finds which kind of object an ID names. The assignments inside the conditions do the work: each
// table is searched only when the earlier ones had no match, so at most one pointer ends non-null.
// The pointers lead into the world's own tables, so they may be used only while the world lock is
// held.
Located locate(world::WorldState& world, AudioObjectID id) {
    Located located;
    if (id == systemObject) {
        located.system = true;
    } else if ((located.output = world::findByID(world.outputs, id))) {
    } else if ((located.aggregate = world::findByID(world.aggregates, id))) {
    } else if ((located.process = world::findByID(world.processes, id))) {
    } else {
        // An ID found nowhere ends here with a null tap as well, and callers then see exists()
        // answer false.
        located.tap = world::findByID(world.taps, id);
    }
    return located;
}

// The inUse test matters because removeOutputDevice leaves the UID text in the freed slot; without
// it a removed device would still be found and its UID could not be given out again.
world::OutputDeviceRecord* outputByUID(world::WorldState& world, std::string_view uid) {
    for (world::OutputDeviceRecord& output : world.outputs) {
        if (output.inUse && output.uid.view() == uid) return &output;
    }
    return nullptr;
}

// Outputs and aggregates share one set of UIDs, since translateUIDToDevice searches both and must
// find one answer. The const_cast only satisfies outputByUID's signature; nothing is written.
bool uidInUse(const world::WorldState& world, std::string_view uid) {
    if (outputByUID(const_cast<world::WorldState&>(world), uid)) return true;
    return std::any_of(std::begin(world.aggregates), std::end(world.aggregates),
                       [&](const world::AggregateDeviceRecord& a) { return a.inUse && a.uid.view() == uid; });
}

// The device a process is heard on: its own choice while that device is alive, else the default
// output, else 0. With choice 41 dead and default 40 alive the answer is 40. The stored choice is
// not cleared, so the process returns to 41 once setDeviceAlive revives it.
AudioObjectID playingDevice(const world::WorldState& world, const world::ProcessRecord& process) {
    auto& w = const_cast<world::WorldState&>(world);
    if (process.outputDevice != 0) {
        const world::OutputDeviceRecord* own = world::findByID(w.outputs, process.outputDevice);
        if (own != nullptr && own->alive) return own->id;
    }
    const world::OutputDeviceRecord* fallback = world::findByID(w.outputs, w.defaultOutput);
    return fallback != nullptr && fallback->alive ? fallback->id : 0;
}

// One entry per stream, holding its channel count: a stereo device gives {2} when interleaved and
// {1, 1} when not. The stored count goes through world::count with maxChannels before it sizes the
// vector, because a record of a shared world can be written by other processes.
StreamConfiguration configurationOf(const world::OutputDeviceRecord& device) {
    const std::uint32_t channels = world::count(device.channels, world::maxChannels);
    if (device.interleaved) return StreamConfiguration{{channels}};
    return StreamConfiguration{std::vector<std::uint32_t>(channels, 1)};
}

}  // namespace simulated

namespace {

// Writes a definition into a slot the caller found free. Starting from an empty record matters in
// a reused slot: controls of the device that was there before would otherwise still be present.
// The definition must have passed validateDevice, and the caller supplies an ID not used before.
void fillDevice(world::OutputDeviceRecord& record, const DeviceDefinition& device, AudioObjectID id) {
    record = world::OutputDeviceRecord{};
    record.inUse = true;
    record.alive = device.alive;
    record.id = id;
    record.uid.assign(device.uid);
    record.name.assign(device.name);
    record.manufacturer.assign(device.manufacturer);
    record.transport = device.transport;
    record.sampleRate = device.sampleRate;
    record.channels = device.channels;
    record.interleaved = device.interleaved;
    // Element 0 is the main control and elements 1 to channels are the single channels, so a
    // stereo device with channel controls fills 1 and 2 and leaves 0 absent. Any other
    // ControlElements value leaves every control absent, which readLocked reports as
    // unknownProperty. The loop relies on a channel count that was validated beforehand.
    auto place = [&](world::ControlRecord* controls, ControlElements elements, bool settable, float value) {
        if (elements == ControlElements::main) controls[0] = {true, settable, value};
        if (elements == ControlElements::channels) {
            for (std::uint32_t c = 1; c <= device.channels; ++c) controls[c] = {true, settable, value};
        }
    };
    place(record.volume, device.volume.controls, device.volume.settable, device.volume.value);
    // Mute is kept as 1.0 or 0.0 so that it fits the same ControlRecord as volume; readLocked
    // turns it back into an integer by comparing with 0.5.
    place(record.mute, device.mute.controls, device.mute.settable, device.mute.muted ? 1.0f : 0.0f);
}

// Turns the exception of the world file's check into a bool, for callers that report an
// AudioStatus. The rules are thereby the same for a device added later as for a seeded one; the
// error text is dropped.
bool validDevice(const DeviceDefinition& device) {
    try {
        worldFile::validateDevice(device, "device");
        return true;
    } catch (const WorldFileError&) {
        return false;
    }
}

bool validProcess(const ProcessDefinition& process) {
    try {
        worldFile::validateProcess(process, "process");
        return true;
    } catch (const WorldFileError&) {
        return false;
    }
}

// Slots are reused, so table order is not ID order. If ID 57 took over slot 0 while 41 sits in
// slot 1, the table reads 57, 41 and the answer is {41, 57}.
AudioObjectList sortedIDs(AudioObjectList ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

namespace simulated {

// Adds a process to the tables; a shared or already visible world must be locked by the caller.
// Every check comes before the first write, so a refusal leaves the world as it was. An unknown
// device UID gives badDevice; an invalid definition, an overlong name, a pid already present or a
// full table gives illegalOperation. Nobody is notified here, which is left to the caller.
AudioResult<AudioObjectID> addProcessRecord(world::WorldState& w, const ProcessDefinition& process,
                                            const std::string& name, const world::OwnerRecord& owner) {
    using Result = AudioResult<AudioObjectID>;
    if (!validProcess(process) || name.size() > world::Text::capacity) return Result::failure(status::illegalOperation);
    auto pidInUse = [&](std::int32_t pid) {
        return std::any_of(std::begin(w.processes), std::end(w.processes),
                           [&](const world::ProcessRecord& other) { return other.inUse && other.pid == pid; });
    };
    // One object per pid is a rule of the world: translatePIDToProcessObject and processObject
    // return the first match and would hide a second one.
    if (process.pid && pidInUse(*process.pid)) return Result::failure(status::illegalOperation);
    AudioObjectID device = 0;
    if (!process.deviceUID.empty()) {
        world::OutputDeviceRecord* output = outputByUID(w, process.deviceUID);
        if (output == nullptr) return Result::failure(status::badDevice);
        device = output->id;
    }
    world::ProcessRecord* record = world::freeSlot(w.processes);
    if (record == nullptr) return Result::failure(status::illegalOperation);
    std::int32_t pid = process.pid.value_or(0);
    // Without a given pid the next simulated one is taken, passing over any that a definition
    // claimed explicitly. If 5'000'000 is already in use, the first round only advances the
    // counter, the second takes 5'000'001, and the counter is left at 5'000'002.
    while (pid == 0) {
        if (!pidInUse(w.nextSimulatedPid)) pid = w.nextSimulatedPid;
        ++w.nextSimulatedPid;
    }
    *record = world::ProcessRecord{};
    record->id = w.nextObjectID++;
    record->pid = pid;
    record->bundleID.assign(process.bundleID);
    record->name.assign(name);
    record->executable.assign(process.executable);
    record->runningOutput = process.runningOutput;
    record->outputDevice = device;
    record->signal = world::SignalRecord{process.signal.kind, process.signal.level, process.signal.frequency};
    record->owner = owner;
    // The flag is set last and with release order, so a reader that loads it with acquire order
    // and sees 1 also sees the fields written above. atomic_ref is used because the flag is a
    // plain byte inside the record.
    std::atomic_ref<std::uint8_t>(record->inUse.value).store(1, std::memory_order_release);
    return Result{status::ok, record->id};
}

// Fills an empty world. It must be empty because the ID counter restarts at firstObjectID, and
// records already present could then share IDs with new ones. Devices come first, since default
// outputs and processes name them by UID. It throws WorldFileError at the first bad entry and
// leaves what was added so far, so the caller has to discard the world then.
void seedWorld(world::WorldState& w, const WorldDefinition& definition) {
    w.nextObjectID = firstObjectID;
    w.nextSimulatedPid = firstSimulatedPid;
    for (std::size_t i = 0; i < definition.devices.size(); ++i) {
        const DeviceDefinition& device = definition.devices[i];
        worldFile::validateDevice(device, "devices[" + std::to_string(i) + "]");
        world::OutputDeviceRecord* slot = world::freeSlot(w.outputs);
        // The slot is not marked in use until fillDevice runs, so uidInUse compares the new UID
        // with the earlier devices only.
        if (slot == nullptr || uidInUse(w, device.uid)) {
            throw WorldFileError("devices[" + std::to_string(i) + "]: too many devices or a duplicate UID");
        }
        fillDevice(*slot, device, w.nextObjectID++);
    }
    // An empty UID means the first device, or 0 when the world has none; a UID that names no
    // device ends the seeding with an error.
    auto resolve = [&](const std::string& uid) -> AudioObjectID {
        if (uid.empty()) return w.outputs[0].inUse ? w.outputs[0].id : 0;
        world::OutputDeviceRecord* device = outputByUID(w, uid);
        if (device == nullptr) throw WorldFileError("no device has the UID \"" + uid + "\"");
        return device->id;
    };
    w.defaultOutput = resolve(definition.defaultOutputUID);
    // When the definition names no system output it follows the default output, not the first
    // device: with devices A and B and default B, both end up as B.
    w.systemOutput = definition.systemOutputUID.empty() ? w.defaultOutput : resolve(definition.systemOutputUID);
    for (const ApplicationDefinition& application : definition.applications) {
        // Helpers are added as processes of their own but carry the application's name. They get
        // an empty OwnerRecord, unlike this process's own object, which is added with ownOwner().
        auto add = [&](const ProcessDefinition& process) {
            AudioResult<AudioObjectID> added = addProcessRecord(w, process, application.name, world::OwnerRecord{});
            if (!added.ok()) {
                throw WorldFileError("process " + process.bundleID + ": refused (" + fourCCText(added.status) + ")");
            }
        };
        add(application.process);
        for (const ProcessDefinition& helper : application.helpers) add(helper);
    }
}

}  // namespace simulated

// ---- Construction

SimulatedAudioHardware::SimulatedAudioHardware(const WorldDefinition& world, ManualClock& clock)
    : SimulatedAudioHardware(Mode::testDrive, world, clock, &clock, nullptr, Options{}) {}

SimulatedAudioHardware::SimulatedAudioHardware(const WorldDefinition& world, ManualClock& clock, Options options)
    : SimulatedAudioHardware(Mode::testDrive, world, clock, &clock, nullptr, std::move(options)) {}

std::unique_ptr<SimulatedAudioHardware> SimulatedAudioHardware::running(const WorldDefinition& world,
                                                                        const Clock& clock, Executor& notifications) {
    return running(world, clock, notifications, Options{});
}

std::unique_ptr<SimulatedAudioHardware> SimulatedAudioHardware::running(const WorldDefinition& world,
                                                                        const Clock& clock, Executor& notifications,
                                                                        Options options) {
    return std::unique_ptr<SimulatedAudioHardware>(
        new SimulatedAudioHardware(Mode::running, world, clock, nullptr, &notifications, std::move(options)));
}

// Builds a world of its own. In a test drive manualClock is set and notifications is null; in
// running mode it is the other way round. The call log starts enabled only in a test drive,
// because it grows with each call until clearCallLog.
SimulatedAudioHardware::SimulatedAudioHardware(Mode mode, const WorldDefinition& definition, const Clock& clock,
                                               ManualClock* manualClock, Executor* notifications, Options options)
    : mode_(mode),
      options_(std::move(options)),
      clock_(clock),
      manualClock_(manualClock),
      hostClock_(clock, options_.tickRatio),
      liveness_(*this, options_.system != nullptr ? *options_.system : SystemProcessLiveness::instance()),
      ownWorld_(std::make_unique<world::WorldState>()),
      world_(ownWorld_.get()),
      outputLeadNanoseconds_(options_.outputLead.count()),
      notifications_(notifications),
      callLogEnabled_(mode == Mode::testDrive) {
    // A size of 0 or above maxRenderFrames is replaced by 512 and not clamped to the nearest
    // limit; maxRenderFrames itself is kept.
    if (options_.bufferFrames == 0 || options_.bufferFrames > world::maxRenderFrames) options_.bufferFrames = 512;
    for (auto& context : render_) context = std::make_unique<RenderContext>();
    // No lock is taken here or for the client below, since no other thread can know this object
    // before its constructor ends. If the seeding throws, the half-filled world goes with
    // ownWorld_.
    simulated::seedWorld(*world_, definition);

    const ProcessLiveness& system = options_.system != nullptr ? *options_.system : SystemProcessLiveness::instance();
    ownPid_ = system.ownPid();
    // This process gets an object of its own after the seed, so seeded IDs do not depend on it:
    // with one seeded device and one seeded process the IDs are 40 and 41, and the client gets 42.
    ProcessDefinition client;
    client.bundleID = options_.clientBundleID;
    client.executable = system.executablePath(system.ownPid()).value_or("");
    client.pid = system.ownPid();
    client.runningOutput = false;
    clientProcess_ = simulated::addProcessRecord(*world_, client, identity::appName, ownOwner()).value;
}

// Joins a world that other processes may be using. The order counts: the world lock is chosen
// first, then the process attaches and notes its place in the journal, then leftovers of dead
// processes go, then its own process object is found or added, and last the notification thread
// starts, when the members set up here are ready.
SimulatedAudioHardware::SimulatedAudioHardware(Mode mode, SharedAudioWorld& shared, const Clock& clock,
                                               ManualClock* manualClock, Executor* notifications, std::string_view role,
                                               Options options)
    : mode_(mode),
      options_(std::move(options)),
      clock_(clock),
      manualClock_(manualClock),
      hostClock_(clock, shared.tickRatio()),
      liveness_(*this, options_.system != nullptr ? *options_.system : SystemProcessLiveness::instance()),
      world_(&shared.state()),
      shared_(&shared),
      outputLeadNanoseconds_(options_.outputLead.count()),
      notifications_(notifications),
      callLogEnabled_(mode == Mode::testDrive) {
    // The world's cycle length overrides the caller's option, because all attached processes add
    // their output to the same cycle slots and have to agree on the number of frames in one.
    options_.bufferFrames = shared.framesPerCycle();
    for (auto& context : render_) context = std::make_unique<RenderContext>();
    // From here on worldMutex_ stands for the lock in the shared file. It has to be set before the
    // first lock below, which would otherwise keep out only threads of this process.
    worldMutex_.shared_ = &shared;
    const ProcessLiveness& system = options_.system != nullptr ? *options_.system : SystemProcessLiveness::instance();
    ownPid_ = system.ownPid();
    // The start token goes with the pid because pids are reused: a later process with the same
    // number has another token and does not pass for this one.
    ownStartToken_ = SharedAudioWorld::startTokenOf(ownPid_);
    attachment_ = shared.attach(ownPid_, ownStartToken_, role);
    // Taken before this constructor changes anything, so changes made from here on, its own
    // included, lie at or after the cursor, while older history is not replayed.
    journalCursor_ = shared.journalHead();

    // Whatever processes that ended left behind goes first, and with it a stale object of our pid.
    reclaimDeadOwners();
    Notifications changes;
    {
        std::lock_guard lock(worldMutex_);
        // Broken records are dropped before the search below reads the process table.
        shared.repairLocked();
        // An object with this pid may still be there, for instance when another instance in this
        // process is already attached. It is used again, since addProcessRecord refuses a second
        // object with the same pid.
        for (const world::ProcessRecord& process : world_->processes) {
            if (process.inUse && process.pid == ownPid_) clientProcess_ = process.id;
        }
        if (clientProcess_ == 0) {
            ProcessDefinition client;
            client.bundleID = options_.clientBundleID;
            client.executable = system.executablePath(ownPid_).value_or("");
            client.pid = ownPid_;
            client.runningOutput = false;
            clientProcess_ = simulated::addProcessRecord(*world_, client, identity::appName, ownOwner()).value;
            if (clientProcess_ != 0) changes.push_back({systemObject, {selector::processObjectList}});
        }
    }
    // Written after the lock is released; append() itself needs no lock. The created entry comes
    // ahead of the property change that notify adds for the process list.
    if (clientProcess_ != 0) journal(sharedworld::ChangeKind::created, clientProcess_);
    notify(changes);
    notificationThread_ = std::thread([this] { notificationLoop(); });
}

std::unique_ptr<SimulatedAudioHardware> SimulatedAudioHardware::attach(SharedAudioWorld& world, const Clock& clock,
                                                                       Executor& notifications, std::string_view role,
                                                                       Options options) {
    return std::unique_ptr<SimulatedAudioHardware>(
        new SimulatedAudioHardware(Mode::running, world, clock, nullptr, &notifications, role, std::move(options)));
}

std::unique_ptr<SimulatedAudioHardware> SimulatedAudioHardware::attach(SharedAudioWorld& world, ManualClock& clock,
                                                                       std::string_view role, Options options) {
    return std::unique_ptr<SimulatedAudioHardware>(
        new SimulatedAudioHardware(Mode::testDrive, world, clock, &clock, nullptr, role, std::move(options)));
}

std::unique_ptr<SimulatedAudioHardware> SimulatedAudioHardware::attach(SharedAudioWorld& world, ManualClock& clock,
                                                                       std::string_view role) {
    return attach(world, clock, role, Options{});
}

SimulatedAudioHardware::~SimulatedAudioHardware() {
    {
        // The render threads are stopped before anything else is taken down, so none of them still
        // works on this object's records when those are removed below. The braces release
        // threadsMutex_ before the shared world is touched.
        std::lock_guard lock(threadsMutex_);
        for (auto& recording : recording_) recording = false;
        for (int slot = 0; slot < static_cast<int>(render_.size()); ++slot) stopRenderThread(slot);
    }
    // An own world needs no further steps: nobody else sees its records, and the notification
    // thread exists only with a shared world.
    if (shared_ == nullptr) return;
    // A process that leaves takes its objects along, as a reclaim would once it ended.
    removeOwnObjects();
    // The flag is set before the wake-up. In the other order the thread could wake, still find the
    // flag false and go back to waiting while join() waits for it. Detaching comes after the join,
    // so the thread no longer runs when the attachment is given up.
    stopNotifications_ = true;
    shared_->wakeAll();
    if (notificationThread_.joinable()) notificationThread_.join();
    shared_->detach(attachment_);
}

// ---- Call bookkeeping

std::optional<AudioStatus> SimulatedAudioHardware::enterCall(AudioCall call, AudioObjectID object, AudioSelector selector) {
    // An object or selector of 0 in a filter matches any; the call itself has to be equal. A
    // filter with setPropertyData and two zeros thus matches every property write.
    auto matches = [&](const AudioCallFilter& filter) {
        return filter.call == call && (filter.object == 0 || filter.object == object) &&
               (filter.selector == 0 || filter.selector == selector);
    };
    std::vector<std::function<void()>> actions;
    std::optional<AudioStatus> injected;
    {
        std::lock_guard lock(callsMutex_);
        for (auto it = hooks_.begin(); it != hooks_.end();) {
            if (matches(it->filter)) {
                // The action is moved out and its hook erased while callsMutex_ is held, so two
                // threads making matching calls at once cannot both run it.
                actions.push_back(std::move(it->action));
                it = hooks_.erase(it);
            } else {
                ++it;
            }
        }
        // Only the first matching fault is used up, even when several match. With a count of 2 the
        // first call leaves 1, and the second leaves 0 and erases the entry. The break is needed
        // after that, because erase() makes the iterator invalid.
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (!matches(it->filter)) continue;
            injected = it->status;
            if (--it->remaining == 0) faults_.erase(it);
            break;
        }
    }
    // Actions run without callsMutex_, so they may call back into this object. They run before the
    // caller looks at the world, so the current call sees what they change. A fault they add
    // counts from the next call on, since this call's fault was already picked.
    for (auto& action : actions) action();
    return injected;
}

// Logs the outcome of a call, when logging is on, and hands the status back, so callers can log
// and return in one statement. Injected failures pass through here too and look like ordinary
// failures in the log. In created, addPropertyListener passes the new listener's ID.
AudioStatus SimulatedAudioHardware::finishCall(AudioCall call, AudioObjectID object, const PropertyAddress& address,
                                               AudioStatus result, std::optional<PropertyValue> value,
                                               std::uint32_t created) {
    std::lock_guard lock(callsMutex_);
    if (callLogEnabled_) {
        callLog_.push_back(AudioCallRecord{clock_.now(), call, object, address, result, std::move(value), created});
    }
    return result;
}

void SimulatedAudioHardware::failNextCalls(const AudioCallFilter& filter, std::uint32_t count, AudioStatus failure) {
    // A count of 0 must not be stored: enterCall decrements before it compares with 0, so the
    // unsigned count would wrap to its largest value and the fault would practically never end.
    if (count == 0) return;
    std::lock_guard lock(callsMutex_);
    faults_.push_back(Fault{filter, count, failure});
}

void SimulatedAudioHardware::beforeNextCall(const AudioCallFilter& filter, std::function<void()> action) {
    std::lock_guard lock(callsMutex_);
    hooks_.push_back(Hook{filter, std::move(action)});
}

// Returns a copy, so the caller can walk through it while other threads go on logging.
std::vector<AudioCallRecord> SimulatedAudioHardware::callLog() const {
    std::lock_guard lock(callsMutex_);
    return callLog_;
}

// A selector of 0 selects the call whatever its property; the records keep their order in time.
std::vector<AudioCallRecord> SimulatedAudioHardware::calls(AudioCall call, AudioSelector selector) const {
    std::lock_guard lock(callsMutex_);
    std::vector<AudioCallRecord> matching;
    for (const AudioCallRecord& record : callLog_) {
        if (record.call == call && (selector == 0 || record.address.selector == selector)) matching.push_back(record);
    }
    return matching;
}

void SimulatedAudioHardware::clearCallLog() {
    std::lock_guard lock(callsMutex_);
    callLog_.clear();
}

// Switching the log off keeps the records made so far; clearCallLog drops them.
void SimulatedAudioHardware::setCallLogEnabled(bool enabled) {
    std::lock_guard lock(callsMutex_);
    callLogEnabled_ = enabled;
}

// ---- Listeners

AudioResult<AudioListenerID> SimulatedAudioHardware::addPropertyListener(AudioObjectID object,
                                                                         const PropertyAddress& address,
                                                                         Executor* queue,
                                                                         AudioPropertyListener listener) {
    // Each refusal goes through this, so it is logged with the same status the caller gets. An
    // injected failure is answered first, then badObject for an unknown object, then
    // illegalOperation for an empty listener.
    auto fail = [&](AudioStatus s) {
        finishCall(AudioCall::addPropertyListener, object, address, s);
        return AudioResult<AudioListenerID>::failure(s);
    };
    if (auto injected = enterCall(AudioCall::addPropertyListener, object, address.selector)) return fail(*injected);
    bool exists;
    {
        // The world lock covers only the look-up; the listener table is used after the lock is
        // released.
        std::lock_guard lock(worldMutex_);
        exists = locate(*world_, object).exists();
    }
    if (!exists) return fail(status::badObject);
    if (!listener) return fail(status::illegalOperation);
    const AudioListenerID id = listeners_.add(object, address, queue, std::move(listener));
    // The log has room for 32 bits of the listener ID, while the caller receives the whole one.
    finishCall(AudioCall::addPropertyListener, object, address, status::ok, std::nullopt, static_cast<std::uint32_t>(id));
    return AudioResult<AudioListenerID>{status::ok, id};
}

AudioStatus SimulatedAudioHardware::removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                           AudioListenerID listener) {
    if (auto injected = enterCall(AudioCall::removePropertyListener, object, address.selector)) {
        return finishCall(AudioCall::removePropertyListener, object, address, *injected);
    }
    AudioStatus result = status::ok;
    // Removal is tried before the object is looked up, so a listener on an object that is already
    // gone can still be removed with ok. The look-up only chooses the error: illegalOperation when
    // the object exists but has no such listener, badObject when the object is unknown too.
    if (!listeners_.remove(object, address, listener)) {
        std::lock_guard lock(worldMutex_);
        result = locate(*world_, object).exists() ? status::illegalOperation : status::badObject;
    }
    return finishCall(AudioCall::removePropertyListener, object, address, result);
}

// Has to be called after worldMutex_ is released: in a test drive listeners without a queue run
// inside this call, and one that reads a property takes that lock again.
void SimulatedAudioHardware::notify(const Notifications& notifications) {
    if (notifications.empty()) return;
    if (shared_ != nullptr) {
        // Every process, this one included, hears it from the journal on its notification thread.
        for (const Notification& note : notifications) journal(sharedworld::ChangeKind::property, note.object, note.address);
        return;
    }
    deliverLocal(notifications);
}

// Reaches this object's listeners only. Going through notify() with a shared world would append
// another journal entry, which every attached process would hear as a new change.
void SimulatedAudioHardware::deliver(const Notification& notification) { deliverLocal(Notifications{notification}); }

// Uses the addresses that have listeners instead of a list of changes, so listeners may hear of a
// property whose value is still the same.
void SimulatedAudioHardware::deliverToAll() { deliverLocal(listeners_.everyAddress()); }

void SimulatedAudioHardware::deliverLocal(const Notifications& notifications) {
    // In a test drive there is no notification thread: listeners given no queue run inline.
    listeners_.deliver(notifications, notifications_);
}

// ---- Properties

AudioResult<PropertyValue> SimulatedAudioHardware::readLocked(AudioObjectID object, const PropertyAddress& address,
                                                              const PropertyQualifier& qualifier) const {
    using Result = AudioResult<PropertyValue>;
    // Each value goes back with status ok. The other answers are kept apart on purpose: badObject
    // for an ID that names nothing, unknownProperty for a property the object lacks at this scope
    // and element, and badPropertySize for a missing qualifier. hasProperty, isPropertySettable
    // and writeLocked depend on these differences.
    auto value = [](PropertyValue v) { return Result{status::ok, std::move(v)}; };
    const Result unknown = Result::failure(status::unknownProperty);
    const world::WorldState& w = *world_;
    simulated::Located o = locate(w, object);
    if (!o.exists()) return Result::failure(status::badObject);
    // Properties that do not belong to a direction or a channel are answered at this one address
    // only; the same selector at another scope or element is unknown.
    const bool globalMain = address.scope == scope::global && address.element == element::main;
    const AudioSelector s = address.selector;

    if (o.system) {
        if (!globalMain) return unknown;
        if (s == selector::devices) {
            AudioObjectList ids;
            for (const auto& output : w.outputs) {
                if (output.inUse) ids.push_back(output.id);
            }
            for (const auto& aggregate : w.aggregates) {
                if (aggregate.inUse) ids.push_back(aggregate.id);
            }
            // Outputs and aggregates form one device list, sorted together, so an aggregate can
            // stand between two outputs.
            return value(sortedIDs(std::move(ids)));
        }
        if (s == selector::defaultOutputDevice) return value(w.defaultOutput);
        if (s == selector::defaultSystemOutputDevice) return value(w.systemOutput);
        if (s == selector::processObjectList) {
            AudioObjectList ids;
            for (const auto& process : w.processes) {
                if (process.inUse) ids.push_back(process.id);
            }
            return value(sortedIDs(std::move(ids)));
        }
        if (s == selector::translatePIDToProcessObject) {
            const std::int32_t* pid = std::get_if<std::int32_t>(&qualifier);
            // A missing or wrongly typed qualifier is not unknownProperty: the property exists,
            // only the question is incomplete. That is why hasProperty, which passes no qualifier,
            // answers true for it.
            if (pid == nullptr) return Result::failure(status::badPropertySize);
            for (const auto& process : w.processes) {
                if (process.inUse && process.pid == *pid) return value(process.id);
            }
            // A pid without a process object is a successful answer of 0, not an error; a UID
            // without a device is answered the same way below.
            return value(AudioObjectID{0});
        }
        if (s == selector::translateUIDToDevice) {
            const std::string* uid = std::get_if<std::string>(&qualifier);
            if (uid == nullptr) return Result::failure(status::badPropertySize);
            for (const auto& output : w.outputs) {
                if (output.inUse && output.uid.view() == *uid) return value(output.id);
            }
            for (const auto& aggregate : w.aggregates) {
                if (aggregate.inUse && aggregate.uid.view() == *uid) return value(aggregate.id);
            }
            return value(AudioObjectID{0});
        }
        return unknown;
    }

    if (o.isDevice()) {
        const world::OutputDeviceRecord* output = o.output;
        // An aggregate takes its stream layout, sample rate and aliveness from its main device.
        // This is null once that device is removed; the aggregate then still exists but reports no
        // streams, a rate of 0 and not alive.
        const world::OutputDeviceRecord* main =
            output != nullptr ? output : world::findByID(const_cast<world::WorldState&>(w).outputs, o.aggregate->mainDevice);
        // Handled before the globalMain test because streams are asked for per direction, in
        // output or input scope. There are no input streams in this world, so input gives an empty
        // configuration and not an error.
        if (s == selector::streamConfiguration && address.element == element::main) {
            if (address.scope == scope::output) return value(main != nullptr ? simulated::configurationOf(*main) : StreamConfiguration{});
            if (address.scope == scope::input) return value(StreamConfiguration{});
            return unknown;
        }
        if (output != nullptr && (s == selector::volumeScalar || s == selector::mute)) {
            // The element is checked before it is used as an index. A stereo device answers for 0
            // (main), 1 and 2, if those controls are present, while 3 is unknown. An aggregate has
            // no controls of its own and gets unknownProperty further down.
            if (address.scope != scope::output || address.element > world::count(output->channels, world::maxChannels)) {
                return unknown;
            }
            const world::ControlRecord& control =
                s == selector::volumeScalar ? output->volume[address.element] : output->mute[address.element];
            if (!control.present) return unknown;
            if (s == selector::volumeScalar) return value(control.value);
            return value(static_cast<std::uint32_t>(control.value >= 0.5f ? 1 : 0));
        }
        if (!globalMain) return unknown;
        if (o.aggregate != nullptr && s == selector::aggregateTapList) {
            // The count is bounded by the capacity first, because the line below uses it to form
            // the end of the range that is copied.
            const std::uint32_t count = world::count(o.aggregate->tapCount, world::maxAggregateTaps);
            return value(AudioObjectList(o.aggregate->taps, o.aggregate->taps + count));
        }
        if (s == selector::deviceUID) return value(std::string(output ? output->uid.view() : o.aggregate->uid.view()));
        if (s == selector::name) return value(std::string(output ? output->name.view() : o.aggregate->name.view()));
        if (s == selector::manufacturer) return value(std::string(output ? output->manufacturer.view() : ""));
        if (s == selector::transportType) return value(output ? output->transport : transport::aggregate);
        if (s == selector::nominalSampleRate) return value(main != nullptr ? main->sampleRate : 0.0);
        if (s == selector::deviceIsAlive) {
            return value(static_cast<std::uint32_t>(main != nullptr && main->alive ? 1 : 0));
        }
        if (s == selector::deviceIsRunning) return value(static_cast<std::uint32_t>(deviceIsRunningLocked(object) ? 1 : 0));
        return unknown;
    }

    if (o.process) {
        const world::ProcessRecord& process = *o.process;
        if (s == selector::processDevices) {
            // This list is found at output scope, unlike the other process properties, and
            // setProcessDevice announces its change at the same address.
            if (address.scope != scope::output || address.element != element::main) return unknown;
            AudioObjectID device = simulated::playingDevice(w, process);
            // A process with no live device to play on gives an empty list, not a list holding 0.
            return value(device != 0 ? AudioObjectList{device} : AudioObjectList{});
        }
        if (!globalMain) return unknown;
        if (s == selector::processPID) return value(process.pid);
        if (s == selector::processBundleID) return value(std::string(process.bundleID.view()));
        if (s == selector::processIsRunningOutput) return value(static_cast<std::uint32_t>(process.runningOutput ? 1 : 0));
        // The output it plays on when not the default is the one the desktop chose for it.
        if (s == selector::processChosenOutputDevice) return value(process.outputDevice);
        return unknown;
    }

    // Only a tap can be left here: exists() was true, and the system object, devices and processes
    // have all returned.
    const world::TapRecord& tap = *o.tap;
    if (!globalMain) return unknown;
    if (s == selector::tapDescription) return value(tapDescriptionLocked(tap));
    if (s == selector::tapUID) return value(std::string(tap.uuid.view()));
    // A tap is two-channel float at the rate of the device it names, whatever that device's
    // channel count; an empty device UID means the current default output. A tap on a 44100 Hz
    // device reports 44100, and 48000 once no such device is found.
    if (s == selector::tapFormat) {
        auto& mutableWorld = const_cast<world::WorldState&>(w);
        const world::OutputDeviceRecord* device = tap.deviceUID.empty()
                                                      ? world::findByID(mutableWorld.outputs, w.defaultOutput)
                                                      : simulated::outputByUID(mutableWorld, tap.deviceUID.view());
        return value(StreamFormat::float32Interleaved(device != nullptr ? device->sampleRate : 48000.0, 2));
    }
    return unknown;
}

// Says only whether a write would be accepted, not whether the property exists. Callers therefore
// run readLocked first, which tells an absent control (unknownProperty) from one that is present
// but fixed.
bool SimulatedAudioHardware::isSettableLocked(AudioObjectID object, const PropertyAddress& address) const {
    simulated::Located o = locate(*world_, object);
    const bool globalMain = address.scope == scope::global && address.element == element::main;
    if (o.system) {
        return globalMain &&
               (address.selector == selector::defaultOutputDevice || address.selector == selector::defaultSystemOutputDevice);
    }
    if (o.output && address.scope == scope::output && address.element <= world::count(o.output->channels, world::maxChannels)) {
        if (address.selector == selector::volumeScalar) return o.output->volume[address.element].settable;
        if (address.selector == selector::mute) return o.output->mute[address.element].settable;
    }
    // Whether aggregates accept a new tap list is a switch of this object, not a field of the
    // record, so attached processes can differ in it.
    if (o.aggregate && globalMain && address.selector == selector::aggregateTapList) return tapListSettable_.load();
    return o.tap && globalMain && address.selector == selector::tapDescription;
}

// Every property write ends up here with the world lock held, and all checks come before the first
// change. Each change made is added to changes for the caller to announce after unlocking. Writing
// a default, control or tap list that is already in place succeeds and adds nothing; a tap
// description is announced even when it is equal.
AudioStatus SimulatedAudioHardware::writeLocked(AudioObjectID object, const PropertyAddress& address,
                                                const PropertyValue& value, Notifications& changes) {
    // The present value is read for its status and its type. A translate property asked without a
    // qualifier gives badPropertySize here, passes this test and is then refused as not settable.
    AudioResult<PropertyValue> current = readLocked(object, address, {});
    if (current.status == status::badObject || current.status == status::unknownProperty) return current.status;
    if (!isSettableLocked(object, address)) return status::unsupportedOperation;
    // The new value must be of the same variant type as the present one, or the std::get calls
    // below would throw. Writing an integer to a volume, which is a float, gives badPropertySize.
    if (value.index() != current.value.index()) return status::badPropertySize;

    simulated::Located o = locate(*world_, object);
    if (o.system) return setDefaultLocked(address.selector, std::get<std::uint32_t>(value), changes);
    if (o.output) {
        world::ControlRecord& control = address.selector == selector::volumeScalar ? o.output->volume[address.element]
                                                                                  : o.output->mute[address.element];
        float next;
        if (address.selector == selector::volumeScalar) {
            float requested = std::get<float>(value);
            // NaN is refused here because std::clamp would return it unchanged. Other values are
            // limited instead: 1.7 and infinity become 1, and -0.2 becomes 0.
            if (std::isnan(requested)) return status::illegalOperation;
            next = std::clamp(requested, 0.0f, 1.0f);
        } else {
            next = std::get<std::uint32_t>(value) != 0 ? 1.0f : 0.0f;
        }
        // Compared after clamping, so writing 1.7 to a volume that is already 1 notifies nobody.
        if (next != control.value) {
            control.value = next;
            changes.push_back({object, address});
        }
        return status::ok;
    }
    if (o.aggregate) return setAggregateTapsLocked(*o.aggregate, std::get<AudioObjectList>(value), changes);
    const TapDescription& description = std::get<TapDescription>(value);
    if (AudioStatus check = checkTapLocked(description, object); check != status::ok) return check;
    storeTapLocked(*o.tap, description);
    changes.push_back({object, address});
    return status::ok;
}

// The next cycle renders the new list: inputs follow the taps listed, in their order.
AudioStatus SimulatedAudioHardware::setAggregateTapsLocked(world::AggregateDeviceRecord& aggregate,
                                                           const AudioObjectList& taps, Notifications& changes) {
    // The whole list is checked before the record changes, so a refused list leaves the old one in
    // use. The size limit also keeps the copy below inside the record's array.
    if (taps.size() > world::maxAggregateTaps) return status::illegalOperation;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        if (world::findByID(world_->taps, taps[i]) == nullptr) return status::badObject;
        // Looks for the entry among those before it. For {50, 51, 50} the third entry is found at
        // index 0, so the list is refused; for an entry without an earlier copy the search ends at
        // its own position.
        if (std::find(taps.begin(), taps.begin() + static_cast<std::ptrdiff_t>(i), taps[i]) != taps.begin() + static_cast<std::ptrdiff_t>(i)) {
            return status::illegalOperation;
        }
    }
    const std::uint32_t count = world::count(aggregate.tapCount, world::maxAggregateTaps);
    // The comparison includes the order, so the same taps in another order count as a change.
    if (std::equal(taps.begin(), taps.end(), aggregate.taps, aggregate.taps + count)) return status::ok;
    // The whole array is cleared first, so that a shorter list leaves no old tap IDs behind
    // tapCount.
    std::fill(std::begin(aggregate.taps), std::end(aggregate.taps), AudioObjectID{0});
    std::copy(taps.begin(), taps.end(), aggregate.taps);
    aggregate.tapCount = static_cast<std::uint32_t>(taps.size());
    changes.push_back({aggregate.id, PropertyAddress{selector::aggregateTapList}});
    return status::ok;
}

AudioStatus SimulatedAudioHardware::setDefaultLocked(AudioSelector which, AudioObjectID device, Notifications& changes) {
    world::WorldState& w = *world_;
    world::OutputDeviceRecord* output = world::findByID(w.outputs, device);
    // Both the default and the system output must be real output devices. 0 and existing objects
    // of another kind, such as an aggregate, give illegalOperation; an ID that names nothing gives
    // badObject.
    if (output == nullptr) return device == 0 || locate(w, device).exists() ? status::illegalOperation : status::badObject;
    if (!output->alive) return status::illegalOperation;
    // A reference to the field itself, so the comparison and the assignment below serve both
    // defaults. Any selector but defaultOutputDevice selects the system output.
    AudioObjectID& current = which == selector::defaultOutputDevice ? w.defaultOutput : w.systemOutput;
    if (current != device) {
        current = device;
        changes.push_back({systemObject, PropertyAddress{which}});
    }
    return status::ok;
}

bool SimulatedAudioHardware::hasProperty(AudioObjectID object, const PropertyAddress& address) {
    if (auto injected = enterCall(AudioCall::hasProperty, object, address.selector)) {
        finishCall(AudioCall::hasProperty, object, address, *injected);
        return false;
    }
    AudioStatus read;
    {
        std::lock_guard lock(worldMutex_);
        read = readLocked(object, address, {}).status;
    }
    // Any other failure still means that the property is there; badPropertySize, for instance,
    // only says that the qualifier is missing.
    bool has = read != status::unknownProperty && read != status::badObject;
    finishCall(AudioCall::hasProperty, object, address, has ? status::ok : read);
    return has;
}

AudioResult<bool> SimulatedAudioHardware::isPropertySettable(AudioObjectID object, const PropertyAddress& address) {
    if (auto injected = enterCall(AudioCall::isPropertySettable, object, address.selector)) {
        return AudioResult<bool>::failure(finishCall(AudioCall::isPropertySettable, object, address, *injected));
    }
    AudioResult<bool> result;
    {
        std::lock_guard lock(worldMutex_);
        // Existence comes first, so an unknown property is reported as an error and not as a plain
        // false. Both checks run under one lock and so describe the same state of the world.
        AudioStatus read = readLocked(object, address, {}).status;
        if (read == status::unknownProperty || read == status::badObject) {
            result = AudioResult<bool>::failure(read);
        } else {
            result = AudioResult<bool>{status::ok, isSettableLocked(object, address)};
        }
    }
    finishCall(AudioCall::isPropertySettable, object, address, result.status);
    return result;
}

AudioResult<std::uint32_t> SimulatedAudioHardware::propertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                                                    const PropertyQualifier& qualifier) {
    if (auto injected = enterCall(AudioCall::propertyDataSize, object, address.selector)) {
        return AudioResult<std::uint32_t>::failure(finishCall(AudioCall::propertyDataSize, object, address, *injected));
    }
    AudioResult<PropertyValue> read;
    {
        std::lock_guard lock(worldMutex_);
        // The full value is read and then measured, so the size follows the same rules as
        // propertyData. It holds for this moment only: a list may have grown by the time the
        // caller fetches it.
        read = readLocked(object, address, qualifier);
    }
    finishCall(AudioCall::propertyDataSize, object, address, read.status);
    if (!read.ok()) return AudioResult<std::uint32_t>::failure(read.status);
    return AudioResult<std::uint32_t>{status::ok, propertyDataSizeOf(read.value)};
}

AudioResult<PropertyValue> SimulatedAudioHardware::propertyData(AudioObjectID object, const PropertyAddress& address,
                                                                const PropertyQualifier& qualifier) {
    if (auto injected = enterCall(AudioCall::propertyData, object, address.selector)) {
        return AudioResult<PropertyValue>::failure(finishCall(AudioCall::propertyData, object, address, *injected));
    }
    AudioResult<PropertyValue> read;
    {
        std::lock_guard lock(worldMutex_);
        read = readLocked(object, address, qualifier);
    }
    finishCall(AudioCall::propertyData, object, address, read.status);
    return read;
}

AudioStatus SimulatedAudioHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                                    const PropertyValue& value) {
    if (auto injected = enterCall(AudioCall::setPropertyData, object, address.selector)) {
        // The value that was asked for is logged even when the write fails by injection, so a test
        // can see what the caller tried.
        return finishCall(AudioCall::setPropertyData, object, address, *injected, value);
    }
    Notifications changes;
    AudioStatus result;
    {
        std::lock_guard lock(worldMutex_);
        result = writeLocked(object, address, value, changes);
    }
    // Logged before the listeners are told. In a test drive they can run inside notify() and make
    // calls of their own, which then follow this one in the log.
    finishCall(AudioCall::setPropertyData, object, address, result, value);
    notify(changes);
    return result;
}

// ---- Scripted changes

AudioStatus SimulatedAudioHardware::setExternalPropertyData(AudioObjectID object, const PropertyAddress& address,
                                                            const PropertyValue& value) {
    // The same write as setPropertyData, but it passes no hooks, uses up no injected failures and
    // leaves no log entry, so scripted changes do not mix with the calls of the code under test.
    Notifications changes;
    AudioStatus result;
    {
        std::lock_guard lock(worldMutex_);
        result = writeLocked(object, address, value, changes);
    }
    notify(changes);
    return result;
}

AudioStatus SimulatedAudioHardware::setDefaultOutputDevice(AudioObjectID device) {
    return setExternalPropertyData(systemObject, {selector::defaultOutputDevice}, device);
}

AudioStatus SimulatedAudioHardware::setDefaultSystemOutputDevice(AudioObjectID device) {
    return setExternalPropertyData(systemObject, {selector::defaultSystemOutputDevice}, device);
}

void SimulatedAudioHardware::clearDefaultOutputDevice() {
    Notifications changes;
    {
        std::lock_guard lock(worldMutex_);
        // Written directly, because setDefaultLocked refuses 0. std::exchange gives the old value,
        // so clearing an already empty default notifies nobody.
        if (std::exchange(world_->defaultOutput, 0) != 0) changes.push_back({systemObject, {selector::defaultOutputDevice}});
    }
    notify(changes);
}

AudioResult<AudioObjectID> SimulatedAudioHardware::addOutputDevice(const DeviceDefinition& device) {
    if (!validDevice(device)) return AudioResult<AudioObjectID>::failure(status::illegalOperation);
    Notifications changes;
    AudioObjectID id = 0;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        world::OutputDeviceRecord* slot = world::freeSlot(w.outputs);
        // Checked under the same lock that covers the insertion, so two callers cannot both add
        // the same UID. Nothing has been changed when this returns.
        if (slot == nullptr || simulated::uidInUse(w, device.uid)) {
            return AudioResult<AudioObjectID>::failure(status::illegalOperation);
        }
        id = w.nextObjectID++;
        fillDevice(*slot, device, id);
        // Speaker records go by the output's slot, so a reused slot has to be reset or the new
        // device would start with what its predecessor left there.
        w.speakers[slot - w.outputs] = world::SpeakerRecord{};
        changes.push_back({systemObject, {selector::devices}});
        // A live device fills whichever of the two defaults is empty and leaves a default that is
        // already set alone. The list change is added first, so the device is announced before it
        // is named as default.
        if (device.alive && w.defaultOutput == 0) setDefaultLocked(selector::defaultOutputDevice, id, changes);
        if (device.alive && w.systemOutput == 0) setDefaultLocked(selector::defaultSystemOutputDevice, id, changes);
    }
    journal(sharedworld::ChangeKind::created, id);
    notify(changes);
    return AudioResult<AudioObjectID>{status::ok, id};
}

AudioStatus SimulatedAudioHardware::removeOutputDevice(AudioObjectID device) {
    Notifications changes;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        world::OutputDeviceRecord* output = world::findByID(w.outputs, device);
        if (output == nullptr) return status::badObject;
        // Only the two flags are cleared; the rest of the record stays until the slot is filled
        // again. They have to be cleared before the search for a new default below, or it could
        // pick this same device.
        output->inUse = false;
        output->alive = false;
        changes.push_back({systemObject, {selector::devices}});
        // The change is announced under the ID of the device that is gone. A listener that reads
        // the property in response gets badObject.
        changes.push_back({device, {selector::deviceIsAlive}});
        // Aggregates built on the device stay in the world, but they read as not alive from now
        // on, so their listeners have to hear it as well.
        for (const auto& aggregate : w.aggregates) {
            if (aggregate.inUse && aggregate.mainDevice == device) changes.push_back({aggregate.id, {selector::deviceIsAlive}});
        }
        for (AudioSelector which : {selector::defaultOutputDevice, selector::defaultSystemOutputDevice}) {
            AudioObjectID& current = which == selector::defaultOutputDevice ? w.defaultOutput : w.systemOutput;
            if (current != device) continue;
            current = 0;
            // The replacement is the first live device in slot order, which need not be the one
            // with the lowest ID. Without one the default becomes 0, and addOutputDevice fills it
            // again later.
            for (const auto& other : w.outputs) {
                if (other.inUse && other.alive) {
                    current = other.id;
                    break;
                }
            }
            changes.push_back({systemObject, {which}});
        }
    }
    journal(sharedworld::ChangeKind::destroyed, device);
    updateRenderThreads();
    notify(changes);
    return status::ok;
}

// Unlike removal, this leaves both default outputs as they are, even when the device dies.
// Processes that follow a dead default then have no playing device, and they have it back when it
// is revived.
AudioStatus SimulatedAudioHardware::setDeviceAlive(AudioObjectID device, bool alive) {
    Notifications changes;
    {
        std::lock_guard lock(worldMutex_);
        world::OutputDeviceRecord* output = world::findByID(world_->outputs, device);
        if (output == nullptr) return status::badObject;
        if (output->alive == alive) return status::ok;
        output->alive = alive;
        changes.push_back({device, {selector::deviceIsAlive}});
        for (const auto& aggregate : world_->aggregates) {
            if (aggregate.inUse && aggregate.mainDevice == device) changes.push_back({aggregate.id, {selector::deviceIsAlive}});
        }
    }
    updateRenderThreads();
    notify(changes);
    return status::ok;
}

AudioStatus SimulatedAudioHardware::changeDeviceIdentity(AudioObjectID device, const std::string& uid,
                                                         const std::string& name) {
    Notifications changes;
    {
        std::lock_guard lock(worldMutex_);
        world::OutputDeviceRecord* output = world::findByID(world_->outputs, device);
        if (output == nullptr) return status::badObject;
        if (uid.empty() || uid.size() > world::Text::capacity || name.size() > world::Text::capacity) {
            return status::illegalOperation;
        }
        // The UID the device already has must be let through, since uidInUse would find the device
        // itself and block a change of name alone.
        if (uid != output->uid.view() && simulated::uidInUse(*world_, uid)) return status::illegalOperation;
        // The object ID stays the same. Taps name their device by UID text, so one that names the
        // old UID no longer finds this device.
        output->uid.assign(uid);
        output->name.assign(name);
        // Both properties are announced even when only one of them differs.
        changes.push_back({device, {selector::deviceUID}});
        changes.push_back({device, {selector::name}});
    }
    notify(changes);
    return status::ok;
}

AudioResult<AudioObjectID> SimulatedAudioHardware::addProcessLocked(const ProcessDefinition& process,
                                                                    const std::string& name,
                                                                    const world::OwnerRecord& owner,
                                                                    Notifications& changes) {
    AudioResult<AudioObjectID> result = simulated::addProcessRecord(*world_, process, name, owner);
    if (result.ok()) changes.push_back({systemObject, {selector::processObjectList}});
    return result;
}

AudioResult<AudioObjectID> SimulatedAudioHardware::addProcess(const ProcessDefinition& process, const std::string& name) {
    return addProcess(process, name, world::OwnerRecord{});
}

AudioResult<AudioObjectID> SimulatedAudioHardware::addProcess(const ProcessDefinition& process, const std::string& name,
                                                              const world::OwnerRecord& owner) {
    Notifications changes;
    AudioResult<AudioObjectID> result;
    {
        std::lock_guard lock(worldMutex_);
        result = addProcessLocked(process, name, owner, changes);
    }
    if (result.ok()) journal(sharedworld::ChangeKind::created, result.value);
    notify(changes);
    return result;
}

// Runs an edit on one process record under the world lock and announces its changes afterwards.
// The edit must not call methods that take worldMutex_. It must also make its checks before it
// writes: when it returns an error, the changes it gathered are dropped, but nothing it wrote is
// undone.
AudioStatus SimulatedAudioHardware::editProcess(
    AudioObjectID process, const std::function<AudioStatus(world::ProcessRecord&, Notifications&)>& edit) {
    Notifications changes;
    {
        std::lock_guard lock(worldMutex_);
        world::ProcessRecord* record = world::findByID(world_->processes, process);
        if (record == nullptr) return status::badObject;
        if (AudioStatus result = edit(*record, changes); result != status::ok) return result;
    }
    notify(changes);
    return status::ok;
}

AudioStatus SimulatedAudioHardware::removeProcess(AudioObjectID process) {
    AudioStatus result = editProcess(process, [](world::ProcessRecord& record, Notifications& changes) {
        record.inUse = false;
        changes.push_back({systemObject, {selector::processObjectList}});
        return status::ok;
    });
    // editProcess has already announced the new process list, so in the journal the destroyed
    // entry follows that change.
    if (result == status::ok) journal(sharedworld::ChangeKind::destroyed, process);
    return result;
}

AudioStatus SimulatedAudioHardware::setProcessRunningOutput(AudioObjectID process, bool running) {
    return editProcess(process, [&](world::ProcessRecord& record, Notifications& changes) {
        if (record.runningOutput != running) {
            record.runningOutput = running;
            changes.push_back({process, {selector::processIsRunningOutput}});
        }
        return status::ok;
    });
}

AudioStatus SimulatedAudioHardware::setProcessSignal(AudioObjectID process, const SignalDefinition& signal) {
    // The signal is put into a minimal process definition so that it meets the same rules as the
    // signal of a new process.
    ProcessDefinition check;
    check.bundleID = "check";
    check.signal = signal;
    if (!validProcess(check)) return status::illegalOperation;
    std::lock_guard lock(worldMutex_);
    world::ProcessRecord* record = world::findByID(world_->processes, process);
    if (record == nullptr) return status::badObject;
    // No notification is made, because readLocked offers no property that shows the signal.
    record->signal = world::SignalRecord{signal.kind, signal.level, signal.frequency};
    return status::ok;
}

AudioStatus SimulatedAudioHardware::setProcessDevice(AudioObjectID process, AudioObjectID device) {
    return editProcess(process, [&](world::ProcessRecord& record, Notifications& changes) {
        // 0 takes the choice back, so the process follows the default output again. An aggregate
        // is refused, while a dead output is accepted: playingDevice uses the default until that
        // output is alive.
        if (device != 0 && world::findByID(world_->outputs, device) == nullptr) return status::badDevice;
        if (record.outputDevice != device) {
            record.outputDevice = device;
            // One field stands behind two properties at different scopes: the devices the process
            // plays on and its chosen device. Listeners of either must hear of it.
            changes.push_back({process, {selector::processDevices, scope::output}});
            changes.push_back({process, {selector::processChosenOutputDevice}});
        }
        return status::ok;
    });
}

// ---- Look-ups

bool SimulatedAudioHardware::WorldLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
    // has_value() tells whether the lock was taken. The bool inside only says whether the previous
    // holder died, so testing it would make an ordinary successful lock look like a failure.
    if (shared_ != nullptr) return shared_->tryLockUntil(deadline).has_value();
#if defined(__SANITIZE_THREAD__)
    // A timed wait on the steady clock is pthread_mutex_clocklock, which g++ 12's thread sanitizer
    // does not see; its unlock then looked like the unlock of a free mutex, and the ordering the
    // lock gives was lost. The lock is announced to it here, as the shared world's is.
    __tsan_mutex_pre_lock(&local_, __tsan_mutex_try_lock);
    const bool taken = local_.try_lock_until(deadline);
    __tsan_mutex_post_lock(&local_, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return taken;
#else
    return local_.try_lock_until(deadline);
#endif
}

// Searches output devices only, so the UID of an aggregate gives 0 here, although
// translateUIDToDevice would find it.
AudioObjectID SimulatedAudioHardware::deviceID(std::string_view uid) const {
    std::lock_guard lock(worldMutex_);
    const world::OutputDeviceRecord* output = simulated::outputByUID(*world_, uid);
    return output != nullptr ? output->id : 0;
}

AudioObjectID SimulatedAudioHardware::processObject(std::int32_t pid) const {
    std::lock_guard lock(worldMutex_);
    for (const auto& process : world_->processes) {
        if (process.inUse && process.pid == pid) return process.id;
    }
    return 0;
}

std::vector<AudioObjectID> SimulatedAudioHardware::processObjects(std::string_view bundleID) const {
    std::lock_guard lock(worldMutex_);
    std::vector<AudioObjectID> ids;
    for (const auto& process : world_->processes) {
        if (process.inUse && process.bundleID.view() == bundleID) ids.push_back(process.id);
    }
    return sortedIDs(std::move(ids));
}

std::vector<SimulatedProcessInfo> SimulatedAudioHardware::processes() const {
    std::lock_guard lock(worldMutex_);
    std::vector<SimulatedProcessInfo> list;
    for (const auto& p : world_->processes) {
        if (!p.inUse) continue;
        // The texts are copied out of the records, so the list stays valid after the lock is
        // released and the slots are reused.
        list.push_back(SimulatedProcessInfo{p.id, p.pid, std::string(p.bundleID.view()), std::string(p.name.view()),
                                            std::string(p.executable.view()), p.runningOutput, p.outputDevice});
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.object < b.object; });
    return list;
}

SimulatedObjectCounts SimulatedAudioHardware::objectCounts() const {
    SimulatedObjectCounts counts;
    {
        std::lock_guard lock(worldMutex_);
        for (const auto& tap : world_->taps) counts.taps += tap.inUse ? 1 : 0;
        for (const auto& aggregate : world_->aggregates) counts.aggregates += aggregate.inUse ? 1 : 0;
        for (const auto& proc : world_->ioProcs) {
            counts.ioProcs += proc.inUse ? 1 : 0;
            counts.startedIOProcs += proc.inUse && proc.started ? 1 : 0;
        }
    }
    // Read outside the world lock, so it can belong to a slightly different moment than the other
    // counts. It covers this object's listeners only, while the others count the whole world,
    // including what other attached processes made.
    counts.listeners = listeners_.size();
    return counts;
}

// A pid with an object in the world is alive, whatever the system says. Otherwise only pids below
// 5'000'000 are passed to the system: 5'000'003 is dead once its object is removed, while 1234 may
// still be a real process. The look-up takes worldMutex_, so the caller must not hold it.
bool SimulatedAudioHardware::Liveness::isAlive(pid_t pid) const {
    if (owner_.processObject(pid) != 0) return true;
    return pid < firstSimulatedPid && system_.isAlive(pid);
}

std::optional<std::string> SimulatedAudioHardware::Liveness::executablePath(pid_t pid) const {
    {
        // The lock ends with this block, before the system is asked. A record with an empty
        // executable does not count as an answer, so for a real pid the system still gets its
        // turn.
        std::lock_guard lock(owner_.worldMutex_);
        for (const auto& process : owner_.world_->processes) {
            if (process.inUse && process.pid == pid && !process.executable.empty()) {
                return std::string(process.executable.view());
            }
        }
    }
    if (pid >= firstSimulatedPid) return std::nullopt;
    return system_.executablePath(pid);
}

}  // namespace tessaly
