/*
 * Checks the output route log from the bottom up: an event becomes one JSON line, persist appends
 * it to routes.jsonl and moves a full file to routes.previous.jsonl, and a Writer does this
 * through a serial queue. Tests that call persist work in a temporary folder and read the result
 * at once, while those that use a Writer must call waitForPendingWrites before reading. The last
 * tests run a Writer against simulated audio hardware, where one attempted device change yields a
 * request line and a result line that share an operation id.
 */
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/text/Iso8601.h"
#include "foundation/text/Json.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tessaly {
namespace {

namespace route = OutputRouteDiagnostics;
namespace fs = std::filesystem;

// Leaves selector, before, target, actual and status unset. The date and pid are fixed, so two
// calls with the same phase encode to the same bytes; the persist tests rely on this when they
// compare a file with a separately encoded line.
route::Event minimalEvent(std::string phase = "startup") {
    route::Event event;
    event.date = *iso8601::parse("2026-03-05T07:08:09.123Z");
    event.pid = 4242;
    event.version = "1.2 (?)";
    event.operation = "op";
    event.phase = std::move(phase);
    event.source = "system_observation_cause_unconfirmed";
    return event;
}

// A missing file gives an empty vector, because the stream fails to open. A last line without a
// newline still counts, so the size alone does not prove that a line was finished.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// file_size throws for a missing file, so absence counts as 0 bytes; the race test may ask for a
// previous file that was not created.
std::uintmax_t sizeOf(const fs::path& file) { return fs::exists(file) ? fs::file_size(file) : 0; }

TEST(OutputRouteDiagnostics, EncodesOneCompactLineInFieldOrderWithoutAbsentMembers) {
    route::Event event = minimalEvent("write_result");
    event.source = "menu/output";
    event.selector = 1682929012u;
    event.before = route::Device{73, "BuiltIn/Speaker", "扬声器 \"内置\""};
    // 0x9A is written in decimal as 154, and with neither uid nor name the object shrinks to its
    // id.
    event.target = route::Device{0x9Au, std::nullopt, std::nullopt};
    event.actual = route::Device{74, "usb", std::nullopt};
    event.status = -10;
    // Comparing raw bytes instead of parsed JSON pins what a parser would hide: member order, no
    // spaces, slashes escaped as \/, UTF-8 left as it is and the closing newline.
    EXPECT_EQ(route::encodeLine(event),
              R"x({"date":"2026-03-05T07:08:09.123Z","pid":4242,"version":"1.2 (?)","operation":"op",)x"
              R"x("phase":"write_result","source":"menu\/output","selector":1682929012,)x"
              R"x("before":{"id":73,"uid":"BuiltIn\/Speaker","name":"扬声器 \"内置\""},"target":{"id":154},)x"
              R"x("actual":{"id":74,"uid":"usb"},"status":-10})x"
              "\n");

    std::string minimal = route::encodeLine(minimalEvent());
    // An absent member has to vanish altogether; writing it as null would also parse, but would
    // break the format.
    EXPECT_EQ(minimal.find("null"), std::string::npos);
    EXPECT_EQ(minimal.find("selector"), std::string::npos);
    // find gives the first newline, so its being the last byte also proves that there is no other
    // one inside the line.
    EXPECT_EQ(minimal.find('\n'), minimal.size() - 1);
}

TEST(OutputRouteDiagnostics, EncodesDateInUtcWithMillisecondsTruncated) {
    route::Event event = minimalEvent();
    // 999 ms plus 900 µs is 0.9999 s. Rounding would carry into 2027-01-01T00:00:00.000Z;
    // truncating stays in the old year.
    event.date = *iso8601::parse("2026-12-31T23:59:59.999Z") + std::chrono::microseconds(900);
    EXPECT_EQ(json::parse(route::encodeLine(event))["date"], "2026-12-31T23:59:59.999Z");
}

// Each part falls back to its own question mark, so a missing build number does not hide a known
// version.
TEST(OutputRouteDiagnostics, VersionTextMarksMissingValues) {
    EXPECT_EQ(route::versionText("2.1", "57"), "2.1 (57)");
    EXPECT_EQ(route::versionText("2.1", std::nullopt), "2.1 (?)");
    EXPECT_EQ(route::versionText(std::nullopt, std::nullopt), "? (?)");
}

