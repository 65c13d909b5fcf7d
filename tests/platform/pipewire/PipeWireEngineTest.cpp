// The engine over PipeWire: real players tapped, mixed by the engine's bridge on PipeWire's data
// thread and played on a private server's null sinks, measured on the sinks' monitors.

#include "LevelMeter.h"
#include "PipeWireBridgeTest.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <complex>
#include <iostream>
#include <cmath>
#include <thread>

namespace tessaly::test {
namespace {

constexpr double altoHz = 440, bassHz = 1000;
constexpr double altoLevel = 0.2, bassLevel = 0.4;
constexpr double tolerance = 0.002;

ApplicationTapConfiguration application(const std::string& bundleID, AudioObjectID process, float linearGain) {
    ApplicationTapConfiguration tap;
    tap.bundleID = bundleID;
    tap.processObjectIDs = {process};
    tap.gain = std::sqrt(linearGain);  // the mixer squares the slider's value
    return tap;
}

// A +12 dB band of the graphic equaliser at 1 kHz (no automatic headroom) for `bundleID` at half
// its slider (a quarter of its level); the band's linear gain there.
double raiseOneKilohertz(ProcessTapMixer& mixer, const std::string& bundleID) {
    ToneParameters tone;
    EqualizerBand band;
    band.frequency = 1000;
    band.gain = 12;
    band.q = ToneParameters::graphicQ;
    tone.bands = {band};
    tone.automaticHeadroom = false;
    AudioBackendApplicationGain raised;
    raised.bundleID = bundleID;
    raised.gain = 0.5f;
    raised.tone = tone;
    mixer.setApplicationGains({raised});
    return std::pow(10.0, tone.graphicGains(48000)[5] / 20);
}

class PipeWireEngineTest : public PipeWireBridgeTest {
public:
    void SetUp() override {
        PipeWireBridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        altoPid = play("tessaly-alto", "test.alto", altoHz, altoLevel);
        bassPid = play("tessaly-bass", "test.bass", bassHz, bassLevel);
        ASSERT_TRUE(eventually([&] { return processOf(altoPid) != 0 && processOf(bassPid) != 0; }, PrivatePipeWire::eventDeadline));
        alto = processOf(altoPid);
        bass = processOf(bassPid);
    }

    void startBridge(ProcessTapBridgeConfiguration configuration) {
        configuration.includesOtherAudio = true;
        bridge = std::make_unique<ProcessTapAudioBridge>(*environment, std::move(configuration));
        bridge->start();
    }

    // Each frequency's level on `sink`, as the median of 0.1 s blocks over 0.8 s: recorded again
    // while it is not the expected one, since a loaded machine's dropouts pull a reading down.
    std::vector<double> levelsOn(const std::string& sink, const std::vector<double>& frequencies,
                                 const std::vector<double>& expected, double within = tolerance) {
        std::vector<double> levels = LevelMeter::levelsOnceSettled(sink, frequencies, [&](const std::vector<double>& read) {
            for (std::size_t i = 0; i < read.size(); ++i) {
                if (!(std::fabs(read[i] - expected[i]) <= within)) return false;
            }
            return true;
        }, PrivatePipeWire::eventDeadline, 800ms);
        if (levels.empty()) levels.assign(frequencies.size(), std::nan(""));
        return levels;
    }

