/*
 * Checks the path of a website update from feed text to the answer given to the user. decode turns
 * JSON into a release or throws, isValid then decides whether channel, version, build and address
 * fit together on the download host, and order compares the release with the installed bundle.
 * Decoding alone doesn't establish that an address is on the right host. The release helper builds
 * records whose address matches their version and build, so that a test can bend the part it cares
 * about.
 */
#include "foundation/text/Json.h"
#include "telemetry/updates/SoftwareUpdateController.h"
#include "telemetry/updates/WebsiteUpdateRelease.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

constexpr const char* kHost = "downloads.tessaly.invalid";

WebsiteUpdateRelease release(std::string version, std::int64_t build, std::string url = {}, std::string channel = "website") {
    // An empty url asks for the regular address, so version "1.4.2" and build 57 end in
    // "/downloads/Tessaly-1.4.2-57.zip". It has to be built before version is moved into the
    // record.
    if (url.empty()) url = std::string("https://") + kHost + "/downloads/Tessaly-" + version + "-" + std::to_string(build) + ".zip";
    return WebsiteUpdateRelease{std::move(channel), std::move(version), build, std::move(url)};
}

TEST(WebsiteUpdateRelease, TrustsOnlyAWebsiteReleaseOnTheDownloadHost) {
    const std::string base = std::string("https://") + kHost + "/downloads/Tessaly-1.4.2-57.zip";
    // The channel rows pass an empty url to get the regular address, which leaves the channel as
    // their only difference. Addresses are compared strictly: port 443 is refused although it is
    // the https default, a bare "?" counts as a query, the host must match in letter case, and
    // "057" isn't build 57.
    const std::pair<const char*, WebsiteUpdateRelease> invalid[] = {
        {"channel case", release("1.4.2", 57, "", "Website")},
        {"other channel", release("1.4.2", 57, "", "appstore")},
        {"build 0", release("1.4.2", 0)},
        {"negative build", release("1.4.2", -3)},
        {"one group", release("1", 57)},
        {"five groups", release("1.2.3.4.5", 57)},
        {"empty group", release("1..2", 57)},
        {"leading letter", release("v1.2", 57)},
        {"trailing blank", release("1.2 ", 57, base)},
        {"http", release("1.4.2", 57, "http://downloads.tessaly.invalid/downloads/Tessaly-1.4.2-57.zip")},
        {"explicit port", release("1.4.2", 57, "https://downloads.tessaly.invalid:443/downloads/Tessaly-1.4.2-57.zip")},
        {"user", release("1.4.2", 57, "https://me@downloads.tessaly.invalid/downloads/Tessaly-1.4.2-57.zip")},
        {"query", release("1.4.2", 57, base + "?x=1")},
        {"empty query", release("1.4.2", 57, base + "?")},
        {"fragment", release("1.4.2", 57, base + "#top")},
        {"other host", release("1.4.2", 57, "https://example.org/downloads/Tessaly-1.4.2-57.zip")},
        {"subdomain", release("1.4.2", 57, "https://cdn.downloads.tessaly.invalid/downloads/Tessaly-1.4.2-57.zip")},
        {"host case", release("1.4.2", 57, "https://Downloads.tessaly.invalid/downloads/Tessaly-1.4.2-57.zip")},
        {"build with leading zero", release("1.4.2", 57, "https://downloads.tessaly.invalid/downloads/Tessaly-1.4.2-057.zip")},
        {"other version in path", release("1.4.2", 57, "https://downloads.tessaly.invalid/downloads/Tessaly-1.4.3-57.zip")},
    };
    for (const auto& [name, record] : invalid) EXPECT_FALSE(record.isValid(kHost)) << name;

    // Two to four groups of digits are accepted; the rows above refuse one and five.
    for (const char* version : {"1.2", "1.2.3", "10.0.0.1"}) EXPECT_TRUE(release(version, 57).isValid(kHost)) << version;
}

// A feed body may be up to 64 KiB: a version that long is checked in one pass, without the
// recursion per character a regular expression would need.
TEST(WebsiteUpdateRelease, VersionsOfAnyLengthAreCheckedWithoutRecursion) {
    // 60000 digits leave room for the other members of a feed body within 64 KiB, which is 65536
    // bytes.
    const std::string digits(60000, '2');
    EXPECT_TRUE(release(digits + ".1", 57).isValid(kHost));
    EXPECT_FALSE(release(digits + ".", 57).isValid(kHost));
    EXPECT_FALSE(release(digits + "x.1", 57).isValid(kHost));
    const std::string cached = std::string("https://") + kHost + "/downloads/Tessaly-" + digits + ".1-57.zip";
    // The controller's check of a cached address has to cope with the same length, as the version
    // is part of the file name.
    EXPECT_TRUE(SoftwareUpdateController::isAllowedCachedURL(cached, "website", kHost));
    const std::string document = R"({"channel":"website","version":")" + digits + R"(.1","build":1,"downloadURL":"https://h/x"})";
    // The host "h" isn't the download host, yet decode accepts it: it reads the record, and
    // isValid judges the host.
    EXPECT_EQ(WebsiteUpdateRelease::decode(document).version, digits + ".1");
}

