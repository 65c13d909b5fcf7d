/*
 * Checks how an unpacked extension is copied into one folder per browser, when an existing copy
 * may be updated automatically, and how its revision is read. The fixture builds a small source
 * folder under its own home, and the tests prepare copies, alter one side and compare files, inode
 * numbers or answers. Two plain tests compute the shipped folder's identifier and revision afresh
 * and compare them with the recorded ones. The last test takes the shipped folder through
 * preparation and launch in sequence, so its steps rely on the state left by earlier ones.
 */
#include "BrowserTabFixtures.h"

#include "browser/ChromiumLocalExtension.h"
#include "foundation/Identity.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Sixty-four lower-case hexadecimal digits, the one form that revision() accepts; the invalid rows
// further down are made by altering this value.
const std::string revisionR(64, 'a');

class ChromiumLocalExtensionTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from home.root(), and members
    // are initialised in the order of their declaration.
    ScopedXdgHome home;
    fs::path source = home.root() / "ChromeExtension";
    fs::path chrome = home.root() / "prepared" / "TessalyChromeExtension";
    fs::path edge = home.root() / "prepared" / "TessalyEdgeExtension";
    // The "contentSettings" permission is the one that the Edge copy drops and the Chrome copy
    // keeps, so the tests need it here.
    Json manifest{{"manifest_version", 3},
                  {"name", "Tabs"},
                  {"key", "PUBLIC"},
                  {"permissions", {"tabs", "scripting", "storage", "contentSettings"}},
                  {"host_permissions", {"http://*/*", "https://*/*"}}};

    void SetUp() override {
        // Ready revisions are kept outside the fixture, so one recorded by an earlier test in the
        // same process would otherwise show up here.
        ChromiumLocalExtension::resetReadyRevisions();
        fs::create_directories(source / "logic");
        // Compact JSON with a final newline, so a copy that was parsed and written out again in
        // the pretty form would differ from this byte for byte.
        write(source / "manifest.json", manifest.dump() + "\n");
        write(source / "update.json", Json{{"revision", revisionR}}.dump());
        write(source / "logic" / "report.js", "export {};\n");
        write(source / ".hidden", "h");
        // Only the parent is made. The copies themselves do not exist until a test prepares them.
        fs::create_directories(chrome.parent_path());
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it. An existing file is truncated.
    static void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    // A file that cannot be opened reads as an empty string, so a comparison of two reads means
    // something only when the files are known to exist.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Lists folders as well as files, with paths relative to the given folder: a file
    // logic/report.js yields both "logic" and "logic/report.js".
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(entry.path(), folder).generic_string());
        // Directory iteration has no fixed order, so two listings can be compared only once
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ChromiumLocalExtensionTest, PreparesExactCopiesAndSkipsLinks) {
    // The link points outside the source folder. The exact listing below fails if it is copied
    // either as a link or as the file behind it.
    fs::create_symlink("/etc/passwd", source / "link");
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    EXPECT_EQ(listing(chrome), (std::vector<std::string>{".hidden", "logic", "logic/report.js", "manifest.json", "update.json"}));
    EXPECT_EQ(read(chrome / "manifest.json"), read(source / "manifest.json"));
    EXPECT_EQ(ChromiumLocalExtension::revision(chrome), revisionR);

    ChromiumLocalExtension::prepare(source, edge, BrowserKind::edge);
    const std::string edgeManifest = read(edge / "manifest.json");
    Json expected = manifest;
    expected["permissions"] = {"tabs", "scripting", "storage"};
    // Parsed values compare equal whatever their layout, so the text itself is compared separately
    // on the next line.
    EXPECT_EQ(Json::parse(edgeManifest), expected);
    EXPECT_EQ(edgeManifest, expected.dump(2) + "\n") << "pretty, keys sorted";
    EXPECT_LT(edgeManifest.find("\"host_permissions\""), edgeManifest.find("\"key\""));
}

