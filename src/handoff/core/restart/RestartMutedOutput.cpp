/*
 * Silences one output and can undo it. start() records the native volumes, saves them, forces the
 * controls to 0.0, then stacks tap, aggregate and IO block; release() takes these three down in
 * reverse, and restoreNative() writes the recorded volumes back. maintain() is the repeated check,
 * and where it finds the device or the running aggregate lost it clears isStarted_, so that the
 * owner's next pass calls start() again. The render block shares nothing with the main thread but
 * RenderState. The static functions query the hardware without needing an instance.
 */
#include "handoff/core/restart/RestartMutedOutput.h"

#include "foundation/Identity.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "platform/audio/AudioStatusError.h"

#include <cmath>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr const char* outputTapName = "Tessaly Restart Silence";
constexpr const char* aggregateName = "Tessaly Restart Silence";

// An object that is already gone counts as destroyed.
bool destroyed(AudioStatus status) { return status == status::ok || status == status::badObject; }

bool isValidVolume(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

}  // namespace

RestartMuteServiceError::RestartMuteServiceError(int code)
    : std::runtime_error(std::string(domain) + " error " + std::to_string(code)), code_(code) {}

RestartMutedOutput::RestartMutedOutput(AudioHardware& hardware, const Clock& clock, std::string uid,
                                       std::string globalTapUUID, std::optional<std::filesystem::path> backupDirectory)
    : hardware_(hardware),
      uid_(std::move(uid)),
      globalTapUUID_(std::move(globalTapUUID)),
      backupDirectory_(std::move(backupDirectory)),
      render_(std::make_shared<RenderState>(clock)) {}

MonotonicTime RestartMutedOutput::lastRenderedAt() const {
    return MonotonicTime(Duration(render_->lastAtNanoseconds.load(std::memory_order_acquire)));
}

void RestartMutedOutput::start() {
    if (isStarted_) return;
    // Clears what a start that threw midway left behind; without this, new handles would overwrite
    // old ones that still need destroying.
    if (!release(false)) throw RestartMuteServiceError(5);
    device_ = deviceID(hardware_, uid_);
    volumeAddresses_ = nativeVolumeAddresses(hardware_, device_);
    // Once filled, the values are not read again: on a restart the controls may already stand at
    // 0.0 from the clamp, and a new reading would lose the user's level. They collect in a local
    // vector first, so a read that fails halfway leaves originalVolumes_ empty for the next try.
    if (originalVolumes_.empty()) {
        std::vector<float> values;
        for (const PropertyAddress& address : volumeAddresses_) {
            AudioResult<float> value = hardware_.property<float>(device_, address);
            if (!value.ok()) throw AudioStatusError(value.status);
            values.push_back(value.value);
        }
        originalVolumes_ = std::move(values);
    }
    // The backup comes before the clamp: if the process dies once the controls are at 0.0, the
    // saved levels are what a later restore can use.
    if (backupDirectory_) RestartNativeVolumeBackup::save(uid_, volumeAddresses_, originalVolumes_, backupDirectory_);
    killpoint::reach(killpoint::guardianAfterBackup);
    if (!clampToZero()) throw RestartMuteServiceError(5);

    TapDescription description = TapDescription::stereoGlobalTapExcluding({currentProcessObjectID(hardware_)});
    description.name = outputTapName;
    description.uuid = uuid::makeV4();
    description.isPrivate = true;
    description.deviceUID = uid_;
    description.muteBehavior = TapMuteBehavior::muted;
    description_ = description;
    AudioResult<AudioObjectID> tap = hardware_.createProcessTap(description);
    if (!tap.ok()) throw AudioStatusError(tap.status);
    // Each handle is stored as soon as it exists, so release() can destroy it if a later step
    // throws.
    tap_ = tap.value;

    AudioDictionary aggregate = AudioDictionary::object();
    aggregate[aggregateKey::name] = aggregateName;
    // A fresh UUID at each start keeps the UID from colliding with an aggregate of an earlier
    // start.
    aggregate[aggregateKey::uid] = std::string(identity::restartAggregatePrefix) + uuid::makeV4();
    aggregate[aggregateKey::isPrivate] = true;
    aggregate[aggregateKey::isStacked] = false;
    aggregate[aggregateKey::mainSubDevice] = uid_;
    aggregate[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, uid_}}});
    aggregate[aggregateKey::tapAutoStart] = false;
    AudioDictionary taps = AudioDictionary::array();
    for (const std::string& tapUUID : {description.uuid, globalTapUUID_}) {
        AudioDictionary entry = AudioDictionary::object();
        entry[aggregateKey::subUID] = tapUUID;
        entry[aggregateKey::drift] = true;
        taps.push_back(std::move(entry));
    }
    aggregate[aggregateKey::taps] = std::move(taps);
    AudioResult<AudioObjectID> created = hardware_.createAggregateDevice(aggregate);
    if (!created.ok()) throw AudioStatusError(created.status);
    aggregate_ = created.value;

    // Render thread: silence, then the time and the count of the cycle; wait-free.
    AudioResult<AudioIOProcID> io = hardware_.createIOProc(
        aggregate_, [render = render_](const AudioBufferList&, AudioBufferList& output, const AudioTimeStamp&) {
            output.clear();
            // The time is stored before the count is raised. A reader whose acquire load sees a
            // non-zero count therefore also sees a time at least as recent as that cycle, not the
            // initial 0.
            render->lastAtNanoseconds.store(render->clock.now().time_since_epoch().count(), std::memory_order_release);
            render->count.fetch_add(1, std::memory_order_acq_rel);
        });
    if (!io.ok()) throw AudioStatusError(io.status);
    io_ = io.value;
    if (AudioStatus status = hardware_.startDevice(aggregate_, *io_); status != status::ok) {
        throw AudioStatusError(status);
    }
    // Set last, so a start that throws at an earlier step leaves the output marked as not started
    // and due for another try.
    isStarted_ = true;
}

