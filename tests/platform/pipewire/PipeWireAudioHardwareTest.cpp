// The PipeWire audio layer against a private, headless PipeWire with real client processes.

#include "LevelMeter.h"
#include "PipeWireFixture.h"

#include "foundation/Log.h"

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <atomic>
#include <algorithm>
#include <unistd.h>

namespace tessaly::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The server's global id of the node called `name` (for tools that take ids), or nothing.
std::optional<std::string> globalIdOf(const PrivatePipeWire& server, const std::string& name) {
    std::string listing;
    if (!server.run({"pw-cli", "ls", "Node"}, &listing)) return std::nullopt;
    // In the listing an object's id line comes before its properties, so the last id seen belongs
    // to the name found after it. After "id 42, type PipeWire:Interface:Node/3", a line with
    // node.name = "usb_dac" returns "42". The name is compared with its quotes, so "usb_dac" does
    // not match "usb_dac_2".
    std::regex object(R"(id (\d+), type PipeWire:Interface:Node)");
    std::string current;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, object)) current = match[1];
        if (line.find("node.name = \"" + name + "\"") != std::string::npos) return current;
    }
    return std::nullopt;
}

// As the desktop's mixer does it: wpctl, by the server's id.
bool setDefaultFromOutside(const PrivatePipeWire& server, const std::string& sink) {
    std::optional<std::string> global = globalIdOf(server, sink);
    // False both when no node has that name and when the tool fails.
    return global && server.run({"wpctl", "set-default", *global});
}

// An empty value is never near, so a failed read fails the expectation instead of passing as zero.
bool near(std::optional<float> value, float expected, float tolerance = 1e-3f) {
    return value && std::fabs(*value - expected) <= tolerance;
}

// The layer may deliver a change after the test that listened is over (its connection outlives
// the test body until TearDown): what the listener writes must still be there.
TEST(HeardChangesTest, AChangeArrivingAfterTheTestIsOverTouchesNothingItFreed) {
    AudioPropertyListener late;
    {
        HeardChanges heard;
        // The listener is kept beyond the block that owns `heard`, as the layer's connection would
        // keep it.
        late = heard.listener();
    }
    const PropertyAddress changed{selector::devices};
    // Called with `heard` gone. There is nothing to expect here: a write into freed memory would
    // show as a crash or in a memory checker's report.
    late(systemObject, std::span<const PropertyAddress>(&changed, 1));

    // The counterpart: a listener whose owner still lives must record the change, so the first
    // half cannot pass just because listeners do nothing.
    HeardChanges kept;
    AudioPropertyListener listener = kept.listener();
    listener(systemObject, std::span<const PropertyAddress>(&changed, 1));
    EXPECT_TRUE(kept.heard(systemObject, selector::devices));
}

