// Process taps, aggregate devices and IO procs of the simulated audio layer.

#include "foundation/text/Uuid.h"
#include "platform/audio/AggregateDescription.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/SimulatedAudioHardwareDetail.h"

#include <algorithm>

namespace tessaly {
namespace {

// An aggregate description with its UIDs resolved to object IDs, in the order the description
// lists them. mainDevice stays 0 unless a listed sub-device carries the main UID.
// createAggregateDevice copies it into a record only once everything has resolved.
struct ParsedAggregate {
    AggregateDescription description;
    AudioObjectID mainDevice = 0;
    std::vector<AudioObjectID> subDevices;
    std::vector<AudioObjectID> taps;
};

// The record's arrays and texts are filled without further bounds checks on names, UIDs and
// sub-devices, so the reader's limits must not exceed the table's. Taps are the exception: the
// reader may accept more than a record holds, which is why parseAggregate checks their number
// itself.
static_assert(AggregateDescription::maxSubDevices == world::maxSubDevices &&
              AggregateDescription::maxTaps >= world::maxAggregateTaps &&
              AggregateDescription::maxTextBytes == world::Text::capacity);

// Reads an aggregate description (the layers' one reader) and looks it up in the world: unknown
// sub-devices are bad devices, unknown taps bad objects, a UID in use an illegal operation.
AudioStatus parseAggregate(const AudioDictionary& d, world::WorldState& w, ParsedAggregate& parsed) {
    if (AudioStatus syntax = parseAggregateDescription(d, parsed.description); syntax != status::ok) return syntax;
    const AggregateDescription& description = parsed.description;
    if (description.tapUUIDs.size() > world::maxAggregateTaps) return status::illegalOperation;  // the table's room
    if (simulated::uidInUse(w, description.uid)) return status::illegalOperation;
    for (const std::string& sub : description.subDeviceUIDs) {
        world::OutputDeviceRecord* device = simulated::outputByUID(w, sub);
        // A sub-device that is present but not alive is refused just like an unknown UID, so a new
        // aggregate starts out on live outputs only.
        if (device == nullptr || !device->alive) return status::badDevice;
        parsed.subDevices.push_back(device->id);
        if (sub == description.mainSubDeviceUID) parsed.mainDevice = device->id;
    }
    for (const std::string& text : description.tapUUIDs) {
        // storeTapLocked keeps tap UUIDs in normalized form, so the text is normalized before the
        // comparison. A text that is no UUID leaves this empty, matches no tap and ends as a bad
        // object.
        std::optional<std::string> normalized = uuid::normalized(text);
        auto tap = std::find_if(std::begin(w.taps), std::end(w.taps), [&](const world::TapRecord& t) {
            return t.inUse && normalized && t.uuid.view() == *normalized;
        });
        if (tap == std::end(w.taps)) return status::badObject;
        parsed.taps.push_back(tap->id);
    }
    return status::ok;
}

}  // namespace

// ---- Process taps

AudioStatus SimulatedAudioHardware::checkTapLocked(const TapDescription& d, AudioObjectID replacing) const {
    // Only reads the world; the cast is there for the look-up helpers. It must run under the same
    // lock as the storeTapLocked that follows, or a process or UUID could change between check and
    // store.
    auto& w = const_cast<world::WorldState&>(*world_);
    std::optional<std::string> id = uuid::normalized(d.uuid);
    if (!id) return status::illegalOperation;
    for (const world::TapRecord& tap : w.taps) {
        // `replacing` is 0 for a new tap, otherwise the tap about to be overwritten. A UUID held
        // by another tap is refused, and so is giving the replaced tap a different UUID: its
        // identity has to survive a change of description.
        if (tap.inUse && tap.id != replacing && tap.uuid.view() == *id) return status::illegalOperation;
        if (tap.inUse && tap.id == replacing && tap.uuid.view() != *id) return status::illegalOperation;
    }
    auto fits = [](const std::string& text) { return text.size() <= world::Text::capacity; };
    // These bounds are what lets storeTapLocked copy into fixed arrays without looking. The
    // unsigned comparison also catches a negative mute behaviour, which turns into a very large
    // number.
    if (d.processes.size() > world::maxTapProcesses || d.bundleIDs.size() > world::maxTapBundleIDs || !fits(d.name) ||
        !fits(d.deviceUID) || !std::all_of(d.bundleIDs.begin(), d.bundleIDs.end(), fits) ||
        static_cast<std::uint32_t>(d.muteBehavior) > static_cast<std::uint32_t>(TapMuteBehavior::mutedWhenTapped)) {
        return status::illegalOperation;
    }
    // Process IDs must name existing objects now, while bundle IDs are checked for number and
    // length only, so a tap can name an application that has no process yet. An empty device UID
    // skips the device look-up, and a named device need not be alive.
    for (AudioObjectID process : d.processes) {
        if (world::findByID(w.processes, process) == nullptr) return status::badObject;
    }
    if (!d.deviceUID.empty() && simulated::outputByUID(w, d.deviceUID) == nullptr) return status::badDevice;
    return status::ok;
}

// Expects a description that checkTapLocked has accepted. Leaves id, owner and inUse to the
// caller. Array entries beyond the new counts keep whatever they held, so readers have to stop at
// the counts.
void SimulatedAudioHardware::storeTapLocked(world::TapRecord& tap, const TapDescription& d) {
    tap.uuid.assign(uuid::normalized(d.uuid).value_or(""));
    tap.name.assign(d.name);
    tap.processCount = static_cast<std::uint32_t>(d.processes.size());
    std::copy(d.processes.begin(), d.processes.end(), tap.processes);
    tap.bundleIDCount = static_cast<std::uint32_t>(d.bundleIDs.size());
    for (std::size_t i = 0; i < d.bundleIDs.size(); ++i) tap.bundleIDs[i].assign(d.bundleIDs[i]);
    tap.exclusive = d.exclusive;
    tap.isPrivate = d.isPrivate;
    tap.muteBehavior = d.muteBehavior;
    tap.deviceUID.assign(d.deviceUID);
}

TapDescription SimulatedAudioHardware::tapDescriptionLocked(const world::TapRecord& tap) const {
    TapDescription d;
    d.name = tap.name.view();
    d.uuid = tap.uuid.view();
    // The counts come from a record that may live in a file other processes write, so they are
    // passed through world::count together with the array's capacity instead of being used raw as
    // a range.
    d.processes.assign(tap.processes, tap.processes + world::count(tap.processCount, world::maxTapProcesses));
    for (std::uint32_t i = 0; i < world::count(tap.bundleIDCount, world::maxTapBundleIDs); ++i) {
        d.bundleIDs.emplace_back(tap.bundleIDs[i].view());
    }
    d.exclusive = tap.exclusive;
    d.isPrivate = tap.isPrivate;
    d.muteBehavior = tap.muteBehavior;
    d.deviceUID = tap.deviceUID.view();
    return d;
}

AudioResult<AudioObjectID> SimulatedAudioHardware::createProcessTap(const TapDescription& description) {
    // Hooks and injected faults come before the world lock is taken: a hook's action may make
    // scripted changes, which need that lock, and the lock of a private world is not recursive. An
    // injected failure still passes through finishCall but leaves the world untouched.
    if (auto injected = enterCall(AudioCall::createProcessTap, 0, 0)) {
        return AudioResult<AudioObjectID>::failure(finishCall(AudioCall::createProcessTap, 0, {}, *injected));
    }
    AudioStatus result;
    AudioObjectID id = 0;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        result = checkTapLocked(description, 0);
        world::TapRecord* tap = result == status::ok ? world::freeSlot(w.taps) : nullptr;
        if (result == status::ok && tap == nullptr) result = status::illegalOperation;
        if (tap != nullptr) {
            *tap = world::TapRecord{};
            // Taps, aggregates and IO procs draw their IDs from this one counter, so an ID names
            // one object whatever its kind. With the counter at 40, this tap becomes 40 and an
            // aggregate made next becomes 41.
            tap->id = id = w.nextObjectID++;
            tap->owner = ownOwner();
            storeTapLocked(*tap, description);
            // Set last, with release order, so that whoever sees the flag through an acquire load
            // also sees the filled record, even from another process. If this process ends halfway
            // through, the slot still counts as free.
            std::atomic_ref<std::uint8_t>(tap->inUse.value).store(1, std::memory_order_release);
        }
    }
    if (id != 0) journal(sharedworld::ChangeKind::created, id);
    finishCall(AudioCall::createProcessTap, 0, {}, result, std::nullopt, id);
    return AudioResult<AudioObjectID>{result, id};
}

