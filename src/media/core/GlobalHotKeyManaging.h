#pragma once

#include "media/core/GlobalHotKeyAction.h"

#include <functional>

namespace tessaly {

// What the audio controller needs of the global hot-key manager: registering the stored shortcuts
// and hearing which action was pressed. Main thread; the handler is called on the main thread.
class GlobalHotKeyManaging {
public:
    virtual ~GlobalHotKeyManaging() = default;
    virtual void start(std::function<void(GlobalHotKeyAction)> handler) = 0;
};

// Until the hot-key manager exists: registers nothing, so the handler is never called.
class InertGlobalHotKeyManager final : public GlobalHotKeyManaging {
public:
    void start(std::function<void(GlobalHotKeyAction)>) override {}
};

}  // namespace tessaly