    pid_t altoPid = 0, bassPid = 0;
    AudioObjectID alto = 0, bass = 0;
};

TEST_F(PipeWireEngineTest, EachApplicationIsHeardAtItsGainThroughTheEngineAndNeverDirectly) {
    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = speakers;
    configuration.applications = {application("test.alto", alto, 0.5f), application("test.bass", bass, 0.0f)};
    startBridge(configuration);

    // Heard directly as well, the alto would read 0.3 and the bass 0.4.
    const std::vector<double> levels = levelsOn(PrivatePipeWire::speakers, {altoHz, bassHz}, {0.5 * altoLevel, 0.0});
    EXPECT_NEAR(levels[0], 0.5 * altoLevel, tolerance);
    EXPECT_NEAR(levels[1], 0.0, tolerance);
    const std::vector<double> elsewhere = levelsOn(PrivatePipeWire::headset, {altoHz, bassHz}, {0.0, 0.0});
    EXPECT_NEAR(elsewhere[0], 0.0, tolerance);
    EXPECT_NEAR(elsewhere[1], 0.0, tolerance);
}

TEST_F(PipeWireEngineTest, AnEqualiserBandRaisesItsApplicationByTheFiltersGain) {
    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = speakers;
    // Quiet enough that +12 dB stays below full scale.
    configuration.applications = {application("test.alto", alto, 1.0f), application("test.bass", bass, 0.25f)};
    startBridge(configuration);
    const double flat = levelsOn(PrivatePipeWire::speakers, {bassHz}, {0.25 * bassLevel})[0];
    ASSERT_NEAR(flat, 0.25 * bassLevel, tolerance);

    const double filterGain = raiseOneKilohertz(bridge->mixer(), "test.bass");  // the bass is at 1 kHz
    EXPECT_NEAR(levelsOn(PrivatePipeWire::speakers, {bassHz}, {flat * filterGain}, 0.05 * filterGain * flat)[0] / flat, filterGain,
                0.05 * filterGain);
}

TEST_F(PipeWireEngineTest, AnApplicationRoutedToTheSecondOutputPlaysThereAndNotOnTheFirst) {
    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = speakers;
    ApplicationTapConfiguration routed = application("test.alto", alto, 1.0f);
    routed.outputDeviceID = headset;
    configuration.applications = {routed, application("test.bass", bass, 1.0f)};
    startBridge(configuration);

    const std::vector<double> first = levelsOn(PrivatePipeWire::speakers, {altoHz, bassHz}, {0.0, bassLevel});
    EXPECT_NEAR(first[0], 0.0, tolerance);
    EXPECT_NEAR(first[1], bassLevel, tolerance);
    const std::vector<double> second = levelsOn(PrivatePipeWire::headset, {altoHz, bassHz}, {altoLevel, 0.0});
    EXPECT_NEAR(second[0], altoLevel, tolerance);
    EXPECT_NEAR(second[1], 0.0, tolerance);
}

// The layer writes the new stream's move when its node first appears, before the session manager
// links it; but on a loaded machine the session manager can pick its target before that write
// reaches it (seen once in a few hundred runs), and the stream plays one cycle on its output
// before the move takes it. That cycle is the session manager's, and any later one the layer's.
TEST_F(PipeWireEngineTest, APlayerStartedAfterTheGlobalTapIsHeardDirectlyForNoMoreThanOneCycle) {
    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = speakers;
    configuration.mixer.initialVolume = 0;  // whatever reaches the sink now came past the engine
    startBridge(configuration);

    constexpr double lateHz = 660, lateLevel = 0.3;
    pid_t late = 0;
    std::optional<std::vector<float>> recorded =
        LevelMeter::record(PrivatePipeWire::speakers, 2000ms, 300ms, [&] { late = play("tessaly-late", "test.late", lateHz, lateLevel); });
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(eventually([&] { return processOf(late) != 0; }, PrivatePipeWire::eventDeadline)) << "the late player never played";
    // One cycle (the server's quantum of 1024 frames) heard directly shows as 0.064 in its 0.1 s
    // block, two as 0.128.
    constexpr double oneCycleHeard = lateLevel * 1024 / 4800;
    EXPECT_LT(LevelMeter::loudestBlock(*recorded, lateHz), 1.5 * oneCycleHeard);

    // It was captured all along: with the master up it is heard, once.
    bridge->mixer().setVolume(1.0f);
    EXPECT_NEAR(levelsOn(PrivatePipeWire::speakers, {lateHz}, {lateLevel})[0], lateLevel, tolerance);
}

// A player joining, and leaving again, while others play: the running bridge takes its tap in
// and lets it go (the lifecycle's choice, as the app makes it), with no new bridge; the tone
// already playing is followed on the monitor millisecond by millisecond (1 kHz: one period a
// millisecond) and stays at its level, and the joining player (3 kHz) is heard from its start on,
// through the other-applications tap and then its own. A reference player (2 kHz) plays through
// the same bridge all along: a loaded machine now and then stalls the whole graph (every tone
// silent at once), which is the graph's doing, while a fault of the change shows as a tone
// disturbed while the rest of the graph plays.
TEST_F(PipeWireEngineTest, APlayerJoiningOrLeavingNeverInterruptsTheOthers) {
    constexpr double referenceHz = 2000, referenceLevel = 0.1;
    constexpr double joinerHz = 3000, joinerLevel = 0.1;
    const pid_t referencePid = play("tessaly-reference", "test.reference", referenceHz, referenceLevel);
    ASSERT_TRUE(eventually([&] { return processOf(referencePid) != 0; }, PrivatePipeWire::eventDeadline));
    environment->pause = [](Duration duration) { std::this_thread::sleep_for(duration); };
    environment->changesApplicationsInPlace = true;
    SerialExecutor owner{"local.tessaly.test.lifecycle"};
    RestartPlaybackSession::State sessions;
    auto lifecycle = std::make_unique<ProcessTapBridgeLifecycle>(*environment, owner, sessions);
    ProcessTapBridgeRequest request;
    request.outputDeviceID = speakers;
    // Through the bridge every player sounds at its master (the square of the slider): a player
    // heard directly instead, one that left the capture and that nobody took back, is louder.
    constexpr float master = 0.8f;
    constexpr double through = master * master;
    request.mixer.initialVolume = master;
    request.applications = {application("test.alto", alto, 0.0f), application("test.bass", bass, 1.0f),
                            application("test.reference", processOf(referencePid), 1.0f)};
    const ProcessTapBridgeOperationResult started = lifecycle->replace(request);
    ASSERT_TRUE(started.succeeded());
    const std::vector<double> before =
        levelsOn(PrivatePipeWire::speakers, {bassHz, referenceHz}, {through * bassLevel, through * referenceLevel});
    ASSERT_NEAR(before[0], through * bassLevel, tolerance);
    ASSERT_NEAR(before[1], through * referenceLevel, tolerance);

    pid_t joiner = 0;
    bool joined = false, left = false, inPlace = true;
    // Where each change began and ended, in ms of the recording.
    std::vector<std::pair<std::size_t, std::size_t>> changes;
    std::size_t spawned = 0;  // when the joining player was started, in ms of the recording
    const std::optional<std::vector<float>> recorded =
        LevelMeter::recordMarking(PrivatePipeWire::speakers, 4000ms, 300ms, [&](const LevelMeter::RecordedFrames& frames) {
            auto now = [&] { return frames() / 48; };
            std::this_thread::sleep_for(500ms);  // a steady stretch to compare with
            spawned = now();
            joiner = play("tessaly-joiner", "test.joiner", joinerHz, joinerLevel);
            if (!eventually([&] { return processOf(joiner) != 0; }, PrivatePipeWire::eventDeadline)) return;
            request.applications.push_back(application("test.joiner", processOf(joiner), 1.0f));
            std::size_t from = now();
            const ProcessTapBridgeOperationResult joining = lifecycle->replace(request);
            changes.emplace_back(from, now());
            joined = joining.succeeded();
            inPlace = inPlace && joining.bridge == started.bridge;
            std::this_thread::sleep_for(500ms);
            request.applications.pop_back();
            from = now();
            const ProcessTapBridgeOperationResult leaving = lifecycle->replace(request);
            changes.emplace_back(from, now());
            left = leaving.succeeded();
            inPlace = inPlace && leaving.bridge == started.bridge;
        });
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(joined);
    EXPECT_TRUE(left);
    EXPECT_TRUE(inPlace) << "a new bridge was built";
    ASSERT_EQ(changes.size(), 2u);

    const TonePhasors playing = TonePhasors::of(*recorded, bassHz);
    const TonePhasors reference = TonePhasors::of(*recorded, referenceHz);
    const TonePhasors joining = TonePhasors::of(*recorded, joinerHz);
    // Steady through most of the recording: a bridge that stopped after a change fails here.
    const double steadyLevel = playing.steadyLevel();
    EXPECT_NEAR(steadyLevel, through * bassLevel, 0.05 * through * bassLevel);
    EXPECT_NEAR(reference.steadyLevel(), through * referenceLevel, 0.05 * through * referenceLevel);
    // It plays through most of the recording, heard once and through the bridge: through its own
    // tap or through the other-applications tap, never both, and never directly.
    const double joinerSize = joining.steadyLevel();
    EXPECT_NEAR(joinerSize, through * joinerLevel, 0.05 * through * joinerLevel);
    EXPECT_GT(LevelMeter::loudestBlock(*recorded, joinerHz), 0.5 * through * joinerLevel) << "the joining player was never heard";
    // Once it left, the other-applications tap carries it again, at the master like the rest.
    const auto afterLeaving = std::min(joining.blocks.size(), changes[1].second + 500);
    std::vector<double> leftLevels;
    for (std::size_t block = afterLeaving; block < joining.blocks.size(); ++block) leftLevels.push_back(std::abs(joining.blocks[block]));
    ASSERT_FALSE(leftLevels.empty());
    std::nth_element(leftLevels.begin(), leftLevels.begin() + static_cast<std::ptrdiff_t>(leftLevels.size() / 2), leftLevels.end());
    EXPECT_NEAR(leftLevels[leftLevels.size() / 2], through * joinerLevel, 0.05 * through * joinerLevel)
        << "after leaving, the player was not heard through the bridge";
    // Not before it was started: a jump in the recording (a cycle it dropped) has a share of every
    // frequency, and once read the joining player's first sound 0.4 s before it played.
    const auto onset = static_cast<std::size_t>(
        std::find_if(joining.blocks.begin() + static_cast<std::ptrdiff_t>(std::min(spawned, joining.blocks.size())),
                     joining.blocks.end(), [&](std::complex<double> block) { return std::abs(block) > 0.5 * joinerSize; }) -
        joining.blocks.begin());

    // The graph delivered nothing in a block where every tone is below half its level at once.
    auto stalled = [&](std::size_t block) {
        return std::abs(playing.blocks[block]) < 0.5 * steadyLevel &&
               std::abs(reference.blocks[block]) < 0.5 * through * referenceLevel && std::abs(joining.blocks[block]) < 0.5 * joinerSize;
    };
    // The longest run of blocks in [first, last) where `off` holds while the graph delivers; a
    // stalled block ends a run.
    using Run = TonePhasors::Run;
    auto longestOff = [&](std::size_t first, std::size_t last, const std::function<bool(std::size_t)>& off) {
        Run longest;
        std::size_t run = 0;
        for (std::size_t block = first; block < last; ++block) {
            run = !stalled(block) && off(block) ? run + 1 : 0;
            if (run > longest.length) longest = {run, block + 1 - run};
        }
        return longest;
    };
    auto longer = [](Run a, Run b) { return b.length > a.length ? b : a; };

    // Around each change (from 0.1 s before it to 0.5 s after it, which covers the links the
    // server makes after it), millisecond by millisecond.
    Run silence, levelDisturbance, joinerSilence;
    std::size_t stall = 0;
    for (const auto& [from, to] : changes) {
        const std::size_t first = from > 100 ? from - 100 : 0;
        const std::size_t last = std::min(playing.blocks.size(), to + 500);
        silence = longer(silence, longestOff(first, last, [&](std::size_t b) { return std::abs(playing.blocks[b]) < 0.5 * steadyLevel; }));
        // Its level alone: a cycle the recording drops shifts the phase of every tone after it
        // for good, which says nothing of the engine.
        levelDisturbance = longer(levelDisturbance, longestOff(first, last, [&](std::size_t b) {
            return std::fabs(std::abs(playing.blocks[b]) - steadyLevel) > 0.05 * steadyLevel;
        }));
        // The joining player from its first millisecond on, through both changes (on through the
        // other-applications tap once it left the capture).
        joinerSilence = longer(joinerSilence, longestOff(std::min(std::max(first, onset + 1), last), last, [&](std::size_t b) {
            return std::abs(joining.blocks[b]) < 0.5 * joinerSize;
        }));
        std::size_t run = 0;
        for (std::size_t block = first; block < last; ++block) stall = std::max(stall, run = stalled(block) ? run + 1 : 0);
    }
    std::cout << "Joined at " << changes[0].first << "-" << changes[0].second << " ms, left at " << changes[1].first << "-"
              << changes[1].second << " ms of the recording; while the graph delivered, the playing tone: longest silence "
              << silence.length << " ms (from " << silence.first << " ms), off its level " << levelDisturbance.length << " ms (from "
              << levelDisturbance.first << " ms); joining player, first heard at " << onset << " ms: longest silence "
              << joinerSilence.length << " ms (from " << joinerSilence.first << " ms); the whole graph stalled around a change for "
              << stall << " ms" << std::endl;
    // At most one cycle (the server's quantum of 1024 frames, 21.3 ms, over the 1 ms blocks it
    // touches): on a loaded machine one player's client now and then misses a cycle while the rest
    // of the graph plays, and a stream passing from one input of the aggregate to another can miss
    // one: the first cycle of a new link may arrive empty. Two cycles or more is a fault.
    constexpr std::size_t oneCycle = 23;
    EXPECT_LE(silence.length, oneCycle) << "the playing tone fell silent while the rest of the graph played";
    EXPECT_LE(levelDisturbance.length, oneCycle) << "the playing tone left its level while the rest of the graph played";
    EXPECT_LE(joinerSilence.length, oneCycle) << "the joining player lost its sound while the rest of the graph played";
    if (joiner != 0) {
        server->end(joiner);
        EXPECT_TRUE(eventually([&] { return processOf(joiner) == 0; }, PrivatePipeWire::eventDeadline));
    }

    lifecycle->stop();
    // A stream that ended took its links with it: the log calls no link of it missing.
    EXPECT_FALSE(wholeLog.contains("link of aggregate device"));
}

// Far more players than one aggregate used to take (64 taps): all captured at once, and each
// sampled one at its own gain, silent when muted, and raised by its equaliser band.
TEST_F(PipeWireEngineTest, OneHundredTwentyEightPlayersAreEachControlled) {
    constexpr int players = 128;
    constexpr double quiet = 0.003, sampled = 0.1;
    // 50 Hz apart, so that each is its own 0.1 s Goertzel bin; the sampled ones far from each other.
    auto frequencyOf = [](int player) { return 200.0 + 50.0 * player; };
    struct Sample {
        int player;
        float linearGain;
        bool raised;
    };
    const std::vector<Sample> samples{{16, 1.0f, true}, {40, 0.5f, false}, {70, 0.0f, false}, {100, 1.0f, false}};
    auto sampleOf = [&](int player) {
        return std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.player == player; });
    };

