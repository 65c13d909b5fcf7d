// The one place the app and its helper processes choose their sound system.

#include "platform/audio/AudioSystem.h"

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/WorldFile.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace tessaly::test {
namespace {

struct KindCase {
    const char* name;
    std::optional<std::string> value;
    std::optional<AudioSystemKind> kind;  // nullopt: refused
};

class AudioSystemKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(AudioSystemKindTest, TheVariableNamesTheSoundSystem) {
    const ScopedEnvironment audio(audioSystemVariable, GetParam().value);
    if (GetParam().kind) {
        EXPECT_EQ(chosenAudioSystemKind(), *GetParam().kind);
    } else {
        try {
            chosenAudioSystemKind();
            FAIL() << "no refusal";
        } catch (const AudioSystemUnavailable& refused) {
            EXPECT_NE(std::string(refused.what()).find(*GetParam().value), std::string::npos) << refused.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, AudioSystemKindTest,
                         ::testing::Values(KindCase{"Unset", std::nullopt, AudioSystemKind::simulated},
                                           KindCase{"Empty", "", AudioSystemKind::simulated},
                                           KindCase{"Simulated", "simulated", AudioSystemKind::simulated},
                                           KindCase{"PipeWire", "pipewire", AudioSystemKind::pipewire},
                                           KindCase{"Unknown", "pulse", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

class AudioSystemTest : public ::testing::Test {
public:
    TemporaryDirectory folder;
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.test.audio-system"};
    ScopedEnvironment audio{audioSystemVariable, std::nullopt};
    ScopedEnvironment seed{worldFile::environmentVariable, std::nullopt};
    ScopedEnvironment shared{SharedAudioWorld::environmentVariable, (folder / "world").string()};

    std::unique_ptr<AudioSystem> open(const std::string& role, bool privateWorldWhenRefused) {
        return openAudioSystem(AudioSystemOptions{clock, notifications, role, privateWorldWhenRefused});
    }
};

AudioObjectID deviceOf(AudioHardware& hardware, const std::string& uid) {
    return hardware.property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, PropertyQualifier{uid}).value;
}

TEST_F(AudioSystemTest, TheAppAndAHelperSpeakToTheSameSoundSystemThroughTheEnvironmentItGives) {
    std::unique_ptr<AudioSystem> app = open("app", true);
    const auto environment = app->helperEnvironment();
    ASSERT_EQ(environment.size(), 1u);
    EXPECT_EQ(environment[0].first, SharedAudioWorld::environmentVariable);
    EXPECT_EQ(environment[0].second, (folder / "world").string());

    std::unique_ptr<AudioSystem> helper = open("quit-transition", false);
    const AudioObjectID speakers = deviceOf(app->hardware(), "tessaly:builtin-speakers");
    ASSERT_NE(speakers, 0u);
    const PropertyAddress volume{selector::volumeScalar, scope::output, element::main};
    ASSERT_EQ(app->hardware().setPropertyData(speakers, volume, PropertyValue{0.25f}), status::ok);
    const AudioResult<float> seen =
        helper->hardware().property<float>(deviceOf(helper->hardware(), "tessaly:builtin-speakers"), volume);
    ASSERT_TRUE(seen.ok());
    EXPECT_FLOAT_EQ(seen.value, 0.25f);
    // The sound system's applications are running processes to both.
    const auto pids = app->hardware().property<std::vector<AudioObjectID>>(systemObject, {selector::processObjectList});
    ASSERT_TRUE(pids.ok());
    ASSERT_FALSE(pids.value.empty());
    const std::int32_t pid = app->hardware().property<std::int32_t>(pids.value.front(), {selector::processPID}).value;
    EXPECT_TRUE(helper->processLiveness().isAlive(pid));
    EXPECT_TRUE(app->processes().startToken(pid).has_value());
}

TEST_F(AudioSystemTest, ARefusedWorldFailsAHelperButTheAppCarriesOnOverAPrivateOne) {
    {
        std::ofstream garbage(folder / "world");
        garbage << "not a world";
    }
    std::filesystem::permissions(folder / "world", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_ANY_THROW(open("restart-guardian", false));

    std::unique_ptr<AudioSystem> app = open("app", true);
    EXPECT_TRUE(app->helperEnvironment().empty());
    EXPECT_NE(deviceOf(app->hardware(), "tessaly:builtin-speakers"), 0u);
}

TEST_F(AudioSystemTest, PipeWireIsRefusedWithItsReasonWhileThisBuildHasNone) {
    const ScopedEnvironment pipewire(audioSystemVariable, "pipewire");
    try {
        open("app", true);
        FAIL() << "opened";
    } catch (const AudioSystemUnavailable& refused) {
        EXPECT_NE(std::string(refused.what()).find("pipewire"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessaly::test