// The read back catches a control that accepts the write but keeps another level, for instance one
// that answers 0.05. An output without controls passes, as there is nothing to hold.
bool RestartMutedOutput::clampToZero() {
    bool held = true;
    for (const PropertyAddress& address : volumeAddresses_) {
        if (hardware_.setPropertyData(device_, address, PropertyValue(0.0f)) != status::ok) held = false;
        AudioResult<float> value = hardware_.property<float>(device_, address);
        if (!value.ok() || value.value != 0.0f) held = false;
    }
    return held;
}

bool RestartMutedOutput::maintain(bool clampNative) {
    AudioObjectID current = 0;
    // A failed lookup leaves current at 0, which the next test treats like a device replaced under
    // the same UID.
    try {
        current = deviceID(hardware_, uid_);
    } catch (const AudioStatusError&) {
    }
    if (current == 0 || current != device_) {
        // The tap and aggregate were built for the old device, so a full start() is needed. The
        // failures below that leave isStarted_ set are checked again on the next round without a
        // rebuild.
        isStarted_ = false;
        return false;
    }
    if (clampNative && !volumeAddresses_.empty() && !clampToZero()) return false;
    if (tap_ == 0 || aggregate_ == 0 || !io_ || !description_) return false;
    if (hardware_.setPropertyData(tap_, {selector::tapDescription, scope::global, element::main},
                                  PropertyValue(*description_)) != status::ok) {
        return false;
    }
    AudioResult<std::uint32_t> running =
        hardware_.property<std::uint32_t>(aggregate_, {selector::deviceIsRunning, scope::global, element::main});
    if (!running.ok() || running.value == 0) {
        isStarted_ = false;
        return false;
    }
    return true;
}

bool RestartMutedOutput::restoreNative(const std::function<bool()>& shouldContinue) {
    // Levels and controls pair up by index. The levels stay from the first reading while start()
    // looks up the controls anew, so the counts can differ if the device's layout changed, and
    // then nothing is written.
    if (originalVolumes_.size() != volumeAddresses_.size()) return false;
    for (std::size_t index = 0; index < volumeAddresses_.size(); ++index) {
        const PropertyAddress& address = volumeAddresses_[index];
        const float value = originalVolumes_[index];
        if (!shouldContinue()) return false;
        if (address.selector != selector::volumeScalar || !isValidVolume(value)) return false;
        AudioObjectID current = 0;
        // The device is looked up again for each control, since it may go away or be replaced
        // between two writes, and the level must not land on another device.
        try {
            current = deviceID(hardware_, uid_);
        } catch (const AudioStatusError&) {
            return false;
        }
        if (current != device_) return false;
        AudioResult<std::string> uid =
            hardware_.property<std::string>(current, {selector::deviceUID, scope::global, element::main});
        if (!uid.ok() || uid.value != uid_) return false;
        if (!shouldContinue()) return false;
        if (hardware_.setPropertyData(current, {selector::volumeScalar, address.scope, address.element},
                                      PropertyValue(value)) != status::ok) {
            return false;
        }
    }
    return true;
}

