// The engine over the simulated sound system, driven through the backend as the controller does.

#include "engine/backend/ProcessTapAudioBackend.h"

#include "BackendTestAccess.h"
#include "EngineWorld.h"

#include <algorithm>

namespace tessaly::test {
namespace {

AudioBackendApplicationGain gainOf(const std::string& bundleID, float gain) {
    AudioBackendApplicationGain g;
    g.bundleID = bundleID;
    g.gain = gain;
    return g;
}

float largestStep(const std::vector<float>& interleaved, std::size_t firstFrame, std::size_t endFrame) {
    float largest = 0;
    for (std::size_t f = firstFrame + 1; f < endFrame; ++f) {
        for (std::size_t c = 0; c < 2; ++c) {
            largest = std::max(largest, std::fabs(interleaved[2 * f + c] - interleaved[2 * (f - 1) + c]));
        }
    }
    return largest;
}

float peak(const std::vector<float>& interleaved, std::size_t firstFrame, std::size_t endFrame) {
    float largest = 0;
    for (std::size_t i = 2 * firstFrame; i < 2 * endFrame; ++i) largest = std::max(largest, std::fabs(interleaved[i]));
    return largest;
}

class ProcessTapEndToEndTest : public EngineWorldTest {
public:
    RestartPlaybackSession::State sessions;
    // What goes on while the engine waits on its lifecycle: time passes and, when set, this
    // output's render thread plays on, one cycle per pause (recorded).
    std::optional<AudioObjectID> playingWhileWaiting;
    std::vector<float> playedWhileWaiting;
    ProcessTapAudioBackend backend{waitingEnvironment(), mainThread, lifecycleQueue, sessions};
    std::vector<ProcessTapBackendStartResult> results;

    // A bridge that stops waits on the environment (its last cycle), so none may be left to the
    // base's executors, which go after this fixture's members.
    ~ProcessTapEndToEndTest() override {
        playingWhileWaiting.reset();
        backend.stop();
        settle();
    }

    ProcessTapEnvironment waitingEnvironment() {
        ProcessTapEnvironment waiting = environment;
        waiting.pause = [this](Duration duration) {
            if (!playingWhileWaiting) return clock.advance(duration);
            const std::vector<float> played = render(*playingWhileWaiting, 1);
            playedWhileWaiting.insert(playedWhileWaiting.end(), played.begin(), played.end());
        };
        return waiting;
    }

    ProcessTapBridgeRequest requestOn(AudioObjectID output, bool protection = false) const {
        ProcessTapBridgeRequest request;
        request.outputDeviceID = output;
        request.applications = {tap("test.alto", {alto}), tap("test.bass", {bass})};
        request.mixer.transitionProtectionEnabled = protection;
        return request;
    }

    void replace(ProcessTapBridgeRequest request) {
        backend.replace(std::move(request), [] { return true; },
                        [this](const ProcessTapBackendStartResult& result) { results.push_back(result); });
        settle();
    }
};

TEST_F(ProcessTapEndToEndTest, SpeakerCarriesEachApplicationAtItsGainAndOtherAudioAtUnity) {
    replace(requestOn(speakers));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].succeeded());
    ASSERT_TRUE(backend.applyApplicationGains({gainOf("test.alto", 0.5f), gainOf("test.bass", 1.0f)}));

    render(speakers, 4);  // the 15 ms ramps end inside the second buffer
    const std::uint64_t first = 4 * frames;
    const std::vector<float> played = render(speakers, 2);

    // The taps mute the applications' own output: only the processed mix is heard.
    for (std::size_t f = 0; f < played.size() / 2; ++f) {
        const float expected = 0.25f * altoAt(first + f) + bassAt(first + f) + chimeAt(first + f);
        ASSERT_NEAR(played[2 * f], expected, 2e-4f) << "frame " << f;
        ASSERT_NEAR(played[2 * f + 1], expected, 2e-4f) << "frame " << f;
    }
}

