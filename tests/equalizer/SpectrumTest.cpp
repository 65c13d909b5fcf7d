// The live spectrum: the smoothing of the polled levels, when an editor polls and for whom, and
// that every end of a run withdraws its consumer and clears the levels.

#include "EqualizerFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Gives all bands one level, so a single comparison checks every band.
SpectrumLevels uniform(double level) {
    SpectrumLevels levels;
    levels.fill(level);
    return levels;
}

// ---- Smoothing

TEST(SpectrumSmoothing, FastAttackSlowDecay) {
    SpectrumSmoothing smoothing;
    SpectrumLevels shown{};
    int reductions = 0;
    // Returns the function that poll() calls for the levels. Counting the calls shows when the
    // work is done at all, which should be only for a new snapshot.
    auto levels = [&](double level) {
        return [&reductions, level] {
            ++reductions;
            return uniform(level);
        };
    };
    smoothing.poll(7, levels(0.2), shown);
    EXPECT_EQ(shown, uniform(0.2));

    // The shown levels belong to the caller and the smoothing works on what it finds there, so the
    // test can set a starting point. With nothing new the level falls to 0.5 * 0.8 = 0.4, and the
    // 0.9 on offer is not even computed.
    shown = uniform(0.5);
    smoothing.poll(7, levels(0.9), shown);  // the same sequence: no new data
    EXPECT_EQ(shown, uniform(0.4));
    EXPECT_EQ(reductions, 1);
    smoothing.poll(8, levels(0.9), shown);
    EXPECT_EQ(shown, uniform(0.9));
    // Five polls without a snapshot each multiply by 0.8: 0.9 * 0.32768 = 0.294912.
    for (int poll = 0; poll < 5; ++poll) smoothing.poll(std::nullopt, levels(1), shown);
    for (double level : shown) EXPECT_NEAR(level, 0.294912, 1e-12);
    EXPECT_EQ(reductions, 2);

    // A rise shows at once, band by band.
    SpectrumLevels mixed = uniform(0.1);
    mixed[5] = 0.95;
    // Each band takes the larger of the new level and the fallen one: band 5 jumps to 0.95, while
    // band 0 is offered 0.1 and keeps the higher 0.294912 * 0.8, about 0.236.
    smoothing.poll(9, [&] { return mixed; }, shown);
    EXPECT_DOUBLE_EQ(shown[5], 0.95);
    EXPECT_NEAR(shown[0], 0.294912 * 0.8, 1e-12);
}

// Guards against treating sequence 0 as already seen: an empty poll must not count as a snapshot
// with that number.
TEST(SpectrumSmoothing, TheFirstSnapshotAfterEmptyPollsIsTakenWhateverItsSequence) {
    SpectrumSmoothing smoothing;
    SpectrumLevels shown{};
    smoothing.poll(std::nullopt, [] { return uniform(1); }, shown);
    smoothing.poll(std::nullopt, [] { return uniform(1); }, shown);
    EXPECT_EQ(shown, uniform(0));
    smoothing.poll(0, [] { return uniform(0.6); }, shown);
    EXPECT_EQ(shown, uniform(0.6));
    smoothing.poll(0, [] { return uniform(0.9); }, shown);  // now it is an old one
    // The repeated 0 is now old, so 0.9 is ignored and 0.6 falls to 0.6 * 0.8 = 0.48.
    EXPECT_NEAR(shown[0], 0.48, 1e-12);
}

TEST(SpectrumSmoothing, TheDemonstrationWaveStaysBetweenItsBounds) {
    // Steps by 0.16, the phase the demonstration advances per tick. The tolerance below allows for
    // rounding at the bounds, which lie 0.25 either side of 0.43.
    for (double phase = 0; phase < 20; phase += 0.16) {
        for (double level : demonstrationWave(phase)) {
            EXPECT_GE(level, 0.18 - 1e-12);
            EXPECT_LE(level, 0.68 + 1e-12);
        }
    }
    EXPECT_DOUBLE_EQ(demonstrationWave(0)[0], 0.43);
}

// ---- The observation through the editor

struct SpectrumFixture : ::testing::Test {
    FakeEqualizerAudio audio;
    FakeDemo demo;
    DemoEqualizerEditorState demoState{demo};
    ManualScheduler scheduler;

