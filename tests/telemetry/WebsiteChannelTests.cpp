/*
 * Checks how the acquisition tag of a website download is settled. A known tag in the settings
 * wins, then a known packaged tag, and "website" is the fallback. prepare writes the result to the
 * settings, so a later call finds it there and keeps it.
 */
#include "telemetry/SettingsKeys.h"
#include "telemetry/WebsiteChannelMetrics.h"
#include "telemetry/WebsiteChannelPolicy.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// An empty stored leaves the settings key absent, which plays a first run; reported is the tag
// expected afterwards.
struct CampaignCase {
    const char* name;
    std::optional<std::string> packaged;
    std::optional<SettingsValue> stored;
    std::string reported;
};

class WebsiteChannelMetricsTest : public testing::TestWithParam<CampaignCase> {};

TEST_P(WebsiteChannelMetricsTest, FirstValidTagStaysForGood) {
    const auto& row = GetParam();
    SettingsStore defaults;
    if (row.stored) defaults.set(keys::websiteChannelSource.name, *row.stored);
    BundleInfo bundle;
    bundle.acquisitionSource = row.packaged;

    WebsiteChannelMetrics metrics;
    // The returned tag, the one source() gives and the one in the settings have to agree.
    EXPECT_EQ(metrics.prepare(defaults, bundle), row.reported);
    EXPECT_EQ(metrics.source(), row.reported);
    EXPECT_EQ(defaults.stringValue(keys::websiteChannelSource.name), row.reported);
}

// Tags match whole and by letter case, so "Google-DE-search-v1" and the v2 tag fall back to
// "website". A stored "bing" or the number 3 doesn't count as settled, and the packaged tag
// replaces it.
INSTANTIATE_TEST_SUITE_P(
    Installations, WebsiteChannelMetricsTest,
    testing::Values(CampaignCase{"FreshWithoutPackagedTag", std::nullopt, std::nullopt, "website"},
                    CampaignCase{"FreshSearchCampaign", "google-de-search-v1", std::nullopt, "google-de-search-v1"},
                    CampaignCase{"UpdatePackagedForTheWebsite", "website", SettingsValue("google-de-search-v1"),
                                 "google-de-search-v1"},
                    CampaignCase{"OtherLetterCase", "Google-DE-search-v1", std::nullopt, "website"},
                    CampaignCase{"OtherVersion", "google-de-search-v2", std::nullopt, "website"},
                    CampaignCase{"UnknownStoredReplaced", "google-us-search-v1", SettingsValue("bing"),
                                 "google-us-search-v1"},
                    CampaignCase{"StoredOfAnotherType", "google-gb-search-v1", SettingsValue(3), "google-gb-search-v1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebsiteChannelPolicy, AnUnknownPackagedTagSettlesNothing) {
    SettingsStore defaults;
    // Unlike prepare, this call gives no fallback: the caller gets nullopt and the settings stay
    // untouched.
    EXPECT_EQ(WebsiteChannelPolicy::initialSource(std::string("bing"), defaults), std::nullopt);
    EXPECT_FALSE(defaults.contains(keys::websiteChannelSource.name));
}

}  // namespace
}  // namespace tessaly