AudioStatus SimulatedAudioHardware::destroyProcessTap(AudioObjectID tapID) {
    if (auto injected = enterCall(AudioCall::destroyProcessTap, tapID, 0)) {
        return finishCall(AudioCall::destroyProcessTap, tapID, {}, *injected);
    }
    AudioStatus result = status::ok;
    {
        std::lock_guard lock(worldMutex_);
        world::TapRecord* tap = world::findByID(world_->taps, tapID);
        if (tap == nullptr) {
            result = status::badObject;
        } else {
            tap->inUse = false;
            // The destroyed tap's place is zeroed, not closed up, so the taps after it keep their
            // positions in the aggregate's list. Destroying tap 9 turns {7, 9, 12} into {7, 0,
            // 12}, and tapCount stays 3.
            for (auto& aggregate : world_->aggregates) {
                if (!aggregate.inUse) continue;
                std::uint32_t count = world::count(aggregate.tapCount, world::maxAggregateTaps);
                std::replace(aggregate.taps, aggregate.taps + count, tapID, AudioObjectID{0});
            }
        }
    }
    if (result == status::ok) journal(sharedworld::ChangeKind::destroyed, tapID);
    return finishCall(AudioCall::destroyProcessTap, tapID, {}, result);
}

// ---- Aggregate devices

