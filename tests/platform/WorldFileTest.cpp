/*
 * Checks how JSON text becomes a `WorldDefinition` and what happens when it cannot. `parseText` is
 * strict and throws a `WorldFileError` that names the place of the problem, while
 * `loadForApplication` takes its path from an environment variable and answers a refused file with
 * one logged error and the default world. The default world is also run through the simulated
 * hardware to show that it yields the expected processes. The tests that load through the
 * environment change a variable of the whole process, so their fixture puts the earlier value
 * back.
 */
#include "platform/SimulatedAudioHardware.h"
#include "platform/WorldFile.h"

#include "foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace tessaly::test {
namespace {

using ::testing::HasSubstr;

TEST(WorldFileTest, DefaultWorldHasTheShippedDevicesAndApplications) {
    WorldDefinition world = worldFile::defaultWorld();

    std::vector<std::uint32_t> transports;
    for (const DeviceDefinition& device : world.devices) transports.push_back(device.transport);
    // `ElementsAre` fixes the number and the order, on which the indices 0 and 3 below rely.
    EXPECT_THAT(transports, ::testing::ElementsAre(transport::builtIn, transport::usb, transport::bluetooth, transport::hdmi));
    EXPECT_EQ(world.defaultOutputUID, world.devices[0].uid);
    EXPECT_EQ(world.devices[3].volume.controls, ControlElements::none);  // HDMI: software volume only

    ASSERT_EQ(world.applications.size(), 5u);
    const ApplicationDefinition& browser = world.applications[1];
    ASSERT_EQ(browser.helpers.size(), 1u);
    // The browser process itself plays nothing; its sound comes from the helper, which has a
    // process and a signal of its own.
    EXPECT_FALSE(browser.process.runningOutput);
    EXPECT_EQ(browser.helpers[0].signal.kind, world::SignalKind::sine);
    EXPECT_EQ(world.applications[4].process.signal.kind, world::SignalKind::silence);

    ManualClock clock;
    SimulatedAudioHardware hardware(world, clock);
    EXPECT_EQ(hardware.processes().size(), 7u);  // five applications, the browser's helper, this program
    // A helper is found under its own bundle identifier, not only through the application it
    // belongs to.
    EXPECT_EQ(hardware.processObjects("org.tessaly.demo.waypoint.helper").size(), 1u);
}

// `error` is only a part of the expected message, so a row may give the path, the reason or both.
struct BadWorld {
    const char* name;
    const char* text;
    const char* error;
};

class BadWorldTest : public ::testing::TestWithParam<BadWorld> {};

TEST_P(BadWorldTest, IsRefusedWithAnErrorNamingTheProblem) {
    try {
        worldFile::parseText(GetParam().text);
        // Reached only when the text was accepted. `FAIL` records the failure and returns. An
        // exception of another type is not caught below and fails the test as well.
        FAIL() << "accepted";
    } catch (const WorldFileError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().error));
    }
}

// Neighbouring string literals are joined, so `extra` must be a literal that starts with a comma.
// `DEVICE(R"(, "channels": 0)")` becomes `{"devices": [{"uid": "a", "name": "A", "channels":
// 0}]}`, a device with a single fault.
#define DEVICE(extra) R"({"devices": [{"uid": "a", "name": "A")" extra "}]}"

