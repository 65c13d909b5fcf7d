#include "AudioWorldFixture.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardwareDetail.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: only a broken implementation waits this long.
constexpr auto patience = 10s;

WorldDefinition testWorld() { return worldFile::parseText(test::testWorldText); }

SharedAudioWorld::Options stepped() {
    SharedAudioWorld::Options options;
    options.stepped = true;
    return options;
}

// The bytes of a regular file; a FIFO is left unopened (opening it would wait for a writer).
std::string fileBytes(const fs::path& path) {
    if (!fs::is_regular_file(path)) return "not a regular file";
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Counts a listener's notices; waits for them with a time-out. The count lives as long as the
// listener does, which may outlive the counter in a fixture's attachment.
class NoticeCounter {
public:
    AudioPropertyListener listener() {
        return [state = state_](AudioObjectID, std::span<const PropertyAddress>) {
            std::lock_guard lock(state->mutex);
            ++state->count;
            state->changed.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, patience, [&] { return state_->count >= count; });
    }
    int count() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A second process on the same world (tests/platform/helpers/WorldPeer.cpp), driven line by line.
class Peer {
public:
    explicit Peer(const fs::path& world) {
        process_.start(QStringLiteral(TESSALY_WORLD_PEER), {QString::fromStdString(world.string())});
        if (process_.waitForStarted(30000)) ready_ = read().rfind("ready", 0) == 0;
    }
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
    std::string ask(const std::string& line) {
        process_.write((line + "\n").c_str());
        return read();
    }
    // The words after "ok".
    std::vector<std::string> okWords(const std::string& line) {
        std::istringstream answer(ask(line));
        std::vector<std::string> words;
        for (std::string word; answer >> word;) words.push_back(word);
        if (words.empty() || words.front() != "ok") return {};
        words.erase(words.begin());
        return words;
    }
    // SIGKILL, then waits until the process is gone (reaped).
    void killHard() {
        ::kill(pid(), SIGKILL);
        process_.waitForFinished(10000);
    }

private:
    std::string read() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(30000)) return "no answer";
        }
        return process_.readLine().trimmed().toStdString();
    }
    QProcess process_;
    bool ready_ = false;
};

class SharedWorldTest : public ::testing::Test {
public:
    test::TemporaryDirectory folder;
    fs::path path = folder / "world";
    ManualClock clock;

    std::unique_ptr<SharedAudioWorld> open(SharedAudioWorld::Options options = {}) {
        return SharedAudioWorld::open(path, testWorld(), options);
    }
};

// ---- The file

TEST_F(SharedWorldTest, TheFirstProcessSeedsTheFileAndLaterOnesAttachAsItIs) {
    auto first = open();
    EXPECT_TRUE(first->created());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), sizeof(sharedworld::Image));

    auto a = SimulatedAudioHardware::attach(*first, clock, "a");
    ASSERT_EQ(a->setPropertyData(a->deviceID("speakers"), {selector::volumeScalar, scope::output}, 0.5f), status::ok);

    // Another world definition does not re-seed an existing file.
    auto second = SharedAudioWorld::open(path, worldFile::defaultWorld());
    EXPECT_FALSE(second->created());
    auto b = SimulatedAudioHardware::attach(*second, clock, "b");
    EXPECT_EQ(b->deviceID("speakers"), a->deviceID("speakers"));
    EXPECT_EQ(b->property<float>(b->deviceID("speakers"), {selector::volumeScalar, scope::output}).value, 0.5f);
    // Both processes' own objects answer 'id2p' (here one process, so one object for its pid).
    EXPECT_NE(b->processObject(::getpid()), 0u);
    EXPECT_EQ(b->processObject(5001), a->processObject(5001));
}

