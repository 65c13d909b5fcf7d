/*
 * Serves an audio-object property interface from immutable pictures of the PipeWire graph, and
 * sends writes to the server. Reads take the current picture, find the object by id and answer
 * through the reader for its kind, without taking the loop lock. Writes validate against the same
 * picture, take the loop lock, send the request and, for the default output and volume, wait until
 * a newer picture shows the result. Two pictures are compared to find which properties listeners
 * must hear about. Construction starts the loop thread before connecting; destruction settles
 * pending work, stops that thread and then tears down in its place.
 */
#include "platform/audio/pipewire/PipeWireGraph.h"

#include "platform/audio/PropertyDataSize.h"
#include "platform/desktop/workspace/Workspace.h"

#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unistd.h>

namespace tessaly {

namespace pw = pipewire;
using Impl = PipeWireAudioHardware::Impl;

namespace {

using Read = AudioResult<PropertyValue>;
Read value(PropertyValue v) { return Read{status::ok, std::move(v)}; }

// Answers for the system object, whose properties exist at global scope and the main element only.
// The two translate selectors need a qualifier of the right type; the others ignore it.
Read readSystem(const pw::Published& world, const PropertyAddress& address, const PropertyQualifier& qualifier) {
    if (address.scope != scope::global || address.element != element::main) return Read::failure(status::unknownProperty);
    switch (address.selector) {
    case selector::devices: {
        AudioObjectList ids;
        for (const pw::DeviceView& device : world.devices) ids.push_back(device.id);
        for (const pw::AggregateView& aggregate : world.aggregates) ids.push_back(aggregate.id);
        // Devices and aggregates are each in id order, but one list is appended to the other, so
        // the joined list needs its own sort. Devices 3 and 9 with aggregate 5 would otherwise
        // read 3, 9, 5.
        std::sort(ids.begin(), ids.end());
        return value(std::move(ids));
    }
    case selector::defaultOutputDevice: return value(world.defaultOutput);
    case selector::defaultSystemOutputDevice: return value(world.systemOutput);
    case selector::processObjectList: {
        AudioObjectList ids;
        for (const pw::ProcessView& process : world.processes) ids.push_back(process.id);
        return value(std::move(ids));
    }
    case selector::translatePIDToProcessObject: {
        const std::int32_t* pid = std::get_if<std::int32_t>(&qualifier);
        // A missing or wrongly typed qualifier gives badPropertySize, not unknownProperty.
        // hasProperty and isPropertySettable read without a qualifier and count on this status to
        // tell that the property exists.
        if (pid == nullptr) return Read::failure(status::badPropertySize);
        for (const pw::ProcessView& process : world.processes) {
            if (process.pid == *pid) return value(process.id);
        }
        // A pid without a process object is a successful read of object 0, so callers have to
        // check the value as well as the status.
        return value(AudioObjectID{0});
    }
    case selector::translateUIDToDevice: {
        const std::string* uid = std::get_if<std::string>(&qualifier);
        if (uid == nullptr) return Read::failure(status::badPropertySize);
        for (const pw::DeviceView& device : world.devices) {
            if (device.uid == *uid) return value(device.id);
        }
        // Devices are searched before aggregates, so a device wins if both carry the same UID. As
        // with pids, an unknown UID reads as object 0 with an ok status.
        for (const pw::AggregateView& aggregate : world.aggregates) {
            if (aggregate.uid == *uid) return value(aggregate.id);
        }
        return value(AudioObjectID{0});
    }
    default: return Read::failure(status::unknownProperty);
    }
}

// Stream configuration, volume and mute are handled first because they live at input or output
// scope; whatever is left must be asked at global scope and the main element.
Read readDevice(const pw::DeviceView& device, const PropertyAddress& address) {
    const AudioSelector s = address.selector;
    if (s == selector::streamConfiguration && address.element == element::main) {
        // The configuration has one entry of 1 per channel, so a stereo device reads {1, 1}. Input
        // scope is answered with an empty configuration rather than an error, since these devices
        // only play.
        if (address.scope == scope::output) return value(StreamConfiguration{std::vector<std::uint32_t>(device.channels, 1)});
        if (address.scope == scope::input) return value(StreamConfiguration{});
        return Read::failure(status::unknownProperty);
    }
    if (s == selector::volumeScalar) {
        // Channel elements count from 1 while the vector counts from 0: with two volumes, element
        // 2 reads volumes[1] and element 3 is refused. The empty check also keeps max_element
        // below from being dereferenced at the end iterator.
        if (address.scope != scope::output || device.volumes.empty() || address.element > device.volumes.size()) {
            return Read::failure(status::unknownProperty);
        }
        // The main element reads as the loudest channel, so {0.8, 0.4} gives 0.8. writeVolume
        // scales against the same maximum, which makes a written main value read back as itself.
        if (address.element == element::main) return value(*std::max_element(device.volumes.begin(), device.volumes.end()));
        return value(device.volumes[address.element - 1]);
    }
    if (s == selector::mute) {
        // The mute is optional: a device without one does not have the property at all, which
        // differs from having it and reading 0.
        if (address.scope != scope::output || address.element != element::main || !device.mute) {
            return Read::failure(status::unknownProperty);
        }
        return value(static_cast<std::uint32_t>(*device.mute ? 1 : 0));
    }
    if (address.scope != scope::global || address.element != element::main) return Read::failure(status::unknownProperty);
    switch (s) {
    case selector::deviceUID: return value(device.uid);
    case selector::name: return value(device.name);
    case selector::manufacturer: return value(device.manufacturer);
    case selector::transportType: return value(device.transport);
    case selector::nominalSampleRate: return value(device.sampleRate);
    case selector::deviceIsAlive: return value(std::uint32_t{1});
    case selector::deviceIsRunning: return value(static_cast<std::uint32_t>(device.running ? 1 : 0));
    default: return Read::failure(status::unknownProperty);
    }
}

Read readProcess(const pw::ProcessView& process, const PropertyAddress& address) {
    // The device list of a process is asked at output scope, so it has to be handled before the
    // check that turns away everything outside global scope.
    if (address.selector == selector::processDevices) {
        if (address.scope != scope::output || address.element != element::main) return Read::failure(status::unknownProperty);
        return value(process.devices);
    }
    if (address.scope != scope::global || address.element != element::main) return Read::failure(status::unknownProperty);
    switch (address.selector) {
    case selector::processPID: return value(process.pid);
    case selector::processBundleID: return value(process.bundleID);
    case selector::processIsRunningOutput: return value(static_cast<std::uint32_t>(process.running ? 1 : 0));
    case selector::processChosenOutputDevice: return value(process.chosenOutput);
    default: return Read::failure(status::unknownProperty);
    }
}

// Aggregates answer a smaller set than devices: there is no volume or mute case, so those
// selectors end in unknownProperty. The whole picture is passed in because being alive depends on
// another object, the main sub-device.
Read readAggregate(const pw::Published& world, const pw::AggregateView& aggregate, const PropertyAddress& address) {
    if (address.selector == selector::streamConfiguration && address.element == element::main) {
        if (address.scope == scope::output) return value(StreamConfiguration{std::vector<std::uint32_t>(aggregate.channels, 1)});
        if (address.scope == scope::input) return value(StreamConfiguration{});
        return Read::failure(status::unknownProperty);
    }
    if (address.scope != scope::global || address.element != element::main) return Read::failure(status::unknownProperty);
    switch (address.selector) {
    case selector::deviceUID: return value(aggregate.uid);
    case selector::name: return value(aggregate.name);
    case selector::manufacturer: return value(std::string());
    case selector::transportType: return value(transport::aggregate);
    case selector::nominalSampleRate: return value(aggregate.sampleRate);
    // Alive while its main sub-device is and its filter works: otherwise nothing plays what it renders.
    case selector::deviceIsAlive:
        return value(static_cast<std::uint32_t>(world.device(aggregate.mainDevice) != nullptr && !aggregate.failed ? 1 : 0));
    case selector::deviceIsRunning: return value(static_cast<std::uint32_t>(aggregate.running ? 1 : 0));
    case selector::aggregateTapList: return value(aggregate.taps);
    default: return Read::failure(status::unknownProperty);
    }
}

Read readTap(const pw::TapView& tap, const PropertyAddress& address) {
    if (address.scope != scope::global || address.element != element::main) return Read::failure(status::unknownProperty);
    switch (address.selector) {
    case selector::tapDescription: return value(tap.description);
    // The format is two interleaved float channels whatever the tap captures; only the sample rate
    // comes from the tap.
    case selector::tapFormat: return value(StreamFormat::float32Interleaved(tap.sampleRate, 2));
    case selector::tapUID: return value(tap.description.uuid);
    default: return Read::failure(status::unknownProperty);
    }
}

// The single entry point for reads. It works on one picture passed by the caller, so an answer
// that combines several objects is consistent within itself.
Read readObject(const pw::Published& world, AudioObjectID object, const PropertyAddress& address,
                const PropertyQualifier& qualifier) {
    // Checked before any lookup, so that an id asked for too early reports notReady instead of
    // badObject, which would tell the caller that the object is gone.
    if (!world.ready) return Read::failure(status::notReady);
    if (object == systemObject) return readSystem(world, address, qualifier);
    if (const pw::DeviceView* device = world.device(object)) return readDevice(*device, address);
    if (const pw::ProcessView* process = world.process(object)) return readProcess(*process, address);
    if (const pw::AggregateView* aggregate = world.aggregate(object)) return readAggregate(world, *aggregate, address);
    if (const pw::TapView* tap = world.tap(object)) return readTap(*tap, address);
    return Read::failure(status::badObject);
}

// Tests existence alone and says nothing about readiness, so callers check that separately where
// it matters.
bool isObject(const pw::Published& world, AudioObjectID object) {
    return object == systemObject || world.device(object) != nullptr || world.process(object) != nullptr ||
           world.aggregate(object) != nullptr || world.tap(object) != nullptr;
}

// Says whether a write is allowed at this address, not whether the property exists: a writable
// device without a mute passes here. Both callers therefore read the property first and stop if
// that fails.
bool isSettable(const pw::Published& world, AudioObjectID object, const PropertyAddress& address) {
    if (object == systemObject) {
        return address.scope == scope::global && address.element == element::main &&
               (address.selector == selector::defaultOutputDevice || address.selector == selector::defaultSystemOutputDevice);
    }
    if (world.tap(object) != nullptr) {
        return address.selector == selector::tapDescription && address.scope == scope::global && address.element == element::main;
    }
    if (world.aggregate(object) != nullptr) {
        return address.selector == selector::aggregateTapList && address.scope == scope::global && address.element == element::main;
    }
    // Reached by processes too, for which the device lookup gives null and the answer is false.
    const pw::DeviceView* device = world.device(object);
    return device != nullptr && device->writable && address.scope == scope::output &&
           (address.selector == selector::volumeScalar || address.selector == selector::mute);
}

void ensureLibraryInitialised() {
    // call_once also makes a second instance, constructed on another thread at the same time, wait
    // until the first initialisation has finished.
    static std::once_flag once;
    // Never undone: the library's globals outlive every instance, and deinit is not reference counted.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// ---- Snapshot

namespace pipewire {

// A binary search, like the three lookups after it, so each list must be in ascending id order; an
// unsorted list would make existing objects look missing. The pointer goes into this picture and
// is valid only as long as the picture is kept.
const DeviceView* Published::device(AudioObjectID id) const {
    auto found = std::lower_bound(devices.begin(), devices.end(), id, [](const DeviceView& d, AudioObjectID i) { return d.id < i; });
    return found != devices.end() && found->id == id ? &*found : nullptr;
}

const TapView* Published::tap(AudioObjectID id) const {
    auto found = std::lower_bound(taps.begin(), taps.end(), id, [](const TapView& t, AudioObjectID i) { return t.id < i; });
    return found != taps.end() && found->id == id ? &*found : nullptr;
}

const AggregateView* Published::aggregate(AudioObjectID id) const {
    auto found = std::lower_bound(aggregates.begin(), aggregates.end(), id,
                                  [](const AggregateView& a, AudioObjectID i) { return a.id < i; });
    return found != aggregates.end() && found->id == id ? &*found : nullptr;
}

const ProcessView* Published::process(AudioObjectID id) const {
    auto found = std::lower_bound(processes.begin(), processes.end(), id,
                                  [](const ProcessView& p, AudioObjectID i) { return p.id < i; });
    return found != processes.end() && found->id == id ? &*found : nullptr;
}

// Lists the properties that differ between two pictures. Objects found only in the new picture get
// no entries of their own: a listener learns of new devices, aggregates and processes through the
// system object's lists.
std::vector<Notification> differences(const Published& before, const Published& after) {
    std::vector<Notification> changes;
    auto system = [&](AudioSelector which) { changes.push_back({systemObject, {which}}); };
    auto ids = [](const auto& list) {
        AudioObjectList out;
        for (const auto& item : list) out.push_back(item.id);
        return out;
    };
    // A picture that comes or goes changes every answer of the system object, even one that reads
    // the same as before it went (notReady meanwhile).
    const bool readiness = before.ready != after.ready;
    // Only ids are compared, so a renamed or retuned device does not count as a change of the
    // list. Devices and aggregates share one notification because they are read as one list.
    if (readiness || ids(before.devices) != ids(after.devices) || ids(before.aggregates) != ids(after.aggregates)) {
        system(selector::devices);
    }
    if (readiness || before.defaultOutput != after.defaultOutput) system(selector::defaultOutputDevice);
    if (readiness || before.systemOutput != after.systemOutput) system(selector::defaultSystemOutputDevice);
    if (readiness || ids(before.processes) != ids(after.processes)) system(selector::processObjectList);

    for (const DeviceView& old : before.devices) {
        const DeviceView* now = after.device(old.id);
        // A device that has gone is reported once, through deviceIsAlive; there is no new state to
        // compare its other properties with. By then a read of it gives badObject.
        if (now == nullptr) {
            changes.push_back({old.id, {selector::deviceIsAlive}});
            continue;
        }
        auto device = [&](AudioSelector which, AudioScope where = scope::global, AudioElement element = element::main) {
            changes.push_back({old.id, {which, where, element}});
        };
        if (old.uid != now->uid) device(selector::deviceUID);
        if (old.name != now->name) device(selector::name);
        if (old.manufacturer != now->manufacturer) device(selector::manufacturer);
        if (old.transport != now->transport) device(selector::transportType);
        if (old.sampleRate != now->sampleRate) device(selector::nominalSampleRate);
        if (old.channels != now->channels) device(selector::streamConfiguration, scope::output);
        if (old.running != now->running) device(selector::deviceIsRunning);
        if (old.mute != now->mute) device(selector::mute, scope::output);
        if (old.volumes != now->volumes) {
            // -1 stands for having no channel, so that a channel appearing at volume 0 still
            // counts as a change.
            auto loudest = [](const std::vector<float>& v) { return v.empty() ? -1.0f : *std::max_element(v.begin(), v.end()); };
            // The main element is reported only when the loudest channel moved, because that is
            // what it reads as. Going from {0.8, 0.4} to {0.8, 0.2} notifies element 2 alone.
            if (loudest(old.volumes) != loudest(now->volumes)) device(selector::volumeScalar, scope::output);
            // Runs over the longer of the two lists, so added and removed channels are reported
            // too. From {0.5} to {0.5, 0.5}, channel 2 compares -1 with 0.5 and is notified, while
            // the main element stays quiet.
            const std::size_t channels = std::max(old.volumes.size(), now->volumes.size());
            for (std::size_t c = 0; c < channels; ++c) {
                const float a = c < old.volumes.size() ? old.volumes[c] : -1.0f;
                const float b = c < now->volumes.size() ? now->volumes[c] : -1.0f;
                if (a != b) device(selector::volumeScalar, scope::output, static_cast<AudioElement>(c + 1));
            }
        }
    }
    for (const AggregateView& old : before.aggregates) {
        const AggregateView* now = after.aggregate(old.id);
        // An aggregate that disappeared and one whose filter began or stopped failing are both
        // reported as a change of deviceIsAlive. The null test comes first, since the other half
        // reads through the pointer.
        if (now == nullptr || old.failed != now->failed) changes.push_back({old.id, {selector::deviceIsAlive}});
        if (now != nullptr && old.running != now->running) changes.push_back({old.id, {selector::deviceIsRunning}});
    }
    for (const TapView& old : before.taps) {
        const TapView* now = after.tap(old.id);
        if (now != nullptr && old.description != now->description) changes.push_back({old.id, {selector::tapDescription}});
    }
    for (const ProcessView& old : before.processes) {
        const ProcessView* now = after.process(old.id);
        // A process that ended has no notification of its own; the changed processObjectList
        // already tells it.
        if (now == nullptr) continue;
        if (old.bundleID != now->bundleID) changes.push_back({old.id, {selector::processBundleID}});
        if (old.running != now->running) changes.push_back({old.id, {selector::processIsRunningOutput}});
        if (old.devices != now->devices) changes.push_back({old.id, {selector::processDevices, scope::output}});
        if (old.chosenOutput != now->chosenOutput) changes.push_back({old.id, {selector::processChosenOutputDevice}});
    }
    return changes;
}

}  // namespace pipewire

// ---- Construction

Impl::Impl(const Clock& clock, Executor* notificationExecutor, Options opts)
    : options(std::move(opts)), hostClock(clock), notifications(notificationExecutor), ownPid(getpid()) {
    // Without an executor from the caller, one is created and owned here. The raw pointer is what
    // delivery uses in both cases, so a caller's executor is borrowed and has to outlive this
    // object.
    if (notifications == nullptr) {
        ownNotifications = std::make_unique<SerialExecutor>("local.tessaly.pipewire.notifications");
        notifications = ownNotifications.get();
    }
    ownProcess = pipewire::processObjectID(ownPid);
}

// Returns with the loop thread running whether or not a server was found. Callers that need a
// picture check isReady or use waitUntilReady, since the wait at the end can also run out.
PipeWireAudioHardware::PipeWireAudioHardware(const Clock& clock, Executor* notifications, Options options)
    : impl_(std::make_unique<Impl>(clock, notifications, std::move(options))) {
    // The library must be initialised before the first loop or context is created below.
    ensureLibraryInitialised();
    Impl& impl = *impl_;
    impl.loop = pw_thread_loop_new("tessaly-pipewire", nullptr);
    pw_loop* loop = pw_thread_loop_get_loop(impl.loop);
    impl.context = pw_context_new(loop,
                                  pw_properties_new(PW_KEY_APP_NAME, identity::appName, PW_KEY_APP_ID,
                                                    impl.options.clientBundleID.c_str(), nullptr),
                                  0);
    // Done while the loop is not yet running, so no lock is needed and the loopStartedEvent
    // signalled further down already exists when the thread starts.
    impl.installSources();
    pw_thread_loop_start(impl.loop);

    // The loop thread is live from here on, so its state may be touched only under this lock.
    // Waiting on the loop releases the lock meanwhile, which lets the thread run its events.
    pw::LoopLock loopLock(impl.loop);
    const pw::Locked& locked = loopLock.locked();
    // The loop thread names itself before anything of ours runs there.
    pw_loop_signal_event(loop, impl.loopStartedEvent);
    while (!impl.loopThread.recorded()) pw_thread_loop_wait(impl.loop);
    // Without a context nothing can ever connect, so no retry is scheduled. A failed connection is
    // retried by the timer instead, and a successful one is given up to startTimeout to deliver
    // the first complete picture; a timeout of zero skips that wait.
    if (impl.context == nullptr) {
        impl.log.error("PipeWire: no context could be created; the audio layer stays unavailable");
    } else if (!impl.connect(loopLock.locked())) {
        impl.connection(locked).announcedLoss = true;
        impl.log.notice("PipeWire is not running; retrying every " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(impl.options.reconnectInterval).count()) +
                        " ms");
        impl.scheduleReconnect(impl.options.reconnectInterval);
    } else if (impl.options.startTimeout > Duration::zero()) {
        impl.waitLocked(locked, impl.after(impl.options.startTimeout), [&] { return impl.snapshot()->ready; });
    }
}

// The order matters throughout: listeners fall silent, pending binds and links settle while the
// loop still runs, the loop stops, and only then are its objects destroyed, with the loop itself
// after everything that was made on it.
PipeWireAudioHardware::~PipeWireAudioHardware() {
    Impl& impl = *impl_;
    impl.listeners.clear();
    // Leaving before the server admitted our bind of the "default" metadata (the session manager
    // answered it) would leave the server holding back every other listener's changes of that
    // metadata for good (the desktop's mixers and session manager included): a bind not yet known
    // admitted is let finish first (a moment at most: the answer normally takes a few ms).
    pw::LoopLock loopLock(impl.loop);
    impl.letMetadataBindsSettle(loopLock.locked());
    impl.letGivenBackLinksSettle(loopLock.locked());
    // Stopping joins the loop thread, which needs the lock to finish its current turn; holding it
    // here would leave both threads waiting for each other.
    loopLock.unlock();
    // Stopped first, so that no reconnect can start between the teardown and the end; from then
    // on this thread owns everything the loop did.
    pw_thread_loop_stop(impl.loop);
    // Records this thread as the loop thread, now that the real one has ended, so that teardown
    // can be given the token that proves exclusive access.
    impl.loopThread.record();
    impl.teardown(impl.loopThread.locked());
    pw_loop* loop = pw_thread_loop_get_loop(impl.loop);
    // The sources belong to the loop and have to be destroyed while it still exists.
    pw_loop_destroy_source(loop, impl.reconnectTimer);
    pw_loop_destroy_source(loop, impl.recomputeEvent);
    pw_loop_destroy_source(loop, impl.reconcileEvent);
    pw_loop_destroy_source(loop, impl.linkRetryTimer);
    pw_loop_destroy_source(loop, impl.metadataEchoTimer);
    pw_loop_destroy_source(loop, impl.loopStartedEvent);
    // The context runs on the loop, so it goes first. It is null if it could not be created at
    // construction.
    if (impl.context != nullptr) pw_context_destroy(impl.context);
    pw_thread_loop_destroy(impl.loop);
    // The own notification thread finishes what was posted; entries were deactivated above.
    impl.ownNotifications.reset();
}

bool PipeWireAudioHardware::isReady() const { return impl_->snapshot()->ready; }

std::string PipeWireAudioHardware::sessionManagerVersion() const {
    pw::LoopLock loopLock(impl_->loop);
    const pw::Locked& locked = loopLock.locked();
    // The optional is a copy, so the version can be read after the lock is released even if the
    // client disappears in between. With no session manager present the result is an empty string.
    std::optional<pw::SessionManager> manager = impl_->sessionManager(locked);
    loopLock.unlock();
    return manager ? manager->version : std::string();
}

std::string PipeWireAudioHardware::serverVersion() const {
    pw::LoopLock loopLock(impl_->loop);
    // The returned string is copied before the lock's destructor runs, so a reconnect cannot
    // change it during the copy.
    return impl_->connection(loopLock.locked()).serverVersion;
}

// The answer holds for the moment of the call only, because it depends on loop state that is read
// under the lock.
bool PipeWireAudioHardware::aggregatesSplit() const {
    pw::LoopLock loopLock(impl_->loop);
    return impl_->captureTrigger(loopLock.locked()) != nullptr;
}

// Setting a key replaces a value already there, so this has to come after any step that fills the
// same keys differently.
void pw::markUnsaved(pw_properties* properties) {
    for (const NodeProperty& property : unsavedNodeProperties) pw_properties_set(properties, property.key, property.value);
}

// Returns the first client in the mirror's order that is described as a session manager. The
// Locked parameter obliges the caller to hold the loop lock, as the client map changes on the loop
// thread.
std::optional<pw::SessionManager> Impl::sessionManager(const pw::Locked& locked) const {
    for (const auto& [global, client] : mirror(locked).clients) {
        if (client->description.sessionManager) return client->description.sessionManager;
    }
    return std::nullopt;
}

bool PipeWireAudioHardware::waitUntilReady(Duration timeout) const {
    Impl& impl = *impl_;
    pw::LoopLock loopLock(impl.loop);
    // The timeout becomes a fixed end time once, so repeated wakes for unrelated changes cannot
    // stretch the wait. Each wake only prompts another look at the picture; the loop ends when it
    // is ready or the timed wait returns an error.
    timespec until = impl.after(timeout);
    bool ready = impl.snapshot()->ready;
    if (!ready) impl.noteWait("its first picture");
    // Not connected yet: wait on the loop, which signals on every change.
    while (!ready && pw_thread_loop_timed_wait_full(impl.loop, &until) == 0) ready = impl.snapshot()->ready;
    loopLock.unlock();
    return ready;
}

AudioObjectID PipeWireAudioHardware::clientProcessObject() const { return impl_->ownProcess; }

std::optional<std::string> PipeWireAudioHardware::applicationName(std::int32_t pid) const {
    // The local shared pointer keeps the picture alive while the process pointer into it is used;
    // a newer picture may be published at any moment.
    const std::shared_ptr<const pw::Published> world = impl_->snapshot();
    const pw::ProcessView* process = world->process(pw::processObjectID(pid));
    // An unknown process and one without a name give the same empty result, so callers need a
    // single fallback.
    if (process == nullptr || process->applicationName.empty()) return std::nullopt;
    return process->applicationName;
}

std::optional<std::string> PipeWireAudioHardware::applicationIconName(std::int32_t pid) const {
    const std::shared_ptr<const pw::Published> world = impl_->snapshot();
    const pw::ProcessView* process = world->process(pw::processObjectID(pid));
    if (process == nullptr || process->applicationIconName.empty()) return std::nullopt;
    return process->applicationIconName;
}

const HostClock& PipeWireAudioHardware::hostClock() const { return impl_->hostClock; }

// The mutex covers only the copy of the pointer. Pictures are const, so a reader goes on with the
// one it got, without a lock, while a newer one replaces it.
std::shared_ptr<const pw::Published> Impl::snapshot() const {
    std::lock_guard lock(publishedMutex);
    return published;
}

// ---- Listeners

void Impl::deliver(const std::vector<pw::Notification>& changes) { listeners.deliver(changes, notifications); }

AudioResult<AudioListenerID> PipeWireAudioHardware::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                                        Executor* queue, AudioPropertyListener listener) {
    using Result = AudioResult<AudioListenerID>;
    auto world = impl_->snapshot();
    // The system object is there before the first picture: its listeners hear that picture come.
    if (!world->ready && object != systemObject) return Result::failure(status::notReady);
    // Only the object is checked, not the address: a listener for a property the object lacks is
    // accepted here. The system object is excepted, since it exists without any entry in the
    // picture.
    if (object != systemObject && !isObject(*world, object)) return Result::failure(status::badObject);
    if (!listener) return Result::failure(status::illegalOperation);
    return Result{status::ok, impl_->listeners.add(object, address, queue, std::move(listener))};
}

AudioStatus PipeWireAudioHardware::removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                          AudioListenerID listener) {
    // Removal is tried before the picture is consulted, so a listener can still be taken off an
    // object that has gone. The picture only serves to choose the error when nothing was removed.
    if (impl_->listeners.remove(object, address, listener)) return status::ok;
    auto world = impl_->snapshot();
    if (!world->ready) return status::notReady;
    return isObject(*world, object) ? status::illegalOperation : status::badObject;
}

