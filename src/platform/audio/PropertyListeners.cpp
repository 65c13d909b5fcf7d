/*
 * Keeps the registered listeners in one list under a mutex and delivers changes in two steps:
 * matching under the lock, then calling or posting after it is released. Entries are shared, so a
 * posted call keeps its entry alive after removal. The entry's active flag, cleared by remove()
 * and clear(), then turns that call into nothing.
 */
#include "platform/audio/PropertyListeners.h"

#include <algorithm>

namespace tessaly {

AudioListenerID PropertyListeners::add(AudioObjectID object, const PropertyAddress& address, Executor* queue,
                                       AudioPropertyListener listener) {
    auto entry = std::make_shared<Entry>();
    entry->object = object;
    entry->address = address;
    entry->queue = queue;
    entry->listener = std::move(listener);
    std::lock_guard lock(mutex_);
    // Numbered under the lock, so ids are unique and the list stays in order of registration.
    entry->id = nextID_++;
    entries_.push_back(entry);
    return entry->id;
}

bool PropertyListeners::remove(AudioObjectID object, const PropertyAddress& address, AudioListenerID listener) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
        // The address must equal the registered one exactly; wildcards are not expanded here.
        return entry->id == listener && entry->object == object && entry->address == address;
    });
    if (found == entries_.end()) return false;
    (*found)->active = false;
    entries_.erase(found);
    return true;
}

void PropertyListeners::clear() {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) entry->active = false;
    entries_.clear();
}

void PropertyListeners::deliver(std::span<const PropertyChange> changes, Executor* fallback) {
    if (changes.empty()) return;
    std::vector<std::pair<std::shared_ptr<Entry>, PropertyChange>> deliveries;
    {
        std::lock_guard lock(mutex_);
        for (const PropertyChange& change : changes) {
            for (const auto& entry : entries_) {
                if (entry->object == change.object && entry->address.matches(change.address)) deliveries.emplace_back(entry, change);
            }
        }
    }
    // Called outside the lock: a listener may add or remove listeners.
    for (auto& [entry, change] : deliveries) {
        // Entry and change are copied, as the caller's span may be gone when the queue runs this.
        // The flag is read when the call runs, not when it is posted.
        auto call = [entry = entry, change = change] {
            if (entry->active) entry->listener(change.object, std::span<const PropertyAddress>(&change.address, 1));
        };
        Executor* queue = entry->queue != nullptr ? entry->queue : fallback;
        if (queue != nullptr) {
            queue->post(std::move(call));
        } else {
            // Runs before the next delivery is looked at, so a listener removed by an earlier one
            // in the same batch is skipped.
            call();
        }
    }
}

// An address registered with wildcards comes back with them.
std::vector<PropertyChange> PropertyListeners::everyAddress() const {
    std::lock_guard lock(mutex_);
    std::vector<PropertyChange> all;
    all.reserve(entries_.size());
    for (const auto& entry : entries_) all.push_back({entry->object, entry->address});
    return all;
}

std::size_t PropertyListeners::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tessaly