TEST_F(PipeWireTest, DevicesReadAsTheControllerReadsThem) {
    auto devices = read<AudioObjectList>(systemObject, {selector::devices});
    ASSERT_TRUE(devices);
    EXPECT_THAT(*devices, Contains(speakers));
    EXPECT_THAT(*devices, Contains(headset));
    EXPECT_EQ(read<std::uint32_t>(systemObject, {selector::defaultOutputDevice}), speakers);
    EXPECT_EQ(read<std::uint32_t>(systemObject, {selector::defaultSystemOutputDevice}), speakers);

    // Both sinks must read alike except for their names, so one set of expectations runs over the
    // two rows.
    struct Row {
        AudioObjectID device;
        std::string uid, name;
    };
    for (const Row& row : {Row{speakers, PrivatePipeWire::speakers, "Speakers"}, Row{headset, PrivatePipeWire::headset, "Headset"}}) {
        SCOPED_TRACE(row.uid);
        EXPECT_EQ(read<std::string>(row.device, {selector::deviceUID}), row.uid);
        EXPECT_EQ(read<std::string>(row.device, {selector::name}), row.name);
        EXPECT_EQ(read<std::string>(row.device, {selector::manufacturer}), "");
        EXPECT_EQ(read<std::uint32_t>(row.device, {selector::transportType}), transport::virtualDevice);
        EXPECT_EQ(read<double>(row.device, {selector::nominalSampleRate}), 48000.0);
        EXPECT_EQ(read<std::uint32_t>(row.device, {selector::deviceIsAlive}), 1u);
        EXPECT_EQ(read<StreamConfiguration>(row.device, {selector::streamConfiguration, scope::output}),
                  (StreamConfiguration{{1, 1}}));
        EXPECT_EQ(read<StreamConfiguration>(row.device, {selector::streamConfiguration, scope::input}), StreamConfiguration{});
        EXPECT_TRUE(near(read<float>(row.device, {selector::volumeScalar, scope::output, 2}), 1.0f));
        EXPECT_EQ(read<std::uint32_t>(row.device, {selector::mute, scope::output}), 0u);
        // Element 2 is the last channel of these sinks. One past it must be refused as an unknown
        // property, not answered with a default.
        EXPECT_EQ(hardware->property<float>(row.device, {selector::volumeScalar, scope::output, 3}).status,
                  status::unknownProperty);
    }

    // The layer's connection belongs to the test process, so that process is itself one of the
    // listed process objects and is found by its own pid.
    const AudioObjectID own = hardware->clientProcessObject();
    EXPECT_THAT(*read<AudioObjectList>(systemObject, {selector::processObjectList}), Contains(own));
    EXPECT_EQ(processOf(getpid()), own);
    EXPECT_EQ(read<std::int32_t>(own, {selector::processPID}), getpid());
    EXPECT_EQ(read<std::string>(own, {selector::processBundleID}), identity::appBundleID);
    std::cout << "private PipeWire ready after " << server->startTime().count() << " ms\n";
}

// The app and its helper processes hand object IDs to each other.
TEST_F(PipeWireTest, ConnectionsToTheSameServerNumberObjectsAlike) {
    // The player starts after `hardware` has connected and before `other` does, so the two
    // connections learn of it at different stages. The ids must agree all the same.
    const pid_t player = play("Melody", "org.example.melody", 440, 0.1);
    ASSERT_TRUE(eventually([&] { return processOf(player) != 0; }, PrivatePipeWire::eventDeadline));
    PipeWireAudioHardware other(clock, &notifications, {});
    ASSERT_TRUE(other.waitUntilReady(PrivatePipeWire::eventDeadline));
    EXPECT_EQ(other.property<AudioObjectList>(systemObject, {selector::devices}).value,
              read<AudioObjectList>(systemObject, {selector::devices}));
    EXPECT_EQ(other.clientProcessObject(), hardware->clientProcessObject());
    EXPECT_EQ(other.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, std::int32_t{player}).value,
              processOf(player));
}

// Another client's write (a guardian silencing an output a moment before it died) may not have
// reached this connection's picture yet when this one puts back the value it last saw: that write
// must take effect, not be skipped as needless, or the other's value stays for good.
TEST_F(PipeWireTest, AWriteRightAfterAnotherClientsTakesEffectThoughThePictureLags) {
    PipeWireAudioHardware other(clock, &notifications, {});
    ASSERT_TRUE(other.waitUntilReady(PrivatePipeWire::eventDeadline));
    const PropertyAddress volume{selector::volumeScalar, scope::output, element::main};
    // Read through `other`, because `hardware` could show its own write from its picture although
    // the server never took it.
    auto otherReads = [&](float expected) {
        return eventually([&] {
            auto now = other.property<float>(speakers, volume);
            return now.ok() && std::fabs(now.value - expected) < 0.01f;
        }, PrivatePipeWire::eventDeadline);
    };
    // Both connections start from 0.6, so the value `hardware` writes again below is exactly the
    // one its picture may still hold.
    ASSERT_EQ(hardware->setPropertyData(speakers, volume, 0.6f), status::ok);
    ASSERT_TRUE(otherReads(0.6f));
    // Whether the picture lags is a matter of timing, so one round could pass by luck.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(other.setPropertyData(speakers, volume, 0.0f), status::ok) << "round " << round;
        // No wait between the two writes. If this one were skipped because the picture still says
        // 0.6, the volume would stay at the other client's 0.0 and otherReads(0.6f) would run into
        // its deadline.
        ASSERT_EQ(hardware->setPropertyData(speakers, volume, 0.6f), status::ok) << "round " << round;
        ASSERT_TRUE(otherReads(0.6f)) << "round " << round << ": the other client's silence stayed";
    }
}