TEST_F(SharedWorldTest, RacingCreatorsEndWithOneWorld) {
    constexpr int racers = 6;
    std::vector<std::unique_ptr<SharedAudioWorld>> worlds(racers);
    std::vector<std::thread> threads;
    for (int i = 0; i < racers; ++i) threads.emplace_back([&, i] { worlds[i] = open(); });
    for (auto& thread : threads) thread.join();
    int created = 0;
    for (auto& world : worlds) created += world->created() ? 1 : 0;
    EXPECT_EQ(created, 1);
    // Every racer sees the same world: a change through one is seen through the others.
    worlds[0]->state().outputs[0].volume[0].value = 0.25f;
    for (auto& world : worlds) EXPECT_EQ(world->state().outputs[0].volume[0].value, 0.25f);
    for (const auto& entry : fs::directory_iterator(folder.path())) EXPECT_EQ(entry.path().filename(), "world");
}

struct RefusalCase {
    std::string name;
    std::function<void(const fs::path& world)> spoil;
    std::string reason;
};

class SharedWorldRefusalTest : public SharedWorldTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SharedWorldRefusalTest, RefusesNamingTheReasonAndLeavesTheFileAlone) {
    open().reset();
    GetParam().spoil(path);
    const std::string before = fileBytes(path);
    try {
        open();
        FAIL() << "accepted";
    } catch (const SharedWorldRefused& refused) {
        EXPECT_THAT(refused.what(), ::testing::HasSubstr(GetParam().reason));
    }
    EXPECT_EQ(fileBytes(path), before);
}

