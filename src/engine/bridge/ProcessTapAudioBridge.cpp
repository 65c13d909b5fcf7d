// Construction, preparation and the IO callback of a bridge.

#include "engine/bridge/ProcessTapAudioBridge.h"

#include "foundation/Identity.h"
#include "foundation/text/Uuid.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr const char* owner = "bridge";
constexpr std::uint32_t tapDriftQuality = 127;
// The longest IO buffer transition protection is prepared for without allocating.
constexpr std::size_t maxPreparedFrames = 8192;

// The applications come in separately because a bridge that splits off routed ones mixes only its
// local ones, while c.applications still lists them all.
MixerConfiguration mixerConfiguration(const ProcessTapBridgeConfiguration& c,
                                      const std::vector<ApplicationTapConfiguration>& configurations) {
    return {.outputDeviceID = c.outputDeviceID,
            .settings = c.mixer,
            .applications = configurations,
            .includesOtherAudio = c.includesOtherAudio,
            .quitStandby = c.quitStandby,
            .restartPlayback = c.restartPlayback,
            // Its taps take each stream off its output only once it runs there; a quit service's
            // take them from the app, which holds them silent.
            .takesOverHeardStreams = c.deferInitialMute && !c.quitStandby};
}

// Each tap gets a fresh UUID, by which createAggregateDevice() later refers to it. The
// unconditional mute set here is the default; createTaps() relaxes it when the initial mute is
// deferred.
TapDescription privateMutingTap(TapDescription description, std::string name, std::string deviceUID) {
    description.name = std::move(name);
    description.uuid = uuid::makeV4();
    description.isPrivate = true;
    description.muteBehavior = TapMuteBehavior::muted;
    description.deviceUID = std::move(deviceUID);
    return description;
}

}  // namespace

// Sorts the applications by output and builds the mixers; taps and devices wait for prepare().
// With output 40, one application playing there and one routed to 52, a splitting bridge keeps the
// first in configurations_, bypasses the second one's processes and gives it to a child bridge on
// 52.
ProcessTapAudioBridge::ProcessTapAudioBridge(const ProcessTapEnvironment& environment,
                                             ProcessTapBridgeConfiguration c)
    : environment_(environment),
      outputDeviceID_(c.outputDeviceID),
      captureDeviceID_(c.captureDeviceID.value_or(c.outputDeviceID)),
      includesOtherAudio_(c.includesOtherAudio),
      initialFadeInDuration_(c.mixer.fadeInDuration),
      restarting_(c.restartPlayback),
      quitStandby_(c.quitStandby),
      deferInitialMute_(c.deferInitialMute) {
    const ApplicationOutputRoutePolicy::Partition partition =
        ApplicationOutputRoutePolicy::partition(c.applications, c.outputDeviceID);
    // A quit-standby bridge taps every application itself and leaves the routed ones silent.
    const bool split = c.includesOtherAudio && !c.quitStandby;
    configurations_ = split ? partition.local : c.applications;
    tapOrder_ = configurations_;
    bypassedProcessObjectIDs_ = c.bypassedProcessObjectIDs;
    // Once split off, routed applications are missing from configurations_, so the global tap
    // would no longer exclude them. Adding their processes to the bypass list keeps them from
    // being captured here as well as by their child bridge.
    if (split) {
        const std::vector<std::uint32_t> routed = partition.excludedProcessIDs();
        bypassedProcessObjectIDs_.insert(bypassedProcessObjectIDs_.end(), routed.begin(), routed.end());
    }
    mixer_ = std::make_shared<ProcessTapMixer>(mixerConfiguration(c, configurations_), environment_.hardware.hostClock(),
                                              environment_.clock);

    // Without other audio nothing was split off: all the applications are in configurations_
    // already, and no child bridge is needed.
    if (!c.includesOtherAudio) return;
    std::vector<ProcessTapMixer::RoutedMixer> routedMixers;
    for (const auto& [deviceID, applications] : partition.routed) {  // ascending device IDs
        ProcessTapBridgeConfiguration child;
        child.outputDeviceID = deviceID;
        child.applications = applications;
        child.mixer = c.mixer;
        // A routed output starts at the volume of its first application, or at full gain (1.0)
        // when the list is empty.
        child.mixer.initialVolume = applications.empty() ? 1.0f : applications.front().outputVolume;
        child.mixer.outputProcessing = c.mixer.outputProcessing.forRoutedOutput(deviceID);
        child.mixer.transitionProtectionEnabled = child.mixer.outputProcessing.transitionProtectionEnabled;
        // Only the parent's master is released by a device-switch fade; a held child would stay silent.
        child.mixer.holdInitialOutput = false;
        child.deferInitialMute = c.deferInitialMute;
        // A child plays on its own device but captures what its applications send to the parent's
        // capture device. For a parent capturing on 40 and a child playing on 52, the child's
        // application taps carry the UID of 40.
        child.captureDeviceID = captureDeviceID_;
        child.quitStandby = c.quitStandby;
        child.restartPlayback = c.restartPlayback;
        routedBridges_.push_back(std::make_unique<ProcessTapAudioBridge>(environment_, std::move(child)));
        // This raw pointer relies on the child bridge, which owns the mixer. Children sit behind
        // unique_ptr, so growing routedBridges_ does not move them, but a child must stay there as
        // long as the parent's mixer may use it.
        routedMixers.push_back({deviceID, routedBridges_.back()->mixer_.get()});
    }
    mixer_->setRoutedMixers(std::move(routedMixers));
}