TEST(WebsiteUpdateRelease, ArchivePathsDecodeOnlyTheEscapesOfUnreservedCharacters) {
    // %2D is a hyphen, an unreserved character, so the escaped and the plain spelling give the
    // same path.
    EXPECT_EQ(archivePathOnHost("https://h/downloads/Tessaly%2D1.0-1.zip", "h"), "/downloads/Tessaly-1.0-1.zip");
    EXPECT_EQ(archivePathOnHost("https://h/downloads/a%41%7e", "h"), "/downloads/aA~");
    // An escaped slash stays escaped, since decoding it would add a path separator. Its hex digits
    // become upper case, so %2f and %2F compare equal.
    EXPECT_EQ(archivePathOnHost("https://h/downloads/a%2fb%20c", "h"), "/downloads/a%2Fb%20c");
}

TEST(WebsiteUpdateRelease, DecodingNeedsAllFourMembersOfTheirTypes) {
    // The extra "notes" member is ignored, so a feed may carry more than the four members.
    auto decoded = WebsiteUpdateRelease::decode(
        R"({"channel": "website", "version": "1.4.2", "build": 57, "downloadURL": "https://h/x.zip", "notes": [1]})");
    EXPECT_EQ(decoded.version, "1.4.2");
    EXPECT_EQ(decoded.build, 57);

    // A missing member, a wrong type, an unusable address and broken JSON all end in the same
    // exception. 1e400 is a valid JSON number but lies beyond the range of a double, about
    // 1.8e308, and so can't become a build.
    for (const char* document : {
             R"({"channel": "website", "version": "1.4.2", "downloadURL": "https://h/x.zip"})",
             R"({"channel": "website", "version": "1.4.2", "build": "57", "downloadURL": "https://h/x.zip"})",
             R"({"channel": "website", "version": 1.4, "build": 57, "downloadURL": "https://h/x.zip"})",
             R"({"channel": "website", "version": "1.4.2", "build": 57, "downloadURL": "not a url"})",
             R"({"channel": "website", "version": "1.4.2", "build": 57, "downloadURL": ""})",
             R"({"channel": "website", "version": "1.0", "build": 1e400, "downloadURL": "https://h/x"})",
             R"(["website"])",
             R"({"channel": )"}) {
        EXPECT_THROW(WebsiteUpdateRelease::decode(document), JsonReadError) << document;
    }
}

TEST(SoftwareUpdateOrdering, ComparesDigitRunsByValue) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    // Digit runs compare as numbers: 10 is above 9, and "02" equals "2". When one text is the
    // start of the other, the shorter sorts first, so "1.2" comes before "1.2.0". Other characters
    // compare as text.
    for (const auto& row : {Row{"1.10", "1.9", 1}, Row{"1.9", "1.10", -1}, Row{"2.0", "2.0", 0}, Row{"1.2", "1.2.0", -1},
                            Row{"1.02", "1.2", 0}, Row{"0", "0.1", -1}, Row{"1.2a", "1.2b", -1}, Row{"", "1", -1},
                            Row{"10", "9", 1}}) {
        EXPECT_EQ(SoftwareUpdateOrdering::compareNumeric(row.a, row.b), row.expected) << row.a << " vs " << row.b;
    }
}

// Both installed values are optional because a bundle may lack them.
struct OrderingCase {
    const char* name;
    std::optional<std::string> installedVersion;
    std::optional<std::string> installedBuild;
    const char* releaseVersion;
    std::int64_t releaseBuild;
    SoftwareUpdateResult expected;
};

class SoftwareUpdateOrderingTest : public testing::TestWithParam<OrderingCase> {};

TEST_P(SoftwareUpdateOrderingTest, OffersOnlyANewerRelease) {
    const auto& row = GetParam();
    BundleInfo bundle;
    bundle.shortVersion = row.installedVersion;
    bundle.build = row.installedBuild;
    auto offered = release(row.releaseVersion, row.releaseBuild);
    auto expected = row.expected;
    // The rows leave the url of an available result empty, because the address is built by the
    // release helper only here.
    if (expected.kind == SoftwareUpdateResult::Kind::available) expected.url = offered.downloadURL;
    EXPECT_EQ(SoftwareUpdateOrdering::order(offered, bundle), expected);
}

using Result = SoftwareUpdateResult;
// The version decides first and the build breaks a tie: 1.10 (1) beats 1.9 (120), while 2.0 needs
// build 58 to beat 57. An installed build of "5a" reads as 0, so build 1 of the same version is
// offered; "+12" reads as 12. An available result names the release, an up-to-date one the
// installed version, as "2.1 (3)" shows.
INSTANTIATE_TEST_SUITE_P(
    Releases, SoftwareUpdateOrderingTest,
    testing::Values(OrderingCase{"NewerMinorWithTwoDigits", "1.9", "120", "1.10", 1, Result::available("1.10 (1)", "")},
                    OrderingCase{"SameBuild", "2.0", "57", "2.0", 57, Result::upToDate("2.0 (57)")},
                    OrderingCase{"NextBuild", "2.0", "57", "2.0", 58, Result::available("2.0 (58)", "")},
                    OrderingCase{"OlderRelease", "2.1", "3", "2.0", 90, Result::upToDate("2.1 (3)")},
                    OrderingCase{"BuildWithALetter", "2.0", "5a", "2.0", 1, Result::available("2.0 (1)", "")},
                    OrderingCase{"BuildWithALetterNewerInstalled", "2.0", "5a", "1.9", 1, Result::upToDate("2.0 (0)")},
                    OrderingCase{"SignedBuild", "2.0", "+12", "2.0", 12, Result::upToDate("2.0 (12)")},
                    OrderingCase{"BuildOutOfRange", "2.0", "99999999999999999999", "2.0", 1,
                                 Result::available("2.0 (1)", "")},
                    OrderingCase{"NoInstalledVersion", std::nullopt, std::nullopt, "0.1", 1, Result::available("0.1 (1)", "")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
