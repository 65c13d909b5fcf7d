/*
 * Plays the audio bridge without any audio: queries return fields that a test sets beforehand, and
 * commands leave counts, flags or lists to check afterwards. Nothing links the two by itself;
 * stop, for instance, does not clear started unless a test's onStop does so.
 */
#pragma once

#include "handoff/roles/QuitServiceBridge.h"

#include <functional>
#include <vector>

namespace tessaly::test {

// The quit-transition service's bridge as its tests script it: each answer is a field.
class FakeQuitServiceBridge final : public QuitServiceBridge {
public:
    struct Exclusion {
        std::uint32_t process;
        bool excluding;
        std::optional<std::uint32_t> retiring;
        // Lets a test compare the whole exclusions list with an expected one.
        friend bool operator==(const Exclusion&, const Exclusion&) = default;
    };

    void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff) override { armed = std::move(handoff); }
    void start() override {
        // Thrown before the flag is set, so a failed start leaves started false.
        if (startError) std::rethrow_exception(startError);
        started = true;
    }
    void stop() override {
        ++stops;
        // Runs after the count went up, so the callback sees its own stop included.
        if (onStop) onStop();
    }
    bool readyForQuitTransition() const override { return ready; }
    bool quitHandoffRendered() const override { return rendered; }
    bool quitTransitionFinished() const override { return finished; }
    std::uint64_t quitOutputLead() const override { return lead; }
    ProcessTapAudioBridge::QuitRoutePruning pruneDisconnectedQuitRoutes() override {
        auto result = pruning;
        // A scripted pruning is reported once; the next call gets a default result.
        pruning = {};
        return result;
    }
    void beginRestartFallbackFade() override { ++fallbackFades; }
    void excludeQuitService(std::uint32_t process, bool excluding, std::optional<std::uint32_t> retiring) override {
        // A refused exclusion is not recorded, so exclusions lists just the accepted ones.
        if (excludeError) std::rethrow_exception(excludeError);
        exclusions.push_back({process, excluding, retiring});
    }
    bool excludesHostBundle() const override { return hostBundleExcluded; }
    bool isQuitStandby() const override { return standby; }

    std::shared_ptr<const QuitAudioHandoff> armed;
    std::exception_ptr startError;
    std::exception_ptr excludeError;
    bool started = false;
    int stops = 0;
    std::function<void()> onStop;
    bool ready = true;
    bool rendered = false;
    bool finished = false;
    std::uint64_t lead = 5'000'000;
    ProcessTapAudioBridge::QuitRoutePruning pruning;
    int fallbackFades = 0;
    std::vector<Exclusion> exclusions;
    bool hostBundleExcluded = false;
    bool standby = true;
};

}  // namespace tessaly::test