// Covers a bridge dropped without an explicit stop(). It also runs after one, or after the stop()
// of a failed prepare(), so stop() has to tolerate being repeated.
ProcessTapAudioBridge::~ProcessTapAudioBridge() { stop(); }

// The platform can answer successfully with object 0 when it knows no such process, so both a bad
// status and 0 are refused. The ID is needed to leave this process out of the global tap;
// otherwise the bridge would capture its own output.
std::uint32_t ProcessTapAudioBridge::currentProcessObjectID() const {
    const AudioResult<std::uint32_t> object = environment_.hardware.property<std::uint32_t>(
        systemObject, {selector::translatePIDToProcessObject},
        PropertyQualifier{static_cast<std::int32_t>(environment_.processes.ownPid())});
    if (!object.ok() || object.value == 0) throw BridgeError::processNotFound();
    return object.value;
}

std::string ProcessTapAudioBridge::deviceUID(std::uint32_t deviceID) const {
    AudioResult<std::string> uid = environment_.hardware.property<std::string>(deviceID, {selector::deviceUID});
    if (!uid.ok()) throw BridgeError::deviceUIDUnavailable();
    return std::move(uid.value);
}

// The global tap, when there is one, must come first: checkHostBundleExclusion() takes the first
// tap for it. It is tied to the output device, the application taps to the capture device. It
// leaves out the applications in configurations_ because each has a tap of its own.
std::vector<TapDescription> ProcessTapAudioBridge::tapDescriptionsToCreate(std::uint32_t ownProcess,
                                                                           const std::string& outputUID) const {
    std::vector<TapDescription> descriptions;
    if (includesOtherAudio_) {
        std::vector<AudioObjectID> excluded{ownProcess};
        for (const ApplicationTapConfiguration& tap : configurations_) {
            excluded.insert(excluded.end(), tap.processObjectIDs.begin(), tap.processObjectIDs.end());
        }
        excluded.insert(excluded.end(), bypassedProcessObjectIDs_.begin(), bypassedProcessObjectIDs_.end());
        TapDescription global = privateMutingTap(TapDescription::stereoGlobalTapExcluding(std::move(excluded)),
                                                 identity::otherApplicationsTapName, outputUID);
        // The global tap is exclusive, so bundles named here are left out of it; in an application
        // tap the same field names the bundle to take in.
        if (environment_.tapsNameBundles && !environment_.hostBundleID.empty()) {
            global.bundleIDs = {environment_.hostBundleID};
        }
        descriptions.push_back(std::move(global));
    }
    const std::string captureUID = deviceUID(captureDeviceID_);
    for (const ApplicationTapConfiguration& tap : configurations_) descriptions.push_back(applicationTapDescription(tap, captureUID));
    return descriptions;
}

TapDescription ProcessTapAudioBridge::applicationTapDescription(const ApplicationTapConfiguration& tap,
                                                                const std::string& captureUID) const {
    TapDescription description = privateMutingTap(TapDescription::stereoMixdownOf(tap.processObjectIDs),
                                                  identity::applicationTapNamePrefix + tap.bundleID, captureUID);
    // Named by its application too: a process it starts later is held at its gain the moment it
    // plays, not first heard through the other-applications tap at full level.
    if (environment_.tapsNameBundles) description.bundleIDs = {tap.bundleID};
    return description;
}