TEST_F(ProcessTapEndToEndTest, SwitchingOutputKeepsTheOldDeviceUntilTheEngineFollowsThenPlaysOnTheNewOne) {
    replace(requestOn(speakers, /*protection*/ true));
    const std::vector<float> before = render(speakers, 10);

    // The system moves the applications to the new default output; the engine follows a little
    // later, as the controller's debounced refresh does. Meanwhile the old bridge's taps still hear
    // the applications where they play now and keep them muted there.
    ASSERT_EQ(hardware.setDefaultOutputDevice(headphones), status::ok);
    const std::vector<float> during = render(speakers, 12);
    const std::vector<float> headphonesDuring = render(headphones, 2);
    // The speakers go on rendering while the switch waits for their fade-out.
    playingWhileWaiting = speakers;
    replace(requestOn(headphones, /*protection*/ true));
    const std::vector<float> after = render(speakers, 4);

    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[1].succeeded());
    ASSERT_EQ(currentBridge(backend)->outputDeviceID(), headphones);
    // Only the new bridge holds platform objects: its global tap, two application taps, one device.
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{3, 1, 1, 1, 0}));

    // No gap and no doubling while the engine follows: the old output plays on as before and the
    // new one is silent; once the old bridge is gone, the old output is silent.
    std::vector<float> speaker = before;
    speaker.insert(speaker.end(), during.begin(), during.end());
    const std::size_t moved = 10 * frames;
    const std::size_t followed = speaker.size() / 2;
    const float steadyPeak = peak(speaker, 5 * frames, moved);
    const float steadyStep = largestStep(speaker, 5 * frames, moved);
    ASSERT_GT(steadyPeak, 0.5f);
    EXPECT_LE(largestStep(speaker, 5 * frames, followed), steadyStep + 1e-6f);
    EXPECT_NEAR(peak(speaker, moved, followed), steadyPeak, 1e-3f);
    EXPECT_EQ(peak(headphonesDuring, 0, headphonesDuring.size() / 2), 0.0f);
    EXPECT_EQ(peak(after, 0, after.size() / 2), 0.0f);

    // When the engine follows, the old output fades out within the one cycle the switch waited
    // for, instead of stopping mid-signal: no step larger than the signal's own, down to silence.
    speaker.insert(speaker.end(), playedWhileWaiting.begin(), playedWhileWaiting.end());
    speaker.insert(speaker.end(), after.begin(), after.end());
    EXPECT_LE(largestStep(speaker, followed - 1, speaker.size() / 2), steadyStep + 1e-3f);
    ASSERT_EQ(playedWhileWaiting.size() / 2, std::size_t{frames});
    EXPECT_GT(peak(playedWhileWaiting, 0, 64), 0.1f) << "the fade starts from the level played";
    EXPECT_EQ(playedWhileWaiting[2 * frames - 1], 0.0f);

    // The new output plays the processed mix, one buffer late for the transition protection (and
    // past the protection's 35 ms fade-in after its first silent buffer).
    render(headphones, 6);
    // Two cycles went before the switch; the seventh cycle since plays the sixth one's input.
    const std::uint64_t input = (2 + 5) * frames;
    ASSERT_EQ(hardware.renderCycle(headphones, frames), status::ok);
    const SpeakerOutput last = hardware.speakerOutput(headphones);
    float mismatch = 0;
    for (std::uint32_t f = 0; f < last.frames; ++f) {
        const float expected = fullMixAt(input + f);
        mismatch = std::max({mismatch, std::fabs(last.sample(f, 0) - expected), std::fabs(last.sample(f, 1) - expected)});
    }
    EXPECT_LT(mismatch, 2e-4f);
}