TEST_F(PipeWireTest, DefaultOutputFollowsTheServerAndIsSetThroughIt) {
    HeardChanges heard;
    // Both listeners are in place before anything changes, since a change made earlier would not
    // be heard.
    ASSERT_TRUE(hardware->addPropertyListener(systemObject, {selector::defaultOutputDevice}, nullptr, heard.listener()).ok());
    ASSERT_TRUE(hardware->addPropertyListener(systemObject, {selector::defaultSystemOutputDevice}, nullptr, heard.listener()).ok());

    // Another program chooses the headset.
    ASSERT_TRUE(setDefaultFromOutside(*server, PrivatePipeWire::headset));
    EXPECT_TRUE(heard.waitFor(systemObject, selector::defaultOutputDevice));
    EXPECT_TRUE(becomes<std::uint32_t>(systemObject, {selector::defaultOutputDevice}, headset));
    EXPECT_TRUE(heard.waitFor(systemObject, selector::defaultSystemOutputDevice));
    EXPECT_EQ(read<std::uint32_t>(systemObject, {selector::defaultSystemOutputDevice}), headset);

    // The system output is ours: set apart, then taken back by the next default change.
    EXPECT_EQ(hardware->setPropertyData(systemObject, {selector::defaultSystemOutputDevice}, speakers), status::ok);
    // Setting the system output must not move the default output: the first reads speakers while
    // the second still reads headset.
    EXPECT_EQ(read<std::uint32_t>(systemObject, {selector::defaultSystemOutputDevice}), speakers);
    EXPECT_EQ(read<std::uint32_t>(systemObject, {selector::defaultOutputDevice}), headset);

    // The layer's own write goes through the session manager and returns once it took effect.
    heard.clear();
    EXPECT_EQ(hardware->setPropertyData(systemObject, {selector::defaultOutputDevice}, speakers), status::ok);
    // Read once, without waiting: the setter may return only when the new default is in effect.
    // The notification may come later and is waited for.
    EXPECT_EQ(read<std::uint32_t>(systemObject, {selector::defaultOutputDevice}), speakers);
    EXPECT_TRUE(heard.waitFor(systemObject, selector::defaultOutputDevice));
    std::string shown;
    // Asked through a separate tool, so the answer is the server's and not the layer's own
    // picture.
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", "0", "default.audio.sink"}, &shown));
    EXPECT_NE(shown.find(PrivatePipeWire::speakers), std::string::npos) << shown;
}