TEST_F(ChromiumLocalExtensionTest, RewritesOnlyWhatChangedAndDropsHandAddedFiles) {
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    // The inode number identifies the folder itself: a newly built folder moved to the same path
    // would show a different one.
    struct stat before {};
    ASSERT_EQ(::stat(chrome.c_str(), &before), 0);
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    struct stat after {};
    ASSERT_EQ(::stat(chrome.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged copy is not swapped";

    // The source has not changed, so only a comparison that also looks for extra files in the copy
    // can notice this one.
    write(chrome / "added.js", "x");
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    EXPECT_FALSE(fs::exists(chrome / "added.js"));
    // Temporaries are looked for beside the copy, in its parent folder. With a start position of
    // 0, rfind can match only at the beginning of the name, so npos means that the name lacks the
    // prefix.
    for (const auto& entry : fs::directory_iterator(chrome.parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".qz-extension-", 0), std::string::npos) << "no temporary left";
}

TEST_F(ChromiumLocalExtensionTest, LaunchUpdatesOnlyWithinTheGrantedPermissions) {
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    ChromiumLocalExtension::prepare(source, edge, BrowserKind::edge);
    // Each change edits the source manifest, and the expected answer is the same for both
    // browsers. Dropping a permission is allowed, while a wider host list, a new optional
    // permission or a different or absent key is not.
    struct Row {
        const char* name;
        std::function<void(Json&)> change;
        bool allowed;
    } rows[] = {
        {"scripts only", [](Json&) {}, true},
        {"a permission removed", [](Json& m) { m["permissions"] = {"tabs"}; }, true},
        {"a host added", [](Json& m) { m["host_permissions"].push_back("file://*/*"); }, false},
        {"an optional permission added", [](Json& m) { m["optional_permissions"] = {"bookmarks"}; }, false},
        {"key changed", [](Json& m) { m["key"] = "OTHER"; }, false},
        {"key removed", [](Json& m) { m.erase("key"); }, false},
    };
    for (const auto& row : rows) {
        // Every row starts from the original manifest, so changes do not add up. The copies are
        // not prepared again inside the loop and keep the original permissions and key throughout.
        Json changed = manifest;
        row.change(changed);
        write(source / "manifest.json", changed.dump());
        EXPECT_EQ(ChromiumLocalExtension::canAutomaticallyUpdate(source, chrome, BrowserKind::chrome), row.allowed) << row.name;
        // The unchanged row must be allowed here too, although the source lists "contentSettings"
        // and the Edge copy does not. A plain comparison of the two permission lists would take it
        // for an added permission.
        EXPECT_EQ(ChromiumLocalExtension::canAutomaticallyUpdate(source, edge, BrowserKind::edge), row.allowed) << row.name;
    }
    // Without an existing copy there are no granted permissions to stay within, so the answer is
    // no.
    EXPECT_FALSE(ChromiumLocalExtension::canAutomaticallyUpdate(source, home.root() / "none", BrowserKind::chrome));
}

TEST_F(ChromiumLocalExtensionTest, RevisionNeedsSixtyFourLowerCaseDigits) {
    const fs::path folder = home.root() / "r";
    fs::create_directories(folder);
    // The near misses have 63 digits, 65 digits and one capital letter. The "build" row holds a
    // valid revision and still fails, because a further key makes the whole file invalid.
    struct Row {
        std::string text;
        bool valid;
    } rows[] = {
        {Json{{"revision", revisionR}}.dump(), true},
        {Json{{"revision", revisionR.substr(1)}}.dump(), false},
        {Json{{"revision", revisionR + "a"}}.dump(), false},
        {Json{{"revision", "A" + revisionR.substr(1)}}.dump(), false},
        {Json{{"revision", revisionR}, {"build", 3}}.dump(), false},
        {Json{{"other", "x"}}.dump(), false},
        {"[]", false},
        {"{", false},
    };
    for (const auto& row : rows) {
        write(folder / "update.json", row.text);
        // Malformed JSON must give an empty result and not an exception, which would end the test
        // at that row.
        EXPECT_EQ(ChromiumLocalExtension::revision(folder).has_value(), row.valid) << row.text;
    }
    // Reading a revision from a folder does not record it as ready for a browser.
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::chrome), std::nullopt) << "nothing recorded at start";
}

TEST_F(ChromiumLocalExtensionTest, AMissingManifestFailsWithoutTouchingTheCopy) {
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    fs::remove(source / "manifest.json");
    // The copy made above is complete, and the failure must come before anything in it is replaced
    // or removed.
    EXPECT_THROW(ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome), std::system_error);
    EXPECT_TRUE(fs::exists(chrome / "manifest.json"));
}

// The extension as it ships: resources/ChromeExtension of the source tree.
const fs::path shipped = fs::path(TESSALY_SOURCE_DIR) / "resources" / "ChromeExtension";

