/*
 * Tests settings storage from single values up to the JSON file that keeps them. The first tests
 * fix how SettingsValue converts between types and how the in-memory store's getters and observers
 * behave. Most of the others prepare a temporary directory, open a JsonFileSettingsStore on a path
 * in it and check what was loaded, moved aside or left alone. A change reaches the disk when the
 * scheduled delay runs out, on flush() or when the store is destroyed, so tests advance a
 * ManualScheduler by hand and then read the file or open a second store on it. Where messages from
 * opening are counted, LogCapture is created before the store.
 */
#include "foundation/settings/JsonFileSettingsStore.h"
#include "foundation/Log.h"
#include "foundation/settings/SettingsCoding.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/Files.h"
#include "foundation/text/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// One stored value with the result expected from each of its four conversions; nullopt means that
// the conversion refuses the value.
struct CoercionCase {
    const char* name;
    SettingsValue value;
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInteger;
    std::optional<double> asDouble;
    std::optional<std::string> asString;
};

class SettingsCoercion : public ::testing::TestWithParam<CoercionCase> {};

TEST_P(SettingsCoercion, FollowsThePlatformRules) {
    const auto& c = GetParam();
    EXPECT_EQ(c.value.toBool(), c.asBool);
    EXPECT_EQ(c.value.toInteger(), c.asInteger);
    EXPECT_EQ(c.value.toDouble(), c.asDouble);
    EXPECT_EQ(c.value.toString(), c.asString);
}

