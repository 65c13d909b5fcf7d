/*
 * Checks when an output configuration calls for audio processing, which settings a routed output
 * receives, and how the configuration is compared and stored as JSON. A table of single changes to
 * a neutral configuration drives the two processing questions, one about the configuration itself
 * and one that also takes in its routed outputs. The routing test follows the choice between a
 * full routed configuration, a routed boost and the base settings. The JSON tests start from a
 * smallest valid document, then break one thing at a time, and finally send a nested value through
 * text and back.
 */
#include "model/tone/OutputProcessingConfiguration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace tessaly {
namespace {

using Configuration = OutputProcessingConfiguration;

// One change to a default configuration with both expected answers. The two flags differ in the
// rows where a routed output alone needs processing.
struct ProcessingCase {
    // Becomes part of the gtest test name, so it must be unique and hold just letters, digits and
    // underscores; hence boost7_5 and not 7.5.
    const char* name;
    std::function<void(Configuration&)> change;
    bool requiresProcessing;
    bool requiresAnyOutputProcessing;
};

class ProcessingNeed : public testing::TestWithParam<ProcessingCase> {};

TEST_P(ProcessingNeed, FollowsEachField) {
    Configuration configuration;
    GetParam().change(configuration);
    EXPECT_EQ(configuration.requiresProcessing(), GetParam().requiresProcessing);
    EXPECT_EQ(configuration.requiresAnyOutputProcessing(), GetParam().requiresAnyOutputProcessing);
}

Configuration monoOnly() {
    Configuration mono;
    mono.monoOutputEnabled = true;
    return mono;
}

// The limits are strict: a boost of exactly 1 or a balance of magnitude 0.0001 needs nothing,
// while the next float above 1 or a balance of 0.00011 does. NaN and an infinite boost count as no
// boost. Tone is judged by its settings and not by its audible effect, so a bypassed flat tone or
// a band with zero gain still asks for processing. Transition protection alone does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingNeed,
    testing::Values(
        ProcessingCase{"neutral", [](Configuration&) {}, false, false},
        ProcessingCase{"boostExactlyOne", [](Configuration& c) { c.volumeBoost = 1.0f; }, false, false},
        ProcessingCase{"boostNextFloatAboveOne", [](Configuration& c) { c.volumeBoost = std::nextafter(1.0f, 2.0f); }, true, true},
        ProcessingCase{"boost7_5", [](Configuration& c) { c.volumeBoost = 7.5f; }, true, true},
        ProcessingCase{"boostInfinite", [](Configuration& c) { c.volumeBoost = std::numeric_limits<float>::infinity(); }, false, false},
        ProcessingCase{"boostNaN", [](Configuration& c) { c.volumeBoost = std::numeric_limits<float>::quiet_NaN(); }, false, false},
        ProcessingCase{"balanceAtThreshold", [](Configuration& c) { c.channelBalance = std::bit_cast<float>(0x38D1B717u); }, false, false},
        ProcessingCase{"balanceAtNegativeThreshold", [](Configuration& c) { c.channelBalance = -0.0001f; }, false, false},
        ProcessingCase{"balanceAboveThreshold", [](Configuration& c) { c.channelBalance = 0.00011f; }, true, true},
        ProcessingCase{"balanceNaN", [](Configuration& c) { c.channelBalance = std::numeric_limits<float>::quiet_NaN(); }, false, false},
        ProcessingCase{"nightMode", [](Configuration& c) { c.nightModeEnabled = true; }, true, true},
        ProcessingCase{"mono", [](Configuration& c) { c.monoOutputEnabled = true; }, true, true},
        ProcessingCase{"swap", [](Configuration& c) { c.swapChannelsEnabled = true; }, true, true},
        ProcessingCase{"protectionAlone", [](Configuration& c) { c.transitionProtectionEnabled = true; }, false, false},
        ProcessingCase{"flatToneBypassed", [](Configuration& c) { c.tone.bypass = true; }, true, true},
        ProcessingCase{"flatToneWithoutHeadroom", [](Configuration& c) { c.tone.automaticHeadroom = false; }, true, true},
        ProcessingCase{"toneWithZeroGainBand", [](Configuration& c) { c.tone.bands.push_back(EqualizerBand{.gain = 0}); }, true, true},
        ProcessingCase{"routedBoostAboveOne", [](Configuration& c) { c.routedVolumeBoosts = {{"73", 1.5f}}; }, false, true},
        ProcessingCase{"routedBoostOne", [](Configuration& c) { c.routedVolumeBoosts = {{"73", 1.0f}}; }, false, false},
        ProcessingCase{"routedBoostNaN", [](Configuration& c) { c.routedVolumeBoosts = {{"73", std::numeric_limits<float>::quiet_NaN()}}; }, false, false},
        ProcessingCase{"routedMono", [](Configuration& c) { c.routedConfigurations = {{"73", monoOnly()}}; }, false, true},
        ProcessingCase{"routedNeutralWithNestedBoost",
                       [](Configuration& c) {
                           // The search goes one level deep. This nested configuration needs
                           // nothing itself, and its own routed boost of 3.0 is not followed, so
                           // the outer answer stays false.
                           Configuration nested;
                           nested.routedVolumeBoosts = {{"5", 3.0f}};
                           c.routedConfigurations = {{"73", nested}};
                       },
                       false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputProcessingConfiguration, ForRoutedOutput) {
    Configuration base;
    base.nightModeEnabled = true;
    base.volumeBoost = 3.0f;

    Configuration x = monoOnly();
    x.volumeBoost = 2.5f;
    Configuration withConfiguration = base;
    withConfiguration.routedConfigurations = {{"42", x}};
    withConfiguration.routedVolumeBoosts = {{"42", 4.0f}};
    // A full configuration for the output wins: x is returned as it is, with its boost of 2.5, and
    // neither the routed boost of 4.0 nor the night mode of the base is mixed in.
    EXPECT_EQ(withConfiguration.forRoutedOutput(42), x);

    Configuration otherConfiguration = base;
    otherConfiguration.routedConfigurations = {{"7", x}};
    // With no entry for 42 and no boost map, the base comes back unchanged, including its boost of
    // 3.0.
    EXPECT_EQ(otherConfiguration.forRoutedOutput(42), otherConfiguration);

    Configuration boosts = base;
    boosts.routedVolumeBoosts = {{"7", 2.0f}};
    // Once a boost map exists, an output missing from it gets 1.0 and not the base boost of 3.0.
    // The other settings still come from the base.
    Configuration unmatched = boosts.forRoutedOutput(42);
    EXPECT_EQ(unmatched.volumeBoost, 1.0f);
    EXPECT_EQ(unmatched.routedVolumeBoosts, boosts.routedVolumeBoosts);
    EXPECT_TRUE(unmatched.nightModeEnabled);

    boosts.routedVolumeBoosts = {{"42", 2.0f}};
    EXPECT_EQ(boosts.forRoutedOutput(42).volumeBoost, 2.0f);

    // Without any routed map an unset boost stays unset; it is not filled in with 1.0.
    Configuration plain;
    EXPECT_EQ(plain.forRoutedOutput(42).volumeBoost, std::nullopt);
}

TEST(OutputProcessingConfiguration, EqualityUsesFloatSemantics) {
    Configuration a, b;
    EXPECT_EQ(a, b);
    // An unset boost and a boost of 1.0 are different values, although neither asks for
    // processing.
    b.volumeBoost = 1.0f;
    EXPECT_NE(a, b);
    // NaN is unequal to itself, so a configuration holding one cannot be checked with EXPECT_EQ,
    // not even against itself.
    a.channelBalance = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(a, a);
}

// The smallest document that can be read. An empty tone object is enough, but the tone member
// itself must be there.
const char* const requiredOnly = R"({"nightModeEnabled": false, "channelBalance": 0.25, "monoOutputEnabled": true,
    "swapChannelsEnabled": false, "transitionProtectionEnabled": true, "tone": {}})";