// ---- Properties

bool PipeWireAudioHardware::hasProperty(AudioObjectID object, const PropertyAddress& address) {
    // A read that needs a qualifier still names a property the object has.
    const AudioStatus read = readObject(*impl_->snapshot(), object, address, {}).status;
    // Until the first picture every read gives notReady, so this answers false even for properties
    // that will exist a moment later.
    return read == status::ok || read == status::badPropertySize;
}

AudioResult<bool> PipeWireAudioHardware::isPropertySettable(AudioObjectID object, const PropertyAddress& address) {
    auto world = impl_->snapshot();
    // The read tells whether the property exists, with a missing qualifier accepted, and the same
    // picture then decides whether it can be written. Using one picture for both keeps an object
    // from vanishing between the two steps.
    Read read = readObject(*world, object, address, {});
    if (!read.ok() && read.status != status::badPropertySize) return AudioResult<bool>::failure(read.status);
    return AudioResult<bool>{status::ok, isSettable(*world, object, address)};
}

AudioResult<std::uint32_t> PipeWireAudioHardware::propertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                                                   const PropertyQualifier& qualifier) {
    // The size is measured on a value that is really read, so it fits that picture only. A later
    // propertyData call takes its own snapshot, and a list may have grown by then.
    Read read = readObject(*impl_->snapshot(), object, address, qualifier);
    if (!read.ok()) return AudioResult<std::uint32_t>::failure(read.status);
    return AudioResult<std::uint32_t>{status::ok, propertyDataSizeOf(read.value)};
}

