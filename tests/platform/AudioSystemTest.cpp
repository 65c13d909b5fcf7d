// The one place the app and its helper processes choose their sound system.

#include "platform/audio/AudioSystem.h"

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/WorldFile.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaly::test {
namespace {

// What stands at the user's PipeWire socket.
enum class Socket { listening, stale, regularFile, missing, noRuntimeFolder };

// An absent value means the variable is unset, which differs from an empty string. The first two
// cases show that both lead to the same choice.
struct ChoiceCase {
    const char* name;
    std::optional<std::string> value;  // $TESSALY_AUDIO
    Socket socket;
    std::optional<AudioSystemKind> kind;  // nullopt: refused
    const char* reasonNames;              // a word the reason holds
};

// A Unix socket at `path`, listening or (stale) bound and closed as a daemon that ended leaves it.
int bindSocket(const std::filesystem::path& path, bool listening) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path is a fixed array that must also hold the closing zero byte, so a path as long as
    // the array is already too long and is refused instead of cut short.
    if (text.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return -1;
    // The kernel completes connections to a listening Unix socket while they wait in the queue, so
    // a client can connect without the test ever calling accept.
    if (listening && ::listen(fd, 4) != 0) return -1;
    if (!listening) {
        ::close(fd);
        // Closing does not remove the socket's file, so the path remains but a connection to it is
        // refused. The 0 means success here and is not a descriptor.
        return 0;
    }
    // The caller owns this descriptor and has to keep it open for as long as the socket should
    // answer.
    return fd;
}

class AudioSystemChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Each case first arranges the environment and what stands at the socket path, and only then asks
// for a choice. The kind is compared exactly, the reason only for the word the case names, so the
// rest of its wording may change.
TEST_P(AudioSystemChoiceTest, TheVariableOrAnAnsweringPipeWireChoosesTheSoundSystem) {
    const ChoiceCase& given = GetParam();
    // Declared before the environment guards and so destroyed after them: the variable no longer
    // names the folder when it is removed.
    TemporaryDirectory runtime;
    const ScopedEnvironment audio(audioSystemVariable, given.value);
    // These two variables can lead to another socket. Unset, they leave XDG_RUNTIME_DIR and the
    // default name pipewire-0 to decide, whatever the session running the test has set.
    const ScopedEnvironment remote("PIPEWIRE_REMOTE", std::nullopt);
    const ScopedEnvironment pipewireRuntime("PIPEWIRE_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironment xdgRuntime("XDG_RUNTIME_DIR", given.socket == Socket::noRuntimeFolder
                                                               ? std::nullopt
                                                               : std::optional<std::string>(runtime.path().string()));
    const std::filesystem::path socket = runtime / "pipewire-0";
    int listener = -1;
    switch (given.socket) {
    case Socket::listening:
        listener = bindSocket(socket, true);
        ASSERT_GE(listener, 0);
        break;
    case Socket::stale:
        ASSERT_EQ(bindSocket(socket, false), 0);
        break;
    case Socket::regularFile:
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the choice is made.
        std::ofstream(socket) << "not a socket";
        break;
    case Socket::missing:
    case Socket::noRuntimeFolder:
        break;
    }
    if (given.kind) {
        const AudioSystemChoice choice = chooseAudioSystem();
        EXPECT_EQ(choice.kind, *given.kind);
        EXPECT_NE(choice.reason.find(given.reasonNames), std::string::npos) << choice.reason;
    } else {
        try {
            chooseAudioSystem();
            // Reached only when no exception was thrown. One of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "no refusal";
        } catch (const AudioSystemUnavailable& refused) {
            EXPECT_NE(std::string(refused.what()).find(given.reasonNames), std::string::npos) << refused.what();
        }
    }
    // Closed only now, because the socket has to be answering while the choice is made.
    if (listener >= 0) ::close(listener);
}

constexpr auto simulated = AudioSystemKind::simulated;
constexpr auto pipewire = AudioSystemKind::pipewire;
// An explicit value wins in both directions: simulated although PipeWire answers, and pipewire
// although no socket exists, without falling back. An unknown value is refused even when PipeWire
// answers. The case names become parts of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSystemChoiceTest,
    ::testing::Values(ChoiceCase{"UnsetPipeWireAnswers", std::nullopt, Socket::listening, pipewire, "answers"},
                      ChoiceCase{"EmptyPipeWireAnswers", "", Socket::listening, pipewire, "answers"},
                      ChoiceCase{"UnsetStaleSocket", std::nullopt, Socket::stale, simulated, "no PipeWire answers"},
                      ChoiceCase{"UnsetFileInItsPlace", std::nullopt, Socket::regularFile, simulated, "no PipeWire answers"},
                      ChoiceCase{"UnsetNoSocket", std::nullopt, Socket::missing, simulated, "no PipeWire answers"},
                      ChoiceCase{"UnsetNoRuntimeFolder", std::nullopt, Socket::noRuntimeFolder, simulated, "no runtime folder"},
                      ChoiceCase{"SimulatedThoughPipeWireAnswers", "simulated", Socket::listening, simulated, "=simulated"},
                      ChoiceCase{"PipeWireThoughNoneAnswers", "pipewire", Socket::missing, pipewire, "=pipewire"},
                      ChoiceCase{"Unknown", "pulse", Socket::listening, std::nullopt, "pulse"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each block's guards put the variables back at its end, so the next block starts from the same
// environment with only the outer XDG_RUNTIME_DIR set.
TEST(PipeWireSocketPathTest, FollowsTheRemoteNameAndTheRuntimeFolders) {
    const ScopedEnvironment xdgRuntime("XDG_RUNTIME_DIR", "/run/user/1000");
    {
        const ScopedEnvironment remote("PIPEWIRE_REMOTE", std::nullopt);
        const ScopedEnvironment pipewireRuntime("PIPEWIRE_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(pipeWireSocketPath(), std::filesystem::path("/run/user/1000/pipewire-0"));
    }
    {
        const ScopedEnvironment remote("PIPEWIRE_REMOTE", "pipewire-1");
        const ScopedEnvironment pipewireRuntime("PIPEWIRE_RUNTIME_DIR", "/tmp/private");
        // Both parts are replaced: the remote name gives the file, and PipeWire's own runtime
        // folder takes precedence over the XDG one.
        EXPECT_EQ(pipeWireSocketPath(), std::filesystem::path("/tmp/private/pipewire-1"));
    }
    {
        const ScopedEnvironment remote("PIPEWIRE_REMOTE", "/srv/sound/socket");
        // An absolute remote name is the whole path, and no runtime folder is put before it.
        EXPECT_EQ(pipeWireSocketPath(), std::filesystem::path("/srv/sound/socket"));
    }
}

// Sets up the simulated system with its shared world in a temporary folder. Members are built in
// order, so the folder exists before its path is put into the environment. The systems opened in
// the tests are locals and are gone before the clock and the executor they were given.
class AudioSystemTest : public ::testing::Test {
public:
    TemporaryDirectory folder;
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.test.audio-system"};
    ScopedEnvironment audio{audioSystemVariable, "simulated"};
    // Left unset so that a world named in the surrounding environment does not replace the one the
    // tests expect.
    ScopedEnvironment seed{worldFile::environmentVariable, std::nullopt};
    ScopedEnvironment shared{SharedAudioWorld::environmentVariable, (folder / "world").string()};

    std::unique_ptr<AudioSystem> open(const std::string& role, bool privateWorldWhenRefused) {
        return openAudioSystem(AudioSystemOptions{clock, notifications, role, privateWorldWhenRefused});
    }
};

// Asks the hardware to translate a UID into an object ID. The status is dropped, and the callers
// take 0 to mean that no such device was found.
AudioObjectID deviceOf(AudioHardware& hardware, const std::string& uid) {
    return hardware.property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, PropertyQualifier{uid}).value;
}

TEST_F(AudioSystemTest, TheAppAndAHelperSpeakToTheSameSoundSystemThroughTheEnvironmentItGives) {
    std::unique_ptr<AudioSystem> app = open("app", true);
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // The pairs are compared as a vector, so their order counts as well. They match what the
    // fixture has set, which is why the helper below can be opened from this process's
    // environment.
    EXPECT_EQ(app->helperEnvironment(), (Environment{{audioSystemVariable, "simulated"},
                                                     {SharedAudioWorld::environmentVariable, (folder / "world").string()}}));

    std::unique_ptr<AudioSystem> helper = open("quit-transition", false);
    const AudioObjectID speakers = deviceOf(app->hardware(), "tessaly:builtin-speakers");
    ASSERT_NE(speakers, 0u);
    const PropertyAddress volume{selector::volumeScalar, scope::output, element::main};
    ASSERT_EQ(app->hardware().setPropertyData(speakers, volume, PropertyValue{0.25f}), status::ok);
    // The helper looks the device up by UID itself, so the test does not assume that both sides
    // use the same object ID. Reading back 0.25 shows that the app's write reached it.
    const AudioResult<float> seen =
        helper->hardware().property<float>(deviceOf(helper->hardware(), "tessaly:builtin-speakers"), volume);
    ASSERT_TRUE(seen.ok());
    EXPECT_FLOAT_EQ(seen.value, 0.25f);
    // The sound system's applications are running processes to both.
    const auto pids = app->hardware().property<std::vector<AudioObjectID>>(systemObject, {selector::processObjectList});
    ASSERT_TRUE(pids.ok());
    // Has to stop the test when the list is empty, because front() is called on it next.
    ASSERT_FALSE(pids.value.empty());
    const std::int32_t pid = app->hardware().property<std::int32_t>(pids.value.front(), {selector::processPID}).value;
    EXPECT_TRUE(helper->processLiveness().isAlive(pid));
    EXPECT_TRUE(app->processes().startToken(pid).has_value());
}

TEST_F(AudioSystemTest, ARefusedWorldFailsAHelperButTheAppCarriesOnOverAPrivateOne) {
    {
        // The stream lives in its own block, so the text is written out and the file closed before
        // anything tries to open it as a world.
        std::ofstream garbage(folder / "world");
        garbage << "not a world";
    }
    // Replaces whatever mode the umask left, so the file has the same permissions wherever the
    // test runs.
    std::filesystem::permissions(folder / "world", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // With the flag false there is no fallback: a helper in a world of its own would not see what
    // the app does.
    EXPECT_ANY_THROW(open("restart-guardian", false));

    std::unique_ptr<AudioSystem> app = open("app", true);
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // The shared world's variable is missing now, so helpers are not pointed at a world the app
    // itself does not use.
    EXPECT_EQ(app->helperEnvironment(), (Environment{{audioSystemVariable, "simulated"}}));
    EXPECT_NE(deviceOf(app->hardware(), "tessaly:builtin-speakers"), 0u);
}

}  // namespace
}  // namespace tessaly::test