AudioResult<AudioObjectID> SimulatedAudioHardware::createAggregateDevice(const AudioDictionary& description) {
    if (auto injected = enterCall(AudioCall::createAggregateDevice, 0, 0)) {
        return AudioResult<AudioObjectID>::failure(finishCall(AudioCall::createAggregateDevice, 0, {}, *injected));
    }
    Notifications changes;
    AudioStatus result;
    AudioObjectID id = 0;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        // Everything is parsed and resolved before a slot is claimed or an ID drawn, so a refused
        // description leaves no trace in the world.
        ParsedAggregate parsed;
        result = parseAggregate(description, w, parsed);
        world::AggregateDeviceRecord* record = result == status::ok ? world::freeSlot(w.aggregates) : nullptr;
        if (result == status::ok && record == nullptr) result = status::illegalOperation;
        if (record != nullptr) {
            *record = world::AggregateDeviceRecord{};
            record->id = id = w.nextObjectID++;
            record->uid.assign(parsed.description.uid);
            record->name.assign(parsed.description.name);
            record->isPrivate = parsed.description.isPrivate;
            record->isStacked = parsed.description.isStacked;
            record->tapAutoStart = parsed.description.tapAutoStart;
            record->mainDevice = parsed.mainDevice;
            record->subDeviceCount = static_cast<std::uint32_t>(parsed.subDevices.size());
            std::copy(parsed.subDevices.begin(), parsed.subDevices.end(), record->subDevices);
            record->tapCount = static_cast<std::uint32_t>(parsed.taps.size());
            std::copy(parsed.taps.begin(), parsed.taps.end(), record->taps);
            record->owner = ownOwner();
            std::atomic_ref<std::uint8_t>(record->inUse.value).store(1, std::memory_order_release);
            changes.push_back({systemObject, {selector::devices}});
        }
    }
    if (id != 0) journal(sharedworld::ChangeKind::created, id);
    finishCall(AudioCall::createAggregateDevice, 0, {}, result, std::nullopt, id);
    // Sent only after the world lock is released, because a listener may fire inline and call back
    // into this object. finishCall comes first, so the creation is recorded ahead of the calls its
    // listeners make.
    notify(changes);
    return AudioResult<AudioObjectID>{result, id};
}