// The order matters: the aggregate refers to the taps by UUID, the mixer needs the sample rate
// read from them, and the IO callback must find a prepared mixer. A failure after the first
// resource, including one in a routed child, releases what was made through stop() and is
// rethrown.
void ProcessTapAudioBridge::prepare() {
    // An existing aggregate marks the bridge as prepared, so a repeated call changes nothing.
    if (aggregateDeviceID_ != 0) return;
    const std::uint32_t ownProcess = currentProcessObjectID();
    const std::string outputUID = deviceUID(outputDeviceID_);
    preparedOutputUID_ = outputUID;
    // Everything that can fail before a resource exists fails here, with nothing to release.
    std::vector<TapDescription> descriptions = tapDescriptionsToCreate(ownProcess, outputUID);
    try {
        for (const auto& routed : routedBridges_) routed->prepare();
        createTaps(std::move(descriptions));
        checkHostBundleExclusion();
        createAggregateDevice(outputUID);
        mixer_->prepare(readTapSampleRate());
        createRenderCallback();
        mixer_->resetCallbackHealth();
        // Published last and with release order: a thread that reads this aggregate ID with
        // acquire order also sees the preparation that came before it.
        liveness_->preparedAggregate.store(tapIDs_.empty() ? 0 : aggregateDeviceID_, std::memory_order_release);
    } catch (...) {
        stop();
        throw;
    }
}

void ProcessTapAudioBridge::createTaps(std::vector<TapDescription> descriptions) {
    for (TapDescription& description : descriptions) {
        // mutedWhenTapped leaves an application audible on its output until something reads the
        // tap, so there is no silence between creating the tap and running the bridge.
        // deferredMuteCount_ tells how many taps were created this way.
        if (deferInitialMute_) description.muteBehavior = TapMuteBehavior::mutedWhenTapped;
        AudioObjectID created = 0;
        const AudioStatus status = environment_.diagnostics.call(
            Action::acquire, Kind::tap, owner, [&] { return created; },
            [&] {
                AudioResult<AudioObjectID> result = environment_.hardware.createProcessTap(description);
                created = result.ok() ? result.value : 0;
                return result.status;
            });
        if (status != status::ok) throw BridgeError::processTapCreation(status);
        // Recorded right after each creation: if the third of four taps fails, the first two are
        // already listed for the cleanup in prepare(). Both vectors grow together, so an index
        // means the same tap in each.
        tapIDs_.push_back(created);
        tapDescriptions_.push_back(std::move(description));
        if (deferInitialMute_) ++deferredMuteCount_;
    }
}

// Reads the global tap back from the platform rather than relying on the description sent, so the
// flag is true only if the platform reports the exclusion. The tap must also be exclusive, as the
// same bundle list would otherwise name what is captured. A failed read leaves the flag false.
void ProcessTapAudioBridge::checkHostBundleExclusion() {
    excludesHostBundle_ = false;
    if (!environment_.tapsNameBundles || !includesOtherAudio_ || tapIDs_.empty() || environment_.hostBundleID.empty()) {
        return;
    }
    const AudioResult<TapDescription> global =
        environment_.hardware.property<TapDescription>(tapIDs_.front(), {selector::tapDescription});
    const std::vector<std::string>& bundles = global.value.bundleIDs;
    excludesHostBundle_ = global.ok() && global.value.exclusive &&
                          std::find(bundles.begin(), bundles.end(), environment_.hostBundleID) != bundles.end();
}

void ProcessTapAudioBridge::createAggregateDevice(const std::string& outputUID) {
    AudioDictionary description;
    description[aggregateKey::name] = identity::privateOutputName;
    description[aggregateKey::uid] = identity::aggregatePrefix + uuid::makeV4();
    // The main subdevice sets the aggregate's clock, so the bridge runs at the output's pace. The
    // taps may follow another clock, for instance when the capture device differs from the output,
    // which is why each entry below asks for drift compensation.
    description[aggregateKey::mainSubDevice] = outputUID;
    description[aggregateKey::isPrivate] = true;
    description[aggregateKey::isStacked] = false;
    description[aggregateKey::tapAutoStart] = !quitStandby_ && !restarting_;
    description[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, outputUID}}});
    AudioDictionary taps = AudioDictionary::array();
    // Entries follow creation order: the global tap first, if there is one, then the applications
    // as in configurations_.
    for (const TapDescription& tap : tapDescriptions_) {
        AudioDictionary entry;
        entry[aggregateKey::subUID] = tap.uuid;
        entry[aggregateKey::drift] = true;
        entry[aggregateKey::driftQuality] = tapDriftQuality;
        taps.push_back(std::move(entry));
    }
    description[aggregateKey::taps] = std::move(taps);

    const AudioStatus status = environment_.diagnostics.call(
        Action::acquire, Kind::aggregate, owner, [this] { return aggregateDeviceID_; },
        [&] {
            AudioResult<AudioObjectID> created = environment_.hardware.createAggregateDevice(description);
            // Assigned inside the call because the diagnostics get the ID through a function that
            // reads this member; on failure it stays 0, which prepare() takes as not prepared.
            aggregateDeviceID_ = created.ok() ? created.value : 0;
            return created.status;
        });
    if (status != status::ok) throw BridgeError::coreAudio(bridgeOperation::createAggregate, status);
}

