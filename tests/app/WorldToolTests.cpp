// The tessaly-world tool on a shared world of the test's own.

#include "foundation/concurrency/Clock.h"
#include "foundation/text/Json.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Most tests change or query this device by its UID. They rely on the default world having it,
// with a volume control and a mute control as the first entry of its controls.
constexpr const char* speakers = "tessaly:builtin-speakers";

// The outcome of one finished tool run. The code stays -1 when the tool could not be started, ran
// out of time or crashed, so such a run matches none of the exit codes 0, 1 and 2 that the tests
// expect.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and a
// world path at which nothing exists yet. The first tool run that opens the world creates it
// there, which is why several tests begin with a plain list.
class WorldTool : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    // Initialized from folder, so it has to stay declared after it.
    fs::path world = folder / "world";

    // Starts from the system environment, then points the tool at this test's world. An inherited
    // TESSALY_WORLD is dropped so that a setting in the developer's shell cannot influence the
    // result.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("TESSALY_WORLD");
        environment.insert("TESSALY_SHARED_WORLD", QString::fromStdString(world.string()));
        return environment;
    }

    ToolRun run(const QStringList& arguments) const { return run(arguments, environment()); }
    ToolRun run(const QStringList& arguments, const QProcessEnvironment& environment) const {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(TESSALY_WORLD_TOOL, arguments);
        ToolRun result;
        // False both on the 30 s timeout and when the tool never started. The kill is followed by
        // a second wait so that the process has ended before the QProcess is destroyed; the caller
        // gets code -1 and empty texts.
        if (!tool.waitForFinished(30000)) {
            tool.kill();
            tool.waitForFinished();
            return result;
        }
        // After a crash exitCode() has no meaning, so it is replaced by -1 instead of possibly
        // passing for a real result.
        result.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        result.out = tool.readAllStandardOutput().toStdString();
        result.err = tool.readAllStandardError().toStdString();
        return result;
    }

    // A failed run gives a null Json. Two failed listings would compare equal, so a test that
    // compares before and after should first assert that the earlier one is not null.
    Json list() const {
        ToolRun listed = run({"list", "--json"});
        return listed.code == 0 ? Json::parse(listed.out) : Json();
    }

    // Returns a pointer into the listing, or nullptr if no application has that bundle ID. The
    // listing must outlive the pointer: keep it in a local variable, and use a temporary only for
    // a comparison with nullptr in the same expression.
    static const Json* application(const Json& listing, const std::string& bundleID) {
        for (const Json& app : listing["applications"]) {
            if (app["bundleID"] == bundleID) return &app;
        }
        return nullptr;
    }
};

// One refused command line. The name becomes part of the test name, so it may hold only letters,
// digits and underscores; the message need only occur somewhere in the error output.
struct BadInput {
    std::string name;
    QStringList arguments;
    int code;
    std::string message;
};

class WorldToolBadInput : public WorldTool, public ::testing::WithParamInterface<BadInput> {};

TEST_P(WorldToolBadInput, IsRefusedWithTheProblemNamedAndNothingChanged) {
    // This listing also creates the world, so the refused command meets an existing one and the
    // comparison at the end has something to compare with.
    const Json before = list();
    ASSERT_FALSE(before.is_null());
    ToolRun refused = run(GetParam().arguments);
    EXPECT_EQ(refused.code, GetParam().code);
    EXPECT_THAT(refused.err, ::testing::HasSubstr(GetParam().message));
    EXPECT_EQ(list(), before);
}

