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

const std::string revisionR(64, 'a');

class ChromiumLocalExtensionTest : public ::testing::Test {
protected:
    ScopedXdgHome home;
    fs::path source = home.root() / "ChromeExtension";
    fs::path chrome = home.root() / "prepared" / "BrivaneChromeExtension";
    fs::path edge = home.root() / "prepared" / "BrivaneEdgeExtension";
    Json manifest{{"manifest_version", 3},
                  {"name", "Tabs"},
                  {"key", "PUBLIC"},
                  {"permissions", {"tabs", "scripting", "storage", "contentSettings"}},
                  {"host_permissions", {"http://*/*", "https://*/*"}}};

    void SetUp() override {
        ChromiumLocalExtension::resetReadyRevisions();
        fs::create_directories(source / "logic");
        write(source / "manifest.json", manifest.dump() + "\n");
        write(source / "update.json", Json{{"revision", revisionR}}.dump());
        write(source / "logic" / "report.js", "export {};\n");
        write(source / ".hidden", "h");
        fs::create_directories(chrome.parent_path());
    }
    static void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(entry.path(), folder).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ChromiumLocalExtensionTest, PreparesExactCopiesAndSkipsLinks) {
    fs::create_symlink("/etc/passwd", source / "link");
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    EXPECT_EQ(listing(chrome), (std::vector<std::string>{".hidden", "logic", "logic/report.js", "manifest.json", "update.json"}));
    EXPECT_EQ(read(chrome / "manifest.json"), read(source / "manifest.json"));
    EXPECT_EQ(ChromiumLocalExtension::revision(chrome), revisionR);

    ChromiumLocalExtension::prepare(source, edge, BrowserKind::edge);
    const std::string edgeManifest = read(edge / "manifest.json");
    Json expected = manifest;
    expected["permissions"] = {"tabs", "scripting", "storage"};
    EXPECT_EQ(Json::parse(edgeManifest), expected);
    EXPECT_EQ(edgeManifest, expected.dump(2) + "\n") << "pretty, keys sorted";
    EXPECT_LT(edgeManifest.find("\"host_permissions\""), edgeManifest.find("\"key\""));
}

TEST_F(ChromiumLocalExtensionTest, RewritesOnlyWhatChangedAndDropsHandAddedFiles) {
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    struct stat before {};
    ASSERT_EQ(::stat(chrome.c_str(), &before), 0);
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    struct stat after {};
    ASSERT_EQ(::stat(chrome.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged copy is not swapped";

    write(chrome / "added.js", "x");
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    EXPECT_FALSE(fs::exists(chrome / "added.js"));
    for (const auto& entry : fs::directory_iterator(chrome.parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".qz-extension-", 0), std::string::npos) << "no temporary left";
}

TEST_F(ChromiumLocalExtensionTest, LaunchUpdatesOnlyWithinTheGrantedPermissions) {
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    ChromiumLocalExtension::prepare(source, edge, BrowserKind::edge);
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
        Json changed = manifest;
        row.change(changed);
        write(source / "manifest.json", changed.dump());
        EXPECT_EQ(ChromiumLocalExtension::canAutomaticallyUpdate(source, chrome, BrowserKind::chrome), row.allowed) << row.name;
        EXPECT_EQ(ChromiumLocalExtension::canAutomaticallyUpdate(source, edge, BrowserKind::edge), row.allowed) << row.name;
    }
    EXPECT_FALSE(ChromiumLocalExtension::canAutomaticallyUpdate(source, home.root() / "none", BrowserKind::chrome));
}

TEST_F(ChromiumLocalExtensionTest, RevisionNeedsSixtyFourLowerCaseDigits) {
    const fs::path folder = home.root() / "r";
    fs::create_directories(folder);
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
        EXPECT_EQ(ChromiumLocalExtension::revision(folder).has_value(), row.valid) << row.text;
    }
    EXPECT_EQ(ChromiumLocalExtension::readyRevision(BrowserKind::chrome), std::nullopt) << "nothing recorded at start";
}

TEST_F(ChromiumLocalExtensionTest, AMissingManifestFailsWithoutTouchingTheCopy) {
    ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome);
    fs::remove(source / "manifest.json");
    EXPECT_THROW(ChromiumLocalExtension::prepare(source, chrome, BrowserKind::chrome), std::system_error);
    EXPECT_TRUE(fs::exists(chrome / "manifest.json"));
}

// The public key the extension's manifest carries as "key" (the private half was never kept: loading
// an unpacked extension needs none). The browsers name the extension after it.
constexpr const char* extensionPublicKey = "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA7og2nSuAt3+nwfg4kMNQiAY1kqWmHNehGCJzUjWg0pEDBNHTXXJcgFdFEjDVHod6PDH5xVWZVw1rHyRtGTYwPJWIJMPXfzNH0jkFBBUG/AEYyw9DKYXeEG8vMvHTwHPS/AvlSF9ed8n02CmfZSiaBRXUe0sOLikTzyBwcIb5gx4RzY6ZIK/i7iZUwK4VW+Zp8GxMCVgAZFEp5IDaR9ap9hQoTwn2y7rfC8c8MGwn+J6LiKH9N1h26ViTnSmBGi4HaqYnt4BiPW0AAsRwTkmB46nofJFDjVljjtWa119ual0g/0X6TnlgEhFA2+py8QZJ3OuXRe5e2gn0WR+NNo097QIDAQAB";

TEST(ChromiumExtensionIdentity, IdentifierDerivesFromThePublicKey) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromBase64(extensionPublicKey), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(32);
    std::string identifier;
    for (const char digit : digest) identifier += char('a' + (digit <= '9' ? digit - '0' : digit - 'a' + 10));
    EXPECT_EQ(identifier, identity::chromiumExtensionID);
}

}  // namespace
}  // namespace tessaly