// Conversions to an integer cut toward zero: "0.5" gives 0 and -1.5 gives -1, not -2. The boolean
// is judged separately from the integer, so "0.5" is true although its integer is 0. "YES" has a
// boolean reading but no numeric one, and a boolean has no text form.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsCoercion,
    ::testing::Values(
        CoercionCase{"StringHalf", SettingsValue("0.5"), true, 0, 0.5, "0.5"},
        CoercionCase{"StringYes", SettingsValue("YES"), true, std::nullopt, std::nullopt, "YES"},
        CoercionCase{"StringNo", SettingsValue("no"), false, std::nullopt, std::nullopt, "no"},
        CoercionCase{"StringInteger", SettingsValue("12"), true, 12, 12.0, "12"},
        CoercionCase{"IntegerZero", SettingsValue(0), false, 0, 0.0, "0"},
        CoercionCase{"IntegerTwo", SettingsValue(2), true, 2, 2.0, "2"},
        CoercionCase{"DoubleFraction", SettingsValue(2.75), true, 2, 2.75, "2.75"},
        CoercionCase{"DoubleNegative", SettingsValue(-1.5), true, -1, -1.5, "-1.5"},
        CoercionCase{"BoolTrue", SettingsValue(true), true, 1, 1.0, std::nullopt},
        CoercionCase{"DataIsNoScalar", SettingsValue(Bytes{1, 2}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        CoercionCase{"ArrayIsNoScalar", SettingsValue(SettingsValue::Array{SettingsValue(1)}), std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Casting NaN or infinity to an integer is undefined in C++, so the conversion has to refuse them
// before any cast.
TEST(SettingsCoercion, NonFiniteDoublesAreNoIntegers) {
    EXPECT_EQ(SettingsValue(std::nan("")).toInteger(), std::nullopt);
    EXPECT_EQ(SettingsValue(HUGE_VAL).toInteger(), std::nullopt);
    // NaN never equals itself, so this needs isnan; an equality check would fail even on the right
    // result.
    EXPECT_TRUE(std::isnan(*SettingsValue(std::nan("")).toDouble()));
}

TEST(SettingsStore, TypedGettersTreatWrongTypesAsAbsent) {
    SettingsStore store;
    store.set("list", SettingsValue::stringArray({"a", "b"}));
    // One element that is not text makes the whole array absent for stringArrayValue. The 1 is
    // neither skipped nor turned into "1".
    store.set("mixed", SettingsValue(SettingsValue::Array{SettingsValue("a"), SettingsValue(1)}));
    store.set("text", "hello");

    EXPECT_EQ(store.stringArrayValue("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.stringArrayValue("mixed"), std::nullopt);
    EXPECT_EQ(store.dataValue("text"), std::nullopt);
    EXPECT_EQ(store.dictionaryValue("list"), std::nullopt);
    EXPECT_EQ(store.doubleValue("missing"), std::nullopt);
    // The Value getters report absence as nullopt, while the ForKey getters fold it into a zero or
    // false. "hello" has no boolean reading, so boolForKey gives false for it.
    EXPECT_EQ(store.doubleForKey("missing"), 0.0);
    EXPECT_FALSE(store.boolForKey("text"));
}

TEST(SettingsStore, ObserversHearOnlyRealChanges) {
    SettingsStore store;
    std::vector<std::string> heard;
    auto id = store.addObserver([&](const std::string& key) { heard.push_back(key); });

    store.set("volume", 0.5);
    store.set("volume", 0.5);           // unchanged
    // NaN compares unequal to itself, so a plain comparison of old and new would announce a change
    // on every set.
    store.set("nan", std::nan(""));
    store.set("nan", std::nan(""));     // NaN counts as unchanged
    store.remove("volume");
    store.remove("volume");             // already absent
    store.removeObserver(id);
    store.set("late", true);

    // The first "volume" comes from the set and the second from the removal. "late" is missing
    // because the observer was removed before it was set.
    EXPECT_EQ(heard, (std::vector<std::string>{"volume", "nan", "volume"}));
}


// Holds the values that plain JSON cannot carry or would blur: NaN and the infinities, bytes, and
// a whole double beside an integer. "tagLike" is an ordinary dictionary shaped like the file's own
// "$data" tag for bytes, and it must come back as a dictionary.
SettingsValue::Dictionary everyType() {
    return {
        {"bool", true},
        {"integer", std::int64_t{42}},
        {"wholeDouble", 1.0},
        {"double", 0.1},
        {"nan", std::nan("")},
        {"inf", HUGE_VAL},
        {"negInf", -HUGE_VAL},
        {"string", "跟随系统"},
        {"data", Bytes{0, 1, 2, 255}},
        {"emptyData", Bytes{}},
        {"array", SettingsValue::Array{SettingsValue(1), SettingsValue("x"), SettingsValue(2.5)}},
        {"dict", SettingsValue::Dictionary{{"a", SettingsValue(1)}, {"b", SettingsValue(Bytes{9})}}},
        {"tagLike", SettingsValue::Dictionary{{"$data", SettingsValue("not data")}}},
    };
}

TEST(JsonFileSettingsStore, EveryTypeSurvivesAFileAndASecondStore) {
    test::TemporaryDirectory dir;
    ManualScheduler scheduler;
    auto file = dir / "settings.json";
    {
        JsonFileSettingsStore store(file, scheduler);
        store.replaceAll(everyType());
        // Runs the delayed save while the first store is still open, so the file is written by the
        // timer here.
        scheduler.advance(std::chrono::seconds(1));
    }
    JsonFileSettingsStore reopened(file, scheduler);
    auto values = reopened.snapshot();
    auto expected = everyType();
    // With equal sizes, finding each expected key below also proves that no extra key appeared.
    ASSERT_EQ(values.size(), expected.size());
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(values.count(key)) << key;
        // The "nan" entry passes only because SettingsValue treats two NaNs as equal, unlike a
        // plain double.
        EXPECT_TRUE(values.at(key) == value) << key;
    }
    // A whole double written as a bare 1 would be read back as an integer, so the types are
    // checked as well as the values.
    EXPECT_EQ(values.at("wholeDouble").type(), SettingsValue::Type::Double);
    EXPECT_EQ(values.at("integer").type(), SettingsValue::Type::Integer);
    EXPECT_EQ(files::permissions(file), 0600u);
}

TEST(JsonFileSettingsStore, BatchesChangesIntoOneDelayedWrite) {
    test::TemporaryDirectory dir;
    ManualScheduler scheduler;
    auto file = dir / "settings.json";
    JsonFileSettingsStore store(file, scheduler, std::chrono::milliseconds(200));

    store.set("a", 1);
    store.set("b", 2);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Both changes share one timer: the second set finds a save already pending and adds no other.
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    scheduler.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(std::filesystem::exists(file));
    auto written = json::parse(test::readText(file));
    EXPECT_EQ(written, (Json{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // With the file gone, an unneeded write by flush() would show up as the file coming back.
    std::filesystem::remove(file);
    store.flush();  // nothing changed since the write
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(JsonFileSettingsStore, CorruptFileIsKeptAsideAndStoreStartsEmpty) {
    // Being valid JSON is not enough. The top level must be an object of settings, so "[1, 2]" is
    // refused, and so is a "$data" tag whose text is not base64. One bad value condemns the whole
    // file, not just its own key.
    for (const char* corrupt : {"{not json", "[1, 2]", "{\"a\": {\"$data\": \"%%%\"}}",
                                // a number beyond double range; a top level that is one tagged value
                                "{\"maximumVolume\": 1e400}", "{\"$data\":\"AAAA\"}", "{\"$double\":\"inf\"}"}) {
        test::TemporaryDirectory dir;
        ManualScheduler scheduler;
        auto file = dir / "settings.json";
        test::writeText(file, corrupt);

        LogCapture log;
        JsonFileSettingsStore store(file, scheduler);

        EXPECT_TRUE(store.keys().empty()) << corrupt;
        ASSERT_TRUE(store.setAsideFile()) << corrupt;
        EXPECT_EQ(test::readText(*store.setAsideFile()), corrupt);
        EXPECT_EQ(log.count("is unreadable"), 1u) << corrupt;

        // Once the bad file has been moved aside the original path is free for saving, so this
        // save must go there and leave the copy alone.
        store.set("fresh", true);
        store.flush();
        EXPECT_EQ(test::readText(*store.setAsideFile()), corrupt) << "the kept copy is never overwritten";
    }
}

// Nesting beyond what any reader may walk (the file of 8000 levels came back as 128 MB of
// indentation, the one of 20,000 crashed every start) is set aside like any unreadable file, and a
// deep value that is kept is saved no larger than the data it holds.
TEST(JsonFileSettingsStore, DeepNestingIsSetAsideAndNoSaveOutgrowsItsData) {
    // The settings object counts as a level too, so 129 brackets make 130 levels, just over the
    // limit of 128. The larger depths show that refusing a file does not itself depend on
    // recursing through it.
    for (const int depth : {129, 8000, 20000}) {
        SCOPED_TRACE(depth);
        test::TemporaryDirectory dir;
        ManualScheduler scheduler;
        const auto file = dir / "settings.json";
        const std::string deep = R"({"keepme": "yes", "x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        test::writeText(file, deep);
        LogCapture log;
        JsonFileSettingsStore store(file, scheduler);
        EXPECT_TRUE(store.keys().empty());
        EXPECT_EQ(log.count("nested deeper than 128 levels"), 1u);
        ASSERT_TRUE(store.setAsideFile());
        EXPECT_EQ(test::readText(*store.setAsideFile()), deep);
    }

    test::TemporaryDirectory dir;
    ManualScheduler scheduler;
    const auto file = dir / "settings.json";
    std::string deepest = R"({"keepme": "yes", "x":)";
    // 126 opened arrays around the innermost "[1]" make 127, and the settings object brings it to
    // 128, the deepest nesting still accepted.
    for (int level = 0; level < 126; ++level) deepest += "[1,";
    deepest += "[1]" + std::string(126, ']') + "}";  // with the settings object, 128 levels
    test::writeText(file, deepest);
    {
        JsonFileSettingsStore store(file, scheduler);
        ASSERT_EQ(store.stringValue("keepme"), "yes");
        // flush() writes only when something has changed, so a new key is needed to force the deep
        // value out to the file again.
        store.set("after", 1);
        store.flush();
    }
    // The input is 530 bytes, so the saved file must stay under 594. Indenting the nested arrays
    // by even one space per level would add thousands.
    EXPECT_LT(fs::file_size(file), deepest.size() + 64);
    JsonFileSettingsStore reopened(file, scheduler);
    // The three keys are "keepme", "x" and "after"; the reopened store also proves that the saved
    // nesting is still within the limit.
    EXPECT_EQ(reopened.keys().size(), 3u);
}

// What may sit at the settings path besides a settings file. Anything the store cannot read as a
// regular file is moved aside (a FIFO is never waited on); a file the permissions keep from being
// read is left in place and never saved over.
TEST(JsonFileSettingsStore, HostileOrUnreadableFilesNeverStallOrLoseTheUsersSettings) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& elsewhere)> plant;
        // A piece of the log message expected exactly once when the store is opened.
        const char* reason;
        // Decides how the store is opened as well as what is expected: a set-aside path is opened
        // directly, the unreadable file as another user.
        bool setAside;
    } cases[] = {
        {"fifo", [](const fs::path& file, const fs::path&) { test::makeFifo(file); }, "not a regular file", true},
        {"folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }, "not a regular file", true},
        {"ownerOnlyOfAnother",
         [](const fs::path& file, const fs::path&) {
             test::writeText(file, R"({"kept": true})");
             fs::permissions(file, fs::perms::none);
         },
         "Permission denied", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory dir;
        ManualScheduler scheduler;
        const auto file = dir / "settings.json";
        test::writeText(dir / "elsewhere.json", R"({"elsewhere": true})");
        c.plant(file, dir / "elsewhere.json");

        LogCapture log;
        std::unique_ptr<JsonFileSettingsStore> store;
        if (c.setAside) {
            store = std::make_unique<JsonFileSettingsStore>(file, scheduler);
        } else {
            // The other user needs search permission on the directory to reach the file at all.
            // That way the refusal comes from the file's own mode and not from the path to it.
            fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            // Root can read a file whatever its mode, so opening it directly in a run as root
            // would not be refused.
            test::asAnotherUser([&] { store = std::make_unique<JsonFileSettingsStore>(file, scheduler); });
        }

        EXPECT_TRUE(store->keys().empty());
        EXPECT_EQ(log.count(c.reason), 1u);
        EXPECT_EQ(store->setAsideFile().has_value(), c.setAside);
        // Moving aside and leaving untouched exclude each other: either the path is freed for
        // saving, or the store must not write to it.
        EXPECT_EQ(store->keepsFileUntouched(), !c.setAside);
        store->set("fresh", true);
        store->flush();
        EXPECT_EQ(test::readText(dir / "elsewhere.json"), R"({"elsewhere": true})");
        if (c.setAside) {
            // symlink_status looks at the path itself without following a link, so only a real
            // file in that place passes.
            EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular) << "saved as a file of its own";
        } else {
            // The file was planted with no permissions, so the test has to restore them before it
            // can read the contents.
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(test::readText(file), R"({"kept": true})");
        }
    }
}

// Dotfile managers (GNU Stow) make the configuration folder, or the settings file, a link into
// the user's own dotfiles: every change was once read through it and never saved. Such a link is
// followed for reads and saves alike, and what it leads to keeps its mode and stays a link.
TEST(JsonFileSettingsStore, TheUsersOwnLinkIsReadAndSavedThroughAndKeepsWhatItLeadsTo) {
    const struct {
        const char* name;
        bool linkedFolder;
    } cases[] = {{"the folder is a link", true}, {"the file is a link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory dir;
        ManualScheduler scheduler;
        const fs::path dotfiles = dir / "dotfiles" / "tessaly";
        fs::create_directories(dotfiles);
        test::writeText(dotfiles / "settings.json", R"({"kept": 1})");
        // Sets 0755 on the folder and 0644 on the file explicitly, so the umask has no say. Both
        // are looser than the 0600 the store gives a file of its own, so any narrowing would show
        // at the end.
        fs::permissions(dotfiles, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dotfiles / "settings.json", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
        const fs::path config = dir / "config" / "tessaly";
        if (c.linkedFolder) {
            // Only the parent is created, because the link itself takes the name of the last
            // folder.
            fs::create_directories(config.parent_path());
            fs::create_directory_symlink(dotfiles, config);
        } else {
            fs::create_directories(config);
            fs::create_symlink(dotfiles / "settings.json", config / "settings.json");
        }

        {
            JsonFileSettingsStore store(config / "settings.json", scheduler);
            EXPECT_EQ(store.integerValue("kept"), 1);
            EXPECT_FALSE(store.refusedLink());
            store.set("changed", 2);
            scheduler.advance(std::chrono::seconds(1));
        }
        // Read at the target and not through the link, which proves that the save arrived there
        // and kept the old value beside the new one.
        EXPECT_EQ(json::parse(test::readText(dotfiles / "settings.json")), (Json{{"kept", 1}, {"changed", 2}}));
        // A save that renamed a new file over the linked path would have replaced the link with a
        // regular file.
        EXPECT_TRUE(fs::is_symlink(c.linkedFolder ? config : config / "settings.json"));
        EXPECT_EQ(files::permissions(dotfiles), 0755u);
        EXPECT_EQ(files::permissions(dotfiles / "settings.json"), 0644u);
        JsonFileSettingsStore reopened(config / "settings.json", scheduler);
        EXPECT_EQ(reopened.integerValue("changed"), 2);
    }
}

// A link to another user's file, or to one the app cannot write, is neither read nor saved
// through (its changes would be lost at every quit): it is left as it is, and the store says so.
TEST(JsonFileSettingsStore, AnyOtherLinkIsLeftAsItIsAndNamed) {
    const struct {
        const char* name;
        bool anotherUsersFile;
    } cases[] = {{"another user's file", true}, {"a file that cannot be written", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherUsersFile && ::geteuid() != 0) continue;  // only root can give a file away
        test::TemporaryDirectory dir;
        ManualScheduler scheduler;
        const fs::path elsewhere = dir / "elsewhere";
        fs::create_directories(elsewhere);
        test::writeText(elsewhere / "settings.json", R"({"theirs": true})");
        fs::create_symlink(elsewhere / "settings.json", dir / "settings.json");
        // Lets another user pass through the temporary directory, so what is refused is the link's
        // target and not the way to it.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        std::unique_ptr<JsonFileSettingsStore> store;
        LogCapture log;
        if (c.anotherUsersFile) {
            ASSERT_EQ(::chown((elsewhere / "settings.json").c_str(), 65534, 65534), 0);
            // This runs as root, which could read and write the file regardless. The refusal
            // therefore has to rest on who owns the file, not on whether access would succeed.
            store = std::make_unique<JsonFileSettingsStore>(dir / "settings.json", scheduler);
        } else {
            // The file becomes 0444 and its folder 0555. With the folder closed as well, a save
            // could neither write in place nor put a new file under the same name.
            fs::permissions(elsewhere / "settings.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            test::asAnotherUser([&] { store = std::make_unique<JsonFileSettingsStore>(dir / "settings.json", scheduler); });
        }

        EXPECT_TRUE(store->keys().empty());
        EXPECT_EQ(store->refusedLink(), dir / "settings.json");
        EXPECT_TRUE(store->keepsFileUntouched());
        EXPECT_EQ(log.count("is a link that is not followed"), 1u);
        store->set("fresh", true);
        // Destroying the store is its last chance to save, so the checks below cover the save at
        // quit as well.
        store.reset();
        EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
        // Gives the folder's owner full access again; without write permission on a folder, an
        // ordinary user cannot delete what is in it.
        fs::permissions(elsewhere, fs::perms::owner_all);
        EXPECT_EQ(test::readText(elsewhere / "settings.json"), R"({"theirs": true})");
    }
}

// A save that failed (a full disk, a folder gone) once cleared what was still to save: the
// changes were lost even when the next change or the quit could have written them.
TEST(JsonFileSettingsStore, AFailedSaveIsMadeAgainOnTheNextChangeAndAtQuit) {
    for (const bool atQuit : {false, true}) {
        SCOPED_TRACE(atQuit ? "at quit" : "on the next change");
        test::TemporaryDirectory dir;
        ManualScheduler scheduler;
        const fs::path file = dir / "config" / "settings.json";
        // The store opens while "config" does not exist yet, which is simply an empty start. The
        // obstacle is planted afterwards, so only the saves fail.
        auto store = std::make_unique<JsonFileSettingsStore>(file, scheduler);
        test::writeText(dir / "config", "in the way");  // its folder cannot be made
        LogCapture log;
        store->set("first", 1);
        scheduler.advance(std::chrono::seconds(1));
        // A second failing save, so that the count below can tell one message per failure from one
        // message for the whole spell.
        store->set("second", 2);
        scheduler.advance(std::chrono::seconds(1));
        EXPECT_EQ(log.count("Cannot write settings file"), 1u) << "one line while it fails";
        // Clears the way; from here a save can create the folder and succeed.
        fs::remove(dir / "config");

        if (atQuit) {
            // No new change is made, so the destructor has to remember that the two earlier ones
            // are still unsaved.
            store.reset();
        } else {
            store->set("third", 3);
            scheduler.advance(std::chrono::seconds(1));
            EXPECT_TRUE(log.contains("saved again"));
        }
        ASSERT_TRUE(fs::exists(file));
        const Json saved = json::parse(test::readText(file));
        // A missing key reads as 0 here, so a lost change fails the comparison instead of
        // throwing.
        EXPECT_EQ(saved.value("first", 0), 1);
        EXPECT_EQ(saved.value("second", 0), 2);
    }
}

TEST(JsonFileSettingsStore, StartNarrowsALooseFileAndRemovesWhatInterruptedSavesLeft) {
    test::TemporaryDirectory dir;
    ManualScheduler scheduler;
    const auto file = dir / "settings.json";
    test::writeText(file, R"({"a": 1})");
    // Read and write for the owner and for others, with nothing for the group, is 0606, the mode
    // named in the log message below.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
    const auto interrupted = dir / "settings.json.tmp-0123456789";
    const auto inProgress = dir / "settings.json.tmp-abcdefghij";
    test::writeText(interrupted, "{");
    test::writeText(inProgress, "{");
    // Age tells the two leftovers apart: this one is put back five minutes and counts as
    // abandoned, while the other keeps its fresh time.
    fs::last_write_time(interrupted, fs::file_time_type::clock::now() - std::chrono::minutes(5));

    LogCapture log;
    JsonFileSettingsStore store(file, scheduler);

    EXPECT_EQ(store.integerValue("a"), 1);
    EXPECT_EQ(files::permissions(file), 0600u);
    EXPECT_TRUE(log.contains("narrowed from 0606 to 0600"));
    EXPECT_FALSE(fs::exists(interrupted));
    EXPECT_TRUE(fs::exists(inProgress)) << "a save under way in another process keeps its file";
}

// A bundle identifier comes verbatim from a file name or desktop entry; one that is not UTF-8
// must not stop every later save (nor end the app from the save timer).
TEST(JsonFileSettingsStore, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
    test::TemporaryDirectory dir;
    ManualScheduler scheduler;
    const auto file = dir / "settings.json";
    JsonFileSettingsStore store(file, scheduler);
    // The byte ff occurs nowhere in UTF-8, and c3 opens a two-byte sequence that the text ends
    // before completing. One is in a key and the other in a value, so both have to be repaired.
    store.set("knownAudioApplicationNames", SettingsValue::Dictionary{{"owner\xff.id", "Player\xc3"}});
    scheduler.advance(std::chrono::seconds(1));
    // A second change and save show that the bad text, still in the store, does not block later
    // ones.
    store.set("after", 1);
    scheduler.advance(std::chrono::seconds(1));

    JsonFileSettingsStore reopened(file, scheduler);
    EXPECT_EQ(reopened.integerValue("after"), 1);
    // Each bad byte comes back as U+FFFD, which is ef bf bd in UTF-8, and the text around it is
    // unchanged.
    EXPECT_EQ(reopened.stringDictionaryValue("knownAudioApplicationNames"),
              (std::map<std::string, std::string>{{"owner\xef\xbf\xbd.id", "Player\xef\xbf\xbd"}}));
}

// The save timer belongs to the store's thread, whichever thread set the value: a timer started
// on a worker never fires, and saving would stop for the rest of the run.
TEST(JsonFileSettingsStore, ValuesSetFromAnotherThreadAreSaved) {
    test::TemporaryDirectory dir;
    const SystemClock clock;
    // A real Qt scheduler is used here because the test is about which thread's event loop the
    // timer belongs to, and a manually advanced one has no such loop.
    QtScheduler scheduler(clock);
    const auto file = dir / "settings.json";
    JsonFileSettingsStore store(file, scheduler, Duration::zero());
    // Runs this thread's event loop until the key shows up in the file, for up to 30 seconds.
    // Without processing events here, not even a timer with zero delay would fire.
    auto savedValue = [&](const char* key) -> std::optional<Json> {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!fs::exists(file)) continue;
            Json saved = json::parse(test::readText(file));
            if (saved.contains(key)) return saved[key];
        }
        return std::nullopt;
    };

    // The worker has ended before the wait begins, so a timer tied to its thread would have no
    // event loop left to fire it.
    std::thread([&] { store.set("fromWorker", 1); }).join();
    EXPECT_EQ(savedValue("fromWorker"), Json(1));
    // A save left marked as pending by the worker's change would swallow this one, so a change
    // from the store's own thread must still get through.
    store.set("fromMain", 2);
    EXPECT_EQ(savedValue("fromMain"), Json(2));
}

TEST(SettingsCoding, PlainJsonDropsTagsAndRejectsNull) {
    auto plain = SettingsCoding::toPlainJson(SettingsValue(SettingsValue::Dictionary{
        {"data", SettingsValue(Bytes{'h', 'i'})}, {"nan", SettingsValue(std::nan(""))}}));
    // The bytes of "hi" become the bare base64 text "aGk=" with no tag around it, and NaN becomes
    // null because JSON has no number for it. The types cannot be recovered from this form.
    EXPECT_EQ(plain, (Json{{"data", "aGk="}, {"nan", nullptr}}));
    // A null refuses the whole document, even when nested inside an array; it is not dropped from
    // the list.
    EXPECT_EQ(SettingsCoding::fromPlainJson(Json::parse(R"({"a": [1, null]})")), std::nullopt);
    EXPECT_TRUE(SettingsCoding::fromPlainJson(Json::parse(R"({"a": [1, 2.5, "x"]})")).has_value());
}

}  // namespace