// Every tap must deliver 32-bit float PCM, but the rate returned is that of the first one. With no
// taps at all there is no rate, and preparation fails with the same error as for a bad format.
double ProcessTapAudioBridge::readTapSampleRate() const {
    std::optional<double> firstRate;
    for (AudioObjectID tap : tapIDs_) {
        const AudioResult<StreamFormat> format = environment_.hardware.property<StreamFormat>(tap, {selector::tapFormat});
        if (!format.ok()) throw BridgeError::coreAudio(bridgeOperation::readTapFormat, format.status);
        if (!format.value.isFloat32LinearPCM()) throw BridgeError::invalidTapFormat();
        if (!firstRate) firstRate = format.value.sampleRate;
    }
    // A rate that is not a positive finite number has no frame arithmetic: refused like a bad format.
    if (!firstRate || !std::isfinite(*firstRate) || !(*firstRate > 0)) throw BridgeError::invalidTapFormat();
    return *firstRate;
}

void ProcessTapAudioBridge::createRenderCallback() {
    // Transition protection keeps a copy of one output buffer; reserve it for the output's shape.
    const AudioResult<StreamConfiguration> layout = environment_.hardware.property<StreamConfiguration>(
        outputDeviceID_, {selector::streamConfiguration, scope::output, element::main});
    // An unreadable or empty layout falls back to one stereo buffer, 2 * 8192 = 16384 samples. An
    // output with buffers of 2 and 6 channels reserves for 2 buffers of the widest size, 6 * 8192
    // = 49152 samples. A reported width of 0 is raised to 1 so that the capacity is never zero.
    std::uint32_t widest = 2;
    std::size_t buffers = 1;
    if (layout.ok() && !layout.value.channelsPerBuffer.empty()) {
        buffers = layout.value.channelsPerBuffer.size();
        widest = *std::max_element(layout.value.channelsPerBuffer.begin(), layout.value.channelsPerBuffer.end());
    }
    mixer_->reserveRenderCapacity(buffers, static_cast<std::size_t>(std::max<std::uint32_t>(widest, 1)) * maxPreparedFrames);

    AudioIOBlock block = renderCallback(mixer_);
    const AudioObjectID device = aggregateDeviceID_;
    const AudioStatus status = environment_.diagnostics.call(
        Action::acquire, Kind::ioProc, owner, [device] { return device; },
        [&] {
            AudioResult<AudioIOProcID> created = environment_.hardware.createIOProc(device, std::move(block));
            if (created.ok()) ioProcID_ = created.value;
            return created.status;
        });
    if (status != status::ok) throw BridgeError::coreAudio(bridgeOperation::createIOProc, status);
    // From here on the device's render thread may run the mixer: changes wait for a gap between cycles.
    mixer_->setRenderGate([&hardware = environment_.hardware, device](const std::function<void()>& change) {
        // The gate captures the hardware layer and the device ID but not the bridge, since the
        // mixer that holds it can outlive the bridge for a last cycle. The hardware layer
        // therefore has to outlive the mixer.
        hardware.performBetweenCycles(device, change);
    });
}

// The block shares ownership of the mixer and knows nothing of the bridge, so the render thread
// does not touch a bridge that is being destroyed.
AudioIOBlock ProcessTapAudioBridge::renderCallback(std::shared_ptr<ProcessTapMixer> mixer) {
    return [mixer = std::move(mixer)](const AudioBufferList& input, AudioBufferList& output,
                                      const AudioTimeStamp& outputTime) {
        // A local owner: the cycle keeps the mixer alive even when the bridge (and with it this
        // callback) is released while the cycle runs.
        const std::shared_ptr<ProcessTapMixer> cycleMixer = mixer;
        cycleMixer->render(input, output, outputTime);
    };
}

}  // namespace tessaly