void patchHeader(const fs::path& world, std::size_t offset, std::uint64_t value) {
    std::fstream file(world, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedWorldRefusalTest,
    ::testing::Values(
        RefusalCase{"OpenToOthers", [](const fs::path& p) { ::chmod(p.c_str(), 0644); }, "is open to group or others"},
        RefusalCase{"SymbolicLink",
                    [](const fs::path& p) {
                        fs::rename(p, p.string() + ".real");
                        fs::create_symlink(p.string() + ".real", p);
                    },
                    "a symbolic link"},
        RefusalCase{"WrongSize", [](const fs::path& p) { fs::resize_file(p, 4096); }, "wrong size"},
        RefusalCase{"AnotherLayout",
                    [](const fs::path& p) { patchHeader(p, offsetof(sharedworld::Header, layoutHash), 42); },
                    "another record layout"},
        RefusalCase{"WrongMagic", [](const fs::path& p) { patchHeader(p, 0, 0x4242424242424242ull); }, "wrong magic"},
        RefusalCase{"NotARegularFile",
                    [](const fs::path& p) {
                        fs::remove(p);
                        test::makeFifo(p);
                    },
                    "not a regular file"},
        RefusalCase{"FolderOpenToOthers", [](const fs::path& p) { ::chmod(p.parent_path().c_str(), 0755); },
                    "not 0700"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SharedWorldTest, RefusesAFolderThatIsALink) {
    fs::create_directory(folder / "real");
    ::chmod((folder / "real").c_str(), 0700);
    fs::create_directory_symlink(folder / "real", folder / "link");
    try {
        SharedAudioWorld::open(folder / "link" / "world", testWorld());
        FAIL() << "accepted";
    } catch (const SharedWorldRefused& refused) {
        EXPECT_THAT(refused.what(), ::testing::HasSubstr("folder is a symbolic link"));
    }
    EXPECT_FALSE(fs::exists(folder / "real" / "world"));
}

TEST_F(SharedWorldTest, RefusesAFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the file to another user";
    open().reset();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const std::string before = fileBytes(path);
    try {
        open();
        FAIL() << "accepted";
    } catch (const SharedWorldRefused& refused) {
        EXPECT_THAT(refused.what(), ::testing::HasSubstr("owned by another user"));
    }
    EXPECT_EQ(fileBytes(path), before);
}

TEST(SharedWorldPath, TheVariableNamesTheFileElseTheRuntimeFolderHoldsIt) {
    test::ScopedXdgHome home;
    ::unsetenv(SharedAudioWorld::environmentVariable);
    EXPECT_EQ(SharedAudioWorld::defaultPath(), paths::runtime() / "world");
    // The default folder is made the user's own.
    auto world = SharedAudioWorld::open(SharedAudioWorld::defaultPath(), testWorld());
    EXPECT_EQ(files::permissions(paths::runtime()), 0700u);
    ::setenv(SharedAudioWorld::environmentVariable, "/elsewhere/world", 1);
    EXPECT_EQ(SharedAudioWorld::defaultPath(), fs::path("/elsewhere/world"));
    ::unsetenv(SharedAudioWorld::environmentVariable);
}

// ---- Records, owners and the journal within one process (two attachments)

TEST_F(SharedWorldTest, AChangeByOneAttachmentReachesTheListenersOfAnotherOnce) {
    auto world = open();
    auto a = SimulatedAudioHardware::attach(*world, clock, "a");
    auto b = SimulatedAudioHardware::attach(*world, clock, "b");
    const AudioObjectID speakers = a->deviceID("speakers");
    NoticeCounter notices;
    ASSERT_TRUE(a->addPropertyListener(speakers, {selector::volumeScalar, scope::output}, nullptr, notices.listener()).ok());
    ASSERT_EQ(b->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.3f), status::ok);
    EXPECT_TRUE(notices.waitFor(1));
    EXPECT_EQ(a->property<float>(speakers, {selector::volumeScalar, scope::output}).value, 0.3f);
    // A second, unrelated change is seen only by its own listeners.
    NoticeCounter mutes;
    ASSERT_TRUE(a->addPropertyListener(speakers, {selector::mute, scope::output}, nullptr, mutes.listener()).ok());
    ASSERT_EQ(b->setPropertyData(speakers, {selector::mute, scope::output}, std::uint32_t{1}), status::ok);
    EXPECT_TRUE(mutes.waitFor(1));
    EXPECT_EQ(notices.count(), 1);
}

TEST_F(SharedWorldTest, AListenerThatFellAWholeJournalBehindFiresOnce) {
    // The first notice holds a's notification thread while more than a journal's worth is written.
    std::mutex gate;
    std::unique_lock closed(gate);
    auto world = open();
    auto a = SimulatedAudioHardware::attach(*world, clock, "a");
    auto b = SimulatedAudioHardware::attach(*world, clock, "b");
    const AudioObjectID speakers = a->deviceID("speakers");
    const PropertyAddress volume{selector::volumeScalar, scope::output};
    NoticeCounter notices;
    auto count = notices.listener();
    ASSERT_TRUE(a->addPropertyListener(speakers, volume, nullptr, [&](AudioObjectID object, auto changed) {
                     count(object, changed);
                     std::lock_guard wait(gate);
                 }).ok());
    ASSERT_EQ(b->setPropertyData(speakers, volume, 0.9f), status::ok);
    ASSERT_TRUE(notices.waitFor(1));
    for (std::size_t i = 0; i < 2 * sharedworld::journalCapacity; ++i) {
        ASSERT_EQ(b->setPropertyData(speakers, volume, i % 2 == 0 ? 0.2f : 0.4f), status::ok);
    }
    closed.unlock();
    EXPECT_TRUE(notices.waitFor(2));
    // A later change arrives after everything before it was handled: nothing more fired.
    NoticeCounter marker;
    ASSERT_TRUE(a->addPropertyListener(speakers, {selector::mute, scope::output}, nullptr, marker.listener()).ok());
    ASSERT_EQ(b->setPropertyData(speakers, {selector::mute, scope::output}, std::uint32_t{1}), status::ok);
    EXPECT_TRUE(marker.waitFor(1));
    EXPECT_EQ(notices.count(), 2);
}

TEST_F(SharedWorldTest, ObjectsCarryTheirOwnerAndGoWhenTheOwnerDetaches) {
    auto world = open();
    auto a = SimulatedAudioHardware::attach(*world, clock, "a");
    {
        auto b = SimulatedAudioHardware::attach(*world, clock, "b");
        TapDescription tap;
        tap.uuid = uuid::makeV4();
        tap.processes = {b->processObject(5001)};
        ASSERT_TRUE(b->createProcessTap(tap).ok());
        EXPECT_EQ(a->objectCounts().taps, 1u);
        const world::TapRecord* record = nullptr;
        for (const auto& t : world->state().taps) {
            if (t.inUse) record = &t;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->owner.pid, ::getpid());
        EXPECT_EQ(record->owner.startToken, SharedAudioWorld::startTokenOf(::getpid()));
    }
    EXPECT_EQ(a->objectCounts().taps, 0u);
}

// ---- Other processes

class SharedWorldProcessTest : public SharedWorldTest {
public:
    std::unique_ptr<SharedAudioWorld> world = open(stepped());
    std::unique_ptr<SimulatedAudioHardware> a = SimulatedAudioHardware::attach(*world, clock, "a");
    AudioObjectID speakers = a->deviceID("speakers");
    static constexpr std::uint32_t frames = 512;

    static float lowAt(std::uint64_t frame) { return test::AudioWorldTest::lowAt(frame); }
    static float highAt(std::uint64_t frame) { return test::AudioWorldTest::highAt(frame); }
};

TEST_F(SharedWorldProcessTest, AVolumeSetByAnotherProcessBetweenTwoCyclesCarriesTheNextCycleExactly) {
    Peer b(path);
    ASSERT_TRUE(b.ready());
    NoticeCounter notices;
    ASSERT_TRUE(a->addPropertyListener(speakers, {selector::volumeScalar, scope::output}, nullptr, notices.listener()).ok());

    ASSERT_EQ(a->renderCycle(speakers, frames), status::ok);  // cycle 0 at full volume
    SpeakerOutput before = a->speakerOutput(speakers);
    ASSERT_EQ(before.frames, frames);
    EXPECT_NEAR(before.sample(100, 0), lowAt(100) + highAt(100), 1e-6);

    EXPECT_EQ(b.ask("set-volume speakers 0.25"), "ok");
    ASSERT_EQ(a->renderCycle(speakers, frames), status::ok);  // cycle 1
    SpeakerOutput after = a->speakerOutput(speakers);
    for (std::uint32_t f : {0u, 1u, 255u, 511u}) {
        EXPECT_FLOAT_EQ(after.sample(f, 0), 0.25f * (lowAt(frames + f) + highAt(frames + f))) << f;
    }
    EXPECT_TRUE(notices.waitFor(1));
    ASSERT_EQ(a->renderCycle(speakers, frames), status::ok);
    world->wakeAll();
    EXPECT_EQ(notices.count(), 1);
}

TEST_F(SharedWorldProcessTest, TwoProcessesCrossfadingOneTapSumToTheUnrampedSignal) {
    Peer b(path);
    ASSERT_TRUE(b.ready());
    // Each process captures the low sine with a muting tap of its own and plays it back through
    // an aggregate on the speakers: A ramps it out while B ramps it in.
    const AudioObjectID low = a->processObject(5001);
    const AudioObjectID high = a->processObject(5002);
    ASSERT_TRUE(a->setProcessRunningOutput(high, false) == status::ok);
    TapDescription tap;
    tap.uuid = uuid::makeV4();
    tap.processes = {low};
    tap.muteBehavior = TapMuteBehavior::muted;
    ASSERT_TRUE(a->createProcessTap(tap).ok());
    auto aggregate = a->createAggregateDevice(test::AudioWorldTest::aggregateDescription("speakers", {tap.uuid}));
    ASSERT_TRUE(aggregate.ok());
    std::vector<std::pair<double, std::uint64_t>> stampsOfA;
    stampsOfA.reserve(64);
    auto proc = a->createIOProc(aggregate.value, [&](const AudioBufferList& input, AudioBufferList& output,
                                                     const AudioTimeStamp& time) {
        stampsOfA.emplace_back(time.sampleTime, time.hostTime);
        for (std::uint32_t f = 0; f < input[0].frameCount(); ++f) {
            float gain = static_cast<float>(1.0 - std::clamp((time.sampleTime + f) / 2048.0, 0.0, 1.0));
            for (std::uint32_t c = 0; c < 2; ++c) output[0].data[2 * f + c] = input[0].data[2 * f + c] * gain;
        }
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(a->startDevice(aggregate.value, proc.value), status::ok);

    auto tapOfB = b.okWords("tap test.low");
    ASSERT_EQ(tapOfB.size(), 2u);
    auto aggregateOfB = b.okWords("aggregate speakers " + tapOfB[1]);
    ASSERT_EQ(aggregateOfB.size(), 1u);
    ASSERT_EQ(b.okWords("play " + aggregateOfB[0] + " ramp-up 2048").size(), 1u);

    for (std::uint64_t cycle = 0; cycle < 6; ++cycle) {
        ASSERT_EQ(a->renderCycle(speakers, frames), status::ok);
        SpeakerOutput speaker = a->speakerOutput(speakers);
        ASSERT_EQ(speaker.frames, frames);
        for (std::uint32_t f = 0; f < frames; f += 7) {
            ASSERT_NEAR(speaker.sample(f, 0), lowAt(cycle * frames + f), 1e-6) << cycle << ":" << f;
        }
    }
    // Both were given the same sample and host time, every cycle.
    auto stampsOfB = b.okWords("stamps");
    ASSERT_EQ(stampsOfA.size(), 6u);
    ASSERT_EQ(stampsOfB.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(stampsOfB[i], std::to_string(static_cast<std::uint64_t>(stampsOfA[i].first)) + ":" +
                                    std::to_string(stampsOfA[i].second));
        EXPECT_EQ(stampsOfA[i].first, static_cast<double>(i * frames));
    }
    a->stopDevice(aggregate.value, proc.value);
}

TEST_F(SharedWorldProcessTest, WhatAKilledProcessHeldIsReclaimedAndTheTappedApplicationHeardDirectly) {
    Peer b(path);
    ASSERT_TRUE(b.ready());
    ASSERT_EQ(a->setProcessRunningOutput(a->processObject(5002), false), status::ok);
    auto tap = b.okWords("tap test.low");
    ASSERT_EQ(tap.size(), 2u);
    auto aggregate = b.okWords("aggregate speakers " + tap[1]);
    ASSERT_EQ(aggregate.size(), 1u);
    ASSERT_EQ(b.okWords("play " + aggregate[0] + " silence").size(), 1u);
    ASSERT_EQ(a->renderCycle(speakers, frames), status::ok);
    EXPECT_EQ(a->speakerOutput(speakers).peak(), 0.0f);  // muted by the peer's tap
    SimulatedObjectCounts held = a->objectCounts();
    EXPECT_EQ(held.taps, 1u);
    EXPECT_EQ(held.aggregates, 1u);
    EXPECT_EQ(held.startedIOProcs, 1u);
    const pid_t peer = b.pid();
    EXPECT_NE(a->processObject(peer), 0u);

    NoticeCounter processList;
    ASSERT_TRUE(a->addPropertyListener(systemObject, {selector::processObjectList}, nullptr, processList.listener()).ok());
    b.killHard();
    EXPECT_EQ(a->reclaimDeadOwners(), 4u);  // IO proc, aggregate, tap, process object
    EXPECT_EQ(a->objectCounts().taps + a->objectCounts().aggregates + a->objectCounts().ioProcs, 0u);
    EXPECT_EQ(a->processObject(peer), 0u);
    EXPECT_TRUE(processList.waitFor(1));
    ASSERT_EQ(a->renderCycle(speakers, frames), status::ok);
    EXPECT_NEAR(a->speakerOutput(speakers).sample(10, 0), lowAt(frames + 10), 1e-6);
}

TEST_F(SharedWorldProcessTest, AProcessKilledHoldingTheLockLeavesTheWorldUsableAndConsistent) {
    Peer b(path);
    ASSERT_TRUE(b.ready());
    ASSERT_EQ(b.ask("hold-lock"), "locked");
    b.killHard();
    // The next locker finds the holder dead, checks the records and carries on.
    ASSERT_EQ(a->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    EXPECT_EQ(a->property<float>(speakers, {selector::volumeScalar, scope::output}).value, 0.5f);
    std::lock_guard lock(*world);
    EXPECT_EQ(world->repairLocked(), 0u);
}

TEST_F(SharedWorldProcessTest, AStoppedHolderCostsARendererItsCycleAndOthersOnlyTheGrace) {
    Peer b(path);
    ASSERT_TRUE(b.ready());
    ASSERT_EQ(b.ask("hold-lock"), "locked");
    // While the holder runs, a render gives the cycle up instead of waiting for it.
    EXPECT_EQ(a->renderCycle(speakers, frames), status::notReady);

    // Stopped, it would hold every process of the world for as long as it stays stopped: past the
    // grace it counts as gone, and the next locker checks the records and carries on.
    ASSERT_EQ(::kill(b.pid(), SIGSTOP), 0);
    ASSERT_EQ(a->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    EXPECT_EQ(a->property<float>(speakers, {selector::volumeScalar, scope::output}).value, 0.5f);
    EXPECT_EQ(a->renderCycle(speakers, frames), status::ok);
    {
        std::lock_guard lock(*world);
        EXPECT_EQ(world->repairLocked(), 0u);
    }
    // Resumed, the former holder holds nobody up any more.
    ASSERT_EQ(::kill(b.pid(), SIGCONT), 0);
    EXPECT_EQ(a->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.25f), status::ok);
    b.killHard();
}

TEST_F(SharedWorldTest, ALockLeftByAThreadThatNoLongerExistsIsTakenOver) {
    // A lock word naming a holder that is gone without the kernel having seen it die: a file that
    // outlived its processes, or a forged one.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    {
        auto world = open();
        std::atomic_ref<int>(world->image().mutex.__data.__lock).store(gone);
    }
    auto world = open();
    auto a = SimulatedAudioHardware::attach(*world, clock, "a");
    const AudioObjectID speakers = a->deviceID("speakers");
    EXPECT_EQ(a->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    EXPECT_EQ(a->property<float>(speakers, {selector::volumeScalar, scope::output}).value, 0.5f);
}

// ---- Hostile contents

// `truncate -s 0` of the file by any process of the user once ended the app with SIGBUS at its
// next access, in whichever thread: now the process goes on with a private world, says so, and
// leaves the file as it found it.
TEST_F(SharedWorldTest, AFileCutShortWhileMappedLeavesAPrivateWorldAndALogLine) {
    auto world = open();
    auto a = SimulatedAudioHardware::attach(*world, clock, "a");
    const AudioObjectID speakers = a->deviceID("speakers");
    ASSERT_NE(speakers, 0u);
    LogCapture log;
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);

    EXPECT_EQ(world->framesPerCycle(), 512u) << "the header is kept";
    EXPECT_EQ(a->property<AudioObjectList>(systemObject, {selector::devices}).value, AudioObjectList{});
    EXPECT_NE(a->setPropertyData(speakers, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return log.contains("was cut short while in use"); }));
    EXPECT_EQ(fs::file_size(path), 0u);

    // A later process refuses the short file rather than mapping it.
    EXPECT_THROW(open(), SharedWorldRefused);
}

// Several threads that fault on the cut file at once: each must find the private world whole, with
// its header, whichever thread's fault replaced the mapping. Once a second fault wiped the memory
// the first had just filled, and a thread that did not fault read the header as zeros in between.
TEST_F(SharedWorldTest, ThreadsFaultingOnACutFileAtOnceAllSeeTheKeptHeader) {
    constexpr int rounds = 40;
    constexpr int readers = 4;
    for (int round = 0; round < rounds; ++round) {
        const fs::path file = folder / ("world-" + std::to_string(round));
        auto world = SharedAudioWorld::open(file, testWorld());
        sharedworld::Image& image = world->image();
        std::atomic<bool> cut{false};
        std::atomic<int> started{0};
        std::atomic<int> zeroSeen{0};
        std::vector<std::thread> threads;
        for (int reader = 0; reader < readers; ++reader) {
            threads.emplace_back([&, reader] {
                // Each reader touches a different far page, then the header, as a renderer and
                // the notification thread would.
                auto* far = reinterpret_cast<volatile unsigned char*>(&image.rings[reader % world::maxOutputDevices]);
                auto* frames = reinterpret_cast<volatile std::uint32_t*>(&image.header.framesPerCycle);
                started.fetch_add(1);
                int afterCut = 0;
                while (afterCut < 2000) {
                    (void)*far;
                    if (*frames != 512u) zeroSeen.fetch_add(1);
                    if (cut.load(std::memory_order_relaxed)) ++afterCut;
                }
            });
        }
        while (started.load() < readers) std::this_thread::yield();
        ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        cut.store(true);
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(zeroSeen.load(), 0) << "round " << round;
        EXPECT_EQ(world->framesPerCycle(), 512u);
        EXPECT_TRUE(world->noticeFileCutShort());
        EXPECT_FALSE(world->noticeFileCutShort()) << "told once";
        if (HasFailure()) break;
    }
}

// A world whose attached table claims that a live process renders a device it never renders:
// this process's own entry is judged by what it knows, another one costs the whole bound once and
// a short wait from then on, not every cycle.
TEST_F(SharedWorldTest, AForgedRendererCostsTheWholeWaitOnceAtMost) {
    auto world = open(stepped());
    auto a = SimulatedAudioHardware::attach(*world, clock, "a");
    const AudioObjectID speakers = a->deviceID("speakers");
    sharedworld::Attachment& own = *world->attachment(a->attachmentIndex());
    std::atomic_ref<std::uint32_t>(own.renderingDevices).store(~0u);
    EXPECT_EQ(a->renderCycle(speakers, world->framesPerCycle()), status::ok) << "not waited on";

    std::atomic_ref<std::uint32_t>(own.renderingDevices).store(0);
    sharedworld::Attachment& forged = world->image().attached[sharedworld::maxAttached - 1];
    forged.pid = 1;
    forged.startToken = SharedAudioWorld::startTokenOf(1);
    if (forged.startToken == 0) GTEST_SKIP() << "no process 1 to name";
    std::atomic_ref<std::uint32_t>(forged.renderingDevices).store(~0u);
    std::atomic_ref<std::uint32_t>(forged.inUse).store(1);
    EXPECT_EQ(a->renderCycle(speakers, world->framesPerCycle()), status::notReady);
    EXPECT_EQ(a->cyclesThatWaitedTheWholeBound(), 1u);
    for (int cycle = 0; cycle < 20; ++cycle) EXPECT_EQ(a->renderCycle(speakers, world->framesPerCycle()), status::notReady);
    EXPECT_EQ(a->cyclesThatWaitedTheWholeBound(), 1u) << "twenty cycles, not one of them the whole bound";
}

TEST(SharedWorldCorruption, SeededRandomRecordBytesNeverCrashListingRenderingOrReclaiming) {
    auto world = SharedAudioWorld::inMemory(testWorld(), stepped());
    ManualClock clock;
    auto hardware = SimulatedAudioHardware::attach(*world, clock, "test");
    auto pristine = std::make_unique<world::WorldState>();
    std::memcpy(pristine.get(), &world->state(), sizeof(world::WorldState));
    std::mt19937 random(20261214);
    auto* bytes = reinterpret_cast<unsigned char*>(&world->state());
    for (int round = 0; round < 2000; ++round) {
        {
            std::lock_guard lock(*world);
            std::memcpy(&world->state(), pristine.get(), sizeof(world::WorldState));
            // A few bytes anywhere, and a few in the first records, where the counts and texts are.
            for (int i = 0; i < 8; ++i) bytes[random() % sizeof(world::WorldState)] = static_cast<unsigned char>(random());
            for (int i = 0; i < 8; ++i) bytes[random() % 65536] = static_cast<unsigned char>(random());
            if (round % 2 == 0) world->repairLocked();
        }
        AudioObjectList devices = hardware->property<AudioObjectList>(systemObject, {selector::devices}).value;
        AudioObjectList processes = hardware->property<AudioObjectList>(systemObject, {selector::processObjectList}).value;
        for (AudioObjectID device : devices) {
            hardware->propertyData(device, {selector::deviceUID});
            hardware->propertyData(device, {selector::streamConfiguration, scope::output});
            hardware->propertyData(device, {selector::volumeScalar, scope::output, 1});
            hardware->renderCycle(device, world->framesPerCycle());
            hardware->speakerOutput(device);
        }
        for (AudioObjectID process : processes) hardware->propertyData(process, {selector::processBundleID});
        hardware->processes();
        hardware->reclaimDeadOwners();
    }
}

}  // namespace
}  // namespace tessaly
