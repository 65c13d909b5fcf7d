#pragma once

#include "engine/diagnostics/AudioResourceLedger.h"
#include "foundation/PendingOperation.h"
#include "foundation/concurrency/Clock.h"
#include "foundation/Log.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Every platform audio object the engine and the controller create, destroy, start or stop
// passes through call(): it logs a "Resource begin" and a "Resource end" line under the category
// "AudioResourceLifecycle", times the call and keeps the per-kind counts of the process's ledger.
// phase() and wait() write the "Lifecycle phase" lines of the engine's operations.
//
// Threads: any thread but the render thread. The wrapped call runs outside every lock; only the
// ledger update holds the ledger's lock.
class AudioLifecycleDiagnostics {
public:
    using Kind = AudioResourceLedger::Kind;
    using Action = AudioResourceLedger::Action;

    // `clock` gives the uptime the lines report.
    explicit AudioLifecycleDiagnostics(const Clock& clock);

    // Runs `body` (one platform call returning its status) once, on the calling thread, logs it
    // and counts it; `id()` is evaluated after the body and names the resource in the end line
    // (for a creation, the identifier the body has just written). Returns the body's status.
    template <typename Id, typename Body>
    AudioStatus call(Action action, Kind kind, std::string_view owner, Id&& id, Body&& body) {
        const Started started = begin(action, kind, owner);
        const AudioStatus status = body();
        end(started, static_cast<std::uint64_t>(id()), status);
        return status;
    }

    // One "Lifecycle phase" line; seconds since `started` (uptime seconds), 0 without it.
    void phase(std::string_view name, std::string_view owner, std::int64_t count,
               std::optional<double> started = std::nullopt) const;
    // Waits for `operation` without blocking: logs "operation-wait-start", then, once it has
    // finished, "operation-wait-end" and posts `then` to `resume`. Without an operation `then`
    // runs at once and nothing is logged.
    void wait(const std::shared_ptr<PendingOperation>& operation, const std::string& owner, Executor& resume,
              std::function<void()> then) const;

    AudioResourceLedger::Counts counts(Kind kind) const;
    double uptimeSeconds() const;
    const Logger& logger() const { return logger_; }

private:
    struct Started {
        std::string event;
        std::string owner;
        Action action;
        Kind kind;
        double startedAt;
    };
    Started begin(Action action, Kind kind, std::string_view owner) const;
    void end(const Started& started, std::uint64_t id, AudioStatus status);

    const Clock& clock_;
    Logger logger_;
    mutable std::mutex ledgerMutex_;
    AudioResourceLedger ledger_;
};

}  // namespace tessaly
