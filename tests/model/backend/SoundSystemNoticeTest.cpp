/*
 * Checks the notice built from the chosen sound system: real PipeWire yields a name and no
 * warning, while a simulated system yields a title and a detail that mentions PipeWire, whether it
 * was a fallback or asked for.
 */
#include "model/backend/SoundSystemNotice.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(SoundSystemNotice, TellsASimulatedSystemAndWhatRealSoundNeeds) {
    const SoundSystemNotice pipewire = soundSystemNotice({AudioSystemKind::pipewire, "answers", false});
    // The fields not named here keep their defaults, so comparing the whole struct also shows that
    // no warning text was set.
    EXPECT_EQ(pipewire, (SoundSystemNotice{.name = "PipeWire"})) << "nothing to warn of";
    // A version, when given, is appended to the name after a space.
    EXPECT_EQ(soundSystemNotice({AudioSystemKind::pipewire, "answers", false}, "1.4.2").name, "PipeWire 1.4.2");

    const SoundSystemNotice missing = soundSystemNotice({AudioSystemKind::simulated, "no PipeWire answers", false});
    const SoundSystemNotice asked = soundSystemNotice({AudioSystemKind::simulated, "TESSALY_AUDIO=simulated", true});
    for (const SoundSystemNotice& notice : {missing, asked}) {
        EXPECT_TRUE(notice.simulated);
        EXPECT_FALSE(notice.title.empty());
        EXPECT_NE(notice.detail.find("PipeWire"), std::string::npos) << notice.detail;
    }
    EXPECT_NE(missing.name, asked.name) << "the diagnostics tell why the world is simulated";
    EXPECT_NE(missing.name.find("PipeWire"), std::string::npos);
    EXPECT_NE(asked.name.find("TESSALY_AUDIO"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