// Messages give the path from the root, with indices counted from 0: the second of two devices
// with the same UID is reported as `devices[1].uid`. Unknown keys are refused rather than skipped,
// so a misspelt key cannot pass unnoticed. A pid must be unique across applications and helpers
// together. `1e400` follows JSON's grammar but does not fit a double, and is reported as
// malformed.
INSTANTIATE_TEST_SUITE_P(
    Worlds, BadWorldTest,
    ::testing::Values(
        BadWorld{"Malformed", "{\"devices\": [", "malformed JSON"},
        BadWorld{"NotAnObject", "[]", "$: expected an object"},
        BadWorld{"NumberBeyondDoubleRange", "1e400", "malformed JSON"},
        BadWorld{"UnknownTopLevelKey", R"({"devises": []})", "devises: unknown key"},
        BadWorld{"UnknownDeviceKey", DEVICE(R"(, "colour": "red")"), "devices[0].colour: unknown key"},
        BadWorld{"RateAsText", DEVICE(R"(, "sampleRate": "48000")"), "devices[0].sampleRate: expected a number"},
        BadWorld{"RateNaNAsText", DEVICE(R"(, "sampleRate": "NaN")"), "devices[0].sampleRate: expected a number"},
        BadWorld{"RateZero", DEVICE(R"(, "sampleRate": 0)"), "devices[0].sampleRate: must be 8000 to 384000 Hz, found 0"},
        BadWorld{"RateNegative", DEVICE(R"(, "sampleRate": -44100)"), "must be 8000 to 384000 Hz, found -44100"},
        // A period of one buffer at these rates overflows, or rounds to nothing and spins.
        BadWorld{"RateTiny", DEVICE(R"(, "sampleRate": 1e-300)"), "devices[0].sampleRate: must be 8000 to 384000 Hz, found 1e-300"},
        BadWorld{"RateHuge", DEVICE(R"(, "sampleRate": 1e15)"), "devices[0].sampleRate: must be 8000 to 384000 Hz"},
        BadWorld{"RateBelowTelephone", DEVICE(R"(, "sampleRate": 7999)"), "must be 8000 to 384000 Hz, found 7999"},
        BadWorld{"RateAboveStudio", DEVICE(R"(, "sampleRate": 384001)"), "must be 8000 to 384000 Hz, found 384001"},
        BadWorld{"NoChannels", DEVICE(R"(, "channels": 0)"), "devices[0].channels: must be 1 to 8"},
        BadWorld{"TransportOfThreeCharacters", DEVICE(R"(, "transport": "usb")"), "devices[0].transport: expected four"},
        BadWorld{"VolumeAboveOne", DEVICE(R"(, "volume": {"controls": "main", "value": 1.5})"), "volume.value: must be 0 to 1"},
        BadWorld{"UnknownControls", DEVICE(R"(, "mute": {"controls": "left"})"), "devices[0].mute.controls: expected"},
        BadWorld{"MissingName", R"({"devices": [{"uid": "a"}]})", "devices[0].name: required member is missing"},
        BadWorld{"DuplicateDeviceUIDs", R"({"devices": [{"uid": "a", "name": "A"}, {"uid": "a", "name": "B"}]})",
                 "devices[1].uid: duplicate device UID \"a\""},
        BadWorld{"UnknownDefaultOutput", R"({"defaultOutput": "b", "devices": [{"uid": "a", "name": "A"}]})",
                 "defaultOutput: no device has the UID \"b\""},
        BadWorld{"UnknownApplicationDevice", R"({"applications": [{"bundleID": "x", "device": "b"}]})",
                 "applications[0].device: no device has the UID"},
        BadWorld{"DuplicatePids", R"({"applications": [{"bundleID": "x", "pid": 7, "helpers": [{"bundleID": "y", "pid": 7}]}]})",
                 "applications[0].helpers[0].pid: duplicate pid 7"},
        BadWorld{"HelperWithAName", R"({"applications": [{"bundleID": "x", "helpers": [{"bundleID": "y", "name": "Y"}]}]})",
                 "applications[0].helpers[0].name: unknown key"},
        BadWorld{"SineWithoutFrequency", R"({"applications": [{"bundleID": "x", "signal": {"kind": "sine", "level": 0.1}}]})",
                 "applications[0].signal.frequency: required member is missing"},
        BadWorld{"UnknownSignal", R"({"applications": [{"bundleID": "x", "signal": {"kind": "noise"}}]})",
                 "applications[0].signal.kind: expected"},
        BadWorld{"EmptyBundleID", R"({"applications": [{"bundleID": ""}]})", "applications[0].bundleID: must not be empty"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef DEVICE

// The other side of the limits: 7999 and 384001 are refused above, so both ends belong to the
// range.
TEST(WorldFileTest, RatesAtTheEndsOfTheRangeAreAccepted) {
    for (const char* text : {R"({"devices": [{"uid": "a", "name": "A", "sampleRate": 8000}]})",
                             R"({"devices": [{"uid": "a", "name": "A", "sampleRate": 384000}]})"})
        EXPECT_NO_THROW(worldFile::parseText(text)) << text;
}

TEST(WorldFileTest, OverlongTextsAreRefused) {
    // The UID of 300 characters is the only thing wrong with this world. The test does not fix
    // where the limit lies.
    std::string text = R"({"devices": [{"uid": ")" + std::string(300, 'u') + R"(", "name": "A"}]})";
    EXPECT_THROW(worldFile::parseText(text), WorldFileError);
}

// Saves the variable before each test and restores it afterwards, so a developer's own setting
// survives and no test sees the path of another.
class WorldEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from `getenv` may no longer be valid once
        // `setenv` has run.
        if (const char* value = std::getenv(worldFile::environmentVariable)) saved_ = value;
    }
    void TearDown() override {
        // A variable that was not set has to be removed again; setting it to an empty text would
        // be a different state.
        if (saved_) {
            setenv(worldFile::environmentVariable, saved_->c_str(), 1);
        } else {
            unsetenv(worldFile::environmentVariable);
        }
    }
    TemporaryDirectory directory;

private:
    // Empty when the variable was not set before the test.
    std::optional<std::string> saved_;
};

TEST_F(WorldEnvironmentTest, AppLoadsTheNamedWorld) {
    writeText(directory / "world.json", R"({"devices": [{"uid": "only", "name": "Only"}]})");
    setenv(worldFile::environmentVariable, (directory / "world.json").c_str(), 1);

    WorldDefinition world = worldFile::loadForApplication(Logger("AudioWorld"));

    ASSERT_EQ(world.devices.size(), 1u);
    // The file names no default output, so the first device takes that place.
    EXPECT_EQ(world.defaultOutputUID, "only");
}

// A world decides what the app plays and captures, so only a regular file of the user's own that
// nobody else may write is read; whatever is refused, the app runs on the default world.
TEST_F(WorldEnvironmentTest, AppFallsBackToTheDefaultWorldAndSaysWhy) {
    // One correct device, used where the text must not be the reason for the refusal. If such a
    // file were read after all, the world would have one device instead of the default four.
    const std::string valid = R"({"devices": [{"uid": "a", "name": "A"}]})";
    const struct {
        const char* name;
        // Puts the case's file at the given path. The `missing` case leaves the path empty on
        // purpose.
        std::function<void(const std::filesystem::path&)> plant;
        const char* reason;
        bool needsRoot;
    } cases[] = {
        {"invalidRate", [](const auto& file) { writeText(file, R"({"devices": [{"uid": "a", "name": "A", "sampleRate": 0}]})"); },
         "sampleRate", false},
        {"numberBeyondDoubleRange", [](const auto& file) { writeText(file, "1e400"); }, "number overflow", false},
        {"missing", [](const auto&) {}, "cannot be read (No such file or directory)", false},
        {"fifo", [](const auto& file) { makeFifo(file); }, "cannot be read (not a regular file)", false},
        {"link", [&](const auto& file) {
             // The target is a valid world in a regular file, so only the link itself can cause
             // the refusal.
             writeText(directory / "elsewhere.json", valid);
             std::filesystem::create_symlink(directory / "elsewhere.json", file);
         }, "cannot be read (a symbolic link)", false},
        {"writableByOthers", [&](const auto& file) {
             writeText(file, valid);
             // Replaces the whole mode: read and write for the owner make 6, nothing for the group
             // 0, write for others 2, hence the 0602 in the message.
             std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                    std::filesystem::perms::others_write);
         }, "writable by group or others (mode 0602)", false},
        {"ownedByAnotherUser", [&](const auto& file) {
             // Written before its owner changes, so the content is valid and the ownership alone
             // is at fault.
             writeText(file, valid);
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }, "owned by another user (uid 65534)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips this one case; `GTEST_SKIP` would end the whole test and mark it as skipped.
        if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
        // Each case has a file name of its own, so nothing planted earlier stands in its way.
        const std::filesystem::path file = directory / (std::string(c.name) + ".json");
        c.plant(file);
        setenv(worldFile::environmentVariable, file.c_str(), 1);
        // A new capture for each case, so that the single record expected below comes from this
        // load.
        LogCapture log;

        WorldDefinition world = worldFile::loadForApplication(Logger("AudioWorld"));

        // Four devices mean the default world; each text planted here describes at most one.
        EXPECT_EQ(world.devices.size(), worldFile::defaultWorld().devices.size());
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, LogLevel::Error);
        // The message must name the file as well as the reason, so that a user can tell which
        // setting was ignored.
        EXPECT_THAT(log.records()[0].message, HasSubstr("using the default world: " + file.string()));
        EXPECT_THAT(log.records()[0].message, HasSubstr(c.reason));
    }
}

}  // namespace
}  // namespace tessaly::test