TEST(OutputProcessingConfigurationJson, RequiredMembersOnly) {
    Configuration read = Configuration::fromJson(Json::parse(requiredOnly));
    EXPECT_EQ(read.channelBalance, 0.25f);
    EXPECT_TRUE(read.monoOutputEnabled);
    EXPECT_TRUE(read.transitionProtectionEnabled);
    EXPECT_EQ(read.tone, ToneParameters::flat());
    // The optionals are tested for presence here, not for their numbers, so a stored boost of 0
    // would also make this fail.
    EXPECT_FALSE(read.volumeBoost || read.routedVolumeBoosts || read.routedConfigurations);

    // An explicit null reads like a missing boost, and an unknown member does not disturb the
    // read.
    Json nullBoost = Json::parse(requiredOnly);
    nullBoost["volumeBoost"] = nullptr;
    nullBoost["unknown"] = "ignored";
    EXPECT_EQ(Configuration::fromJson(nullBoost).volumeBoost, std::nullopt);
}

TEST(OutputProcessingConfigurationJson, DefectsFailTheWholeValue) {
    std::vector<std::pair<std::string, Json>> bad;
    for (const char* key : {"nightModeEnabled", "channelBalance", "monoOutputEnabled", "swapChannelsEnabled",
                            "transitionProtectionEnabled", "tone"}) {
        // Parsed afresh for each key, so every document lacks exactly one member and a failure
        // points to that key.
        Json missing = Json::parse(requiredOnly);
        missing.erase(key);
        bad.emplace_back(std::string("missing ") + key, missing);
    }
    Json boostText = Json::parse(requiredOnly);
    boostText["volumeBoost"] = "2";
    bad.emplace_back("boost as text", boostText);
    // A boolean is not accepted as a number, even inside the optional map.
    Json routedBoostText = Json::parse(requiredOnly);
    routedBoostText["routedVolumeBoosts"] = {{"73", true}};
    bad.emplace_back("routed boost as bool", routedBoostText);
    // A defect in one routed configuration must fail the outer read too, rather than drop that
    // entry.
    Json nestedBad = Json::parse(requiredOnly);
    Json nested = Json::parse(requiredOnly);
    nested["channelBalance"] = "left";
    nestedBad["routedConfigurations"] = {{"73", nested}};
    bad.emplace_back("nested configuration with wrong type", nestedBad);
    for (const auto& [name, json] : bad) EXPECT_THROW(Configuration::fromJson(json), JsonReadError) << name;
}

