// The parts of the simulated audio layer that only a shared world has: the journal's
// notification thread, the reclaim of objects whose process ended, and rendering into the
// world's cycle rings, in real time or released cycle by cycle.

#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/SimulatedAudioHardwareDetail.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <pthread.h>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// Gives atomic access to a plain field of the shared image, which other processes may read and
// write at the same moment. Calls that name no memory order are sequentially consistent, and the
// wake-up protocols below lean on that.
template <typename T> std::atomic_ref<T> shared(T& value) { return std::atomic_ref<T>(value); }

// Nanoseconds of the machine-wide monotonic clock, so every process measures from the world's
// origin on the same scale and a changed wall clock moves no cycle.
std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

// In a private world everything belongs to this object. In a shared one the attachment must match
// as well as the pid, which keeps two attachments of the same process from taking each other's
// objects for their own.
bool SimulatedAudioHardware::ownsLocked(const world::OwnerRecord& owner) const {
    if (shared_ == nullptr) return true;
    return owner.pid == ownPid_ && owner.attachment == attachment_;
}

// Stamps the entry with this process and attachment. A private world has no journal, so the call
// does nothing there.
void SimulatedAudioHardware::journal(sharedworld::ChangeKind kind, AudioObjectID object, const PropertyAddress& address) {
    if (shared_ != nullptr) shared_->append(kind, object, address, ownPid_, attachment_);
}

// ---- Notifications

void SimulatedAudioHardware::notificationLoop() {
    // Linux takes at most 15 characters for a thread name, and this one has exactly 15; a longer
    // name would be refused and the thread would keep its old one.
    pthread_setname_np(pthread_self(), "tessaly-journal");
    using Steady = std::chrono::steady_clock;
    auto lastReclaim = Steady::now();
    // When the entry at the cursor was first found unwritten; `notStalled` while none is. (A plain
    // time, not an optional: GCC 12 takes the optional's payload for uninitialised.)
    constexpr Steady::time_point notStalled = Steady::time_point::min();
    Steady::time_point stalledSince = notStalled;
    while (!stopNotifications_) {
        shared_->noticeFileCutShort();
        // Taken before the head, so that the wait at the bottom compares against a value older
        // than any entry this pass did not get to see.
        const std::uint32_t seen = shared_->wakeWord();
        const std::uint64_t head = shared_->journalHead();
        bool stalled = false;
        if (head - journalCursor_ > sharedworld::journalCapacity) {
            // Fell a whole journal behind: what changed is lost, so every listener looks again.
            deliverToAll();
            journalCursor_ = head;
        }
        while (journalCursor_ < head && !stopNotifications_) {
            // Writers can lap the cursor between the check above and this read. The head is then
            // fetched again, because the one taken at the top of the pass is out of date.
            bool overwritten = false;
            std::optional<sharedworld::Change> change = shared_->change(journalCursor_, overwritten);
            if (overwritten) {
                deliverToAll();
                journalCursor_ = shared_->journalHead();
                break;
            }
            if (!change) {
                // Still being written; entries whose writer died (or that were never written) are
                // passed over after a while, all of them at once.
                const auto now = Steady::now();
                if (stalledSince == notStalled) stalledSince = now;
                // The cursor stays on the unfinished entry meanwhile, so later changes are not
                // delivered ahead of it. The short wait at the bottom brings the loop back to look
                // again.
                if (now - stalledSince < 500ms) {
                    stalled = true;
                    break;
                }
                // Stops on the last unwritten entry, and the increment below steps past it. With
                // the cursor at 10, the head at 15 and entries 10 to 12 unwritten, this moves to
                // 12 and the next entry read is 13. An overwritten entry also ends the run and is
                // dealt with on the next turn.
                while (journalCursor_ + 1 < head && !shared_->change(journalCursor_ + 1, overwritten) && !overwritten) {
                    ++journalCursor_;
                }
            } else if (change->kind == sharedworld::ChangeKind::property) {
                deliver({change->object, change->address});
            }
            // Reached when the cursor is about to move, so the 500 ms count afresh for the next
            // unwritten entry.
            stalledSince = notStalled;
            ++journalCursor_;
        }
        const sharedworld::Attachment* me = shared_->attachment(attachment_);
        // The cast is there because atomic_ref wants a non-const object; the word is only loaded.
        const bool rendering = me != nullptr && shared(const_cast<std::uint32_t&>(me->renderingDevices)).load() != 0;
        // A process that renders looks for dead owners on its own about twice a second, while one
        // that renders nothing does so only when a reclaim is due.
        if (shared_->takeReclaimDue() || (rendering && Steady::now() - lastReclaim >= 500ms)) {
            reclaimDeadOwners();
            lastReclaim = Steady::now();
        }
        if (stopNotifications_) break;
        // The long wait also limits how late the timed reclaim and the stop flag are looked at
        // when nothing changes.
        shared_->waitForChange(seen, stalled ? std::chrono::nanoseconds(20ms) : std::chrono::nanoseconds(500ms));
    }
}

