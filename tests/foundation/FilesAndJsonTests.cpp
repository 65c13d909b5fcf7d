/*
 * Exercises the helpers the rest of the program builds on: atomic and owner-only files, folder
 * checks, bounded reads, JSON reading and writing, dates, UUIDs and the log. The file tests work
 * on the real file system inside temporary folders and check modes, contents and leftovers
 * afterwards, since a returned success alone would not show them. Functions report failure through
 * an `std::error_code`, the JSON readers through `JsonReadError`. Some tests change state that
 * belongs to the whole process, such as the umask or the XDG variables, and scoped objects put it
 * back. Those objects must be created before any path or file that depends on them.
 */
#include "foundation/Files.h"
#include "foundation/text/Iso8601.h"
#include "foundation/text/Json.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// The umask belongs to the process and not to a thread, so it is restored in the destructor, also
// when an ASSERT leaves the test early. Nothing else should create files in parallel while one of
// these is alive.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Sorted, because a directory iterator gives no particular order. Hidden names are listed too, so
// a leftover temporary file shows up whatever it is called.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicWrite, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    test::TemporaryDirectory dir;
    auto file = dir / "record.json";
    std::error_code error;
    ASSERT_TRUE(files::atomicWrite(file, "first", error));
    ASSERT_TRUE(files::atomicWrite(file, "second, longer", error));
    EXPECT_EQ(test::readText(file), "second, longer");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"record.json"});
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldContentAndCleansUp) {
    test::TemporaryDirectory dir;
    auto target = dir / "occupied";
    // The target is a folder with something in it, so the data can be written in full and the
    // failure comes at the last step, when a temporary file already exists and has to be removed.
    fs::create_directories(target / "child");  // rename over a non-empty folder fails
    std::error_code error;
    EXPECT_FALSE(files::atomicWrite(target, "data", error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::is_directory(target / "child"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"occupied"});

    // `atomicWrite` does not create the parent folder; `atomicWriteOwnerOnly` does, as the next
    // test shows.
    EXPECT_FALSE(files::atomicWrite(dir / "missing-folder" / "x", "data", error));
}

// The three masks cover the two ways a mode can go wrong: with 0 nothing is taken away from what
// is asked for, so the request itself must be narrow, and with 077 a correct result could be owed
// to the umask alone.
TEST(OwnerOnlyFiles, HaveOwnerOnlyModesFromCreationWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        ScopedUmask umask(mask);
        test::TemporaryDirectory dir;
        // Neither folder exists yet, so the call has to create both levels, and each is checked
        // for 0700.
        auto folder = dir / "RestartAudioSafety" / "nested";
        std::error_code error;
        ASSERT_TRUE(files::atomicWriteOwnerOnly(folder / "snapshot.json", "{}", error)) << error.message();
        EXPECT_EQ(files::permissions(folder), 0700u) << "umask " << mask;
        EXPECT_EQ(files::permissions(folder.parent_path()), 0700u);
        EXPECT_EQ(files::permissions(folder / "snapshot.json"), 0600u);

        // `O_WRONLY` alone would fail on an absent file; `openOwnerOnly` adds the creation itself.
        // The descriptor belongs to the caller, who closes it.
        int fd = files::openOwnerOnly(dir / "marker", O_WRONLY, error);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(files::permissions(dir / "marker"), 0600u);
    }
}