    // An editor observes only while its store is on, so the store is turned on for all the tests
    // here.
    SpectrumFixture() { audio.global.setEnabled(true); }

    // One fake fills the five audio roles, so all the requests land in a single log. The editor
    // keeps working with the fixture's fakes and must be destroyed before them, which a local in
    // the test ensures.
    std::unique_ptr<EqualizerEditor> make(bool active, std::optional<AudioOutputDeviceInfo> device = std::nullopt) {
        ToneEqualizerViewArguments arguments;
        arguments.isAnalysisActive = active;
        arguments.outputDevice = std::move(device);
        return std::make_unique<EqualizerEditor>(EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler}, arguments);
    }
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> matching;
        for (const auto& call : audio.calls) {
            if (call.starts_with(prefix)) matching.push_back(call);
        }
        return matching;
    }
    // Returns the first of equal bands, so levels that are all zero give 0 rather than an error.
    static std::size_t loudest(const SpectrumLevels& levels) {
        return static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    }
};

// Showing, hiding and destroying are all tried, since a withdrawal for a consumer that never asked
// would also be a call.
TEST_F(SpectrumFixture, NoAnalysisWantedMakesNoControllerCall) {
    audio.analysis = sineAnalysis(1);
    auto editor = make(false);
    editor->setVisible(true);
    scheduler.advance(1s);
    editor->setVisible(false);
    editor.reset();
    EXPECT_TRUE(audio.calls.empty());
}

TEST_F(SpectrumFixture, AVisibleEditorPollsTwentyTimesASecondAndWithdrawsWhenHidden) {
    audio.analysis = sineAnalysis(1);
    auto editor = make(true);
    const std::string on = "global " + editor->analysisConsumer() + " on";
    editor->setVisible(true);
    scheduler.runDue();
    EXPECT_EQ(audio.calls, std::vector{on});
    EXPECT_EQ(loudest(editor->spectrumLevels()), 5u);  // the 1 kHz band
    EXPECT_GT(editor->spectrumLevels()[5], 0.9);

    scheduler.advance(1s);
    // One poll at once and then one every 50 ms: 1 + 20 = 21.
    EXPECT_EQ(audio.calls.size(), 21u);
    EXPECT_EQ(calls("global").back(), on);

    editor->setVisible(false);
    EXPECT_EQ(audio.calls.back(), "global " + editor->analysisConsumer() + " off");
    EXPECT_EQ(editor->spectrumLevels(), SpectrumLevels{});
    scheduler.advance(1s);
    // The 21 polls and the single withdrawal; another second adds nothing because the timer has
    // stopped.
    EXPECT_EQ(audio.calls.size(), 22u);
}

TEST_F(SpectrumFixture, AChangeOfWhetherTheHostWantsTheAnalysisEndsTheRun) {
    audio.analysis = sineAnalysis(1);
    auto editor = make(true);
    editor->setVisible(true);
    // The snapshot keeps its sequence number, so after the first poll the level only falls; four
    // more polls leave 0.8^4, about 0.41, of it, still above zero.
    scheduler.advance(200ms);
    ASSERT_GT(editor->spectrumLevels()[5], 0);

    ToneEqualizerViewArguments arguments = editor->arguments();
    arguments.isAnalysisActive = false;
    editor->update(arguments);
    // Checked without running the scheduler: the withdrawal and the clearing happen inside
    // update() itself.
    EXPECT_EQ(audio.calls.back(), "global " + editor->analysisConsumer() + " off");
    EXPECT_EQ(editor->spectrumLevels(), SpectrumLevels{});
    const std::size_t count = audio.calls.size();
    scheduler.advance(1s);
    EXPECT_EQ(audio.calls.size(), count);

    arguments.isAnalysisActive = true;
    editor->update(arguments);
    scheduler.runDue();
    EXPECT_EQ(audio.calls.back(), "global " + editor->analysisConsumer() + " on");
}