// Works in two locked steps. The first stops the aggregate's IO procs and takes the aggregate out
// of the world; the second frees the proc slots after their blocks are gone. In between the slots
// stay in use, so createIOProc cannot store a new block in one that is about to be cleared.
AudioStatus SimulatedAudioHardware::destroyAggregateDevice(AudioObjectID device) {
    if (auto injected = enterCall(AudioCall::destroyAggregateDevice, device, 0)) {
        return finishCall(AudioCall::destroyAggregateDevice, device, {}, *injected);
    }
    Notifications changes;
    std::vector<std::size_t> procs;
    bool anyStarted = false;
    int slot = -1;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        world::AggregateDeviceRecord* aggregate = world::findByID(w.aggregates, device);
        if (aggregate == nullptr) {
            AudioStatus failure = world::findByID(w.outputs, device) != nullptr ? status::illegalOperation : status::badObject;
            // finishCall runs with the world lock held on this path, so it must not take that lock
            // itself.
            return finishCall(AudioCall::destroyAggregateDevice, device, {}, failure);
        }
        // The slot and both running states are worked out through the aggregate's record, so they
        // have to be taken before inUse is cleared below. Afterwards renderSlotLocked would no
        // longer find the main device and would answer -1.
        slot = renderSlotLocked(device);
        std::array<bool, 2> before = runningStateLocked(device);
        for (std::size_t i = 0; i < world::maxIOProcs; ++i) {
            world::IOProcRecord& proc = w.ioProcs[i];
            if (!proc.inUse || proc.device != device) continue;
            anyStarted = anyStarted || proc.started;
            proc.started = false;
            procs.push_back(i);
        }
        pushRunningChangesLocked(device, before, changes);
        aggregate->inUse = false;
        changes.push_back({systemObject, {selector::devices}});
    }
    // A cycle already under way may have picked these procs up before they were stopped, and it
    // calls their blocks without the world lock. Clearing a block before that cycle ends would
    // destroy a function while it runs. The wait itself happens outside the world lock, which the
    // cycle may need in order to finish.
    if (anyStarted) waitForCycle(slot);
    for (std::size_t i : procs) ioBlocks_[i] = nullptr;
    {
        std::lock_guard lock(worldMutex_);
        for (std::size_t i : procs) world_->ioProcs[i].inUse = false;
    }
    journal(sharedworld::ChangeKind::destroyed, device);
    finishCall(AudioCall::destroyAggregateDevice, device, {}, status::ok);
    updateRenderThreads();
    notify(changes);
    return status::ok;
}

// ---- IO procs

bool SimulatedAudioHardware::deviceIsRunningLocked(AudioObjectID device) const {
    // A started proc on an aggregate makes its main output run too, but not the reverse. With
    // aggregate 20 on output 10, a proc started on 20 makes both run, while one started directly
    // on 10 leaves 20 idle. Nothing runs on an output that is gone or not alive.
    auto& w = const_cast<world::WorldState&>(*world_);
    const world::AggregateDeviceRecord* aggregate = world::findByID(w.aggregates, device);
    const world::OutputDeviceRecord* output =
        world::findByID(w.outputs, aggregate != nullptr ? aggregate->mainDevice : device);
    if (output == nullptr || !output->alive) return false;
    for (const world::IOProcRecord& proc : w.ioProcs) {
        if (!proc.inUse || !proc.started) continue;
        if (proc.device == device) return true;
        if (aggregate == nullptr) {
            const world::AggregateDeviceRecord* on = world::findByID(w.aggregates, proc.device);
            if (on != nullptr && on->mainDevice == device) return true;
        }
    }
    return false;
}