// ---- Reclaim

std::size_t SimulatedAudioHardware::reclaimDeadOwners() {
    // Works in three steps: collect the owners under the lock, ask without it which of them still
    // run, then let reclaimOwners take the lock again and match each record afresh. Records may
    // change between the steps, so no index or pointer is carried over. Returns the number of
    // objects removed, not counting attachment entries.
    if (shared_ == nullptr) return 0;
    // The owners named by the records; whether they still run is asked outside the lock.
    std::vector<world::OwnerRecord> owners;
    auto note = [&](const world::OwnerRecord& owner) {
        if (owner.pid <= 0) return;
        // The attachment is left at 0 so that a process is asked about once: records of pid 40
        // under attachments 1 and 2 give the same key. The start token stays in, because the
        // system hands out process ids again.
        world::OwnerRecord key{owner.pid, owner.startToken, 0};
        if (std::find(owners.begin(), owners.end(), key) == owners.end()) owners.push_back(key);
    };
    {
        std::lock_guard lock(worldMutex_);
        const world::WorldState& w = *world_;
        for (const auto& proc : w.ioProcs) if (proc.inUse) note(proc.owner);
        for (const auto& aggregate : w.aggregates) if (aggregate.inUse) note(aggregate.owner);
        for (const auto& tap : w.taps) if (tap.inUse) note(tap.owner);
        for (const auto& process : w.processes) if (process.inUse) note(process.owner);
    }
    std::vector<world::OwnerRecord> dead;
    for (const world::OwnerRecord& owner : owners) {
        if (!SharedAudioWorld::ownerAlive(owner.pid, owner.startToken)) dead.push_back(owner);
    }
    // Done before the early return below, since a dead process may hold an attachment entry
    // without owning any object.
    for (std::size_t i = 0; i < sharedworld::maxAttached; ++i) {
        sharedworld::Attachment& entry = shared_->image().attached[i];
        if (shared(entry.inUse).load() != 0 && !SharedAudioWorld::attachmentAlive(entry)) {
            // The device bits go before the entry is given up, so that whoever takes the entry
            // next does not inherit them.
            shared(entry.renderingDevices).store(0);
            shared(entry.inUse).store(0);
        }
    }
    if (dead.empty()) return 0;
    return reclaimOwners([&](const world::OwnerRecord& owner) {
        return std::any_of(dead.begin(), dead.end(), [&](const world::OwnerRecord& d) {
            return d.pid == owner.pid && d.startToken == owner.startToken;
        });
    });
}

// In a private world ownsLocked accepts every owner, so this clears all IO procs, aggregates and
// taps there, and the process objects that have an owner pid.
void SimulatedAudioHardware::removeOwnObjects() {
    reclaimOwners([&](const world::OwnerRecord& owner) { return ownsLocked(owner); });
    for (auto& block : ioBlocks_) block = nullptr;
}