// Exit code 1 goes with a command line of the wrong form, 2 with a well-formed one whose values
// are refused. So set-mute with "maybe" ends with 1, because on|off is part of the usage, while
// set-volume with "loud" ends with 2. The two record cases sit on either side of the accepted
// range: 0 is just outside it, and 86401 is one second more than a day.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorldToolBadInput,
    ::testing::Values(
        BadInput{"NoCommand", {}, 1, "no command"},
        BadInput{"UnknownCommand", {"frobnicate"}, 1, "unknown command"},
        BadInput{"MuteNeitherOnNorOff", {"set-mute", speakers, "maybe"}, 1, "set-mute <device-uid> on|off"},
        BadInput{"VolumeAboveOne", {"set-volume", speakers, "1.5"}, 2, "outside 0...1"},
        BadInput{"VolumeBelowZero", {"set-volume", speakers, "-0.1"}, 2, "outside 0...1"},
        BadInput{"VolumeNotFinite", {"set-volume", speakers, "nan"}, 2, "not finite"},
        BadInput{"VolumeNotANumber", {"set-volume", speakers, "loud"}, 2, "not a number"},
        BadInput{"UnknownDevice", {"set-volume", "no-such-device", "0.5"}, 2, "unknown device UID"},
        BadInput{"NoSuchElement", {"set-volume", speakers, "0.5", "--element", "7"}, 2, "no volume control on element 7"},
        BadInput{"NoVolumeControl", {"set-volume", "tessaly:hdmi-display", "0.5"}, 2, "no volume control"},
        BadInput{"AppOnUnknownDevice", {"start-app", "com.example.x", "--device", "nowhere"}, 2, "unknown device UID"},
        BadInput{"AppLevelNotFinite", {"start-app", "com.example.x", "--constant", "inf"}, 2, "not finite"},
        BadInput{"StopUnknownApp", {"stop-app", "com.example.nobody"}, 2, "no application"},
        BadInput{"RecordNoSeconds", {"record", speakers, "0", "/dev/null"}, 2, "seconds 0 must be above 0 and at most 86400"},
        BadInput{"RecordTooLong", {"record", speakers, "86401", "/dev/null"}, 2, "must be above 0 and at most 86400"},
        BadInput{"RemoveNoDevice", {"remove-device"}, 1, "remove-device <device-uid>"},
        BadInput{"RemoveUnknownDevice", {"remove-device", "no-such-device"}, 2, "unknown device UID"},
        BadInput{"AddPresentDevice", {"add-device", speakers}, 2, "present already"},
        BadInput{"AddUndefinedDevice", {"add-device", "no-such-device"}, 2, "in the world definition"}),
    [](const auto& info) { return info.param.name; });

// On a PipeWire session the tool changes nothing and names the tools that work there, whether the
// variable chose PipeWire or an answering daemon did.
TEST_F(WorldTool, APipeWireSessionIsRefusedWithThePipeWireToolsNamed) {
    // A bare listening socket stands in for the daemon. pipewire-0 is the name PipeWire clients
    // look for by default in the runtime directory.
    test::TemporaryDirectory runtime;
    QLocalServer pipewire;
    ASSERT_TRUE(pipewire.listen(QString::fromStdString((runtime / "pipewire-0").string())));
    // The first round names PipeWire in the variable; the second leaves the variable unset, so
    // only the listening socket can give the session away.
    for (const std::optional<QString>& variable : {std::optional<QString>("pipewire"), std::optional<QString>()}) {
        QProcessEnvironment environment = this->environment();
        if (variable) environment.insert("TESSALY_AUDIO", *variable);
        else environment.remove("TESSALY_AUDIO");
        // Both variables would take precedence over the default socket name or XDG_RUNTIME_DIR,
        // and lead the tool to the machine's own daemon instead of the socket above.
        environment.remove("PIPEWIRE_REMOTE");
        environment.remove("PIPEWIRE_RUNTIME_DIR");
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
        const ToolRun refused = run({"set-volume", speakers, "0.5"}, environment);
        EXPECT_EQ(refused.code, 2) << variable.value_or("unset").toStdString();
        EXPECT_THAT(refused.err, ::testing::AllOf(::testing::HasSubstr("PipeWire"), ::testing::HasSubstr("pw-dump"),
                                                  ::testing::HasSubstr("wpctl")));
    }
    // No earlier run in this test created the world, so its absence shows that the refusal came
    // before the file was opened or seeded.
    EXPECT_FALSE(fs::exists(world));
}

