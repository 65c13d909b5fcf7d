#pragma once

#include "foundation/concurrency/Executor.h"
#include "platform/audio/AudioHardware.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tessaly {

// One change of a property, as its listeners hear it.
struct PropertyChange {
    AudioObjectID object;
    PropertyAddress address;
};

// The property listeners of one audio layer: who listens to what, and the delivery of changes to
// them. A listener runs on its own queue, else on the layer's; a removed listener is never called
// again, not even for a change already posted. Thread-safe.
class PropertyListeners {
public:
    AudioListenerID add(AudioObjectID object, const PropertyAddress& address, Executor* queue,
                        AudioPropertyListener listener);
    // False when no listener of that id listens to that address of that object.
    bool remove(AudioObjectID object, const PropertyAddress& address, AudioListenerID listener);
    // Removes every listener (the layer is going).
    void clear();

    // Posts each change to the listeners it matches; `fallback` runs listeners given no queue
    // (nullptr: they run here, on the caller's thread).
    void deliver(std::span<const PropertyChange> changes, Executor* fallback);
    // One change per listener, for its own address: everyone looks again.
    std::vector<PropertyChange> everyAddress() const;
    std::size_t size() const;

private:
    struct Entry {
        AudioListenerID id;
        AudioObjectID object;
        PropertyAddress address;
        Executor* queue;
        AudioPropertyListener listener;
        std::atomic<bool> active{true};
    };
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    AudioListenerID nextID_ = 1;
};

}  // namespace tessaly
