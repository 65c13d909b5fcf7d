/*
 * Tests the small file through which two processes agree on a commit time, a return time and an
 * intent. The fixture tests use a manual clock and write raw words into the file to reach states
 * the methods refuse to create. The last test runs a real peer on the same file, sends it commands
 * line by line and checks that writes are visible in both directions and lie at fixed offsets.
 */
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"

#include "foundation/concurrency/Clock.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

using Intent = QuitAudioHandoff::Intent;
// No valid time has this bit set: commit() refuses such a value and the getters read it as 0.
constexpr std::uint64_t topBit = std::uint64_t{1} << 63;

// Writes one raw 64-bit word into the clock file behind the mapping's back, as another process would.
void pokeWord(const std::filesystem::path& path, std::size_t offset, std::uint64_t value) {
    // Opened without O_CREAT, so the clock must have been created first.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)), static_cast<ssize_t>(sizeof value));
    ::close(fd);
}

std::string fileBytes(const std::filesystem::path& path) { return test::readText(path); }

// Goes from byte 7 down to byte 0, so the first byte ends up lowest: 01 02 followed by zeros gives
// 0x0201. The unsigned cast keeps a byte such as 0xFF from being sign-extended over the higher
// bits.
std::uint64_t littleEndianWord(const std::string& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

class HandoffClockTest : public ::testing::Test {
protected:
    std::uint64_t now() const { return monotonicNanoseconds(clock.now()); }
    // The second argument chooses between creating a new file (true) and opening an existing one
    // (false).
    QuitAudioHandoff create() { return QuitAudioHandoff(path, true, clock); }

    test::TemporaryDirectory folder;
    // Declared after folder, because members are initialised in declaration order and this one
    // uses it.
    std::filesystem::path path = folder / "handoff.clock";
    ManualClock clock;
};

TEST_F(HandoffClockTest, CreatesZeroedOwnerOnlyFileAndRefusesWhatIsNotAClock) {
    { QuitAudioHandoff created = create(); }
    // The creating object is already destroyed, so this also shows that the file outlives it.
    const std::string bytes = fileBytes(path);
    EXPECT_EQ(bytes, std::string(4096, '\0'));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_THROW(create(), QuitAudioTransitionError);  // exists already
    EXPECT_THROW(QuitAudioHandoff(folder / "missing.clock", false, clock), QuitAudioTransitionError);

    // One byte short of the 4096 that a clock must have.
    test::writeText(folder / "short.clock", std::string(4095, '\0'));
    EXPECT_THROW(QuitAudioHandoff(folder / "short.clock", false, clock), QuitAudioTransitionError);

    test::makeFifo(folder / "fifo.clock");  // refused at once, never waited on
    EXPECT_THROW(QuitAudioHandoff(folder / "fifo.clock", false, clock), QuitAudioTransitionError);
    std::filesystem::create_directory(folder / "folder.clock");
    EXPECT_THROW(QuitAudioHandoff(folder / "folder.clock", false, clock), QuitAudioTransitionError);
    if (::geteuid() == 0) {  // only root can give the clock to another user
        // Size and content are those of a good clock, so the owner is the reason for the refusal.
        test::writeText(folder / "foreign.clock", std::string(4096, '\0'));
        ASSERT_EQ(::chown((folder / "foreign.clock").c_str(), 65534, 65534), 0);
        EXPECT_THROW(QuitAudioHandoff(folder / "foreign.clock", false, clock), QuitAudioTransitionError);
    }

    // The link leads to a valid clock, yet neither opening nor creating may follow it.
    std::filesystem::create_symlink(path, folder / "link.clock");
    EXPECT_THROW(QuitAudioHandoff(folder / "link.clock", false, clock), QuitAudioTransitionError);
    EXPECT_THROW(QuitAudioHandoff(folder / "link.clock", true, clock), QuitAudioTransitionError);
    // The real path still opens, so the refused attempts did not harm the clock.
    EXPECT_NO_THROW(QuitAudioHandoff(path, false, clock));
}

TEST_F(HandoffClockTest, CommitAcceptsOnlyOneFutureTimeWhileNoIntentIsRequested) {
    QuitAudioHandoff handoff = create();
    // The present moment is refused as well as the past; a commit has to lie strictly ahead.
    EXPECT_THROW(handoff.commit(now()), QuitAudioTransitionError);
    EXPECT_THROW(handoff.commit(now() - 1), QuitAudioTransitionError);
    EXPECT_THROW(handoff.commit(topBit | (now() + 1000)), QuitAudioTransitionError);
    // Refused commits leave the word at 0, so a valid one can still follow.
    EXPECT_EQ(handoff.commitTime(), 0u);

    const std::uint64_t first = now() + 250'000'000;
    handoff.commit(first);
    EXPECT_EQ(handoff.commitTime(), first);
    // The first commit is final: a later time throws and does not replace it.
    EXPECT_THROW(handoff.commit(first + 1), QuitAudioTransitionError);
    EXPECT_EQ(handoff.commitTime(), first);

    // A second file is used because the first already holds a commit, which would be refused
    // whatever its intent.
    QuitAudioHandoff protectedClock(folder / "protected.clock", true, clock);
    protectedClock.request(Intent::protect);
    EXPECT_THROW(protectedClock.commit(now() + 1000), QuitAudioTransitionError);
    EXPECT_EQ(protectedClock.commitTime(), 0u);
}

TEST_F(HandoffClockTest, ReturnTimeIsWrittenOnceAndTopBitTimesReadAsZero) {
    QuitAudioHandoff handoff = create();
    // An invalid time does not use up the single write, so the 700 below still gets in.
    handoff.setReturnTime(topBit | 5);
    EXPECT_EQ(handoff.returnTime(), 0u);
    handoff.setReturnTime(700);
    // Unlike a second commit(), a second return time is ignored without an exception.
    handoff.setReturnTime(900);
    EXPECT_EQ(handoff.returnTime(), 700u);

    // commit() would refuse this value, so it is poked in to test the check on reading.
    pokeWord(path, QuitAudioHandoff::commitOffset, topBit | 42);
    EXPECT_EQ(handoff.commitTime(), 0u);
}

// The raw types let a row hold values that no Intent has, such as 9 or -1.
struct IntentCase {
    std::int64_t current;
    Intent requested;
    std::int64_t expected;
};

class IntentRequestTest : public HandoffClockTest, public ::testing::WithParamInterface<IntentCase> {};

TEST_P(IntentRequestTest, RisesOnlyAsTheRulesAllow) {
    QuitAudioHandoff handoff = create();
    // The cast turns -1 into a word of all ones, which rawIntent() reads back as -1.
    pokeWord(path, QuitAudioHandoff::intentOffset, static_cast<std::uint64_t>(GetParam().current));
    handoff.request(GetParam().requested);
    EXPECT_EQ(handoff.rawIntent(), GetParam().expected);
}

constexpr std::int64_t none = 0, protect = 1, termination = 2, release = 3, unknown = 9;

// The order of strength is not that of the numbers: systemTermination (2) outranks release (3), so
// taking the larger value would be wrong. From release, a request for termination goes to 2, while
// from termination a request for release stays at 2. Unknown values are never overwritten.
INSTANTIATE_TEST_SUITE_P(
    Transitions, IntentRequestTest,
    ::testing::Values(IntentCase{none, Intent::none, none}, IntentCase{none, Intent::protect, protect},
                      IntentCase{none, Intent::systemTermination, termination},
                      IntentCase{none, Intent::release, release}, IntentCase{protect, Intent::none, protect},
                      IntentCase{protect, Intent::protect, protect},
                      IntentCase{protect, Intent::systemTermination, termination},
                      IntentCase{protect, Intent::release, release},
                      IntentCase{termination, Intent::protect, termination},
                      IntentCase{termination, Intent::release, termination},
                      IntentCase{release, Intent::protect, release},
                      IntentCase{release, Intent::systemTermination, termination},
                      IntentCase{release, Intent::release, release},
                      IntentCase{unknown, Intent::systemTermination, unknown},
                      IntentCase{-1, Intent::release, -1}));

TEST(HandoffIntent, RawValuesOutsideTheKnownRangeAreNoIntent) {
    EXPECT_EQ(QuitAudioHandoff::intentFromRaw(2), Intent::systemTermination);
    EXPECT_EQ(QuitAudioHandoff::intentFromRaw(4), std::nullopt);
    EXPECT_EQ(QuitAudioHandoff::intentFromRaw(-1), std::nullopt);
}

// Drives the peer process line by line; each answer arrives only after the peer acted.
class Peer {
public:
    explicit Peer(const std::filesystem::path& clockPath) {
        process_.start(QStringLiteral(TESSALY_HANDOFF_CLOCK_PEER), {QString::fromStdString(clockPath.string())});
        started_ = process_.waitForStarted(30000);
    }
    ~Peer() {
        // End of input tells the peer to finish; without it the wait below could run its full 10
        // s.
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
    }
    bool started() const { return started_; }
    std::string ask(const std::string& line) {
        process_.write((line + "\n").c_str());
        // Output may arrive in pieces, so it waits for a whole line. A timeout or an ended peer
        // gives "no answer" instead of a hang.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(30000)) return "no answer";
        }
        return process_.readLine().trimmed().toStdString();
    }

private:
    QProcess process_;
    bool started_ = false;
};