TEST_F(PipeWireTest, SinksComeAndGoWithIDsNeverReused) {
    HeardChanges heard;
    ASSERT_TRUE(hardware->addPropertyListener(systemObject, {selector::devices}, nullptr, heard.listener()).ok());
    ASSERT_TRUE(server->createSink("usb_dac", "USB DAC", 100));
    ASSERT_TRUE(heard.waitFor(systemObject, selector::devices));
    // The notification says only that the list changed, so the new sink is looked for by name
    // before its id is used.
    ASSERT_TRUE(eventually([&] { return deviceNamed("usb_dac") != 0; }, PrivatePipeWire::eventDeadline));
    const AudioObjectID dac = deviceNamed("usb_dac");
    EXPECT_EQ(read<std::string>(dac, {selector::name}), "USB DAC");
    // Needs the living object: once the sink is gone, adding a listener to it is refused, as
    // checked below.
    ASSERT_TRUE(hardware->addPropertyListener(dac, {selector::deviceIsAlive}, nullptr, heard.listener()).ok());

    heard.clear();
    auto global = globalIdOf(*server, "usb_dac");
    ASSERT_TRUE(global);
    ASSERT_TRUE(server->run({"pw-cli", "destroy", *global}));
    // The listener on the device itself must still be told, although its object is gone by the
    // time anyone reads it.
    EXPECT_TRUE(heard.waitFor(dac, selector::deviceIsAlive));
    EXPECT_TRUE(heard.waitFor(systemObject, selector::devices));
    // The layer remembers nothing readable under a dead id: reads and new listeners both get
    // badObject.
    EXPECT_EQ(hardware->property<std::string>(dac, {selector::deviceUID}).status, status::badObject);
    EXPECT_EQ(hardware->addPropertyListener(dac, {selector::name}, nullptr, heard.listener()).status, status::badObject);

    // The server hands the freed global id to the next object at once; ours never comes back.
    ASSERT_TRUE(server->createSink("usb_dac", "USB DAC", 100));
    ASSERT_TRUE(eventually([&] { return deviceNamed("usb_dac") != 0; }, PrivatePipeWire::eventDeadline));
    // Same name and description as before, yet a new id, so an id kept from the first sink cannot
    // come to mean the second.
    EXPECT_NE(deviceNamed("usb_dac"), dac);
}

// As the session manager's own client shows it to the server: the one this server runs.
TEST_F(PipeWireTest, TheSessionManagersVersionComesFromTheServer) {
    std::string said;
    ASSERT_TRUE(server->run({"wireplumber", "--version"}, &said));
    std::smatch linked;
    // Captures only the first two of three numbers. The comparison below adds a dot before it
    // accepts a longer version: for "0.4" both "0.4" and "0.4." with more behind it pass, but
    // "0.41" does not.
    ASSERT_TRUE(std::regex_search(said, linked, std::regex(R"(Linked with libwireplumber (\d+\.\d+)\.\d+)"))) << said;
    // The version may arrive after the connection is ready, so an empty answer is waited out
    // first.
    ASSERT_TRUE(eventually([&] { return !hardware->sessionManagerVersion().empty(); }, PrivatePipeWire::eventDeadline));
    const std::string version = hardware->sessionManagerVersion();
    // 0.4 does not say its version: it reads as "0.4".
    EXPECT_TRUE(version == linked[1].str() || version.starts_with(linked[1].str() + ".")) << version << " for " << said;
}

// The version the diagnostics name: the server's own, as the daemon that runs says it.
TEST_F(PipeWireTest, TheServersVersionComesFromTheServer) {
    std::string said;
    ASSERT_TRUE(server->run({"pipewire", "--version"}, &said));
    std::smatch compiled;
    // Captures all three numbers, as the server's version must match in full.
    ASSERT_TRUE(std::regex_search(said, compiled, std::regex(R"(Compiled with libpipewire (\d+\.\d+\.\d+))"))) << said;
    ASSERT_TRUE(eventually([&] { return !hardware->serverVersion().empty(); }, PrivatePipeWire::eventDeadline));
    EXPECT_EQ(hardware->serverVersion(), compiled[1].str());
}