TEST_F(SpectrumFixture, TheStoreTurnedOffHidesTheBandBlockAndEndsTheRun) {
    auto editor = make(true);
    editor->setVisible(true);
    scheduler.advance(100ms);
    // The editor hears of this from the store, again without a scheduler turn. Turning the store
    // back on restarts the run without another setVisible().
    audio.global.setEnabled(false);
    EXPECT_EQ(audio.calls.back(), "global " + editor->analysisConsumer() + " off");
    EXPECT_FALSE(editor->isObservingSpectrum());
    audio.global.setEnabled(true);
    EXPECT_TRUE(editor->isObservingSpectrum());
}

TEST_F(SpectrumFixture, EachEditorHasItsOwnConsumerAndARoutedOneAsksForItsDevice) {
    const auto dac = output(7, "dac");
    audio.routedAnalysis[7] = sineAnalysis(3, 125);
    auto first = make(true, dac);
    // Same device, so only the consumer names keep the two runs apart.
    auto second = make(true, dac);
    ASSERT_NE(first->analysisConsumer(), second->analysisConsumer());
    first->setVisible(true);
    second->setVisible(true);
    scheduler.runDue();
    EXPECT_EQ(loudest(first->spectrumLevels()), 2u);

    // Copied because the editor is gone when the name is compared.
    const std::string replaced = first->analysisConsumer();
    first.reset();  // the editor replaced: only its consumer goes
    EXPECT_EQ(audio.calls.back(), "device 7 " + replaced + " off");
    // One interval later the second editor still polls, so the first one's withdrawal did not end
    // the analysis for both.
    scheduler.advance(50ms);
    EXPECT_EQ(audio.calls.back(), "device 7 " + second->analysisConsumer() + " on");
    EXPECT_TRUE(calls("global").empty());
}

TEST_F(SpectrumFixture, WithoutControlEveryPollWithdrawsAndTheLevelsFall) {
    audio.analysis = sineAnalysis(1);
    auto editor = make(true);
    editor->setVisible(true);
    scheduler.runDue();
    const double peak = editor->spectrumLevels()[5];

    audio.controlEnabled = false;
    audio.analysis.reset();
    scheduler.advance(50ms);
    EXPECT_EQ(audio.calls.back(), "global " + editor->analysisConsumer() + " off");
    // The withdrawn poll brings no snapshot, so the level takes one step of 0.8 instead of
    // dropping to zero.
    EXPECT_DOUBLE_EQ(editor->spectrumLevels()[5], peak * 0.8);
    scheduler.advance(1s);
    // Twenty more polls bring the factor to 0.8^21, about 0.009.
    EXPECT_LT(editor->spectrumLevels()[5], 0.02);

    // Polling went on while control was off, so the next tick asks again without any change to the
    // editor.
    audio.controlEnabled = true;
    scheduler.advance(50ms);
    EXPECT_EQ(audio.calls.back(), "global " + editor->analysisConsumer() + " on");
}

TEST_F(SpectrumFixture, TheDemonstrationWavesTenTimesASecondWithoutTheController) {
    ToneEqualizerViewArguments arguments;
    arguments.isAnalysisActive = true;
    arguments.state = &demoState;
    // The demonstration editor shows this store, not the audio fake's, so it needs its own switch
    // turned on.
    demo.store.setEnabled(true);
    EqualizerEditor editor(EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler}, arguments);
    int updates = 0;
    QObject::connect(&editor, &EqualizerEditor::spectrumLevelsChanged, [&] { ++updates; });
    editor.setVisible(true);
    scheduler.runDue();
    EXPECT_EQ(editor.spectrumLevels(), demonstrationWave(0));
    scheduler.advance(1s);
    // One update at once and one every 100 ms: 1 + 10 = 11, the last at phase 10 * 0.16 = 1.6.
    EXPECT_EQ(updates, 11);
    for (std::size_t band = 0; band < 10; ++band) {
        EXPECT_NEAR(editor.spectrumLevels()[band], demonstrationWave(10 * 0.16)[band], 1e-9);
    }
    editor.setVisible(false);
    EXPECT_EQ(editor.spectrumLevels(), SpectrumLevels{});
    // The analysis was asked for, yet hiding the editor does not even send a withdrawal.
    EXPECT_TRUE(audio.calls.empty());
}

}  // namespace
}  // namespace tessaly
