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
    ProcessTapAudioBackend backend{environment, mainThread, lifecycleQueue, sessions};
    std::vector<ProcessTapBackendStartResult> results;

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
    ASSERT_TRUE(backend.applyApplicationGains({gainOf("test.alto", 0.5f), gainOf("test.bass", 1.0f)}, speakers));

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
    const float steadyPeak = peak(speaker, 5 * frames, moved);
    ASSERT_GT(steadyPeak, 0.5f);
    EXPECT_LE(largestStep(speaker, 5 * frames, speaker.size() / 2), largestStep(speaker, 5 * frames, moved) + 1e-6f);
    EXPECT_NEAR(peak(speaker, moved, speaker.size() / 2), steadyPeak, 1e-3f);
    EXPECT_EQ(peak(headphonesDuring, 0, headphonesDuring.size() / 2), 0.0f);
    EXPECT_EQ(peak(after, 0, after.size() / 2), 0.0f);

    // The new output plays the processed mix, one buffer late for the transition protection (and
    // past the protection's 35 ms fade-in after its first silent buffer).
    render(headphones, 6);
    // Two cycles went before the switch; the seventh cycle since plays the sixth one's input.
    const std::uint64_t input = (2 + 5) * frames;
    ASSERT_EQ(hardware.renderCycle(headphones, frames), status::ok);
    const SpeakerOutput last = hardware.speakerOutput(headphones);
    float mismatch = 0;
    for (std::uint32_t f = 0; f < last.frames; ++f) {
        const float expected = altoAt(input + f) + bassAt(input + f) + chimeAt(input + f);
        mismatch = std::max({mismatch, std::fabs(last.sample(f, 0) - expected), std::fabs(last.sample(f, 1) - expected)});
    }
    EXPECT_LT(mismatch, 2e-4f);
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
    const std::vector<std::pair<AudioCall, AudioObjectID>> expected{
        {AudioCall::stopDevice, device},          {AudioCall::destroyIOProc, device},
        {AudioCall::destroyAggregateDevice, device}, {AudioCall::destroyProcessTap, taps[2]},
        {AudioCall::destroyProcessTap, taps[1]},  {AudioCall::destroyProcessTap, taps[0]}};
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

TEST_F(ProcessTapEndToEndTest, NewBridgeFailingToStartLeavesThePreviousOnePlaying) {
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
        ASSERT_NEAR(played[2 * f], altoAt(first + f) + bassAt(first + f) + chimeAt(first + f), 2e-4f);
    }
}

}  // namespace
}  // namespace tessaly::test
