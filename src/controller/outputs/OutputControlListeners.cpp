/*
 * Keeps property listeners on a changing set of audio objects and brings their reports to the main
 * thread. follow() compares the new set with the old one and installs or removes only the
 * difference; each report is then posted to the main thread and checked there against the current
 * set before `changed_` runs.
 */
#include "controller/outputs/OutputControlListeners.h"

#include "foundation/concurrency/Executor.h"

namespace tessaly {

const PropertyAddress OutputControlListeners::volumeAddress{selector::volumeScalar, scope::output, element::wildcard};
const PropertyAddress OutputControlListeners::muteAddress{selector::mute, scope::output, element::wildcard};

OutputControlListeners::OutputControlListeners(AudioHardware& hardware, Executor& notifications, Executor& mainThread,
                                               Changed changed, std::vector<PropertyAddress> addresses)
    : hardware_(hardware),
      notifications_(notifications),
      mainThread_(mainThread),
      changed_(std::move(changed)),
      addresses_(std::move(addresses)) {}

// The layer must let go of the listeners while the hardware and executor references are still
// usable.
OutputControlListeners::~OutputControlListeners() { stop(); }

void OutputControlListeners::follow(const std::set<AudioObjectID>& devices) {
    if (devices == followed_) return;
    for (AudioObjectID device : followed_) {
        if (!devices.contains(device)) remove(device);
    }
    for (AudioObjectID device : devices) {
        if (!followed_.contains(device)) install(device);
    }
    followed_ = devices;
}

void OutputControlListeners::install(AudioObjectID device) {
    // Called on the notification queue: it only hands the report to the main thread.
    auto listener = [report = lifetime_.guard([this](AudioObjectID changed) {
                         // A report may have been posted before follow() dropped its device, so
                         // the set is checked on arrival, not when the report is sent.
                         if (followed_.contains(changed)) changed_(changed);
                     }),
                     &mainThread = mainThread_](AudioObjectID changed, std::span<const PropertyAddress>) {
        mainThread.post([report, changed]() mutable { report(changed); });
    };
    std::vector<Installed>& installed = installed_[device];
    for (const PropertyAddress& address : addresses_) {
        // An address that can't be listened to is skipped and the others stay; listens() tells
        // from the count whether both controls were installed.
        const AudioResult<AudioListenerID> result = hardware_.addPropertyListener(device, address, &notifications_, listener);
        if (result.ok()) installed.push_back({address, result.value});
    }
}

void OutputControlListeners::remove(AudioObjectID device) {
    const auto found = installed_.find(device);
    // Nothing is recorded for this device, so there is nothing to remove.
    if (found == installed_.end()) return;
    // A device that is gone took its listeners with it; the failure says nothing new.
    for (const Installed& listener : found->second) hardware_.removePropertyListener(device, listener.address, listener.id);
    installed_.erase(found);
}

}  // namespace tessaly
