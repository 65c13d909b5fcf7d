/*
 * Puts an interface between the service loop and the engine bridge, so that the loop can run
 * against another implementation. EngineQuitServiceBridge adds no state or decisions of its own:
 * each call goes straight to the ProcessTapAudioBridge it owns, on the caller's thread, and
 * whatever that bridge throws passes through unchanged. The one thing it adds is at the end of its
 * life, when it stops the bridge.
 */
#pragma once

#include "engine/bridge/ProcessTapAudioBridge.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tessaly {

// What the quit-transition service's loop uses of its bridge: the engine's ProcessTapAudioBridge
// in quit standby (EngineQuitServiceBridge), or a scripted stand-in in the loop's tests. Every
// member runs on the service's main thread.
class QuitServiceBridge {
public:
    virtual ~QuitServiceBridge() = default;
    // The handoff is shared and const: the caller can keep its own reference, while the bridge
    // gets read access only.
    virtual void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff) = 0;
    // Throws ProcessTapBridgeError.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool readyForQuitTransition() const = 0;
    virtual bool quitHandoffRendered() const = 0;
    virtual bool quitTransitionFinished() const = 0;
    virtual std::uint64_t quitOutputLead() const = 0;
    virtual ProcessTapAudioBridge::QuitRoutePruning pruneDisconnectedQuitRoutes() = 0;
    virtual void beginRestartFallbackFade() = 0;
    // Throws ProcessTapBridgeError.
    virtual void excludeQuitService(std::uint32_t process, bool excluding, std::optional<std::uint32_t> retiring) = 0;
    virtual bool excludesHostBundle() const = 0;
    virtual bool isQuitStandby() const = 0;
};

class EngineQuitServiceBridge final : public QuitServiceBridge {
public:
    // Takes sole ownership. The pointer must not be null, because each member, the destructor
    // included, dereferences it without a check.
    explicit EngineQuitServiceBridge(std::unique_ptr<ProcessTapAudioBridge> bridge) : bridge_(std::move(bridge)) {}
    // Stops the bridge while it still exists, since bridge_ is destroyed only after this body. An
    // owner that already called stop() therefore causes a second call here.
    ~EngineQuitServiceBridge() override { bridge_->stop(); }

    void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff) override {
        bridge_->armQuitHandoff(std::move(handoff));
    }
    void start() override { bridge_->start(); }
    void stop() override { bridge_->stop(); }
    bool readyForQuitTransition() const override { return bridge_->readyForQuitTransition(); }
    bool quitHandoffRendered() const override { return bridge_->quitHandoffRendered(); }
    bool quitTransitionFinished() const override { return bridge_->quitTransitionFinished(); }
    std::uint64_t quitOutputLead() const override { return bridge_->quitOutputLead(); }
    ProcessTapAudioBridge::QuitRoutePruning pruneDisconnectedQuitRoutes() override {
        return bridge_->pruneDisconnectedQuitRoutes();
    }
    void beginRestartFallbackFade() override { bridge_->beginRestartFallbackFade(); }
    void excludeQuitService(std::uint32_t process, bool excluding, std::optional<std::uint32_t> retiring) override {
        bridge_->excludeQuitService(process, excluding, retiring);
    }
    bool excludesHostBundle() const override { return bridge_->excludesHostBundle(); }
    bool isQuitStandby() const override { return bridge_->isQuitStandby(); }

private:
    std::unique_ptr<ProcessTapAudioBridge> bridge_;
};

}  // namespace tessaly