std::array<bool, 2> SimulatedAudioHardware::runningStateLocked(AudioObjectID device) const {
    const world::AggregateDeviceRecord* aggregate = world::findByID(const_cast<world::WorldState&>(*world_).aggregates, device);
    // First the device itself, then the main output if the device is an aggregate; for a plain
    // output the second is false.
    return {deviceIsRunningLocked(device), aggregate != nullptr && deviceIsRunningLocked(aggregate->mainDevice)};
}

void SimulatedAudioHardware::pushRunningChangesLocked(AudioObjectID device, const std::array<bool, 2>& before,
                                                      Notifications& changes) const {
    const world::AggregateDeviceRecord* aggregate = world::findByID(const_cast<world::WorldState&>(*world_).aggregates, device);
    // Compares states, not calls. With two started procs on an aggregate, stopping one leaves
    // {true, true} and notifies nobody; stopping the last gives {false, false} and notifies for
    // the aggregate and its output. The aggregate's record must still be in use here.
    std::array<bool, 2> after = runningStateLocked(device);
    if (after[0] != before[0]) changes.push_back({device, {selector::deviceIsRunning}});
    if (aggregate != nullptr && after[1] != before[1]) changes.push_back({aggregate->mainDevice, {selector::deviceIsRunning}});
}

int SimulatedAudioHardware::renderSlotLocked(AudioObjectID device) const {
    const world::WorldState& w = *world_;
    AudioObjectID output = device;
    for (const auto& aggregate : w.aggregates) {
        if (aggregate.inUse && aggregate.id == device) output = aggregate.mainDevice;
    }
    for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
        // Matches on the ID without asking for inUse, so callers that need a present device, such
        // as startDevice, check that themselves. The test against 0 keeps an aggregate without a
        // main device from matching a record whose ID is 0.
        if (output != 0 && w.outputs[i].id == output) return static_cast<int>(i);
    }
    return -1;
}

AudioResult<AudioIOProcID> SimulatedAudioHardware::createIOProc(AudioObjectID device, AudioIOBlock block) {
    if (auto injected = enterCall(AudioCall::createIOProc, device, 0)) {
        return AudioResult<AudioIOProcID>::failure(finishCall(AudioCall::createIOProc, device, {}, *injected));
    }
    AudioStatus result = status::ok;
    AudioIOProcID id = 0;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        // Plain outputs and aggregates both take IO procs, and the device need not be alive yet;
        // startDevice is what insists on that. The new proc is stopped, so its block is not called
        // until it has been started.
        if (!simulated::locate(w, device).isDevice()) {
            result = status::badObject;
        } else if (!block) {
            result = status::illegalOperation;
        } else if (world::IOProcRecord* proc = world::freeSlot(w.ioProcs)) {
            *proc = world::IOProcRecord{false, w.nextObjectID++, device, false, ownOwner()};
            std::atomic_ref<std::uint8_t>(proc->inUse.value).store(1, std::memory_order_release);
            id = proc->id;
            // Only this call writes a free slot's block; render threads read blocks of started procs.
            ioBlocks_[static_cast<std::size_t>(proc - w.ioProcs)] = std::move(block);
        } else {
            result = status::illegalOperation;
        }
    }
    if (id != 0) journal(sharedworld::ChangeKind::created, id);
    finishCall(AudioCall::createIOProc, device, {}, result, std::nullopt, id);
    return AudioResult<AudioIOProcID>{result, id};
}