TEST(OutputRouteDiagnostics, ObservationReportsStartupThenOnlyRealChanges) {
    const route::Device speakers{73, "spk", "Speakers"};
    route::Observation observation;

    // The first update reports even when there is no device, so "nothing observed yet" must be
    // kept apart from "observed no device". The repeat below is then no change and returns
    // nothing.
    auto first = observation.update(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase, "startup");
    EXPECT_EQ(first->before, std::nullopt);
    EXPECT_FALSE(observation.update(std::nullopt));

    auto appeared = observation.update(speakers);
    ASSERT_TRUE(appeared);
    EXPECT_EQ(appeared->phase, "observed_change");
    EXPECT_EQ(appeared->before, std::nullopt);
    EXPECT_FALSE(observation.update(speakers));

    // The id and uid stay the same here: a difference in the name alone counts as a change, since
    // the whole device is compared.
    route::Device renamed = speakers;
    renamed.name = "Desk speakers";
    auto changed = observation.update(renamed);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->before, speakers);

    route::Device uidLost = renamed;
    uidLost.uid.reset();
    // This call also stores uidLost as the latest observation, which the next line expects back as
    // before. Swapping the two would break the test.
    EXPECT_TRUE(observation.update(uidLost));
    EXPECT_EQ(observation.update(std::nullopt)->before, uidLost);
}

TEST(OutputRouteDiagnostics, FirstLineCreatesOwnerOnlyFolderAndFile) {
    test::TemporaryDirectory root;
    // Neither "support" nor the folder inside it exists yet, so persist has to create the missing
    // parent as well.
    const fs::path folder = root / "support" / "OutputRouteDiagnostics";
    route::persist(minimalEvent(), folder);
    // The log names devices and their ids, so both modes are checked exactly: no access for group
    // or others, whatever the umask would have left.
    EXPECT_EQ(files::permissions(folder), 0700u);
    EXPECT_EQ(files::permissions(folder / "routes.jsonl"), 0600u);
    EXPECT_EQ(lines(folder / "routes.jsonl").size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "routes.previous.jsonl"));
}

// The current file holds `fill` bytes before the line is written.
struct RotationCase {
    // Becomes the suffix of the test name, so it may hold only characters that GoogleTest accepts
    // there, with no spaces or dashes.
    const char* name;
    std::ptrdiff_t fillBeyondExactFit;  // 0: size + line == limit
    bool rotates;
};

class RouteLogRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(RouteLogRotation, RotatesOnlyWhenTheLineWouldPassTheLimit) {
    const RotationCase& c = GetParam();
    test::TemporaryDirectory folder;
    const std::string line = route::encodeLine(minimalEvent());
    // Makes fill plus line equal the limit plus the offset. For a 200-byte line and offset 1, fill
    // is limit - 199, and appending would end one byte past the limit. An offset of -1 converts to
    // a huge unsigned value, but the sum wraps round to the intended limit - 201.
    const std::size_t fill = route::fileSizeLimit - line.size() + c.fillBeyondExactFit;
    // The newline is part of the count: fill - 1 letters and one newline give exactly fill bytes,
    // ending on a line boundary.
    const std::string existing = std::string(fill - 1, 'x') + "\n";
    test::writeText(folder / "routes.jsonl", existing);
    // A previous file is already there, so the test also shows that rotation replaces it and that
    // a plain append leaves it alone.
    test::writeText(folder / "routes.previous.jsonl", "old previous\n");

    route::persist(minimalEvent(), folder.path());