// Takes out every object whose owner satisfies `gone` and returns how many there were. The
// predicate runs with worldMutex_ held, which ownsLocked needs, so it must not take that lock
// itself. Changes and ids are gathered under the lock and published after it is released, so
// listeners are not called while it is held.
std::size_t SimulatedAudioHardware::reclaimOwners(const std::function<bool(const world::OwnerRecord&)>& gone) {
    Notifications changes;
    std::vector<AudioObjectID> removed;
    {
        std::lock_guard lock(worldMutex_);
        world::WorldState& w = *world_;
        // IO procs, aggregates, taps and process objects, in that order: nothing is left pointing
        // at what went before it.
        for (world::IOProcRecord& proc : w.ioProcs) {
            if (!proc.inUse || !gone(proc.owner)) continue;
            // The running state has to be read before the proc is stopped, as it is the "before"
            // that the next call needs to find what changed.
            std::array<bool, 2> before = runningStateLocked(proc.device);
            proc.started = false;
            pushRunningChangesLocked(proc.device, before, changes);
            proc.inUse = false;
            removed.push_back(proc.id);
        }
        for (world::AggregateDeviceRecord& aggregate : w.aggregates) {
            if (!aggregate.inUse || !gone(aggregate.owner)) continue;
            aggregate.inUse = false;
            changes.push_back({systemObject, {selector::devices}});
            changes.push_back({aggregate.id, {selector::deviceIsAlive}});
            removed.push_back(aggregate.id);
        }
        for (world::TapRecord& tap : w.taps) {
            if (!tap.inUse || !gone(tap.owner)) continue;
            tap.inUse = false;
            for (auto& aggregate : w.aggregates) {
                if (!aggregate.inUse) continue;
                std::uint32_t count = world::count(aggregate.tapCount, world::maxAggregateTaps);
                // The id is overwritten with 0 rather than taken out, so the other taps keep their
                // places and the count stays valid: 7, 9, 12 becomes 7, 0, 12 when tap 9 goes.
                std::replace(aggregate.taps, aggregate.taps + count, tap.id, AudioObjectID{0});
            }
            removed.push_back(tap.id);
        }
        for (world::ProcessRecord& process : w.processes) {
            // Process objects without an owner pid stay, even when the predicate accepts everyone
            // as it does in a private world.
            if (!process.inUse || process.owner.pid <= 0 || !gone(process.owner)) continue;
            process.inUse = false;
            changes.push_back({systemObject, {selector::processObjectList}});
            removed.push_back(process.id);
        }
    }
    // Journalled only now that the records are out of use, so a reader of the entry does not find
    // the object still present.
    for (AudioObjectID id : removed) journal(sharedworld::ChangeKind::destroyed, id);
    notify(changes);
    return removed.size();
}

// ---- Rendering

int SimulatedAudioHardware::slotOfDevice(AudioObjectID device) const {
    // The lock is released on return, so the slot is only a snapshot: callers that read the record
    // later take the lock again. A device that is in use but not alive is found too; -1 means no
    // output has this id.
    std::lock_guard lock(worldMutex_);
    for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
        if (world_->outputs[i].inUse && world_->outputs[i].id == device) return static_cast<int>(i);
    }
    return -1;
}

double SimulatedAudioHardware::deviceRate(int slot) const {
    // Read by render threads each cycle: a lock held too long (a stopped holder) reads as no rate,
    // and the renderer waits for the next try instead.
    std::unique_lock lock(worldMutex_, std::chrono::steady_clock::now() + renderLockBound);
    if (!lock.owns_lock()) return 0;
    // The slot is not checked here; callers must have ruled out -1, which the cast would turn into
    // a huge index.
    double rate = world_->outputs[static_cast<std::size_t>(slot)].sampleRate;
    return simulated::usableRate(rate) ? rate : 0;
}

