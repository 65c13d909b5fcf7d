#include "foundation/Resources.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessaly;

namespace {

// A program installed as <prefix>/bin/tessaly, with a source tree beside the prefix. Each case
// lists which of the three places hold the translation bundle and which one must win.
struct RootCase {
    const char* name;
    std::vector<std::string> holding;  // of "beside", "installed", "development"
    std::optional<std::string> expected;
};

class ResourceRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(ResourceRootTest, TakesTheFirstPlaceHoldingTheBundle) {
    test::TemporaryDirectory prefix;
    const fs::path bin = prefix / "bin";
    const std::map<std::string, fs::path> places{{"beside", bin},
                                                 {"installed", prefix / "share" / "tessaly"},
                                                 {"development", prefix / "source" / "resources"}};
    fs::create_directories(bin);
    for (const auto& place : GetParam().holding) fs::create_directories(places.at(place) / resources::translationBundle);

    auto root = resources::firstRoot(resources::searchRoots(bin, places.at("development")));

    if (GetParam().expected) {
        ASSERT_TRUE(root.has_value());
        EXPECT_EQ(fs::weakly_canonical(*root), fs::weakly_canonical(places.at(*GetParam().expected)));
    } else {
        EXPECT_FALSE(root.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ResourceRootTest,
    ::testing::Values(RootCase{"AllThree", {"beside", "installed", "development"}, "beside"},
                      RootCase{"InstalledOverSourceTree", {"installed", "development"}, "installed"},
                      RootCase{"SourceTreeLast", {"development"}, "development"},
                      RootCase{"Nowhere", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceRoot, ProductionBuildsHaveNoDevelopmentPlace) {
    auto roots = resources::searchRoots("/opt/tessaly/bin", std::nullopt);
    EXPECT_EQ(roots, (std::vector<fs::path>{"/opt/tessaly/bin", "/opt/tessaly/share/tessaly"}));
}

// Tests run from the build folder, where only the source tree holds the resources.
TEST(ResourceRoot, RunningTestsFindTheSourceTree) {
    auto root = resources::resourceRoot();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(fs::weakly_canonical(*root), fs::weakly_canonical(fs::path(TESSALY_SOURCE_DIR) / "resources"));
}

}  // namespace