// The browsers name an extension after the public key in its manifest: the first 32 hexadecimal
// digits of the key's SHA-256, each mapped from 0-f to a-p. The bridge admits only that origin.
TEST(ShippedChromiumExtension, IdentifierDerivesFromItsPublicKey) {
    const Json manifest = Json::parse(readText(shipped / "manifest.json"));
    // With this option any invalid character gives an empty result, which the assertion below
    // catches. The default would skip such characters and hash a different key.
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(manifest.at("key").get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_FALSE(key.isEmpty());
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    std::string identifier;
    // Relies on toHex() giving lower-case digits. '0' becomes 'a', '9' becomes 'j', 'a' becomes
    // 'k' (0 + 10) and 'f' becomes 'p' (5 + 10).
    for (const char digit : digest) identifier += char('a' + (digit <= '9' ? digit - '0' : digit - 'a' + 10));
    EXPECT_EQ(identifier, identity::chromiumExtensionID);
    EXPECT_EQ(manifest.at("manifest_version"), 3);
    EXPECT_EQ(manifest.at("permissions"), Json({"tabs", "scripting", "storage", "contentSettings"}));
    EXPECT_EQ(manifest.at("host_permissions"), Json({"http://*/*", "https://*/*"}));
}

// "revision" is the SHA-256 of what `sha256sum` lists for every other regular file, sorted by path
// (scripts/update-extension-revision.sh writes it).
TEST(ShippedChromiumExtension, UpdateRevisionMatchesItsFiles) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(shipped)) {
        const std::string relative = fs::relative(entry.path(), shipped).generic_string();
        // update.json holds the result, so including it would make the digest depend on itself.
        // Links need their own check because is_regular_file() follows them.
        if (entry.is_regular_file() && !entry.is_symlink() && relative != "update.json") paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    QCryptographicHash listing(QCryptographicHash::Sha256);
    for (const auto& path : paths) {
        const std::string bytes = readText(shipped / path);
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256);
        // One line per file: 64 hexadecimal digits, two spaces, the relative path and a newline.
        // Any other spacing changes the final digest.
        listing.addData(digest.toHex() + "  " + QByteArray::fromStdString(path) + "\n");
    }
    EXPECT_EQ(ChromiumLocalExtension::revision(shipped), listing.result().toHex().toStdString())
        << "stale: run scripts/update-extension-revision.sh";
}

// The shipped folder through the app's own operations: the copy the user loads, and the launch
// that refreshes it only while it keeps the key.
TEST_F(ChromiumLocalExtensionTest, ShippedFolderIsPreparedAndRefreshedAtLaunch) {
    ASSERT_EQ(ChromiumLocalExtension::sourceFolder(), shipped);
    const auto shippedRevision = ChromiumLocalExtension::revision(shipped);
    // Later checks compare against this value, and two empty optionals would compare equal and
    // prove nothing.
    ASSERT_TRUE(shippedRevision);

    ChromiumLocalExtension::refreshInstalled();
    EXPECT_FALSE(fs::exists(ChromiumLocalExtension::destinationFolder(BrowserKind::chrome))) << "never made at launch";
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::chrome), std::nullopt);

    // Unlike the launch above, this call creates the copy, and it also records the revision as
    // ready.
    const fs::path chromeCopy = ChromiumLocalExtension::preparedFolder(BrowserKind::chrome);
    EXPECT_EQ(chromeCopy, ChromiumLocalExtension::destinationFolder(BrowserKind::chrome));
    EXPECT_EQ(listing(chromeCopy), listing(shipped));
    for (const auto& file : listing(shipped))
        if (fs::is_regular_file(shipped / file)) {
            EXPECT_EQ(read(chromeCopy / file), read(shipped / file)) << file;
        }
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::chrome), shippedRevision);
    struct stat before {};
    ASSERT_EQ(::stat((chromeCopy / "manifest.json").c_str(), &before), 0);
    EXPECT_EQ(ChromiumLocalExtension::preparedFolder(BrowserKind::chrome), chromeCopy);
    struct stat after {};
    ASSERT_EQ(::stat((chromeCopy / "manifest.json").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "a second preparation writes nothing";

    const fs::path edgeCopy = ChromiumLocalExtension::preparedFolder(BrowserKind::edge);
    const Json edgeManifest = Json::parse(read(edgeCopy / "manifest.json"));
    EXPECT_EQ(edgeManifest.at("permissions"), Json({"tabs", "scripting", "storage"}));
    EXPECT_EQ(read(edgeCopy / "manifest.json"), edgeManifest.dump(2) + "\n");
    // No copy was prepared for this browser, so the revisions recorded for the other two must not
    // leak into its answer.
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::brave), std::nullopt);

    // An earlier copy whose key differs stays as it is at launch, and is not announced.
    Json foreign = Json::parse(read(chromeCopy / "manifest.json"));
    foreign["key"] = "EARLIER";
    write(chromeCopy / "manifest.json", foreign.dump());
    // A file that the source lacks shows whether the copy was replaced: it survives a refused
    // refresh and disappears in an accepted one.
    write(chromeCopy / "old.js", "old");
    // Forgets what the preparations recorded, so any revision seen below comes from the launch
    // itself.
    ChromiumLocalExtension::resetReadyRevisions();
    ChromiumLocalExtension::refreshInstalled();
    EXPECT_TRUE(fs::exists(chromeCopy / "old.js"));
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::chrome), std::nullopt);
    // The refusal for Chrome does not stop the other copy from being checked and announced.
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::edge), shippedRevision);

    // With the same key, the launch brings the copy up to date.
    write(chromeCopy / "manifest.json", read(shipped / "manifest.json"));
    // No reset is needed first, since Chrome's revision was just seen to be empty. The leftover
    // old.js still makes the copy differ from the source.
    ChromiumLocalExtension::refreshInstalled();
    EXPECT_FALSE(fs::exists(chromeCopy / "old.js"));
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::chrome), shippedRevision);
}

}  // namespace
}  // namespace tessaly
