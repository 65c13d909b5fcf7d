#pragma once

#include "model/devicememory/DeviceSettingsMemoryState.h"

#include "foundation/SettingsValue.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace tessaly {

class SettingsStore;

// Remembers the last stored document seen and what it decoded to, so that reading unchanged
// bytes costs one byte comparison and one copy. Keyed only by the bytes, so any settings store
// may share it. Thread-safe: the lock spans comparison, decode and update, so a state is never
// paired with other bytes and two readers meeting the same new bytes decode them once.
class DeviceSettingsMemoryDecodeCache {
public:
    // The state the document `bytes` decodes to; nullopt when it does not decode.
    std::optional<DeviceSettingsMemoryState> state(const Bytes& bytes);
    // How many documents were decoded (or failed to decode) so far.
    std::uint64_t decodeCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<Bytes> bytes_;
    std::optional<DeviceSettingsMemoryState> state_;
    std::uint64_t decodeCount_ = 0;
};

namespace DeviceSettingsMemoryStore {

// The remembered state stored under keys::audioSettingsMemoryState, decoded through the process's
// cache: nullopt when nothing is stored, the value is not data, or it does not decode. Never
// reports an error and changes nothing; callable from any thread.
std::optional<DeviceSettingsMemoryState> load(const SettingsStore& defaults);
// The same through a cache of the caller's own.
std::optional<DeviceSettingsMemoryState> load(const SettingsStore& defaults, DeviceSettingsMemoryDecodeCache& cache);

// Stores the state's JSON document as data under keys::audioSettingsMemoryState. Answers false,
// leaving the stored value as it was, when the state cannot be encoded (a non-finite number or
// text that is not UTF-8).
bool save(SettingsStore& defaults, const DeviceSettingsMemoryState& state);

}  // namespace DeviceSettingsMemoryStore

}  // namespace tessaly