TEST(OutputProcessingConfigurationJson, RoundTripsWithRoutedMaps) {
    Configuration configuration;
    configuration.channelBalance = -0.3f;
    configuration.swapChannelsEnabled = true;
    configuration.tone = ToneParameters::withBassAndTreble(4, 0);
    // This is the next float after 2.2f. Writing seven significant digits would give 2.2 and lose
    // it, so the equality check below needs the writer to keep enough digits.
    configuration.volumeBoost = 2.2000003f;
    configuration.routedVolumeBoosts = {{"73", 1.5f}, {"9", 0.1f}};
    Configuration routed = monoOnly();
    // Gives the routed configuration a map of its own, so the round trip covers nesting as well.
    routed.routedVolumeBoosts = {{"5", 3.0f}};
    configuration.routedConfigurations = {{"73", routed}};

    OrderedJson written = configuration.toJson();
    // The float has to be written in its short form. Widened to double it would appear as
    // -0.30000001192092896.
    EXPECT_EQ(written["channelBalance"].dump(), "-0.3");
    EXPECT_EQ(Configuration::fromJson(Json::parse(written.dump())), configuration);

    // JSON has no number for NaN, so writing must throw instead of producing a document that
    // cannot be read back.
    Configuration notFinite;
    notFinite.channelBalance = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(notFinite.toJson(), JsonWriteError);
}

}  // namespace
}  // namespace tessaly
