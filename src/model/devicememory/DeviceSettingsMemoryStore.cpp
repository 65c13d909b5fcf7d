/*
 * Loads and saves the memory as JSON bytes in the settings store, with a cache between the stored
 * bytes and the decoded state. A load fetches the bytes on each call and hands them to the cache,
 * which parses only if they differ from the last ones seen. Saving does not touch the cache;
 * changed bytes are noticed at the next load.
 */
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include "model/SettingsKeys.h"

namespace tessaly {

std::optional<DeviceSettingsMemoryState> DeviceSettingsMemoryDecodeCache::state(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    // Before the first decode bytes_ holds no value, which compares unequal even to an empty
    // document.
    if (bytes_ == bytes) return state_;
    std::optional<DeviceSettingsMemoryState> decoded;
    try {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        decoded = DeviceSettingsMemoryState::fromJson(json::parse(text));
    } catch (const JsonReadError&) {
        // An undecodable document reads as nothing remembered; the next write replaces it.
    } catch (const nlohmann::json::exception&) {
    }
    ++decodeCount_;
    // Failures are kept too: state_ becomes nullopt beside these bytes, so the same undecodable
    // document is not parsed again on the next read.
    bytes_ = bytes;
    state_ = decoded;
    return decoded;
}

std::uint64_t DeviceSettingsMemoryDecodeCache::decodeCount() const {
    std::lock_guard lock(mutex_);
    return decodeCount_;
}

namespace DeviceSettingsMemoryStore {

std::optional<DeviceSettingsMemoryState> load(const SettingsStore& defaults) {
    static DeviceSettingsMemoryDecodeCache processCache;
    return load(defaults, processCache);
}

std::optional<DeviceSettingsMemoryState> load(const SettingsStore& defaults, DeviceSettingsMemoryDecodeCache& cache) {
    auto bytes = readOptional(defaults, keys::audioSettingsMemoryState);
    if (!bytes) return std::nullopt;
    return cache.state(*bytes);
}

bool save(SettingsStore& defaults, const DeviceSettingsMemoryState& state) {
    std::string text;
    try {
        // The full text is built before the store is touched, so an encoding failure cannot leave
        // a partial document behind.
        text = state.toJson().dump();
    } catch (const JsonWriteError&) {
        return false;
    } catch (const nlohmann::json::type_error&) {
        return false;  // a text that is not UTF-8
    }
    write(defaults, keys::audioSettingsMemoryState, Bytes(text.begin(), text.end()));
    return true;
}

}  // namespace DeviceSettingsMemoryStore

}  // namespace tessaly