// Tells whether this process needs a render thread for the slot. In a private world any running
// device does. In a shared one only this process's own reasons count, a recording or a started IO
// proc of its own, because other processes render their part themselves. Needs worldMutex_ held.
bool SimulatedAudioHardware::wantsRenderLocked(std::size_t slot) const {
    const world::OutputDeviceRecord& output = world_->outputs[slot];
    if (!output.inUse) return false;
    if (shared_ == nullptr) return deviceIsRunningLocked(output.id);
    if (!output.alive) return false;
    if (recording_[slot]) return true;
    for (const world::IOProcRecord& proc : world_->ioProcs) {
        if (proc.inUse && proc.started && ownsLocked(proc.owner) &&
            renderSlotLocked(proc.device) == static_cast<int>(slot)) {
            return true;
        }
    }
    return false;
}

AudioStatus SimulatedAudioHardware::setRecording(AudioObjectID device, bool recording) {
    if (shared_ == nullptr) return status::illegalOperation;
    int slot = slotOfDevice(device);
    if (slot < 0) return status::badDevice;
    // A recording alone makes wantsRenderLocked true, so cycles are produced even when no IO proc
    // of this process is started; the threads are therefore looked at again right away.
    recording_[static_cast<std::size_t>(slot)] = recording;
    updateRenderThreads();
    return status::ok;
}

std::uint64_t SimulatedAudioHardware::currentCycle(AudioObjectID device) const {
    if (shared_ == nullptr) return 0;
    int slot = slotOfDevice(device);
    double rate = slot >= 0 ? deviceRate(slot) : 0;
    std::uint64_t now = monotonicNanoseconds();
    std::uint64_t origin = shared_->originNanoseconds();
    if (rate <= 0 || now <= origin) return 0;
    // Time since the origin, in frames, divided by the cycle length and rounded down. One second
    // at 48000 Hz with 512 frames per cycle gives 93.75, so cycle 93. The 0 returned above for an
    // unknown device or rate looks the same as the first cycle.
    return static_cast<std::uint64_t>(static_cast<double>(now - origin) * rate / 1e9 / shared_->framesPerCycle());
}

std::optional<std::uint64_t> SimulatedAudioHardware::lastCycle(AudioObjectID device) const {
    if (shared_ == nullptr) return std::nullopt;
    int slot = slotOfDevice(device);
    if (slot < 0) return std::nullopt;
    sharedworld::DeviceRing& ring = shared_->image().rings[static_cast<std::size_t>(slot)];
    if (shared_->stepped()) {
        // A count, not an index: 3 means that cycles 0, 1 and 2 were released. The last one may
        // still be rendering, and cycleOutput gives nothing for it until it is finished.
        std::uint64_t released = shared(ring.released).load();
        if (released == 0) return std::nullopt;
        return released - 1;
    }
    std::uint64_t current = currentCycle(device);
    std::optional<std::uint64_t> last;
    for (sharedworld::CycleSlot& cycleSlot : ring.slots) {
        std::uint64_t held = shared(cycleSlot.cycle).load();
        // A slot's word holds its cycle number plus one, so that 0 can mean empty. Cycles are
        // rendered ahead of time, so those not yet over are passed by: with current at 10, words
        // 10, 11 and 12 stand for cycles 9, 10 and 11, and only 9 counts.
        if (held == 0 || (held & sharedworld::preparingBit) != 0 || held - 1 >= current) continue;
        if (!last || held - 1 > *last) last = held - 1;
    }
    return last;
}