TEST_F(ProcessTapEndToEndTest, SwitchAwayFromAnOutputThatNoLongerRendersWaitsAtMostTheBound) {
    struct Case {
        const char* name;
        Duration silentBeforeSwitch;  // since the old output's last cycle
        Duration expectedWait;
    };
    const Case cases[] = {
        {"StalledDuringTheWait", Duration::zero(), std::chrono::milliseconds(40)},
        {"SilentForLonger", std::chrono::milliseconds(50), Duration::zero()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replace(requestOn(speakers));
        render(speakers, 2);
        clock.advance(c.silentBeforeSwitch);
        const MonotonicTime switchStarts = clock.now();
        replace(requestOn(headphones));
        ASSERT_TRUE(results.back().succeeded());
        EXPECT_EQ(currentBridge(backend)->outputDeviceID(), headphones);
        EXPECT_EQ(clock.now() - switchStarts, c.expectedWait);
    }
}

// A switch that fails after the old output faded out leaves it playing again: it comes back as
// smoothly as it went, and then at its full level.
TEST_F(ProcessTapEndToEndTest, OldOutputPlayingOnAfterAFailedSwitchFadesBackIn) {
    struct Case {
        const char* name;
        AudioCall failing;  // the first of its kind in a switch
    };
    replace(requestOn(speakers));
    const std::shared_ptr<ProcessTapAudioBridge> previous = currentBridge(backend);
    std::uint64_t played = 0;  // cycles of the speakers
    for (const Case& c : {Case{"NewBridgeCannotStart", AudioCall::startDevice},
                          Case{"OldBridgeCannotSuspend", AudioCall::stopDevice}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> speaker = render(speakers, 4);
        hardware.failNextCalls({c.failing}, 1, status::notReady);
        playingWhileWaiting = speakers;
        playedWhileWaiting.clear();
        const std::size_t attempts = results.size();

        replace(requestOn(headphones));
        ASSERT_EQ(results.size(), attempts + 1);
        ASSERT_FALSE(results.back().succeeded());
        EXPECT_EQ(currentBridge(backend), previous);
        ASSERT_EQ(playedWhileWaiting.size() / 2, std::size_t{frames});
        EXPECT_EQ(playedWhileWaiting.back(), 0.0f);

        speaker.insert(speaker.end(), playedWhileWaiting.begin(), playedWhileWaiting.end());
        const std::vector<float> after = render(speakers, 2);
        speaker.insert(speaker.end(), after.begin(), after.end());
        played += 7;
        EXPECT_LE(largestStep(speaker, 2 * frames, speaker.size() / 2), largestStep(speaker, 2 * frames, 4 * frames) + 1e-3f);
        const std::uint64_t last = (played - 1) * frames;
        for (std::size_t f = 0; f < frames; ++f) {
            ASSERT_NEAR(after[2 * (frames + f)], fullMixAt(last + f), 2e-4f) << f;
        }
        playingWhileWaiting.reset();
    }
}

TEST_F(ProcessTapEndToEndTest, StopReleasesEveryPlatformObjectInOrder) {
    replace(requestOn(speakers));
    render(speakers, 2);
    const std::shared_ptr<ProcessTapAudioBridge> bridge = currentBridge(backend);
    const AudioObjectID device = bridge->aggregateDeviceID();
    const std::vector<AudioObjectID> taps = bridge->tapIDs();
    hardware.clearCallLog();

    backend.stop();
    settle();

    EXPECT_TRUE(holdsNoAudioObjects());
    for (auto kind : {AudioResourceLedger::Kind::tap, AudioResourceLedger::Kind::aggregate,
                      AudioResourceLedger::Kind::ioProc}) {
        EXPECT_EQ(outstanding(kind), 0) << rawValue(kind);
    }
    std::vector<std::pair<AudioCall, AudioObjectID>> releases;
    for (const AudioCallRecord& call : hardware.callLog()) {
        if (call.call != AudioCall::propertyData && call.call != AudioCall::propertyDataSize) {
            releases.emplace_back(call.call, call.object);
        }
    }
    // The taps first, the one for every other application leading: each stream goes back to its
    // output while the aggregate still plays it.
    const std::vector<std::pair<AudioCall, AudioObjectID>> expected{
        {AudioCall::destroyProcessTap, taps[0]}, {AudioCall::destroyProcessTap, taps[1]},
        {AudioCall::destroyProcessTap, taps[2]}, {AudioCall::stopDevice, device},
        {AudioCall::destroyIOProc, device},      {AudioCall::destroyAggregateDevice, device}};
    EXPECT_EQ(releases, expected);
}

TEST_F(ProcessTapEndToEndTest, TapCreationMeetingAVanishedProcessOnceCompletesOneSwitchAfterARetry) {
    LogCapture log;
    hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::badObject);

    replace(requestOn(speakers));

    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].succeeded());
    EXPECT_EQ(log.count("Tap discovery"), 1u);
    EXPECT_EQ(log.count("Protected tap handoff completed output=" + std::to_string(speakers) + " applications=2"), 1u);
    EXPECT_EQ(hardware.calls(AudioCall::createProcessTap).size(), 4u);  // one refused, then three
    EXPECT_EQ(hardware.objectCounts().taps, 3u);
}