// Each handle is cleared only once its object is destroyed, so a call after a failure resumes with
// the object that failed. If stopping works but destroying the IO block does not, the next call
// stops the device again first. isStarted_ drops at once, even when the teardown fails.
bool RestartMutedOutput::release(bool) {
    isStarted_ = false;
    if (io_) {
        if (!destroyed(hardware_.stopDevice(aggregate_, *io_))) return false;
        if (!destroyed(hardware_.destroyIOProc(aggregate_, *io_))) return false;
        io_.reset();
    }
    if (aggregate_ != 0) {
        if (!destroyed(hardware_.destroyAggregateDevice(aggregate_))) return false;
        aggregate_ = 0;
    }
    if (tap_ != 0) {
        if (!destroyed(hardware_.destroyProcessTap(tap_))) return false;
        tap_ = 0;
    }
    return true;
}

std::optional<std::set<std::string>> RestartMutedOutput::availableOutputUIDs(AudioHardware& hardware) {
    const PropertyAddress list{selector::devices, scope::global, element::main};
    if (!hardware.propertyDataSize(systemObject, list).ok()) return std::nullopt;
    AudioResult<AudioObjectList> devices = hardware.property<AudioObjectList>(systemObject, list);
    if (!devices.ok()) return std::nullopt;
    std::set<std::string> uids;
    for (AudioObjectID device : devices.value) {
        AudioResult<std::string> uid =
            hardware.property<std::string>(device, {selector::deviceUID, scope::global, element::main});
        if (!uid.ok()) continue;
        if (uid.value == identity::outputDriverBundleID || uid.value == identity::developmentOutputDriverBundleID) {
            continue;
        }
        // An aggregate device plays through outputs that are silenced on their own; silencing one
        // would nest aggregates, which never starts, and the guardian would never count as silent.
        AudioResult<std::uint32_t> transport =
            hardware.property<std::uint32_t>(device, {selector::transportType, scope::global, element::main});
        // If the transport type cannot be read, the device stays a candidate.
        if (transport.ok() && transport.value == transport::aggregate) continue;
        try {
            // Called for its exceptions: a device without output channels, such as a microphone,
            // throws and is left out. An output with channels but no settable volume returns an
            // empty list and stays in.
            nativeVolumeAddresses(hardware, device);
        } catch (const RestartMuteServiceError&) {
            continue;
        }
        uids.insert(uid.value);
    }
    return uids;
}

AudioObjectID RestartMutedOutput::currentProcessObjectID(AudioHardware& hardware) {
    AudioResult<std::uint32_t> process = hardware.property<std::uint32_t>(
        systemObject, {selector::translatePIDToProcessObject, scope::global, element::main},
        PropertyQualifier(static_cast<std::int32_t>(::getpid())));
    if (!process.ok()) throw AudioStatusError(process.status);
    if (process.value == 0) throw AudioStatusError(status::ok);
    return process.value;
}

std::vector<PropertyAddress> RestartMutedOutput::nativeVolumeAddresses(AudioHardware& hardware, AudioObjectID device) {
    const PropertyAddress layout{selector::streamConfiguration, scope::output, element::main};
    AudioResult<std::uint32_t> size = hardware.propertyDataSize(device, layout);
    if (!size.ok() || size.value == 0) throw RestartMuteServiceError(2);
    AudioResult<StreamConfiguration> configuration = hardware.property<StreamConfiguration>(device, layout);
    if (!configuration.ok()) throw RestartMuteServiceError(3);
    const std::uint32_t channels = configuration.value.totalChannels();
    if (channels == 0) throw RestartMuteServiceError(4);

    std::vector<PropertyAddress> kept;
    // Runs from the main element 0 through the last channel. For a stereo device it probes 0, 1
    // and 2: if 0 is settable the result is 0 alone, if only 1 and 2 are, it is both.
    for (std::uint32_t element = 0; element <= channels; ++element) {
        const PropertyAddress volume{selector::volumeScalar, scope::output, element};
        if (!hardware.hasProperty(device, volume)) continue;
        AudioResult<bool> settable = hardware.isPropertySettable(device, volume);
        if (settable.ok() && settable.value) kept.push_back(volume);
    }
    if (!kept.empty() && kept.front().element == element::main) return {kept.front()};
    return kept;
}

AudioObjectID RestartMutedOutput::deviceID(AudioHardware& hardware, const std::string& uid) {
    AudioResult<std::uint32_t> device = hardware.property<std::uint32_t>(
        systemObject, {selector::translateUIDToDevice, scope::global, element::main}, PropertyQualifier(uid));
    if (!device.ok()) throw AudioStatusError(device.status);
    // Object 0 with an ok status means no device carries the UID, so callers never get 0 back.
    if (device.value == 0) throw AudioStatusError(status::ok);
    return device.value;
}

}  // namespace tessaly