std::optional<SpeakerOutput> SimulatedAudioHardware::cycleOutput(AudioObjectID device, std::uint64_t cycle) const {
    if (shared_ == nullptr) return std::nullopt;
    int slot = slotOfDevice(device);
    if (slot < 0) return std::nullopt;
    sharedworld::CycleSlot& cycleSlot =
        shared_->image().rings[static_cast<std::size_t>(slot)].slots[cycle % sharedworld::ringSlots];
    // Cycles that lie ringSlots apart share a slot, so the word must name exactly this cycle. An
    // empty slot or one holding another cycle does not match.
    if (shared(cycleSlot.cycle).load(std::memory_order_acquire) != cycle + 1) return std::nullopt;
    // A renderer may rewrite the slot meanwhile: every read is atomic, and an acquiring one, so that
    // none of them passes the second look at the cycle word (a fence would do too, but the thread
    // sanitizer does not follow fences).
    constexpr auto ordered = std::memory_order_acquire;
    SpeakerOutput output;
    // Both counts are capped before use, so even values read in the middle of a rewrite keep the
    // indices below within the largest cycle.
    output.frames = std::min<std::uint32_t>(shared(cycleSlot.frames).load(ordered), world::maxRenderFrames);
    output.channels = std::min<std::uint32_t>(shared(cycleSlot.channels).load(ordered), world::maxChannels);
    output.samples.resize(static_cast<std::size_t>(output.frames) * output.channels);
    for (std::uint32_t f = 0; f < output.frames; ++f) {
        for (std::uint32_t c = 0; c < output.channels; ++c) {
            std::size_t i = static_cast<std::size_t>(f) * output.channels + c;
            // Samples lie interleaved in the slot, with the gain kept apart per channel and
            // applied only here. In stereo, frame 2 of channel 1 is sample 5.
            output.samples[i] = shared(cycleSlot.samples[i]).load(ordered) * shared(cycleSlot.gain[c]).load(ordered);
        }
    }
    // If the word changed during the copy, the samples may mix two cycles, so the whole copy is
    // thrown away.
    if (shared(cycleSlot.cycle).load(std::memory_order_acquire) != cycle + 1) return std::nullopt;
    return output;
}

// Tells whether the attachment at this index still owes the cycle and, if so, whether it was late
// before. An empty result means there is nothing to wait for. Attachment numbers start at 1 and
// indices at 0, hence the `index + 1` below.
SimulatedAudioHardware::PendingRenderer SimulatedAudioHardware::pendingRenderer(std::size_t index, int slot,
                                                                              std::uint64_t cycle) {
    sharedworld::Attachment& entry = shared_->image().attached[index];
    const std::uint32_t bit = 1u << slot;
    if (shared(entry.inUse).load() == 0 || (shared(entry.renderingDevices).load() & bit) == 0) return {};
    // Holds the number of the first cycle not yet done: 6 means that cycle 5 is finished.
    if (shared(entry.renderedThrough[slot]).load() > cycle) return {};
    // This process knows what it renders itself, whatever the file says.
    if (index + 1 == attachment_ && (ownRenderingDevices_.load() & bit) == 0) return {};
    if (!SharedAudioWorld::attachmentAlive(entry)) return {};
    std::lock_guard late(lateRenderersMutex_);
    // Both pid and start token must match, so a new process that gets the same entry is not held
    // to its predecessor's lateness.
    return {true, lateRenderers_[index] == std::pair{entry.pid, entry.startToken}};
}