// An application joins the capture: the bridge is replaced on the same output, and the two play
// side by side while the audio crosses over, timed in samples. Every frame plays what it did
// before, the joining application included (through the old bridge's global tap until then), and
// afterwards only the new bridge holds platform objects.
TEST_F(ProcessTapEndToEndTest, AnApplicationJoiningCrossesOverWithoutChangingAnyFrame) {
    handOverEverySwitch();
    ProcessTapBridgeRequest request = requestOn(speakers);
    request.applications.pop_back();  // the bass plays as other audio, at unity
    replace(request);
    render(speakers, 4);
    const std::uint64_t first = 4 * frames;
    playingWhileWaiting = speakers;
    replace(requestOn(speakers));
    const std::vector<float> after = render(speakers, 2);

    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[1].succeeded());
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{3, 1, 1, 1, 0}));
    std::vector<float> played = playedWhileWaiting;
    // Both bridges rendered for longer than the crossfade (30 ms).
    ASSERT_GT(played.size() / 2, std::size_t{1440});
    played.insert(played.end(), after.begin(), after.end());
    for (std::size_t f = 0; f < played.size() / 2; ++f) {
        const float expected = fullMixAt(first + f);
        ASSERT_NEAR(played[2 * f], expected, 2e-4f) << "frame " << f;
        ASSERT_NEAR(played[2 * f + 1], expected, 2e-4f) << "frame " << f;
    }
}

// Where the running aggregate takes taps in and lets them go, an application joining and leaving
// again is mixed right in every cycle: the bridge stays, the cycles rendered in the middle of each
// change (before and after the aggregate's new tap list) carry each application once, and the
// bass is at its own gain exactly while its own tap carries it (unity as other audio otherwise).
TEST_F(ProcessTapEndToEndTest, AnApplicationJoiningAndLeavingInPlaceIsMixedRightInEveryCycle) {
    constexpr float bassGain = 0.5f;  // a quarter of its level
    ProcessTapBridgeRequest alone = requestOn(speakers);
    alone.applications.pop_back();
    ProcessTapBridgeRequest both = requestOn(speakers);
    both.applications.back().gain = bassGain;
    replace(alone);
    const std::shared_ptr<ProcessTapAudioBridge> running = currentBridge(backend);
    std::vector<float> played;
    std::vector<float> bassLevels;  // per cycle rendered
    auto renderAt = [&](float bassLevel, int cycles) {
        const std::vector<float> cycle = render(speakers, cycles);
        played.insert(played.end(), cycle.begin(), cycle.end());
        bassLevels.insert(bassLevels.end(), static_cast<std::size_t>(cycles), bassLevel);
    };
    clock.advance(std::chrono::seconds(1));  // past the bridge's first moments
    renderAt(1, 4);
    auto renderBefore = [&](AudioSelector selector, float bassLevel) {
        hardware.beforeNextCall({AudioCall::setPropertyData, 0, selector}, [&renderAt, bassLevel] { renderAt(bassLevel, 1); });
    };
    constexpr float own = bassGain * bassGain;
    // Joining: the new tap list comes first, then the other-applications tap leaves the bass out.
    renderBefore(selector::aggregateTapList, 1);
    renderBefore(selector::tapDescription, own);
    replace(both);
    renderAt(own, 2);
    // Leaving: the other-applications tap takes the bass back first, then its tap goes.
    renderBefore(selector::tapDescription, own);
    renderBefore(selector::aggregateTapList, own);
    replace(alone);
    renderAt(1, 2);

    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[1].succeeded() && results[2].succeeded());
    EXPECT_EQ(currentBridge(backend), running);
    EXPECT_EQ(hardware.calls(AudioCall::createAggregateDevice).size(), 1u);
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{2, 1, 1, 1, 0}));
    ASSERT_EQ(played.size(), bassLevels.size() * frames * 2) << "a cycle rendered at each step";
    for (std::size_t f = 4 * frames; f < played.size() / 2; ++f) {  // past the first ramps
        const float expected = altoAt(f) + bassLevels[f / frames] * bassAt(f) + chimeAt(f);
        ASSERT_NEAR(played[2 * f], expected, 2e-4f) << "frame " << f;
        ASSERT_NEAR(played[2 * f + 1], expected, 2e-4f) << "frame " << f;
    }
}