AudioResult<PropertyValue> PipeWireAudioHardware::propertyData(AudioObjectID object, const PropertyAddress& address,
                                                               const PropertyQualifier& qualifier) {
    return readObject(*impl_->snapshot(), object, address, qualifier);
}

AudioStatus PipeWireAudioHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                                   const PropertyValue& value) {
    Impl& impl = *impl_;
    auto world = impl.snapshot();
    // The current value is read first for two reasons: its status tells whether the object and
    // property exist, and its type is what the new value has to match.
    Read current = readObject(*world, object, address, {});
    if (current.status == status::badObject || current.status == status::unknownProperty ||
        current.status == status::notReady) {
        return current.status;
    }
    if (!isSettable(*world, object, address)) return status::unsupportedOperation;
    // Both values must hold the same variant alternative. The std::get calls below rely on this,
    // as they would throw on a mismatch.
    if (value.index() != current.value.index()) return status::badPropertySize;

    if (world->tap(object) != nullptr) return impl.setTapDescription(object, std::get<TapDescription>(value));
    if (world->aggregate(object) != nullptr) return impl.setAggregateTaps(object, std::get<AudioObjectList>(value));
    if (object == systemObject) {
        const AudioObjectID target = std::get<std::uint32_t>(value);
        const pw::DeviceView* device = world->device(target);
        // Object 0 and processes are known ids that cannot be an output, so they give
        // illegalOperation. Any other id that is not a device gives badObject.
        if (device == nullptr) return target == 0 || world->process(target) != nullptr ? status::illegalOperation : status::badObject;
        if (address.selector == selector::defaultOutputDevice) return impl.writeDefaultOutput(*device);
        // 'sOut' is ours: kept here, and taken back by the next change of the default output.
        pw::LoopLock loopLock(impl.loop);
        impl.defaults(loopLock.locked()).systemOutputChoice = target;
        // Publishes the choice before returning, with no answer from the server to wait for, since
        // the value is kept on this side only.
        impl.recompute(loopLock.locked());
        return status::ok;
    }
    // NaN has to be refused before writeVolume, because std::clamp returns it unchanged and it
    // would end up in the channel volumes.
    if (address.selector == selector::volumeScalar && std::isnan(std::get<float>(value))) return status::illegalOperation;
    // The lookup cannot be null: what passed isSettable and is neither the system object, a tap
    // nor an aggregate is a writable device. The reference stays valid during the waits because
    // the local snapshot keeps its picture alive.
    return impl.writeVolume(*world->device(object), address, value);
}