TEST(HandoffClockAcrossProcesses, TwoProcessesSeeEachOthersWritesAtOnce) {
    test::TemporaryDirectory folder;
    const auto path = folder / "handoff.clock";
    // The peer is a separate process and cannot see a ManualClock, so both sides need the system's
    // time.
    const SystemClock systemClock;
    const QuitAudioHandoff app(path, true, systemClock);
    Peer service(path);
    ASSERT_TRUE(service.started());
    // The peer answers "read" with commit time, return time and raw intent.
    EXPECT_EQ(service.ask("read"), "0 0 0");

    const std::uint64_t now = monotonicNanoseconds(systemClock.now());
    const std::uint64_t commit = now + 60'000'000'000;  // far enough that the peer's "now" is earlier
    EXPECT_EQ(service.ask("commit " + std::to_string(commit)), "ok");
    EXPECT_EQ(app.commitTime(), commit);
    // The peer's own commit is in the file by now, so even a later time is refused.
    EXPECT_EQ(service.ask("commit " + std::to_string(commit + 1)), "failed");

    app.setReturnTime(commit + 500);
    EXPECT_EQ(service.ask("read"), std::to_string(commit) + " " + std::to_string(commit + 500) + " 0");

    EXPECT_EQ(service.ask("request 1"), "ok");
    EXPECT_EQ(app.intent(), Intent::protect);
    EXPECT_EQ(service.ask("request 3"), "ok");
    EXPECT_EQ(app.intent(), Intent::release);
    app.request(Intent::systemTermination);
    // A request that changes nothing is still answered "ok"; the read below shows that termination
    // stayed.
    EXPECT_EQ(service.ask("request 3"), "ok");
    EXPECT_EQ(service.ask("read"), std::to_string(commit) + " " + std::to_string(commit + 500) + " 2");

    // The words sit where every process expects them: native little-endian at 0, 8 and 16.
    const std::string bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(littleEndianWord(bytes, 0), commit);
    EXPECT_EQ(littleEndianWord(bytes, 8), commit + 500);
    EXPECT_EQ(littleEndianWord(bytes, 16), 2u);
    // Nothing may be written beyond the three words, which end at byte 24.
    EXPECT_EQ(bytes.substr(24), std::string(4096 - 24, '\0'));
}

}  // namespace
}  // namespace tessaly