// A bridge taking the applications over from their own outputs (they were heard there until it
// runs) plays them at their levels from its first frame: no ramp of the master from silence, and
// with transition protection neither its delay's silent first buffer nor a fade-in after it.
// Each would be a dip in every player at the app's start.
TEST_F(ProcessTapEndToEndTest, ABridgeTakingOverPlayingApplicationsPlaysThemAtTheirLevelsAtOnce) {
    std::uint64_t first = 0;  // the speakers' frames played so far
    for (const bool protection : {false, true}) {
        SCOPED_TRACE(protection ? "WithTransitionProtection" : "WithoutTransitionProtection");
        backend.stop();
        settle();
        ProcessTapBridgeRequest request = requestOn(speakers, protection);
        request.deferInitialMute = true;
        replace(request);
        ASSERT_TRUE(results.back().succeeded());
        const std::vector<float> played = render(speakers, 4);
        for (std::size_t f = 0; f < played.size() / 2; ++f) {
            const float expected = fullMixAt(first + f);
            ASSERT_NEAR(played[2 * f], expected, 2e-4f) << "frame " << f;
        }
        first += played.size() / 2;
    }
}

// The running bridge's aggregate died while the app stood still (the server removed its node): it
// still counts as running, but renders nothing. The bridge the health check builds in its place
// plays its mix from its first frame on, and at once: held for a crossfade from the dead one, it
// was silent for two cycles and faded in, and the switch waited out the crossfade's bound.
TEST_F(ProcessTapEndToEndTest, ABridgeReplacingOneWhoseAggregateDiedPlaysFromItsFirstCycle) {
    handOverEverySwitch();
    replace(requestOn(speakers));
    render(speakers, 4);
    const AudioCallRecord died = hardware.calls(AudioCall::createIOProc).back();
    ASSERT_EQ(hardware.stopDevice(died.object, died.created), status::ok);
    hardware.failNextCalls({AudioCall::propertyData, died.object, selector::deviceIsAlive}, 1000, status::badObject);
    clock.advance(std::chrono::seconds(2));  // the health checks that find it dead
    playingWhileWaiting = speakers;
    const MonotonicTime switchStarts = clock.now();

    ProcessTapBridgeRequest again = requestOn(speakers);
    again.deferInitialMute = true;  // as the app asks, outside a restart
    replace(again);

    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[1].succeeded());
    EXPECT_LT(clock.now() - switchStarts, std::chrono::milliseconds(100));
    std::vector<float> played = playedWhileWaiting;
    const std::vector<float> after = render(speakers, 4);
    played.insert(played.end(), after.begin(), after.end());
    // The streams it held were given back to their outputs and heard there: the new one takes
    // them over as a first bridge does, at their levels from its first frame.
    const std::uint64_t first = 4 * frames;
    ASSERT_EQ(played.size() / 2, std::size_t{4 * frames});
    for (std::size_t f = 0; f < played.size() / 2; ++f) {
        const float expected = fullMixAt(first + f);
        ASSERT_NEAR(played[2 * f], expected, 2e-4f) << "frame " << f;
    }
}

TEST_F(ProcessTapEndToEndTest, NewBridgeFailingToStartLeavesThePreviousOnePlaying) {
    handOverEverySwitch();
    replace(requestOn(speakers));
    const std::shared_ptr<ProcessTapAudioBridge> previous = currentBridge(backend);
    render(speakers, 2);
    hardware.failNextCalls({AudioCall::startDevice}, 1, status::notReady);

    ProcessTapBridgeRequest request = requestOn(speakers);
    request.applications.pop_back();
    replace(request);

    ASSERT_EQ(results.size(), 2u);
    ASSERT_FALSE(results[1].succeeded());
    EXPECT_EQ(*results[1].failureMessage,
              ProcessTapBridgeError::coreAudio(bridgeOperation::startSoftwareVolume, status::notReady).what());
    EXPECT_EQ(currentBridge(backend), previous);
    EXPECT_TRUE(previous->isRunning());
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{3, 1, 1, 1, 0}));

    const std::uint64_t first = 2 * frames;
    const std::vector<float> played = render(speakers, 1);
    for (std::size_t f = 0; f < frames; ++f) {
        ASSERT_NEAR(played[2 * f], fullMixAt(first + f), 2e-4f);
    }
}

}  // namespace
}  // namespace tessaly::test
