/*
 * Checks the pure parts of media key handling, without processes or a display. One side maps a key
 * event to a word and a swallow flag, and maps words back to actions. The other side,
 * MediaKeyAgentOutput, cuts the agent's raw output into lines and keeps an unfinished line until
 * the next append().
 */
#include "media/MediaKeyAgentOutput.h"
#include "media/core/MediaKeyDecision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

using namespace MediaKeyDecision;

// Word and swallowing are separate results. A volume key is swallowed on press and on release, but
// only the press yields a word, so one tap gives one action. Other keys yield neither.
TEST(MediaKeyDecision, WordsAndSwallowingFollowTheKeyAndItsState) {
    struct Case {
        std::uint32_t keysym;
        bool isPress;
        Decision expected;
    };
    const Case cases[] = {
        {raiseVolumeKeysym, true, {"up", true}},
        {lowerVolumeKeysym, true, {"down", true}},
        {muteKeysym, true, {"mute", true}},
        {raiseVolumeKeysym, false, {"", true}},  // a release is swallowed without a word
        {muteKeysym, false, {"", true}},
        {0x1008FF14, true, {"", false}},  // XF86AudioPlay passes
        {0x1008FF02, true, {"", false}},  // XF86MonBrightnessUp passes
        {0x61, true, {"", false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide(c.keysym, c.isPress), c.expected) << std::hex << c.keysym << " press " << c.isPress;
    }
    // Words must match exactly: a capital letter or a trailing space gives no action, and neither
    // do the agent's status words.
    EXPECT_EQ(actionForWord("up"), MediaKeyAction::volumeUp);
    EXPECT_EQ(actionForWord("down"), MediaKeyAction::volumeDown);
    EXPECT_EQ(actionForWord("mute"), MediaKeyAction::toggleMute);
    for (const char* other : {"Up", "ready", "heartbeat", "", "mute "}) EXPECT_FALSE(actionForWord(other)) << other;
}

TEST(MediaKeyDecision, SettingsProgramsAreKnownByExactIdentifier) {
    for (std::string_view program : settingsPrograms) EXPECT_TRUE(isSettingsProgram(program)) << program;
    for (const char* other : {"org.gnome.settings", "gnome-control-center2", "", "org.example.Player"}) {
        EXPECT_FALSE(isSettingsProgram(other)) << other;
    }
}

TEST(MediaKeyAgentOutput, LinesCarryAcrossChunksAndBadLinesDrop) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // Line ends include the UTF-8 forms of U+0085, U+2028 and U+2029, which may themselves be cut
    // by a read. Some literals are split because a following d, e or f would be read as part of
    // the hex escape. Empty lines vanish, and a line with invalid UTF-8 is dropped without harming
    // the next. The 5000 characters are discarded whole, so "up" stands as its own line.
    const Case cases[] = {
        {"two lines in one chunk", {"up\nup\n"}, {"up", "up"}},
        {"carriage return and line feed", {"down\r\n"}, {"down"}},
        {"a word cut by a read", {"mu", "te\n"}, {"mute"}},
        {"carriage return then line feed in the next read", {"up\r", "\ndown\n"}, {"up", "down"}},
        {"other line ends", {"a\vb\fc\rd\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9"}, {"a", "b", "c", "d", "e", "f"}},
        {"a line end cut by a read", {"up\xE2\x80", "\xA8" "down\n"}, {"up", "down"}},
        {"empty lines", {"\n\n\r\nup\n\n"}, {"up"}},
        {"not UTF-8", {"\xFFup\nmute\n"}, {"mute"}},
        {"no line end yet", {"heartbeat"}, {}},
        {"too long without a line end", {std::string(5000, 'x'), "up\n"}, {"up"}},
    };
    for (const Case& c : cases) {
        // A fresh object for each case: unfinished text must carry over between chunks but not
        // between cases.
        MediaKeyAgentOutput output;
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks) {
            for (std::string& line : output.append(chunk)) lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(MediaKeyAgentOutput, PendingTextNeverGrowsPastItsLimit) {
    MediaKeyAgentOutput output;
    // Ten chunks make 10000 characters without a line end, so nothing could leave the buffer as a
    // finished line.
    for (int i = 0; i < 10; ++i) output.append(std::string(1000, 'y'));
    EXPECT_LE(output.pendingSize(), MediaKeyAgentOutput::pendingLimit);
}

}  // namespace
}  // namespace tessaly
