// The editor's spectrum end to end: the audio controller over the simulated sound system with the
// real engine, one application playing a 1 kHz sine.

#include "EqualizerFakes.h"

#include "controller/ControllerHarness.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// The controller world with one application playing a 1 kHz sine.
WorldDefinition sineWorld() {
    // Assigning the list replaces the shared world's applications, so the tone is the sole source
    // and the loudest band can be checked against its 1000 Hz alone.
    WorldDefinition world = test::controllerWorld();
    world.applications = {test::sinePlayer("test.tone", "Tone", 7101, 1000, 0.3f)};
    return world;
}

// Members are built top to bottom, and the later ones need the earlier: the controller is a
// reference obtained from the world, and the editor audio is constructed from both. Destruction
// runs the other way, so the editor audio goes before the world it uses.
struct ControllerSpectrum : ::testing::Test {
    test::ControllerHarness world{sineWorld()};
    AudioDeviceController& controller = world.capturing();
    ControllerEqualizerEditorAudio audio{controller, world.scheduler};
    AudioObjectID speakers = world.device("speakers");

    // Renders `cycles` buffers of 512 frames, then lets the editor's next poll run.
    void play(int cycles, std::optional<AudioObjectID> device = std::nullopt) {
        // Eight cycles make 4096 frames, about 85 ms of sound at 48 kHz. Rendering comes before
        // the clock moves, so the poll run by the advance finds this call's samples.
        for (int i = 0; i < cycles; ++i) world.hardware.renderCycle(device.value_or(speakers), 512, false);
        world.scheduler.advance(50ms);
        world.settle();
    }
};

TEST_F(ControllerSpectrum, TheGlobalEditorSeesTheSineAndItsEndStopsTheCapture) {
    controller.equalizers().toneEqualizer().setEnabled(true);
    ToneEqualizerViewArguments arguments;
    arguments.isAnalysisActive = true;
    auto editor = std::make_unique<EqualizerEditor>(EqualizerEditorSources{audio, controller.equalizers(), controller.equalizerAnalysis(), controller.deviceMemory(), controller.outputState(), world.scheduler}, arguments);
    EXPECT_EQ(editor->sampleRate(), 48000);

    editor->setVisible(true);
    world.scheduler.runDue();  // the first poll registers the editor
    for (int poll = 0; poll < 4; ++poll) play(8);
    const SpectrumLevels& levels = editor->spectrumLevels();
    // max_element gives an iterator, so subtracting begin() turns it into a band index. Index 5 is
    // 1 kHz, counting 31, 62, 125, 250, 500, 1k from zero.
    const auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_EQ(loudest, 5) << "the 1000 Hz band";
    EXPECT_GT(levels[5], 0.3);

    // The probe is a second consumer under its own name. It takes one reading and signs off at
    // once; left registered, it would keep the capture running and hide the effect of hiding the
    // editor.
    const auto before = controller.equalizerAnalysis().globalEqualizerAnalysis("probe", true);
    controller.equalizerAnalysis().globalEqualizerAnalysis("probe", false);
    ASSERT_TRUE(before);

    editor->setVisible(false);
    // The levels are emptied by the hiding itself, before the scheduler runs again.
    EXPECT_EQ(editor->spectrumLevels(), SpectrumLevels{});
    play(16);
    // No consumer is left: the engine captured nothing while the editor was hidden.
    const auto after = controller.equalizerAnalysis().globalEqualizerAnalysis("probe", true);
    ASSERT_TRUE(after);
    // The 16 cycles between the two readings are 8192 frames, which a running capture would have
    // added to the sequence.
    EXPECT_EQ(after->sequence, before->sequence);
    play(8);
    // The reading taken for the comparison registered the probe again, so rendering now moves the
    // sequence on.
    EXPECT_GT(controller.equalizerAnalysis().globalEqualizerAnalysis("probe", true)->sequence, before->sequence);
    controller.equalizerAnalysis().globalEqualizerAnalysis("probe", false);
}

TEST_F(ControllerSpectrum, TheControllersChangesReachTheEditorOncePerTurn) {
    int announcements = 0;
    QObject::connect(&audio, &EqualizerEditorAudio::changed, [&] { ++announcements; });
    controller.setControlEnabled(false);
    controller.setControlEnabled(true);
    // Both changes fall in one scheduler turn, so nothing is announced until that turn runs, and
    // then they share a single signal.
    EXPECT_EQ(announcements, 0);
    world.scheduler.runDue();
    EXPECT_EQ(announcements, 1);
}

TEST_F(ControllerSpectrum, ARoutedOutputsEditorReadsItsChildBridge) {
    controller.routes().setApplicationOutputDevice("test.tone", "usb-dac");
    world.scheduler.advance(1s);
    world.settle();
    const auto routed = controller.outputState().independentOutputDevices();
    // ASSERT ends the test here on an empty list, because the next line indexes it.
    ASSERT_EQ(routed.size(), 1u);
    const AudioObjectID dac = routed[0].id;

    ToneEqualizerViewArguments arguments;
    arguments.isAnalysisActive = true;
    arguments.outputDevice = routed[0];
    controller.equalizers().independentEqualizer(routed[0]).setEnabled(true);
    EqualizerEditor editor(EqualizerEditorSources{audio, controller.equalizers(), controller.equalizerAnalysis(), controller.deviceMemory(), controller.outputState(), world.scheduler}, arguments);
    EXPECT_TRUE(editor.supportsProcessing());
    // The child bridge mixes at its taps' rate: the application plays at the world's 48 kHz.
    ASSERT_TRUE(controller.equalizerAnalysis().equalizerSampleRate(dac));
    EXPECT_EQ(*controller.equalizerAnalysis().equalizerSampleRate(dac), 48000);
    EXPECT_EQ(editor.sampleRate(), 48000);
    EXPECT_EQ(EqualizerEditor(EqualizerEditorSources{audio, controller.equalizers(), controller.equalizerAnalysis(), controller.deviceMemory(), controller.outputState(), world.scheduler}, {}).sampleRate(), 48000);

    editor.setVisible(true);
    world.scheduler.runDue();
    // The cycles must be rendered on the routed device, since play() drives the speakers by
    // default.
    for (int poll = 0; poll < 4; ++poll) play(8, dac);
    const SpectrumLevels& levels = editor.spectrumLevels();
    EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), 5);
    editor.setVisible(false);
    EXPECT_EQ(editor.spectrumLevels(), SpectrumLevels{});

    // No child serves the output any more: its own 44.1 kHz.
    controller.routes().setApplicationOutputDevice("test.tone", std::nullopt);
    world.scheduler.advance(3s);
    world.settle();
    EXPECT_FALSE(controller.equalizerAnalysis().equalizerSampleRate(dac));
    // The same editor object follows the change, reporting 48000 while the child existed and 44100
    // now.
    EXPECT_EQ(editor.sampleRate(), 44100);
    EXPECT_FALSE(editor.supportsProcessing());
}

}  // namespace
}  // namespace tessaly