// Releases one cycle, waits until every process rendering the device has done it, and renders it
// here if none did. After a notReady from the wait the cycle stays released, so a slow renderer
// can still catch up while the next step moves on.
AudioStatus SimulatedAudioHardware::stepSharedCycle(int slot) {
    sharedworld::Image& image = shared_->image();
    sharedworld::DeviceRing& ring = image.rings[static_cast<std::size_t>(slot)];
    // The count is raised before the word is bumped. Renderers read the word first and the count
    // second, so a release that slips in between changes the word and their futex wait returns at
    // once.
    const std::uint64_t cycle = shared(ring.released).fetch_add(1);
    shared(ring.releaseWord).fetch_add(1);
    SharedAudioWorld::futexWakeAll(&ring.releaseWord);

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 10s;
    // A renderer that once made a cycle wait the whole bound gets this long from then on.
    const auto lateDeadline = start + 100ms;
    for (;;) {
        // Read before the renderers are looked at, for the same reason: one that finishes during
        // the scan bumps this word, and the wait below does not sleep through it.
        const std::uint32_t seen = shared(ring.progressWord).load();
        bool waiting = false, onlyLate = true;
        for (std::size_t index = 0; index < sharedworld::maxAttached; ++index) {
            const PendingRenderer renderer = pendingRenderer(index, slot, cycle);
            waiting = waiting || renderer.pending;
            onlyLate = onlyLate && (!renderer.pending || renderer.late);
        }
        if (!waiting) break;
        const auto now = std::chrono::steady_clock::now();
        // One punctual renderer still pending keeps the full 10 s in force; the 100 ms apply only
        // when all those pending were late before. Everyone still pending is then recorded as
        // late.
        if (now > deadline || (onlyLate && now > lateDeadline)) {
            if (!onlyLate) cyclesThatWaitedTheWholeBound_.fetch_add(1);
            for (std::size_t index = 0; index < sharedworld::maxAttached; ++index) {
                if (!pendingRenderer(index, slot, cycle).pending) continue;
                const sharedworld::Attachment& entry = image.attached[index];
                std::lock_guard late(lateRenderersMutex_);
                lateRenderers_[index] = {entry.pid, entry.startToken};
            }
            return status::notReady;
        }
        // A renderer that dies wakes nobody, so the wait is cut into pieces of 50 ms, after which
        // both its life and the deadlines are checked again.
        SharedAudioWorld::futexWait(&ring.progressWord, seen, 50ms);
    }
    // No process rendered it (none plays there, or they died): the device still plays what it
    // plays directly.
    sharedworld::CycleSlot& cycleSlot = ring.slots[cycle % sharedworld::ringSlots];
    if (shared(cycleSlot.cycle).load() != cycle + 1) {
        RenderContext& context = *render_[static_cast<std::size_t>(slot)];
        std::uint32_t channels = 0;
        bool interleaved = true;
        {
            std::unique_lock lock(worldMutex_, std::chrono::steady_clock::now() + renderLockBound);
            if (!lock.owns_lock()) return status::notReady;
            channels = world_->outputs[static_cast<std::size_t>(slot)].channels;
            interleaved = world_->outputs[static_cast<std::size_t>(slot)].interleaved;
        }
        if (channels == 0 || channels > world::maxChannels) return status::badDevice;
        // worldMutex_ was released with the block above before this one is taken. The cycle mutex
        // guards the context's buffers against a render thread of the same slot.
        std::lock_guard lock(context.cycleMutex);
        context.prepare(shared_->framesPerCycle(), channels, interleaved);
        return renderSlot(slot, shared_->framesPerCycle(), cycle, false);
    }
    return status::ok;
}