TEST_F(WorldTool, ARefusedWorldFileEndsWithTheReasonAndIsLeftAlone) {
    ASSERT_EQ(run({"list"}).code, 0);
    // Mode 0644: the two read bits for group and others are what makes the tool refuse the file.
    fs::permissions(world, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string before = test::readText(world);
    ToolRun refused = run({"set-volume", speakers, "0.5"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("open to group or others"));
    EXPECT_EQ(test::readText(world), before);
}

TEST_F(WorldTool, AnInterruptedRecordingIsAValidWaveFileOfWhatWasHeard) {
    const fs::path wav = folder / "interrupted.wav";
    QProcess recording;
    recording.setProcessEnvironment(environment());
    // Sixty seconds is longer than the wait below, which gives up after about 30 s, so a running
    // recorder is still recording when the signal arrives.
    recording.start(TESSALY_WORLD_TOOL, {"record", speakers, "60", QString::fromStdString(wav.string())});
    ASSERT_TRUE(recording.waitForStarted(30000));
    // Interrupted once it has written a few cycles.
    for (int attempt = 0; attempt < 600 && !(fs::exists(wav) && fs::file_size(wav) > 58 + 4 * 8192); ++attempt) {
        // Serves as a 50 ms pause between looks at the file, 600 at most. The size waited for is
        // the 58-byte header plus 32768 bytes of samples, which at 8 bytes a frame is 4096 frames,
        // or about 85 ms at 48 kHz.
        recording.waitForFinished(50);
    }
    ::kill(static_cast<pid_t>(recording.processId()), SIGINT);
    ASSERT_TRUE(recording.waitForFinished(30000));
    // SIGINT is an ordinary way to end a recording: the tool still completes the header, prints
    // its summary and exits with 0.
    EXPECT_EQ(recording.exitCode(), 0);
    const std::string last = recording.readAllStandardOutput().toStdString();
    EXPECT_THAT(last, ::testing::ContainsRegex("^frames [0-9]+ peak [0-9.e-]+ gaps [0-9]+"));

    const std::string bytes = test::readText(wav);
    // The header is 58 bytes: 12 for RIFF and WAVE, 26 for the fmt chunk with its 18-byte body, 12
    // for the fact chunk and 8 for the head of the data chunk. The assertion also guards the fixed
    // offsets read below.
    ASSERT_GT(bytes.size(), 58u);
    // Copies the bytes because the offsets need not be aligned for a 32-bit read. WAVE sizes are
    // little-endian and are taken in host order, so this assumes a little-endian machine.
    auto u32 = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // A RIFF size leaves out its own tag and size field, hence the 8 bytes less than the file.
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(bytes[20], 3);  // IEEE float
    EXPECT_EQ(bytes[22], 2);  // channels
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(bytes.substr(50, 4), "data");
    EXPECT_EQ(u32(54), bytes.size() - 58);
    // A frame is two channels of 4-byte floats, so 8 bytes. With 32768 bytes of samples the count
    // would be 4096.
    EXPECT_EQ(u32(46), (bytes.size() - 58) / 8);  // frames in the fact chunk
    // The summary starts with the word "frames" and the count; the word is read only to get past
    // it. The printed count must agree with the header and with the file size.
    std::istringstream words(last);
    std::string word;
    std::uint64_t frames = 0;
    words >> word >> frames;
    EXPECT_EQ(frames, (bytes.size() - 58) / 8);
}

TEST_F(WorldTool, AFullWorldTakesNoMoreApplications) {
    {
        // The test process opens the world itself and fills it without starting a tool for each
        // application. The block ends its attachment before the tool runs, and the test relies on
        // the added applications staying in the world afterwards.
        auto shared = SharedAudioWorld::open(world, worldFile::defaultWorld());
        ManualClock clock;
        auto hardware = SimulatedAudioHardware::attach(*shared, clock, "filler");
        ProcessDefinition filler;
        filler.bundleID = "com.example.filler";
        // Adds the same definition until one is refused, so the capacity need not be known here
        // and a repeated bundle ID has to be accepted.
        while (hardware->addProcess(filler).ok()) {
        }
    }
    const Json before = list();
    ToolRun refused = run({"start-app", "com.example.late"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("world full"));
    EXPECT_EQ(list(), before);
}

TEST_F(WorldTool, ChangesReachTheWorldAndAreWatchedWithTheProcessThatMadeThem) {
    QProcess watch;
    watch.setProcessEnvironment(environment());
    ASSERT_EQ(run({"list"}).code, 0);  // the world exists before the watcher looks at it
    watch.start(TESSALY_WORLD_TOOL, {"watch"});
    ASSERT_TRUE(watch.waitForStarted(30000));
    // Output can arrive in pieces, so it is collected and the whole text searched each time. Both
    // reading loops also end when 30 s pass without output or the watcher exits, and the checks
    // after them then fail.
    std::string seen;
    // Changes from here on are watched once it said so.
    while (seen.find("watching") == std::string::npos && watch.waitForReadyRead(30000)) seen += watch.readAll().toStdString();

    // The default is changed last on purpose: once its 'dOut' line is seen, the lines for volume
    // and mute are expected to be in the text already. 0.125 is a power of two, so it survives
    // float and double unchanged and can be compared exactly.
    ASSERT_EQ(run({"set-volume", speakers, "0.125"}).code, 0);
    ASSERT_EQ(run({"set-mute", speakers, "on"}).code, 0);
    ASSERT_EQ(run({"set-default", "tessaly:usb-headset"}).code, 0);
    const Json listing = list();
    for (const Json& device : listing["devices"]) {
        if (device["uid"] == speakers) {
            EXPECT_EQ(device["controls"][0]["volume"], 0.125);
            EXPECT_EQ(device["controls"][0]["mute"], true);
        }
        // Checked on each device, so the former default must also have lost its flag.
        EXPECT_EQ(device["default"], device["uid"] == "tessaly:usb-headset");
    }

    while (seen.find("'dOut'") == std::string::npos && watch.waitForReadyRead(30000)) seen += watch.readAll().toStdString();
    EXPECT_THAT(seen, ::testing::HasSubstr("property"));
    EXPECT_THAT(seen, ::testing::ContainsRegex("'volm' 'outp' 0 by pid [0-9]+ \\(tool\\)"));
    EXPECT_THAT(seen, ::testing::ContainsRegex("'mute' 'outp' 0 by pid [0-9]+ \\(tool\\)"));
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    ASSERT_TRUE(watch.waitForFinished(30000));
    EXPECT_EQ(watch.exitCode(), 0);
}

// Unplugged and plugged in again: the device goes with whatever was set on it and comes back
// as the world defines it; the default output moves to a device that is there.
TEST_F(WorldTool, ADeviceRemovedIsGoneUntilItIsAddedBackAsDefined) {
    const std::string headset = "tessaly:usb-headset";
    // Like application(), it returns a pointer into the listing it is given. The return type is
    // spelled out because the two return statements would otherwise deduce different types.
    auto device = [](const Json& listing, const std::string& uid) -> const Json* {
        for (const Json& entry : listing["devices"]) {
            if (entry["uid"] == uid) return &entry;
        }
        return nullptr;
    };
    const Json defined = list();
    ASSERT_NE(device(defined, headset), nullptr);
    // A value set on one element, so that the comparison of controls further down can tell a
    // device restored from its definition from one that kept its settings.
    ASSERT_EQ(run({"set-volume", headset.c_str(), "0.125", "--element", "1"}).code, 0);

    ASSERT_EQ(run({"remove-device", headset.c_str()}).code, 0);
    ASSERT_EQ(run({"remove-device", speakers}).code, 0);
    Json listing = list();
    EXPECT_EQ(device(listing, headset), nullptr);
    EXPECT_EQ(device(listing, speakers), nullptr);
    ASSERT_FALSE(listing["devices"].empty());
    // With both devices gone the first one left must have become the default output.
    EXPECT_EQ(listing["devices"][0]["default"], true) << listing.dump(1);
    ToolRun refused = run({"set-volume", headset.c_str(), "0.5"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("unknown device UID"));

    ToolRun added = run({"add-device", headset.c_str()});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_THAT(added.out, ::testing::HasSubstr("added " + headset));
    listing = list();
    // Points into listing, which must not be assigned again while this is in use.
    const Json* back = device(listing, headset);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((*back)["controls"], (*device(defined, headset))["controls"]);
    EXPECT_EQ((*back)["alive"], true);
    EXPECT_NE((*back)["id"], (*device(defined, headset))["id"]) << "a new object, as a device plugged in is";
    EXPECT_EQ(run({"add-device", headset.c_str()}).code, 2);
}

TEST_F(WorldTool, ARealApplicationVanishesWhenItsProcessIsKilled) {
    ToolRun started = run({"start-app", "com.example.real", "--name", "Real", "--constant", "0.1", "--real"});
    ASSERT_EQ(started.code, 0) << started.err;
    const Json* app = nullptr;
    Json listing = list();
    ASSERT_NE(app = application(listing, "com.example.real"), nullptr);
    const pid_t pid = (*app)["pid"];
    EXPECT_EQ((*app)["owner"]["pid"], pid);
    EXPECT_EQ((*app)["owner"]["alive"], true);
    // Signal 0 delivers nothing; it only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);

    // The signal is delivered when the process next runs, which on a loaded machine can be after
    // kill returns: the next attach is asked only once the process has ended.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The descriptor is taken before the kill, so it refers to this very process even if the pid
    // is used again. It becomes readable when the process ends, which suits a process that the
    // tool started and that the test cannot wait for as its own child.
    ASSERT_GE(exited, 0) << std::strerror(errno);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    pollfd ended{exited, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 30'000), 1) << "the killed process did not end within 30 s";
    ::close(exited);
    // Gone for whoever attaches next (its attach reclaims).
    ASSERT_EQ(run({"set-mute", speakers, "off"}).code, 0);
    EXPECT_EQ(application(list(), "com.example.real"), nullptr);
}

TEST_F(WorldTool, StopAppRemovesASimulatedApplicationAndEndsARealOne) {
    ASSERT_EQ(run({"start-app", "com.example.sim", "--silence"}).code, 0);
    ASSERT_EQ(run({"start-app", "com.example.real", "--real"}).code, 0);
    Json listing = list();
    const pid_t real = (*application(listing, "com.example.real"))["pid"];
    ASSERT_EQ(run({"stop-app", "com.example.sim"}).code, 0);
    // stop-app takes a pid in place of a bundle ID; the simulated application above was stopped by
    // its bundle ID.
    ASSERT_EQ(run({"stop-app", std::to_string(real).c_str()}).code, 0);
    listing = list();
    EXPECT_EQ(application(listing, "com.example.sim"), nullptr);
    EXPECT_EQ(application(listing, "com.example.real"), nullptr);
    // Fails only if the owner counts as alive and its start token is not 0; a token of 0 is enough
    // to accept the process as ended.
    EXPECT_FALSE(SharedAudioWorld::ownerAlive(real, SharedAudioWorld::startTokenOf(real)) &&
                 SharedAudioWorld::startTokenOf(real) != 0);
}

TEST_F(WorldTool, ResetIsRefusedWhileAProcessIsAttachedAndSeedsTheWorldAgainAfter) {
    // Leaves a mark that the reset at the end has to wipe out.
    ASSERT_EQ(run({"set-volume", speakers, "0.125"}).code, 0);
    {
        auto shared = SharedAudioWorld::open(world, worldFile::defaultWorld());
        ManualClock clock;
        // Not used by name: its lifetime is what keeps the world in use. It is destroyed before
        // the clock and the world it was given, and the reset after the block is accepted only
        // because it is gone.
        auto attached = SimulatedAudioHardware::attach(*shared, clock, "holder");
        ToolRun refused = run({"reset"});
        EXPECT_EQ(refused.code, 2);
        EXPECT_THAT(refused.err, ::testing::HasSubstr("(holder)"));
    }
    ASSERT_EQ(run({"reset"}).code, 0);
    for (const Json& device : list()["devices"]) {
        if (device["uid"] == speakers) {
            EXPECT_NE(device["controls"][0]["volume"], 0.125);
        }
    }
}

// After an upgrade the file may be of another layout, which nothing of this build opens: reset puts
// a fresh world in its place, unless a process still has the old one mapped.
TEST_F(WorldTool, ResetReplacesAWorldFileOfAnotherLayoutThatNoProcessHolds) {
    test::writeText(world, std::string(4096, 'x'));
    // Mode 0600, so that the refusal below comes from the contents and not from the check on group
    // and others.
    fs::permissions(world, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(run({"list"}).code, 2) << "the old file is refused as it stands";
    {
        const int file = ::open(world.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        // The mapping outlives the descriptor closed next, so the tool has to notice a process
        // that holds the file through a mapping alone.
        void* held = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);
        ::close(file);
        ASSERT_NE(held, MAP_FAILED);
        ToolRun refused = run({"reset"});
        ::munmap(held, 4096);
        EXPECT_EQ(refused.code, 2);
        EXPECT_THAT(refused.err, ::testing::HasSubstr("processes have it open: " + std::to_string(::getpid())));
        EXPECT_EQ(test::readText(world), std::string(4096, 'x'));
    }
    // The mapping was removed inside the block, so no process holds the file now and the same
    // command goes through.
    ToolRun replaced = run({"reset"});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_THAT(replaced.out, ::testing::HasSubstr("world replaced"));
    const Json listing = list();
    ASSERT_FALSE(listing.is_null());
    EXPECT_FALSE(listing["devices"].empty());
    // The replacement must again be 0600, or the tool would refuse its own file. The mask leaves
    // out the set-user-ID, set-group-ID and sticky bits.
    EXPECT_EQ(fs::status(world).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tessaly