AudioStatus SimulatedAudioHardware::destroyIOProc(AudioObjectID device, AudioIOProcID procID) {
    if (auto injected = enterCall(AudioCall::destroyIOProc, device, 0)) {
        return finishCall(AudioCall::destroyIOProc, device, {}, *injected);
    }
    Notifications changes;
    std::size_t index = 0;
    bool wasStarted = false;
    int slot = -1;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        // The proc must belong to this process as well as match the ID and device. Blocks are kept
        // per process at the record's index, so only the owner has one to clear; a proc of another
        // process is reported as a bad object.
        auto proc = std::find_if(std::begin(w.ioProcs), std::end(w.ioProcs),
                                 [&](const auto& p) { return p.inUse && p.id == procID && p.device == device && ownsLocked(p.owner); });
        if (proc == std::end(w.ioProcs)) return finishCall(AudioCall::destroyIOProc, device, {}, status::badObject);
        index = static_cast<std::size_t>(proc - std::begin(w.ioProcs));
        std::array<bool, 2> before = runningStateLocked(device);
        wasStarted = proc->started;
        proc->started = false;
        slot = renderSlotLocked(device);
        pushRunningChangesLocked(device, before, changes);
    }
    // A proc that was not started needs no wait, since render cycles call the blocks of started
    // procs only.
    if (wasStarted) waitForCycle(slot);
    // The record stays in use until the block is gone, so no new proc can take its slot meanwhile.
    ioBlocks_[index] = nullptr;
    {
        std::lock_guard lock(worldMutex_);
        world_->ioProcs[index].inUse = false;
    }
    journal(sharedworld::ChangeKind::destroyed, procID);
    finishCall(AudioCall::destroyIOProc, device, {}, status::ok);
    updateRenderThreads();
    notify(changes);
    return status::ok;
}

AudioStatus SimulatedAudioHardware::startDevice(AudioObjectID device, AudioIOProcID procID) {
    if (auto injected = enterCall(AudioCall::startDevice, device, 0)) {
        return finishCall(AudioCall::startDevice, device, {}, *injected);
    }
    Notifications changes;
    AudioStatus result = status::ok;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        auto proc = std::find_if(std::begin(w.ioProcs), std::end(w.ioProcs),
                                 [&](const auto& p) { return p.inUse && p.id == procID && p.device == device && ownsLocked(p.owner); });
        int slot = renderSlotLocked(device);
        if (proc == std::end(w.ioProcs)) {
            result = status::badObject;
        } else if (slot < 0 || !w.outputs[slot].inUse || !w.outputs[slot].alive) {
            result = status::badDevice;
        } else if (!proc->started) {
            // Starting a proc that already runs skips this branch and answers ok without a
            // notification. The state before is taken ahead of the flag, as otherwise no change
            // would show.
            std::array<bool, 2> before = runningStateLocked(device);
            proc->started = true;
            pushRunningChangesLocked(device, before, changes);
        }
    }
    if (result == status::ok) journal(sharedworld::ChangeKind::started, device);
    finishCall(AudioCall::startDevice, device, {}, result);
    updateRenderThreads();
    notify(changes);
    return result;
}

AudioStatus SimulatedAudioHardware::stopDevice(AudioObjectID device, AudioIOProcID procID) {
    if (auto injected = enterCall(AudioCall::stopDevice, device, 0)) {
        return finishCall(AudioCall::stopDevice, device, {}, *injected);
    }
    Notifications changes;
    AudioStatus result = status::ok;
    bool wasStarted = false;
    int slot = -1;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        auto proc = std::find_if(std::begin(w.ioProcs), std::end(w.ioProcs),
                                 [&](const auto& p) { return p.inUse && p.id == procID && p.device == device && ownsLocked(p.owner); });
        if (proc == std::end(w.ioProcs)) {
            result = status::badObject;
        } else if (proc->started) {
            std::array<bool, 2> before = runningStateLocked(device);
            proc->started = false;
            wasStarted = true;
            slot = renderSlotLocked(device);
            pushRunningChangesLocked(device, before, changes);
        }
    }
    // Once this returns, no cycle is still inside the block, so the caller may release what the
    // block uses. The exception is a call on the slot's own render thread, which does not wait for
    // itself. Stopping a proc that is not started answers ok and skips both the wait and the
    // journal.
    if (wasStarted) waitForCycle(slot);
    if (wasStarted) journal(sharedworld::ChangeKind::stopped, device);
    finishCall(AudioCall::stopDevice, device, {}, result);
    updateRenderThreads();
    notify(changes);
    return result;
}

}  // namespace tessaly