    // A server and session manager busy with 128 new clients (and, in the suites, another server
    // beside them) answer later than the app's own waits: the test is about control, so its layer
    // waits for an answer, and for its routing writes to be heard back, as long as the test waits
    // for any event.
    environment.reset();
    hardware.reset();
    PipeWireAudioHardware::Options patient;
    patient.answerTimeout = PrivatePipeWire::eventDeadline;
    patient.metadataEchoLimit = PrivatePipeWire::eventDeadline;
    connect(patient);
    ASSERT_FALSE(HasFatalFailure());
    environment = std::make_unique<ProcessTapEnvironment>(
        ProcessTapEnvironment{*hardware, clock, SystemProcessLiveness::instance(), diagnostics, retirement});
    ASSERT_TRUE(eventually([&] { return processOf(altoPid) != 0 && processOf(bassPid) != 0; }, PrivatePipeWire::eventDeadline));
    alto = processOf(altoPid);
    bass = processOf(bassPid);

    // The holding node first, as the app asks for it at start.
    ASSERT_TRUE(eventually([&] { return hardware->prepareProcessTaps() == status::ok; }, PrivatePipeWire::eventDeadline));
    std::vector<pid_t> pids;
    for (int player = 0; player < players; ++player) {
        const bool loud = sampleOf(player) != samples.end();
        pids.push_back(play("tessaly-many-" + std::to_string(player), "test.many." + std::to_string(player), frequencyOf(player),
                            loud ? sampled : quiet));
    }
    ASSERT_TRUE(eventually([&] { return std::all_of(pids.begin(), pids.end(), [&](pid_t pid) { return processOf(pid) != 0; }); },
                           PrivatePipeWire::eventDeadline))
        << "not every player was listed";

    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = speakers;
    // The fixture's own two players stay out of the way.
    configuration.applications = {application("test.alto", alto, 0.0f), application("test.bass", bass, 0.0f)};
    for (int player = 0; player < players; ++player) {
        const auto sample = sampleOf(player);
        configuration.applications.push_back(application("test.many." + std::to_string(player), processOf(pids[player]),
                                                         sample != samples.end() ? sample->linearGain : 1.0f));
    }
    startBridge(configuration);

    const double filterGain = raiseOneKilohertz(bridge->mixer(), "test.many.16");  // player 16 plays 1 kHz

    std::vector<double> frequencies, expected;
    for (const Sample& sample : samples) {
        frequencies.push_back(frequencyOf(sample.player));
        expected.push_back(sample.raised ? 0.25 * sampled * filterGain : sample.linearGain * sampled);
    }
    const std::vector<double> levels = levelsOn(PrivatePipeWire::speakers, frequencies, expected, 0.05 * sampled);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NEAR(levels[i], expected[i], 0.05 * sampled) << "player " << samples[i].player;
    }
    for (pid_t pid : pids) server->end(pid);
}

}  // namespace
}  // namespace tessaly::test