// Asks the session manager for a new default sink and waits until the published picture shows it.
// Writing the metadata alone does not count as success.
AudioStatus Impl::writeDefaultOutput(const pw::DeviceView& device) {
    // The answer arrives on the loop thread, so waiting for it there would block the very thread
    // that has to deliver it.
    if (loopThread.current()) return status::illegalOperation;
    pw::LoopLock loopLock(loop);
    const pw::Locked& locked = loopLock.locked();
    // Stays notReady if there is no connection, if the metadata is not bound, or if the answer
    // does not come before the deadline.
    AudioStatus result = status::notReady;
    if (connection(locked).connected && metadata(locked).proxy != nullptr) {
        const std::string json = pw::encodeDefaultNodeName(device.nodeName);
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(metadata(locked).proxy), PW_ID_CORE,
                                 "default.configured.audio.sink", "Spa:String:JSON", json.c_str());
        // The session manager answers by changing default.audio.sink; that is what took effect.
        const timespec until = deadline();
        if (waitLocked(locked, until, [&] { return snapshot()->defaultOutput == device.id; })) result = status::ok;
    }
    loopLock.unlock();
    if (result != status::ok) log.notice("PipeWire did not make " + device.uid + " the default output in time");
    return result;
}

namespace {

// Whether the node's own Props, as the server last sent them, hold these linear volumes and mute.
bool holdsVolume(const Impl::Node& node, const std::vector<float>& linear, bool mute) {
    // An absent mute counts as not muted, as it does in writeVolume. A different channel count is
    // a mismatch and also keeps the loop below within both vectors.
    if (!node.volume || node.volume->mute.value_or(false) != mute || node.volume->channelVolumes.size() != linear.size()) {
        return false;
    }
    for (std::size_t c = 0; c < linear.size(); ++c) {
        if (std::fabs(node.volume->channelVolumes[c] - linear[c]) > 1e-4f) return false;
    }
    return true;
}

}  // namespace