TEST(OwnerOnlyFiles, OpenRefusesASymbolicLink) {
    test::TemporaryDirectory dir;
    test::writeText(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    std::error_code error;
    // `O_TRUNC` makes a followed link visible: the target would be emptied during the open, before
    // any check on the descriptor could help.
    EXPECT_EQ(files::openOwnerOnly(dir / "link", O_WRONLY | O_TRUNC, error), -1);
    EXPECT_EQ(test::readText(dir / "target"), "keep");
}

// Nothing at a path the app reads can stall it or lead it elsewhere: a FIFO is refused at once
// (a blocking open would wait for a writer forever), and so are links and folders.
TEST(OpenForReading, TakesOnlyARegularFileAndNeverWaits) {
    test::TemporaryDirectory dir;
    test::writeText(dir / "regular", "text");
    test::makeFifo(dir / "fifo");
    fs::create_symlink(dir / "regular", dir / "link");
    fs::create_directory(dir / "folder");
    // An empty `expected` means the read succeeds. The FIFO is tried with both link settings
    // because the type of file is checked independently of them, while the link changes from
    // refused to read.
    const struct {
        const char* name;
        files::Links links;
        std::error_code expected;
    } cases[] = {
        {"regular", files::Links::refuse, {}},
        {"fifo", files::Links::refuse, files::FileError::notRegularFile},
        {"fifo", files::Links::follow, files::FileError::notRegularFile},
        {"link", files::Links::refuse, files::FileError::symbolicLink},
        {"link", files::Links::follow, {}},
        {"folder", files::Links::refuse, files::FileError::notRegularFile},
        {"absent", files::Links::refuse, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        std::error_code error;
        auto text = files::readFile(dir / c.name, error, 1024, c.links);
        EXPECT_EQ(error, c.expected) << c.name << ": " << error.message();
        // Text and error exclude each other: a value is returned exactly when the error is clear.
        EXPECT_EQ(text.has_value(), !c.expected) << c.name;
        if (text) {
            EXPECT_EQ(*text, "text");
        }
    }
    std::error_code error;
    // Writing has the same trap as reading: a blocking open of a FIFO for writing waits until
    // somebody reads it.
    EXPECT_EQ(files::openOwnerOnly(dir / "fifo", O_WRONLY | O_APPEND, error), -1);
    EXPECT_EQ(error, files::FileError::notRegularFile);
    EXPECT_EQ(error.message(), "not a regular file");
}

TEST(OwnerOnlyFiles, LooserFilesAndFoldersFoundAreNarrowedWithALogLine) {
    // With a mask of 0 the umask removes no bits, so any narrowing seen below was done by the
    // called functions.
    ScopedUmask umask(0);
    test::TemporaryDirectory dir;
    const fs::path parent = dir / "parent", folder = parent / "tessaly";
    fs::create_directories(folder);
    fs::permissions(parent, fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    test::writeText(folder / "routes.jsonl", "{}\n");
    // Read and write for the owner is 6, everything for the group is 7 and read and write for
    // others is 6, which gives the 0676 expected in the log.
    fs::permissions(folder / "routes.jsonl", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all |
                                                 fs::perms::others_read | fs::perms::others_write);
    LogCapture log;
    std::error_code error;
    // The folder already exists, so this call does not create anything; it brings the mode down to
    // 0700 and leaves the parent at 0777.
    ASSERT_TRUE(files::ensureDirectory(folder, error, 0700));
    int fd = files::openOwnerOnly(folder / "routes.jsonl", O_WRONLY | O_APPEND, error);
    ASSERT_GE(fd, 0) << error.message();
    ::close(fd);
    EXPECT_EQ(files::permissions(folder), 0700u);
    EXPECT_EQ(files::permissions(folder / "routes.jsonl"), 0600u);
    EXPECT_EQ(files::permissions(parent), 0777u) << "a folder above the app's own is not the app's";
    EXPECT_TRUE(log.contains("Permissions of " + folder.string() + " narrowed from 0777 to 0700"));
    EXPECT_TRUE(log.contains("Permissions of " + (folder / "routes.jsonl").string() + " narrowed from 0676 to 0600"));
}

// A link among the app's own folders once led its writes, its narrowing to 0700 and its cleanups
// into whatever it pointed at: the app folder itself, a folder between it and the one asked for,
// and the one asked for are refused when they are links, and nothing behind them changes.
TEST(OwnerOnlyFolders, ALinkAmongTheAppsFoldersIsRefusedAndNothingBehindItChanges) {
    test::ScopedXdgHome home;
    const fs::path documents = home.root() / "Documents";
    // `link` is the place where a symbolic link is planted and `asked` the folder then requested.
    // The paths come from the XDG variables, so the table has to be built after `home`.
    const struct {
        const char* name;
        fs::path link;
        fs::path asked;
    } cases[] = {
        {"the data folder", paths::applicationSupport(), paths::applicationSupport() / "BrowserConnection"},
        {"a folder between", paths::applicationSupport() / "RestartAudioSafety",
         paths::applicationSupport() / "RestartAudioSafety" / "quit"},
        {"the folder asked for", paths::runtime(), paths::runtime()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(documents / "project");
        test::writeText(documents / "thesis.txt", "draft");
        // Full access for the owner and read and execute for the rest is 0755. It is set
        // explicitly so that the check below does not depend on the umask.
        fs::permissions(documents, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        // The folders above the link are real ones, so each case has exactly one link in its path.
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(documents, c.link);

        LogCapture log;
        std::error_code error;
        EXPECT_FALSE(files::ensureDirectory(c.asked, error, 0700));
        EXPECT_EQ(error, files::FileError::symbolicLink) << error.message();
        EXPECT_TRUE(log.contains("Refused the folder " + c.link.string() + ": a symbolic link"));
        // The write is tried separately because it prepares its folder itself and must not get
        // past the link either. Had it been followed, "record.json" or one of the asked folders
        // would turn up in `documents`, which is checked below.
        EXPECT_FALSE(files::atomicWriteOwnerOnly(c.asked / "record.json", "{}", error));
        EXPECT_EQ(files::permissions(documents), 0755u) << "never narrowed through the link";
        EXPECT_EQ(test::readText(documents / "thesis.txt"), "draft");
        EXPECT_FALSE(fs::exists(documents / "record.json"));
        EXPECT_FALSE(fs::exists(documents / "quit"));
        EXPECT_FALSE(fs::exists(documents / "BrowserConnection"));
        // `fs::remove` deletes the link and not what it points at. It has to go before the next
        // case, which needs the data folder as a real one, and `documents` is then rebuilt with
        // its mode.
        fs::remove(c.link);
        fs::remove_all(documents);
    }
    // Folders above the app's own are the user's layout (a cache on another disk): followed.
    const fs::path cacheHome = paths::cache().parent_path();
    // The name has to be free before a link can be made there.
    fs::remove_all(cacheHome);
    fs::create_directories(home.root() / "other-disk");
    fs::create_directory_symlink(home.root() / "other-disk", cacheHome);
    std::error_code error;
    EXPECT_TRUE(files::ensureDirectory(paths::cache() / "inner", error, 0700)) << error.message();
    // Returns an open descriptor for the folder, or a negative value on failure, and the caller
    // closes it.
    const int folder = files::openOwnDirectory(paths::cache(), error);
    EXPECT_GE(folder, 0) << error.message();
    if (folder >= 0) ::close(folder);
    EXPECT_TRUE(fs::is_directory(home.root() / "other-disk" / "tessaly" / "inner"));
}

// The configuration folder alone may be the user's own link to a folder of theirs (a dotfile
// manager's): it is used as they keep it. A link another user made there is refused.
TEST(OwnerOnlyFolders, TheConfigurationFolderMayBeTheUsersOwnLink) {
    test::ScopedXdgHome home;
    const fs::path dotfiles = home.root() / "dotfiles" / "tessaly";
    fs::create_directories(dotfiles);
    // The mode is 0755, looser than the 0700 asked for below, so a narrowing through the link
    // would be noticed.
    fs::permissions(dotfiles, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(paths::config().parent_path());
    fs::create_directory_symlink(dotfiles, paths::config());

    LogCapture log;
    std::error_code error;
    EXPECT_TRUE(files::ensureDirectory(paths::config(), error, 0700)) << error.message();
    EXPECT_TRUE(files::atomicWriteOwnerOnly(paths::config() / "settings.json", "{}", error)) << error.message();
    EXPECT_EQ(test::readText(dotfiles / "settings.json"), "{}");
    EXPECT_EQ(files::permissions(dotfiles), 0755u) << "the user's folder keeps its mode";
    EXPECT_TRUE(fs::is_symlink(paths::config()));
    EXPECT_FALSE(log.contains("Refused"));

    if (::geteuid() != 0) return;  // only root can give a link away
    // `lchown` changes the owner of the link itself; `chown` would follow it and change the
    // dotfiles folder. The target still belongs to the current user, so the refusal rests on the
    // owner of the link.
    ASSERT_EQ(::lchown(paths::config().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(files::ensureDirectory(paths::config(), error, 0700));
    EXPECT_EQ(error, files::FileError::foreignOwner);
    EXPECT_TRUE(log.contains("Refused the folder " + paths::config().string() + ": owned by another user"));
}

// The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99. Too long a file gives
// no value at all, not a shortened text.
TEST(ReadFile, EnforcesItsLimit) {
    test::TemporaryDirectory dir;
    test::writeText(dir / "f", std::string(100, 'x'));
    std::error_code error;
    EXPECT_EQ(files::readFile(dir / "f", error, 100)->size(), 100u);
    EXPECT_FALSE(files::readFile(dir / "f", error, 99));
    EXPECT_FALSE(files::readFile(dir / "absent", error));
}

// A reader with a small limit stops one byte past it: a huge or endless source costs it nothing
// more. The rest stays unread in the pipe.
TEST(ReadFile, ReadsAtMostOneByteBeyondItsLimit) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // 1000 bytes fit into the pipe's buffer, so the write returns although nobody is reading yet.
    // The write end is closed next, so a reader that did run on would meet the end and not hang.
    const std::string written(1000, 'x');
    ASSERT_EQ(::write(ends[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
    ::close(ends[1]);
    std::error_code error;
    // The one byte past the limit is what tells a source of exactly 100 bytes from a longer one.
    EXPECT_FALSE(files::readAll(ends[0], error, 100));
    EXPECT_EQ(error, std::errc::file_too_large);
    char rest[1000];
    // 101 bytes were taken, so 899 are left. The read also shows that `readAll` leaves the
    // descriptor open for its owner to close.
    EXPECT_EQ(::read(ends[0], rest, sizeof rest), 1000 - 101);
    ::close(ends[0]);
}

// Without durability a write is still atomic and keeps its mode; only the flushes are left out.
TEST(AtomicWrite, WithoutDurabilityStillReplacesWholeFiles) {
    // The second write goes over an existing file, so both creating and replacing are covered with
    // the flushes left out.
    test::TemporaryDirectory dir;
    std::error_code error;
    ASSERT_TRUE(files::atomicWrite(dir / "f", "first", error, 0600, files::Durability::atomicOnly)) << error.message();
    ASSERT_TRUE(files::atomicWrite(dir / "f", "second", error, 0600, files::Durability::atomicOnly)) << error.message();
    EXPECT_EQ(test::readText(dir / "f"), "second");
    EXPECT_EQ(files::permissions(dir / "f"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

// Each folder is the value of its variable plus the app's own folder name. `ScopedXdgHome` points
// every variable at a folder of the same name, so a mix-up between two of them would show in the
// path.
TEST(AppFolders, FollowTheXdgVariables) {
    test::ScopedXdgHome home;
    EXPECT_EQ(paths::applicationSupport(), home.root() / "XDG_DATA_HOME" / "tessaly");
    EXPECT_EQ(paths::config(), home.root() / "XDG_CONFIG_HOME" / "tessaly");
    EXPECT_EQ(paths::runtime(), home.root() / "XDG_RUNTIME_DIR" / "tessaly");
}

// Widened to a double, 0.1f would be written as 0.10000000149011612. `floatNumber` picks the
// double whose text is the shortest that still reads back as the same float.
TEST(JsonHelpers, FloatsAreWrittenWithTheirShortestText) {
    Json document;
    document["volume"] = json::floatNumber(0.1f);
    document["gain"] = json::floatNumber(0.711111f);
    // Members are written in the order of their keys, so "gain" precedes "volume" although it was
    // set later.
    EXPECT_EQ(document.dump(), R"({"gain":0.711111,"volume":0.1})");
    EXPECT_EQ(json::shortestText(1e-7f), "1e-07");
    EXPECT_EQ(json::shortestText(std::nanf("")), "nan");
}

// A float member beyond a float's range would read as an infinite gain or volume.
TEST(JsonHelpers, FloatsBeyondTheirRangeAreReadErrors) {
    // The largest float is about 3.4028e38: 3.4e38 lies just inside and -1e39 outside on the
    // negative side. All three are valid doubles, so parsing succeeds and the refusal comes from
    // the type asked for.
    const Json huge = json::parse(R"({"level": 1e300, "negative": -1e39, "edge": 3.4e38})");
    EXPECT_THROW(json::required<float>(huge, "level"), JsonReadError);
    EXPECT_THROW(json::required<float>(huge, "negative"), JsonReadError);
    EXPECT_EQ(json::required<float>(huge, "edge"), 3.4e38f);
    EXPECT_EQ(json::required<double>(huge, "level"), 1e300);
}

TEST(JsonHelpers, StrictReadersNameTheMemberThatFailed) {
    // Readers are strict about kind but not about notation: 2.0 reads as the integer 2 and 1 as a
    // double. A null member counts as absent for an optional one, and -1 is a number but does not
    // fit an unsigned type.
    auto doc = json::parse(R"({"name": 3, "count": 2.0, "ratio": 1, "big": -1, "opt": null})");
    EXPECT_EQ(json::required<int>(doc, "count"), 2);
    EXPECT_EQ(json::required<double>(doc, "ratio"), 1.0);
    EXPECT_EQ(json::optional<std::string>(doc, "opt"), std::nullopt);
    EXPECT_EQ(json::optional<std::string>(doc, "absent"), std::nullopt);

    // Turns a thrown error into its message, and a read that wrongly succeeds into "no error", so
    // each expectation is a plain comparison of texts.
    auto failure = [&](auto read) -> std::string {
        try {
            read();
        } catch (const JsonReadError& error) {
            return error.what();
        }
        return "no error";
    };
    // The third argument is the path of the enclosing object; it is joined to the member's name
    // with a dot so the message locates the fault in the whole document.
    EXPECT_EQ(failure([&] { json::required<std::string>(doc, "name", "presets[2]"); }),
              "presets[2].name: expected a string, found number");
    EXPECT_EQ(failure([&] { json::required<bool>(doc, "absent"); }), "absent: required member is missing");
    EXPECT_EQ(failure([&] { json::required<std::uint32_t>(doc, "big"); }), "big: integer out of range");
    // `rfind` with position 0 is a test for a prefix; the details after it are left open. "$"
    // stands for the document as a whole.
    EXPECT_EQ(failure([&] { json::parse("{"); }).rfind("$: malformed JSON", 0), 0u);
}

TEST(JsonHelpers, NumbersBeyondDoubleRangeAreReadErrors) {
    // 404 digits followed by a six-digit exponent, so both parts of the number are far beyond what
    // a double holds.
    const std::string longExponent = "2222" + std::string(400, '2') + "e308222";
    for (const std::string& text : {std::string("1e400"), std::string("-1e400"), std::string("[1, {\"a\": 1e400}]"), longExponent}) {
        EXPECT_THROW(json::parse(text), JsonReadError) << text;
        // `tryParse` must give an empty result here and let no exception escape.
        EXPECT_EQ(json::tryParse(text), std::nullopt) << text;
    }
}

// Whatever walks a parsed value recurses once per level: documents nested deeper than 128 levels
// are refused whole, arrays and objects alike, however far past the limit (250,000 "[" with
// nothing closed).
TEST(JsonHelpers, NestingBeyondTheLimitIsARefusal) {
    constexpr int maximumNestingDepth = 128;
    // Builds a value wrapped `depth` times: a depth of 2 with "[" and "]" gives "[[1]]".
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int level = 0; level < depth; ++level) text += open;
        text += "1";
        for (int level = 0; level < depth; ++level) text += close;
        return text;
    };
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"}, {R"({"a":)", "}"}}) {
        EXPECT_EQ(json::tryParse(nested(maximumNestingDepth, open, close)).has_value(), true) << open;
        EXPECT_NO_THROW(json::parse(nested(maximumNestingDepth, open, close))) << open;
        // One level too many pins the exact limit, 60000 levels would strain the stack of a
        // recursive reader, and the last text is never closed at all.
        for (const std::string& text : {nested(maximumNestingDepth + 1, open, close), nested(60000, open, close),
                                        std::string(250000, '[')}) {
            EXPECT_EQ(json::tryParse(text), std::nullopt) << open;
            try {
                json::parse(text);
                ADD_FAILURE() << "accepted " << text.size() << " bytes";
            } catch (const JsonReadError& error) {
                // The unclosed text is malformed too, yet the depth is what gets reported, so
                // parsing stops at the limit and does not read on to the end.
                EXPECT_STREQ(error.what(), "$: nested deeper than 128 levels");
            }
        }
    }
}

// A 64-bit maximum is no double: (double)INT64_MAX is 2^63, one past the range, and converting
// it is undefined. The bounds are [min, 2^digits).
TEST(JsonHelpers, FloatsBecomeIntegersOnlyInsideTheRange) {
    // The first argument is there for its type alone, which `decltype` picks up; its value is not
    // used.
    auto reads = [](auto type, const std::string& number) {
        try {
            json::as<decltype(type)>(json::parse(number), "n");
            return true;
        } catch (const JsonReadError&) {
            return false;
        }
    };
    EXPECT_FALSE(reads(std::int64_t{}, "9223372036854775807.0"));  // the text rounds to 2^63
    // The lower bound is a power of two, -2^63, and so exact as a double, which is why it is
    // included while the upper bound is not.
    EXPECT_TRUE(reads(std::int64_t{}, "-9223372036854775808.0"));
    EXPECT_EQ(json::as<std::int64_t>(json::parse("-9223372036854775808.0"), "n"), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(reads(std::int64_t{}, "9223372036854774784.0"));  // the largest double below 2^63
    // The text is 2^64 - 1, which rounds to 2^64, one past the range. The value accepted on the
    // next line is 2^64 - 2048, the closest double below it.
    EXPECT_FALSE(reads(std::uint64_t{}, "18446744073709551615.0"));
    EXPECT_TRUE(reads(std::uint64_t{}, "18446744073709549568.0"));
    EXPECT_FALSE(reads(std::uint64_t{}, "-1.0"));
    // 2^31 is one more than the largest value of the type, while -2^31 on the next line is the
    // smallest and fits.
    EXPECT_FALSE(reads(std::int32_t{}, "2147483648.0"));
    EXPECT_TRUE(reads(std::int32_t{}, "-2147483648.0"));
    EXPECT_FALSE(reads(std::uint32_t{}, "4294967296.0"));
}

TEST(Iso8601, FormatsAndParsesUtcDates) {
    // 1767225600 seconds and 123 milliseconds. The plain format drops the 123, the longer one
    // keeps it, and parsing the longer one gives back the same instant.
    WallTime t = WallTime(std::chrono::milliseconds(1767225600123));
    EXPECT_EQ(iso8601::format(t), "2026-01-01T00:00:00Z");
    EXPECT_EQ(iso8601::formatWithMilliseconds(t), "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(iso8601::parse("2026-01-01T00:00:00.123Z"), t);
    // One o'clock at an offset of one hour is midnight UTC, so the offset is subtracted.
    EXPECT_EQ(iso8601::parse("2026-01-01T01:00:00+01:00"), WallTime(std::chrono::seconds(1767225600)));
    // The last two lie beyond the clock's range.
    for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00", "4172-03-14T09:26:53Z",
                            "1600-01-01T00:00:00Z"}) {
        // A month 13 is refused and not carried into the next year, and a time without a zone is
        // refused and not taken as UTC or local.
        EXPECT_EQ(iso8601::parse(bad), std::nullopt) << bad;
    }
}

TEST(Uuid, NewUuidsAreUpperCaseVersion4) {
    auto id = uuid::makeV4();
    EXPECT_TRUE(uuid::isValid(id));
    // Position 14 follows eight digits, a dash, four digits and another dash, and holds the
    // version.
    EXPECT_EQ(id[14], '4');
    // `normalized` returns upper case, so being equal to it shows that a new id needs no further
    // treatment before it is compared or stored.
    EXPECT_EQ(id, *uuid::normalized(id));
    EXPECT_NE(id, uuid::makeV4());
    EXPECT_EQ(uuid::normalized("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The dashes are required, and G is not a hexadecimal digit.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(uuid::isValid(bad)) << bad;
    }
}

TEST(Logging, CaptureSeesSubsystemCategoryAndLevel) {
    LogCapture capture;
    Logger("AudioController").error("Resource begin tap");
    // A logger given one name uses it as the category under the app's own subsystem; with two
    // names the first replaces that subsystem.
    Logger("other.subsystem", "Bridge").info("hello");
    auto records = capture.records();
    // An ASSERT and not an EXPECT, because the lines below index into the records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "local.tessaly.app");
    EXPECT_EQ(records[0].category, "AudioController");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    // `messages` selects by category, while `count` looks for a part of the message text.
    EXPECT_EQ(capture.messages("Bridge"), std::vector<std::string>{"hello"});
    EXPECT_EQ(capture.count("Resource begin"), 1u);
}

}  // namespace