TEST_F(PipeWireTest, VolumeAndMuteOnTheDesktopScaleBothWays) {
    HeardChanges heard;
    // The wildcard element makes the listener hear a change on any channel as well as on the main
    // element.
    ASSERT_TRUE(hardware->addPropertyListener(speakers, {selector::volumeScalar, scope::output, element::wildcard}, nullptr,
                                              heard.listener()).ok());
    ASSERT_TRUE(hardware->addPropertyListener(speakers, {selector::mute, scope::output}, nullptr, heard.listener()).ok());
    ASSERT_EQ(hardware->isPropertySettable(speakers, {selector::volumeScalar, scope::output}).value, true);

    EXPECT_EQ(hardware->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    EXPECT_TRUE(near(read<float>(speakers, {selector::volumeScalar, scope::output}), 0.5f));
    // Setting the main element reaches the single channels too: channel 1 reads the same 0.5.
    EXPECT_TRUE(near(read<float>(speakers, {selector::volumeScalar, scope::output, 1}), 0.5f));
    std::string shown;
    ASSERT_TRUE(server->run({"pactl", "get-sink-volume", PrivatePipeWire::speakers}, &shown));
    EXPECT_NE(shown.find("50%"), std::string::npos) << shown;

    // One channel alone; the main element is the louder one.
    EXPECT_EQ(hardware->setPropertyData(speakers, {selector::volumeScalar, scope::output, 2}, 0.25f), status::ok);
    EXPECT_TRUE(near(read<float>(speakers, {selector::volumeScalar, scope::output, 2}), 0.25f));
    // Channel 1 still stands at 0.5, so the louder of 0.5 and 0.25 leaves the main element
    // unchanged.
    EXPECT_TRUE(near(read<float>(speakers, {selector::volumeScalar, scope::output}), 0.5f));

    EXPECT_EQ(hardware->setPropertyData(speakers, {selector::mute, scope::output}, 1u), status::ok);
    EXPECT_EQ(read<std::uint32_t>(speakers, {selector::mute, scope::output}), 1u);
    ASSERT_TRUE(server->run({"pactl", "get-sink-mute", PrivatePipeWire::speakers}, &shown));
    EXPECT_NE(shown.find("yes"), std::string::npos) << shown;

    // Another program's changes reach the listeners.
    heard.clear();
    ASSERT_TRUE(server->run({"pactl", "set-sink-volume", PrivatePipeWire::speakers, "30%"}));
    EXPECT_TRUE(heard.waitFor(speakers, selector::volumeScalar));
    // The tolerance is wider here, because the value was set as a percentage through the pulse
    // server and not as this layer's own float.
    EXPECT_TRUE(eventually([&] { return near(read<float>(speakers, {selector::volumeScalar, scope::output}), 0.30f, 0.005f); }, PrivatePipeWire::eventDeadline));
    // The pulse server may write its own idea of the mute along with a volume: flip what is there.
    const std::uint32_t muted = read<std::uint32_t>(speakers, {selector::mute, scope::output}).value_or(0);
    heard.clear();
    // With 1 read the tool sends "0" and 0 is expected; with 0 read it is the other way round.
    // Either way it is a real change, without which no notification would be due.
    ASSERT_TRUE(server->run({"pactl", "set-sink-mute", PrivatePipeWire::speakers, muted != 0 ? "0" : "1"}));
    EXPECT_TRUE(heard.waitFor(speakers, selector::mute));
    EXPECT_TRUE(becomes<std::uint32_t>(speakers, {selector::mute, scope::output}, muted != 0 ? 0u : 1u));
}

TEST_F(PipeWireTest, HalfVolumeSoundsAtTheDesktopScaleOnTheMonitor) {
    const pid_t player = play("Melody", "org.example.melody", 440, 0.4, PrivatePipeWire::speakers);
    ASSERT_GT(player, 0);
    ASSERT_TRUE(eventually([&] { return processOf(player) != 0; }, PrivatePipeWire::eventDeadline));
    // The volume is set on the sink while the player keeps its amplitude of 0.4, so the level on
    // the monitor shows what the sink's volume alone does.
    ASSERT_EQ(hardware->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    // 0.5 shown is 0.125 linear; read again while a loaded machine's dropout pulls a reading down.
    auto atDesktopScale = [](const std::vector<double>& levels) { return std::fabs(levels[0] - 0.4 * 0.125) <= 0.002; };
    const std::vector<double> levels =
        LevelMeter::levelsOnceSettled(PrivatePipeWire::speakers, {440}, atDesktopScale, PrivatePipeWire::eventDeadline, 1000ms);
    ASSERT_EQ(levels.size(), 1u) << "the speakers could not be recorded";
    // The shown volume is cubed: 0.5 * 0.5 * 0.5 = 0.125, and 0.4 * 0.125 = 0.05, so levels from
    // 0.048 to 0.052 pass. Checking again after the wait makes a failure print the level that was
    // measured.
    EXPECT_NEAR(levels[0], 0.4 * 0.125, 0.002);
}

TEST_F(PipeWireTest, PlayersAreProcessObjectsWithTheirPidsAndApplications) {
    HeardChanges heard;
    ASSERT_TRUE(hardware->addPropertyListener(systemObject, {selector::processObjectList}, nullptr, heard.listener()).ok());
    // Melody names no output and so lands on the default one, the speakers; Chatter is sent to the
    // headset. The device lists below tell the two apart.
    const pid_t melody = play("Melody", "org.example.melody", 440, 0.2);
    const pid_t chatter = play("Chatter", "-", 1000, 0.1, PrivatePipeWire::headset);
    ASSERT_TRUE(eventually([&] { return processOf(melody) != 0 && processOf(chatter) != 0; }, PrivatePipeWire::eventDeadline));
    EXPECT_TRUE(heard.waitFor(systemObject, selector::processObjectList));
    const AudioObjectID melodyObject = processOf(melody);
    const AudioObjectID chatterObject = processOf(chatter);
    EXPECT_NE(melodyObject, chatterObject);
    EXPECT_EQ(read<std::int32_t>(melodyObject, {selector::processPID}), melody);
    EXPECT_EQ(read<std::string>(melodyObject, {selector::processBundleID}), "org.example.melody");
    // Without an id of its own, by its program and the name its stream gives its application.
    EXPECT_EQ(read<std::string>(chatterObject, {selector::processBundleID}), "exe:tessaly_test_tone/Chatter");
    // A process object can appear before its stream runs or is linked to an output, so these are
    // waited for instead of read once.
    EXPECT_TRUE(becomes<std::uint32_t>(melodyObject, {selector::processIsRunningOutput}, 1u));
    EXPECT_TRUE(becomes<AudioObjectList>(melodyObject, {selector::processDevices, scope::output}, AudioObjectList{speakers}));
    EXPECT_TRUE(becomes<AudioObjectList>(chatterObject, {selector::processDevices, scope::output}, AudioObjectList{headset}));

    heard.clear();
    server->end(melody);
    EXPECT_TRUE(heard.waitFor(systemObject, selector::processObjectList));
    EXPECT_TRUE(eventually([&] { return processOf(melody) == 0; }, PrivatePipeWire::eventDeadline));
    // The id was read while the player lived; after its end it must be refused and not answer with
    // an old pid.
    EXPECT_EQ(hardware->property<std::int32_t>(melodyObject, {selector::processPID}).status, status::badObject);
}

// Streams starting while the layer is in use: every read still answers, and no output seems to
// go, while their info is still on its way.
TEST_F(PipeWireTest, StreamsStartingLeaveTheServerAnsweringAndItsOutputsInPlace) {
    // Listens for the whole test: a device that vanished for a moment and came back would be
    // missed by reads alone.
    HeardChanges heard;
    ASSERT_TRUE(hardware->addPropertyListener(speakers, {selector::deviceIsAlive}, nullptr, heard.listener()).ok());
    // Shared between the test's thread and the reader, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> refused{0};
    std::thread reader([&] {
        while (!stop) {
            const AudioResult<std::uint32_t> output = hardware->property<std::uint32_t>(systemObject, {selector::defaultOutputDevice});
            // A wrong answer counts like a refusal: the default output must read as the speakers
            // in every round.
            if (!output.ok() || output.value != speakers) ++refused;
            // The callback does nothing; adding and removing a listener is itself the request that
            // must be answered while streams start.
            const AudioResult<AudioListenerID> listener =
                hardware->addPropertyListener(systemObject, {selector::devices}, nullptr, [](auto, auto) {});
            if (listener.ok()) hardware->removePropertyListener(systemObject, {selector::devices}, listener.value);
            else ++refused;
            ++reads;
        }
    });
    std::vector<pid_t> players;
    for (int i = 0; i < 4; ++i) players.push_back(play("Player " + std::to_string(i), "org.example.p" + std::to_string(i), 300 + 100 * i, 0.05));
    // An expectation and not an assertion: an assertion would leave the test here with the reader
    // still running, and destroying a thread that has not been joined ends the whole program.
    EXPECT_TRUE(eventually([&] {
        return std::all_of(players.begin(), players.end(), [&](pid_t pid) { return processOf(pid) != 0; });
    }, PrivatePipeWire::eventDeadline));
    stop = true;
    reader.join();
    // Without this, a reader that never got a turn would pass with no refusals.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(refused.load(), 0) << "of " << reads.load() << " reads";
    // Asked without waiting, as the listener must not have been called at any time up to here.
    EXPECT_FALSE(heard.heard(speakers, selector::deviceIsAlive));
}

TEST_F(PipeWireTest, PulseAudioClientHasItsOwnPidNotThePulseServers) {
    const std::filesystem::path sound = server->folder() / "tone.raw";
    {
        // The block closes the stream, so the file is complete on disk before paplay opens it.
        std::ofstream out(sound, std::ios::binary);
        for (int i = 0; i < 48000 * 20; ++i) {  // 20 s: it plays for as long as the test needs
            const float v = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 660 * i / 48000.0));
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    // The file has no header, so the options must describe what was written above: 32-bit floats,
    // one channel, 48000 a second.
    const pid_t paplay = server->spawn({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=1", sound.string()},
                                       "paplay");
    ASSERT_GT(paplay, 0);
    ASSERT_TRUE(eventually([&] { return processOf(paplay) != 0; }, PrivatePipeWire::eventDeadline));
    // The sound reaches PipeWire through the pulse server, yet that process must not be listed as
    // the player.
    EXPECT_EQ(processOf(server->pulseServerPid()), 0u);
    const AudioObjectID object = processOf(paplay);
    EXPECT_EQ(read<std::int32_t>(object, {selector::processPID}), paplay);
    // paplay is pacat under another name; the server names the binary that runs.
    EXPECT_THAT(read<std::string>(object, {selector::processBundleID}).value_or(""), ::testing::StartsWith("exe:pa"));
}

TEST_F(PipeWireTest, ClientClaimingAnotherPidIsKnownByTheKernelsWord) {
    // The last argument is the pid the client claims, here 1. The object must be found under the
    // pid of the process that was really started.
    const pid_t liar = play("Liar", "org.example.liar", 300, 0.1, "-", "1");
    ASSERT_TRUE(eventually([&] { return processOf(liar) != 0; }, PrivatePipeWire::eventDeadline));
    // Nothing may be listed under the claimed pid either, or another process would be shown as the
    // player.
    EXPECT_EQ(processOf(1), 0u);
}

TEST_F(PipeWireTest, DesktopEntryNamesAnApplicationWithoutItsOwnID) {
    std::vector<PipeWireClientIdentity> asked;
    // The layer may call the lookup from a thread of its own, so the list is locked there and
    // again where it is read.
    std::mutex askedMutex;
    PipeWireAudioHardware::Options options;
    options.desktopEntryLookup = [&](const PipeWireClientIdentity& client) -> std::optional<std::string> {
        std::lock_guard lock(askedMutex);
        asked.push_back(client);
        if (client.binary == "tessaly_test_tone") return "org.example.desktop-entry";
        return std::nullopt;
    };
    // The lookup is handed over when connecting, so the fixture's connection is replaced before
    // any player starts.
    hardware.reset();
    connect(options);
    const pid_t chatter = play("Chatter", "-", 1000, 0.1);
    const pid_t melody = play("Melody", "org.example.melody", 440, 0.1);
    ASSERT_TRUE(eventually([&] { return processOf(chatter) != 0 && processOf(melody) != 0; }, PrivatePipeWire::eventDeadline));
    EXPECT_EQ(read<std::string>(processOf(chatter), {selector::processBundleID}), "org.example.desktop-entry");
    // Melody has an id of its own, and that must win over whatever the lookup offers.
    EXPECT_EQ(read<std::string>(processOf(melody), {selector::processBundleID}), "org.example.melody");
    std::lock_guard lock(askedMutex);
    // One client, one question: the layer must keep the answer and not ask again with each read of
    // the process.
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [&](const auto& c) { return c.pid == chatter; }), 1);
}

TEST_F(PipeWireTest, ServerLossAnswersNotReadyThenReconnects) {
    LogCapture log;
    // Kept from before the loss, to show what an old id answers while there is no server and what
    // it answers after the reconnect.
    const AudioObjectID oldSpeakers = speakers;
    server->killServer();
    ASSERT_TRUE(eventually([&] { return !hardware->isReady(); }, PrivatePipeWire::eventDeadline));
    // Without a server the answer is notReady and not an empty list, which would read as if all
    // outputs had been unplugged.
    EXPECT_EQ(hardware->property<AudioObjectList>(systemObject, {selector::devices}).status, status::notReady);
    EXPECT_EQ(hardware->setPropertyData(oldSpeakers, {selector::volumeScalar, scope::output}, 0.5f), status::notReady);
    // A device cannot take listeners now, while the system object just below can, as it exists
    // without a server.
    EXPECT_EQ(hardware->addPropertyListener(oldSpeakers, {selector::volumeScalar, scope::output}, nullptr,
                                            HeardChanges().listener()).status,
              status::notReady);
    // The system object listens meanwhile: its listeners hear the new server's first picture come.
    HeardChanges heard;
    EXPECT_TRUE(hardware->addPropertyListener(systemObject, {selector::defaultOutputDevice}, nullptr, heard.listener()).ok());
    EXPECT_TRUE(eventually([&] { return log.contains("Lost the connection to PipeWire"); }, PrivatePipeWire::eventDeadline));

    // Only the server was killed; the remaining daemons are stopped before the whole set is
    // started again.
    server->stopDaemons();
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    // The listener was added while no server ran and must hear the new one without being added
    // again.
    EXPECT_TRUE(heard.waitFor(systemObject, selector::defaultOutputDevice));
    EXPECT_TRUE(hardware->isReady());
    EXPECT_TRUE(eventually([&] { return deviceNamed(PrivatePipeWire::speakers) != 0; }, PrivatePipeWire::eventDeadline));
    EXPECT_NE(deviceNamed(PrivatePipeWire::speakers), oldSpeakers);
    // With a server back, the old id is answered as badObject where it was notReady before: the
    // connection works, but that object is gone for good.
    EXPECT_EQ(hardware->property<std::string>(oldSpeakers, {selector::deviceUID}).status, status::badObject);
    EXPECT_TRUE(log.contains("Reconnected to PipeWire"));
}

TEST_F(PipeWireTest, OddPropertiesOfASinkAreReadSafely) {
    // Text where a number belongs, a negative number and an unclear yes or no: the sink must still
    // appear as a device and answer like one.
    ASSERT_TRUE(server->createSink("odd_sink", "", 10,
                                   "audio.rate=44100 device.id=none card.profile.device=-7 client.id=x node.virtual=maybe"));
    ASSERT_TRUE(eventually([&] { return deviceNamed("odd_sink") != 0; }, PrivatePipeWire::eventDeadline));
    const AudioObjectID odd = deviceNamed("odd_sink");
    // The one well-formed property in the list must be used in spite of its neighbours: 44100, not
    // the 48000 of the other sinks.
    EXPECT_EQ(read<double>(odd, {selector::nominalSampleRate}), 44100.0);
    EXPECT_EQ(read<std::string>(odd, {selector::name}), "odd_sink");  // no description: its name
    // None of the odd values may change the kind of device: it reads as virtual, like the
    // fixture's own sinks.
    EXPECT_EQ(read<std::uint32_t>(odd, {selector::transportType}), transport::virtualDevice);
}

}  // namespace
}  // namespace tessaly::test