// Works out the complete new volumes and mute, skips the write if nothing changes, and otherwise
// sends both through the device's route or the node itself. It then waits for a refusal or for a
// picture that shows the values. Devices hold cubic volumes here, while the server is sent linear
// ones.
AudioStatus Impl::writeVolume(const pw::DeviceView& device, const PropertyAddress& address, const PropertyValue& value,
                              Picture picture) {
    std::vector<float> cubic = device.volumes;
    bool mute = device.mute.value_or(false);
    if (address.selector == selector::volumeScalar) {
        const float requested = std::clamp(std::get<float>(value), 0.0f, 1.0f);
        if (address.element == element::main) {
            // The loudest channel takes the value; the others keep their balance to it.
            const float loudest = *std::max_element(cubic.begin(), cubic.end());
            // Scaling by requested over loudest keeps the balance: {0.8, 0.4} set to 0.4 becomes
            // {0.4, 0.2}. When all channels are at 0 there is no balance to keep and no valid
            // division, so they all take the requested value.
            for (float& channel : cubic) channel = loudest > 0 ? channel * requested / loudest : requested;
        } else {
            cubic[address.element - 1] = requested;
        }
    } else {
        mute = std::get<std::uint32_t>(value) != 0;
    }
    if (cubic == device.volumes && mute == device.mute.value_or(false)) {
        // With a confirmed picture the skip is final. On the loop thread the round trip below is
        // impossible, so the current picture has to do.
        if (picture == Picture::confirmed || loopThread.current()) return status::ok;
        // Our picture can lag another client's write (a guardian silencing this output a moment
        // before it died): a round trip brings every earlier change in before the write is
        // judged needless, since a value skipped here would leave the other's for good.
        pw::LoopLock loopLock(loop);
        const pw::Locked& locked = loopLock.locked();
        const bool answered = confirmed(locked, "the volume of " + device.uid);
        if (answered) recompute(loopLock.locked());
        const std::shared_ptr<const pw::Published> fresh = snapshot();
        loopLock.unlock();
        // The device may have gone or changed during the round trip, so it is looked up again and
        // its own volumes are used from here. Scaling the old ones could undo the other client's
        // change of balance.
        const pw::DeviceView* now = fresh->device(device.id);
        if (!answered) return status::notReady;
        if (now == nullptr) return status::badObject;
        // Runs the comparison again on fresh values. Passing confirmed ends it there if they still
        // match, so the call goes one level deep at most.
        return writeVolume(*now, address, value, Picture::confirmed);
    }
    // Comes after the comparison, so a write that changes nothing still succeeds on the loop
    // thread; a real one has to wait for the server and cannot.
    if (loopThread.current()) return status::illegalOperation;

    std::vector<float> linear;
    for (float c : cubic) linear.push_back(pw::linearFromCubic(c));
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    // Writes into whichever builder position is open, so the same Props object can stand alone for
    // a node or be nested inside a Route. Volumes and mute always go together: changing one
    // restates the other as last seen.
    auto buildProps = [&] {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
        spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, static_cast<std::uint32_t>(linear.size()),
                              linear.data());
        spa_pod_builder_prop(&builder, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&builder, mute);
        return static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    };

    pw::LoopLock loopLock(loop);
    const pw::Locked& locked = loopLock.locked();
    AudioStatus result = status::notReady;
    auto node = mirror(locked).nodes.find(device.global);
    // PipeWire reuses global ids, so the id may by now belong to another node. The serial is not
    // reused, and comparing it keeps the volume from being set on a stranger.
    if (!connection(locked).connected || node == mirror(locked).nodes.end() || node->second->serial != device.serial) {
        result = connection(locked).connected ? status::badObject : status::notReady;
    } else {
        const Device* owner = deviceOf(locked, *node->second);
        // A route is looked up only for devices marked as controlled through one. If the route or
        // its owning device cannot be found, the write goes to the node's Props instead.
        const pw::RouteState* route = device.viaRoute ? routeOf(locked, *node->second) : nullptr;
        std::uint32_t written = SPA_ID_INVALID;
        int request = 0;
        const bool viaRoute = route != nullptr && owner != nullptr;
        if (viaRoute) {
            spa_pod_frame frame;
            spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
            spa_pod_builder_add(&builder, SPA_PARAM_ROUTE_index, SPA_POD_Int(route->index), SPA_PARAM_ROUTE_device,
                                SPA_POD_Int(route->device), 0);
            spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_props, 0);
            buildProps();
            // The save flag belongs to the route object, after the nested Props are closed, and
            // asks for the setting to be remembered for that route.
            spa_pod_builder_add(&builder, SPA_PARAM_ROUTE_save, SPA_POD_Bool(true), 0);
            auto* param = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
            // The proxy id and the request number together identify this write, so that an error
            // the server reports for it can be found again below.
            written = pw_proxy_get_id(owner->proxy);
            request = pw_device_set_param(reinterpret_cast<pw_device*>(owner->proxy), SPA_PARAM_Route, 0, param);
        } else {
            written = pw_proxy_get_id(node->second->proxy);
            request = pw_node_set_param(reinterpret_cast<pw_node*>(node->second->proxy), SPA_PARAM_Props, 0, buildProps());
        }
        // The server handles requests in order, so once this sync is answered, any error for the
        // parameter write has arrived as well. Asking for refusals earlier could miss one.
        const int seq = sync(locked);
        // One deadline covers the sync, the waking and the final wait, so the call is not allowed
        // a fresh period for each step.
        const timespec until = deadline();
        if (!waitLocked(locked, until, [&] { return reached(locked, seq); })) {
            result = status::notReady;
        } else if (refusals(loopLock.locked()).refused(written, request)) {
            log.notice("PipeWire refused the volume of " + device.uid);
            result = status::illegalOperation;
        } else {
            // A sink whose converter never ran holds the write unseen (PipeWire 1.x): the server
            // would have answered with the new value before the sync otherwise.
            std::unique_ptr<SinkWake> wake;
            // Looked up anew because the wait above released the lock: the node may have been
            // removed, which would leave the earlier iterator dangling.
            auto sink = mirror(locked).nodes.find(device.global);
            if (!viaRoute && sink != mirror(locked).nodes.end() && sink->second->serial == device.serial &&
                sink->second->state == PW_NODE_STATE_SUSPENDED && !holdsVolume(*sink->second, linear, mute)) {
                wake = wakeSink(locked, device.global, until);
            }
            // Taken effect once the server's own answer shows it.
            auto shows = [&] {
                const pw::DeviceView* now = snapshot()->device(device.id);
                // A vanished device ends the wait at once instead of using up the deadline; the
                // result is then badObject.
                if (now == nullptr) return true;
                if (now->volumes.size() != cubic.size() || now->mute.value_or(false) != mute) return false;
                for (std::size_t c = 0; c < cubic.size(); ++c) {
                    // The values have gone from cubic to linear and back in float arithmetic, so
                    // an exact comparison could fail for a write that did take effect.
                    if (std::fabs(now->volumes[c] - cubic[c]) > 1e-4f) return false;
                }
                return true;
            };
            result = waitLocked(locked, until, shows)
                         ? (snapshot()->device(device.id) != nullptr ? status::ok : status::badObject)
                         : status::notReady;
            // The sink is kept awake until the wait has ended, as the values may only show while
            // it is; released while the loop lock is still held.
            wake.reset();
        }
    }
    loopLock.unlock();
    return result;
}

// The returned function holds the workspace by reference, so the workspace has to outlive it and
// all its copies.
DesktopEntryLookup desktopEntryLookupFrom(const Workspace& workspace) {
    return [&workspace](const PipeWireClientIdentity& client) -> std::optional<std::string> {
        // The server's word on the snap goes before the pid, which a PulseAudio client only claims.
        if (!client.snap.empty()) {
            SandboxedApplication snap{SandboxedApplication::Kind::snap, client.snap, {}};
            // A snap the workspace does not know is not the end: the lookup falls through to the
            // pid and binary name.
            if (auto bundleID = workspace.bundleIDOfSandboxedApplication(snap)) return bundleID;
        }
        std::optional<RunningApplication> application = workspace.runningApplication(client.pid, client.binary);
        // An application without a bundle ID and one with an empty ID are both treated as not
        // found, so a caller never receives an empty identifier from this branch.
        if (!application || !application->bundleID || application->bundleID->empty()) return std::nullopt;
        return application->bundleID;
    };
}

}  // namespace tessaly
