#pragma once

#include "engine/backend/ProcessTapAudioBackend.h"

#include <memory>

namespace tessaly {

// The bridges behind a backend, for tests that look at the platform objects a bridge holds. The
// test thread runs the lifecycle's executor too, so reading the lifecycle here is on its thread.
struct ProcessTapAudioBackendTestAccess {
    // The bridge the main thread currently drives; null while it has none.
    static std::shared_ptr<ProcessTapAudioBridge> currentBridge(const ProcessTapAudioBackend& backend) {
        return backend.bridge_ ? backend.lifecycle_->activeBridge() : nullptr;
    }
    static std::shared_ptr<ProcessTapAudioBridge> quitHandoffBridge(const ProcessTapAudioBackend& backend) {
        return backend.quitHandoffBridge_ ? backend.lifecycle_->activeBridge() : nullptr;
    }
};

namespace test {
inline std::shared_ptr<ProcessTapAudioBridge> currentBridge(const ProcessTapAudioBackend& backend) {
    return ProcessTapAudioBackendTestAccess::currentBridge(backend);
}
inline std::shared_ptr<ProcessTapAudioBridge> quitHandoffBridge(const ProcessTapAudioBackend& backend) {
    return ProcessTapAudioBackendTestAccess::quitHandoffBridge(backend);
}
}  // namespace test

}  // namespace tessaly