// Body of the render thread of one output. In stepped mode it follows the count of released
// cycles; otherwise it follows the clock, rendering each cycle ahead by the output lead. wakeMutex
// is held whenever stopRequested is read and let go while rendering, so a stop request need not
// wait for a cycle to finish.
void SimulatedAudioHardware::sharedRenderLoop(int slot) {
    RenderContext& context = *render_[static_cast<std::size_t>(slot)];
    context.threadID = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "tessaly-render");
    const std::uint32_t frames = shared_->framesPerCycle();
    sharedworld::DeviceRing& ring = shared_->image().rings[static_cast<std::size_t>(slot)];
    sharedworld::Attachment* me = shared_->attachment(attachment_);
    std::uint32_t channels = 2;
    bool interleaved = true;
    {
        std::lock_guard lock(worldMutex_);
        const world::OutputDeviceRecord& device = world_->outputs[static_cast<std::size_t>(slot)];
        // Channels and layout are read once for the life of the thread, unlike the rate, which is
        // read again for each cycle.
        channels = std::clamp<std::uint32_t>(device.channels, 1, world::maxChannels);
        interleaved = device.interleaved;
    }
    {
        // Everything the loop needs is allocated here, before the first cycle.
        std::lock_guard cycle(context.cycleMutex);
        context.prepare(frames, channels, interleaved);
    }
    const std::uint32_t bit = 1u << slot;  // set by startRenderThread

    // The cycle to render next; `unscheduled` while stepping or before the first (a plain number,
    // not an optional: GCC 12 takes the optional's payload for uninitialised).
    constexpr std::uint64_t unscheduled = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t next = unscheduled;
    std::unique_lock wake(context.wakeMutex);
    while (!context.stopRequested) {
        if (shared_->stepped()) {
            next = unscheduled;
            const std::uint32_t seen = shared(ring.releaseWord).load();
            // Catches up one cycle per turn, looking at stopRequested in between: with 3 done and
            // 5 released it renders cycles 3 and 4, then waits.
            const std::uint64_t done = shared(me->renderedThrough[slot]).load();
            if (done < shared(ring.released).load()) {
                wake.unlock();
                {
                    std::lock_guard cycle(context.cycleMutex);
                    renderSlot(slot, frames, done);
                }
                // Stored before the progress word is bumped, so that a stepper woken by the word
                // finds the cycle done.
                shared(me->renderedThrough[slot]).store(done + 1);
                shared(ring.progressWord).fetch_add(1);
                SharedAudioWorld::futexWakeAll(&ring.progressWord);
                wake.lock();
                continue;
            }
            wake.unlock();
            // Notifying the condition variable does not end a futex wait, so the 100 ms limit
            // makes sure stopRequested is looked at even when no cycle is released.
            SharedAudioWorld::futexWait(&ring.releaseWord, seen, 100ms);
            wake.lock();
            continue;
        }
        const double rate = deviceRate(slot);
        if (rate <= 0) {
            context.wake.wait_for(wake, 100ms, [&] { return context.stopRequested; });
            continue;
        }
        const std::uint64_t origin = shared_->originNanoseconds();
        const std::uint64_t now = monotonicNanoseconds();
        // Length of a cycle in nanoseconds: 480 frames at 48000 Hz make 10,000,000, or 10 ms.
        const double period = frames * 1e9 / rate;
        const std::uint64_t current = now > origin ? static_cast<std::uint64_t>((now - origin) / period) : 0;
        // Far behind or ahead (a stall, a changed rate): start again from the cycle due now.
        if (next == unscheduled || next + 4 < current || next > current + 4) next = current + 1;
        const auto lead = static_cast<std::uint64_t>(std::max<std::int64_t>(outputLeadNanoseconds_.load(), 0));
        const auto due = origin + static_cast<std::uint64_t>(static_cast<double>(next) * period);
        if (now + lead < due) {
            using Steady = std::chrono::steady_clock;
            // The subtraction cannot wrap, because this branch needs now + lead to be below due.
            // The time point is built from a CLOCK_MONOTONIC value, which is what steady_clock
            // counts on Linux. After waking, mode, rate and lead are all read again.
            context.wake.wait_until(wake, Steady::time_point(std::chrono::nanoseconds(due - lead)),
                                    [&] { return context.stopRequested; });
            continue;
        }
        wake.unlock();
        {
            std::lock_guard cycle(context.cycleMutex);
            renderSlot(slot, frames, next);
        }
        wake.lock();
        ++next;
    }
    // The bits are cleared before the progress word is bumped, so a stepper waiting for this
    // thread looks again and finds nothing owed by it.
    shared(me->renderingDevices).fetch_and(~bit);
    ownRenderingDevices_.fetch_and(~bit);
    shared(ring.progressWord).fetch_add(1);
    SharedAudioWorld::futexWakeAll(&ring.progressWord);
    context.threadID = std::thread::id{};
}

}  // namespace tessaly
