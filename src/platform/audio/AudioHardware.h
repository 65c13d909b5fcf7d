#pragma once

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/AudioHardwareTypes.h"
#include "platform/audio/HostClock.h"

#include <functional>
#include <span>

namespace tessaly {

class Executor;

// Called once per IO cycle on the device's render thread with the captured input (one buffer
// per tap of an aggregate device, in its tap order), the output to fill (zeroed, in the device's
// layout) and the time at which the output's first frame will be heard.
// Thread contract: render thread; must not allocate, wait, or call back into AudioHardware.
using AudioIOBlock =
    std::function<void(const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& outputTime)>;

// Told which addresses of `object` changed.
using AudioPropertyListener = std::function<void(AudioObjectID object, std::span<const PropertyAddress> changed)>;

// The audio hardware layer: objects with properties addressed by {selector, scope, element},
// process objects, process taps, private aggregate devices with IO callbacks, property listeners
// and host time. Every failure is an AudioStatus (status::badObject for an object that no longer
// exists), so callers compare statuses exactly as the platform reports them.
//
// Thread contract: every method may be called from any thread except from inside an IO block.
// stopDevice(), destroyIOProc() and destroyAggregateDevice() return only once no call of the
// blocks they stop is running; from then on those blocks are never called again.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Properties.
    virtual bool hasProperty(AudioObjectID object, const PropertyAddress& address) = 0;
    virtual AudioResult<bool> isPropertySettable(AudioObjectID object, const PropertyAddress& address) = 0;
    // The byte size the platform reports for the value: 4 for 32-bit numbers and per object of a
    // list, 8 for float64 and for references (strings, tap descriptions), 40 for a stream format,
    // 8 + 16 per buffer for a stream configuration.
    virtual AudioResult<std::uint32_t> propertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                                        const PropertyQualifier& qualifier = {}) = 0;
    virtual AudioResult<PropertyValue> propertyData(AudioObjectID object, const PropertyAddress& address,
                                                    const PropertyQualifier& qualifier = {}) = 0;
    virtual AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                        const PropertyValue& value) = 0;

    // Typed read: status::badPropertySize when the property holds another type.
    template <typename T>
    AudioResult<T> property(AudioObjectID object, const PropertyAddress& address,
                            const PropertyQualifier& qualifier = {}) {
        AudioResult<PropertyValue> result = propertyData(object, address, qualifier);
        if (!result.ok()) return AudioResult<T>::failure(result.status);
        if (T* value = std::get_if<T>(&result.value)) return AudioResult<T>{status::ok, std::move(*value)};
        return AudioResult<T>::failure(status::badPropertySize);
    }

    // Listeners. `queue` is where the listener runs; nullptr means the layer's own notification
    // thread (inline in a test drive). Each registration has its own ID; removing it also drops
    // notifications still queued for it.
    virtual AudioResult<AudioListenerID> addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                             Executor* queue, AudioPropertyListener listener) = 0;
    virtual AudioStatus removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                               AudioListenerID listener) = 0;

    // Process taps. Creating fails with status::badObject when a listed process object is gone.
    virtual AudioResult<AudioObjectID> createProcessTap(const TapDescription& description) = 0;
    virtual AudioStatus destroyProcessTap(AudioObjectID tap) = 0;

    // Aggregate devices, from a dictionary keyed by aggregateKey. A missing required key, an
    // unknown key or a value of the wrong type is refused with status::illegalOperation; an
    // unknown sub-device with status::badDevice; an unknown tap UUID with status::badObject.
    virtual AudioResult<AudioObjectID> createAggregateDevice(const AudioDictionary& description) = 0;
    virtual AudioStatus destroyAggregateDevice(AudioObjectID device) = 0;

    // IO callbacks.
    virtual AudioResult<AudioIOProcID> createIOProc(AudioObjectID device, AudioIOBlock block) = 0;
    virtual AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID proc) = 0;
    virtual AudioStatus startDevice(AudioObjectID device, AudioIOProcID proc) = 0;
    virtual AudioStatus stopDevice(AudioObjectID device, AudioIOProcID proc) = 0;
    // Runs `work` where no IO block of `device` runs: between two of its cycles on the thread that
    // renders them, or at once on the caller's thread while none can run (no such device, or on
    // that thread itself). Returns once `work` has run, so the caller waits for the render thread,
    // never the other way round: state that only IO blocks and this path touch needs no lock that
    // the render thread could wait on. `work` must not wait on anything itself.
    virtual void performBetweenCycles(AudioObjectID device, const std::function<void()>& work) = 0;

    virtual const HostClock& hostClock() const = 0;
};

}  // namespace tessaly