    if (c.rotates) {
        EXPECT_EQ(test::readText(folder / "routes.previous.jsonl"), existing);
        EXPECT_EQ(test::readText(folder / "routes.jsonl"), line);
    } else {
        EXPECT_EQ(test::readText(folder / "routes.jsonl"), existing + line);
        EXPECT_EQ(test::readText(folder / "routes.previous.jsonl"), "old previous\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RouteLogRotation,
                         testing::Values(RotationCase{"ExactlyAtLimitAppends", 0, false},
                                         RotationCase{"OneByteOverRotates", 1, true},
                                         RotationCase{"OneByteUnderAppends", -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputRouteDiagnostics, EmptyFileIsNeverRotated) {
    test::TemporaryDirectory folder;
    test::writeText(folder / "routes.jsonl", "");
    const std::string line = route::encodeLine(minimalEvent());
    // With a limit of half a line nothing can ever fit. Rotating the empty file would gain no room
    // and would put an empty file in place of the previous one, so the line is written although it
    // passes the limit.
    route::persist(minimalEvent(), folder.path(), line.size() / 2);
    EXPECT_EQ(test::readText(folder / "routes.jsonl"), line);
    EXPECT_FALSE(fs::exists(folder / "routes.previous.jsonl"));

    // The oversized line now fills the file: the next one starts a new file.
    route::persist(minimalEvent("second"), folder.path(), line.size() / 2);
    EXPECT_EQ(test::readText(folder / "routes.previous.jsonl"), line);
    EXPECT_EQ(lines(folder / "routes.jsonl").size(), 1u);
}

// Two writers that race append whole lines only and never rotate twice for one full file or
// append past the limit between another writer's size test and its own append.
TEST(OutputRouteDiagnostics, RacingWritersKeepWholeLinesAndTheLimit) {
    // The small limit forces many rotations under contention; with the default limit every line
    // has to survive.
    for (std::size_t limit : {std::size_t{4096}, route::fileSizeLimit}) {
        SCOPED_TRACE(limit);
        test::TemporaryDirectory folder;
        constexpr int perWriter = 300;
        auto writer = [&](const std::string& who) {
            for (int i = 0; i < perWriter; ++i) {
                route::Event event = minimalEvent();
                // Padding of 0 to 39 dots varies the line length, so the writers meet the limit at
                // different offsets and a torn or overwritten line is more likely to show up as
                // broken JSON.
                event.source = who + std::string(static_cast<std::size_t>(i % 40), '.');
                event.operation = std::to_string(i);
                // An exception that leaves a std::thread function ends the whole process, so a
                // failed write is turned into a test failure here.
                try {
                    route::persist(event, folder.path(), limit);
                } catch (const std::system_error& failure) {
                    ADD_FAILURE() << who << ": " << failure.what();
                }
            }
        };
        std::thread first(writer, "first");
        std::thread second(writer, "second");
        first.join();
        second.join();

        std::size_t total = 0;
        for (const char* name : {"routes.previous.jsonl", "routes.jsonl"}) {
            // Holds without exception because each line is far shorter than 4096 bytes, so the
            // case of an oversized line in an empty file cannot arise.
            EXPECT_LE(sizeOf(folder / name), limit);
            for (const std::string& text : lines(folder / name)) {
                ++total;
                EXPECT_NO_THROW(json::parse(text)) << text;
            }
        }
        // At 4096 bytes, later rotations replace earlier previous files and their lines are gone,
        // so the total cannot be foretold. At the default limit all 600 lines must still be in the
        // two files.
        if (limit == route::fileSizeLimit) {
            EXPECT_EQ(total, 2u * perWriter);
        }
    }
}

TEST(OutputRouteDiagnostics, RecordWritesInOrderUnderApplicationSupport) {
    // Declared first and therefore destroyed last, so the temporary home outlives the queue and
    // the writer that use paths below it.
    test::ScopedXdgHome home;
    const SystemClock clock;
    SerialExecutor files(identity::fileWritingQueue);
    const route::Writer writer(files, clock);
    const std::string operation = "6F1C7C52-2B0E-4C59-9E0B-0D1C4F6A7B8C";
    // The caller gives neither date nor pid, yet both are expected in the file: record adds them.
    // Designated initializers must follow the order in which the members are declared.
    writer.record({.phase = "write_requested", .source = "menu", .operation = operation, .selector = 1682929012u,
                   .target = route::Device{80, "usb-dac", "USB DAC"}});
    writer.record({.phase = "write_result", .source = "menu", .operation = operation, .selector = 1682929012u,
                   .target = route::Device{80, "usb-dac", "USB DAC"}, .status = 0});
    // record only queues the write. Without this wait the file could be read before both lines are
    // in it.
    writer.waitForPendingWrites();

    // Stops the test at once if the log lies elsewhere, since the reads below would then look at
    // the wrong file.
    ASSERT_EQ(route::directory(), paths::applicationSupport() / "OutputRouteDiagnostics");
    auto written = lines(route::directory() / "routes.jsonl");
    ASSERT_EQ(written.size(), 2u);
    Json requested = json::parse(written[0]);
    Json result = json::parse(written[1]);
    EXPECT_EQ(requested["phase"], "write_requested");
    // An unset status is left out, while the status 0 of the result line must be written: zero is
    // a value, not an absence.
    EXPECT_FALSE(requested.contains("status"));
    EXPECT_EQ(result["phase"], "write_result");
    EXPECT_EQ(result["status"], 0);
    EXPECT_EQ(result["pid"], static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(result["operation"], operation);
    EXPECT_TRUE(iso8601::parse(result["date"].get<std::string>()));
}

TEST(OutputRouteDiagnostics, FailedWriteDropsTheLineAndLogsItsCode) {
    test::ScopedXdgHome home;
    // Only the parent folder is made. The path of the log folder itself is then taken by a regular
    // file, which makes the write fail with ENOTDIR.
    fs::create_directories(paths::applicationSupport());
    test::writeText(route::directory(), "a file where the folder should be");
    const SystemClock clock;
    SerialExecutor files(identity::fileWritingQueue);
    const route::Writer writer(files, clock);
    // Has to be in place before record, because the failure is logged from the queued write.
    LogCapture capture;
    writer.record({.phase = "startup", .source = "test", .operation = "op"});
    writer.waitForPendingWrites();
    EXPECT_TRUE(capture.contains("OutputRouteDiagnostics write failed: " + std::to_string(ENOTDIR)));
    // The failed write must neither delete nor overwrite what occupies the path.
    EXPECT_EQ(test::readText(route::directory()), "a file where the folder should be");
}

TEST(OutputRouteDiagnostics, AFifoAtTheLogIsRefusedWithoutStallingTheQueue) {
    test::ScopedXdgHome home;
    fs::create_directories(route::directory());
    // Opening a FIFO for writing normally blocks until a reader appears, and on a serial queue
    // that would hold up every later write too.
    test::makeFifo(route::directory() / "routes.jsonl");
    const SystemClock clock;
    SerialExecutor files(identity::fileWritingQueue);
    const route::Writer writer(files, clock);
    LogCapture capture;
    writer.record({.phase = "startup", .source = "test", .operation = "op"});
    writer.waitForPendingWrites();  // would wait for a reader of the FIFO forever
    EXPECT_TRUE(capture.contains("OutputRouteDiagnostics write failed"));
    // The FIFO is still there, so it was neither rotated away nor replaced by a regular file.
    EXPECT_EQ(fs::status(route::directory() / "routes.jsonl").type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Gives each test its own home, simulated devices and writer. The members are initialized in the
// order of declaration, and that order matters: the hardware needs the clock, the writer needs the
// queue and the clock, and the two ids are asked from the finished hardware.
class RouteLogHardware : public testing::Test {
protected:
    // Static because it runs in a member initializer, before the fixture is complete. The slash in
    // "usb/dac" carries the escaping of slashes through a whole write and parse.
    static WorldDefinition world() {
        return worldFile::parseText(R"({
          "defaultOutput": "speakers",
          "devices": [{"uid": "speakers", "name": "Speakers"}, {"uid": "usb/dac", "name": "USB DAC"}],
          "applications": []
        })");
    }
    // Waits for the queue first, so a test may call it straight after a write. A line that is not
    // valid JSON throws and fails the test.
    std::vector<Json> loggedLines() {
        writer.waitForPendingWrites();
        std::vector<Json> result;
        std::ifstream in(OutputRouteDiagnostics::directory() / "routes.jsonl");
        for (std::string line; std::getline(in, line);) result.push_back(json::parse(line));
        return result;
    }

    test::ScopedXdgHome home;
    ManualClock clock;
    SimulatedAudioHardware hardware{world(), clock};
    SerialExecutor files{identity::fileWritingQueue};
    const OutputRouteDiagnostics::Writer writer{files, clock};
    AudioObjectID speakers = hardware.deviceID("speakers");
    AudioObjectID dac = hardware.deviceID("usb/dac");
};

TEST_F(RouteLogHardware, ReadsDevicesAndLeavesOutWhatCannotBeRead) {
    namespace route = OutputRouteDiagnostics;
    EXPECT_EQ(route::current(hardware, selector::defaultOutputDevice), (route::Device{speakers, "speakers", "Speakers"}));
    // Id 0 means no device and gives nothing, whereas the unknown id 999 below still gives a
    // device that holds just its id.
    EXPECT_EQ(route::device(hardware, 0), std::nullopt);

    // Exactly one read of the name fails, so the uid, read by a call of its own, must survive.
    hardware.failNextCalls({AudioCall::propertyData, dac, selector::name}, 1, status::unspecified);
    EXPECT_EQ(route::device(hardware, dac), (route::Device{dac, "usb/dac", std::nullopt}));
    EXPECT_EQ(route::device(hardware, 999), (route::Device{999, std::nullopt, std::nullopt}));

    // If the default device itself cannot be read, the result is empty rather than a device with
    // id 0.
    hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::defaultOutputDevice}, 1, status::unspecified);
    EXPECT_EQ(route::current(hardware, selector::defaultOutputDevice), std::nullopt);
}

TEST_F(RouteLogHardware, WriteLogsRequestAndResultOfOneOperation) {
    const AudioStatus result = writer.write(hardware, selector::defaultOutputDevice, dac, "menu");
    EXPECT_EQ(result, status::ok);

    auto lines = loggedLines();
    ASSERT_EQ(lines.size(), 2u);
    const Json speakersJson = {{"id", speakers}, {"uid", "speakers"}, {"name", "Speakers"}};
    const Json dacJson = {{"id", dac}, {"uid", "usb/dac"}, {"name", "USB DAC"}};
    EXPECT_EQ(lines[0]["phase"], "write_requested");
    // The literal pins the number that ends up in the log; comparing with the named constant would
    // not notice a change of its value.
    EXPECT_EQ(lines[0]["selector"], 1682929012);
    EXPECT_EQ(lines[0]["before"], speakersJson);
    EXPECT_EQ(lines[0]["target"], dacJson);
    // The request is logged before the outcome is known, so it can carry neither the resulting
    // device nor a status.
    EXPECT_FALSE(lines[0].contains("actual"));
    EXPECT_FALSE(lines[0].contains("status"));
    EXPECT_EQ(lines[1]["phase"], "write_result");
    EXPECT_EQ(lines[1]["actual"], dacJson);
    EXPECT_EQ(lines[1]["status"], 0);
    // The shared id is what lets a reader of the log pair a request with its result.
    EXPECT_EQ(lines[0]["operation"], lines[1]["operation"]);
    EXPECT_TRUE(uuid::isValid(lines[0]["operation"].get<std::string>()));
    EXPECT_EQ(lines[0]["source"], "menu");
}

TEST_F(RouteLogHardware, WriteOfNoDeviceStillReachesThePlatformAndReportsItsStatus) {
    // Drops the calls made so far, so that the count below covers this write alone.
    hardware.clearCallLog();
    const AudioStatus result = writer.write(hardware, selector::defaultSystemOutputDevice, 0, "test");
    auto writes = hardware.calls(AudioCall::setPropertyData, selector::defaultSystemOutputDevice);
    ASSERT_EQ(writes.size(), 1u);
    // Device 0 is passed on as it is; the writer does not swallow the request, and the platform
    // decides the status.
    EXPECT_EQ(writes[0].value, PropertyValue(std::uint32_t{0}));

    auto lines = loggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].contains("target"));
    EXPECT_EQ(lines[1]["selector"], 1934587252);
    EXPECT_EQ(lines[1]["status"], result);
}

TEST_F(RouteLogHardware, FailedWriteIsLoggedWithItsStatusAndReturned) {
    // Only the next set call fails. The reads around it still work, so both lines can describe the
    // devices.
    hardware.failNextCalls({AudioCall::setPropertyData, systemObject, selector::defaultOutputDevice}, 1,
                           status::permissionDenied);
    EXPECT_EQ(writer.write(hardware, selector::defaultOutputDevice, dac, "menu"), status::permissionDenied);
    auto lines = loggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["status"], status::permissionDenied);
    // The refused write left the default output where it was, so the device read afterwards equals
    // the one read before.
    EXPECT_EQ(lines[1]["actual"], lines[1]["before"]);
}

}  // namespace
}  // namespace tessaly
