/*
 * Checks what analytics events carry and how they survive storage. Handwritten JSON goes through
 * AnalyticsDeliveryPolicy::restore, which must accept an outbox whole or return nothing, and
 * accepted entries are encoded and read again. Other tests build envelopes from an event and its
 * context, and compare the complete set of dimensions, the language chosen and the installation
 * identifier kept in the settings.
 */
#include "foundation/SettingsKeys.h"
#include "telemetry/SettingsKeys.h"
#include "foundation/AppLanguage.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "telemetry/AnalyticsDeliveryPolicy.h"
#include "telemetry/AnalyticsEnvelope.h"
#include "telemetry/AppAnalyticsClient.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Data = std::map<std::string, std::string>;

// Takes the remaining payload members as bare JSON text without braces. The fixed part ends in a
// comma, so at least one member must be passed for the result to parse; the final braces close the
// payload and the envelope.
std::string storedEnvelope(const std::string& payloadMembers) {
    return R"({"type": "event", "payload": {"website": "w", "url": "/app/website", )" + payloadMembers + "}}";
}

// Repeats one envelope as a JSON array, with a comma before each entry but the first: a count of 2
// gives [e,e], and 0 gives [].
std::string outboxOf(const std::string& envelope, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + envelope;
    return text + "]";
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(AnalyticsOutbox, RestoresWholeOrNotAtAll) {
    // The valid sample that the rows below spoil in one respect at a time. It has no "id", so its
    // acceptance further down also shows that the member is optional.
    const std::string good = storedEnvelope(R"("language": "en", "name": "app_active", "data": {"channel": "website"})");
    // A valid envelope stands before the one without a language, so a restore that merely skipped
    // bad entries would return one element and fail the row. The row that is not an array uses the
    // valid envelope itself, leaving the missing brackets as the sole reason to refuse it.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"absent", std::nullopt},
        {"malformed", "[{"},
        {"not an array", good},
        {"forty-one", outboxOf(good, 41)},
        {"one without language", "[" + good + "," + storedEnvelope(R"("name": "app_active", "data": {})") + "]"},
        {"unknown event name", "[" + storedEnvelope(R"("language": "en", "name": "app_opened", "data": {})") + "]"},
        {"non-text dimension", "[" + storedEnvelope(R"("language": "en", "name": "app_active", "data": {"n": 1})") + "]"},
        {"id of another type", "[" + storedEnvelope(R"("id": 7, "language": "en", "name": "app_active", "data": {})") + "]"},
    };
    for (const auto& [name, text] : rows) {
        auto data = text ? std::optional(bytes(*text)) : std::nullopt;
        EXPECT_TRUE(AnalyticsDeliveryPolicy::restore(data).empty()) << name;
    }

    // Together with the row of forty-one this fixes the limit from both sides: 40 entries are all
    // kept, while 41 yield none rather than the first 40.
    EXPECT_EQ(AnalyticsDeliveryPolicy::restore(bytes(outboxOf(good, 40))).size(), 40u);
    // No "id", "type", "hostname" or "tag": the constants stand in for the last three.
    const std::string bare = R"([{"payload": {"website": "w", "url": "/u", "language": "en", "name": "feature_used",
                                  "data": {"feature": "playback"}}}])";
    auto restored = AnalyticsDeliveryPolicy::restore(bytes(bare));
    ASSERT_EQ(restored.size(), 1u);
    // Looks at the encoded JSON rather than the restored object, so the filled-in constants must
    // really be written out.
    const Json written = json::parse(restored[0].encode());
    EXPECT_EQ(written["type"], "event");
    EXPECT_EQ(written["payload"]["hostname"], "tessaly.invalid");
    EXPECT_EQ(written["payload"]["tag"], "app");
    // A missing identifier must stay missing, not turn into a null or an empty text.
    EXPECT_FALSE(written["payload"].contains("id"));
    // Stored again, it reads back the same.
    EXPECT_EQ(AnalyticsDeliveryPolicy::restore(AnalyticsDeliveryPolicy::encode(restored)), restored);
}

// One event with the context it is sent in. An empty optional means that the event has no such
// part or that the value is not known. The name also becomes part of the test's name, so it must
// be unique and made of characters GoogleTest accepts there.
struct FillingCase {
    const char* name;
    AnalyticsEvent event;
    std::optional<AnalyticsFeature> feature;
    std::optional<AnalyticsControl> control;
    std::optional<AnalyticsInteraction> action;
    std::optional<std::string> build;
    std::optional<std::string> campaign;
    Data expected;
};

class AnalyticsEnvelopeFilling : public testing::TestWithParam<FillingCase> {};

TEST_P(AnalyticsEnvelopeFilling, CarriesOnlyTheDimensionsTheEventHas) {
    const auto& row = GetParam();
    BundleInfo bundle;
    bundle.shortVersion = "1.4.2";
    bundle.build = row.build;
    AnalyticsEnvelopeContext context{std::nullopt, "en", row.campaign, &bundle};
    auto envelope = makeAnalyticsEnvelope(row.event, row.feature, row.control, row.action, context);
    // Compares the whole map, so a dimension that should not be there fails the test just as a
    // missing or wrong one does.
    EXPECT_EQ(envelope.payload.data, row.expected);
    EXPECT_EQ(envelope.payload.name, row.event);
}

// The rows show which dimensions depend on the event: an interaction adds control, control_name
// and action, a feature adds only feature, and the active event adds none. The last row covers the
// substitutes: no build is sent as "unknown", and the campaign "Website" with a capital comes out
// as "website".
INSTANTIATE_TEST_SUITE_P(
    Events, AnalyticsEnvelopeFilling,
    testing::Values(
        FillingCase{"Interaction", AnalyticsEvent::interaction, std::nullopt, AnalyticsControl::settingsTabSound,
                    AnalyticsInteraction::select, "57", "google-de-search-v1",
                    Data{{"channel", "website"}, {"version", "1.4.2"}, {"build", "57"}, {"campaign", "google-de-search-v1"},
                         {"control", "settings.tab.sound"}, {"control_name", "设置页签/声音"}, {"action", "select"}}},
        FillingCase{"Feature", AnalyticsEvent::feature, AnalyticsFeature::outputSwitch, std::nullopt, std::nullopt, "57",
                    "website",
                    Data{{"channel", "website"}, {"version", "1.4.2"}, {"build", "57"}, {"campaign", "website"},
                         {"feature", "output_switch"}}},
        FillingCase{"NoBuildAndUnknownCampaign", AnalyticsEvent::active, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, "Website",
                    Data{{"channel", "website"}, {"version", "1.4.2"}, {"build", "unknown"}, {"campaign", "website"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsEnvelope, LanguageIsThePinnedChoiceOrTheFirstPreferredLocalisation) {
    struct Row {
        std::optional<std::string> stored;
        std::vector<std::string> preferred;
        std::string expected;
    };
    // A stored "pt-BR" wins over the preferred "en", but "pt" is not taken as a choice and gives
    // way to the preferred "fr". "system" defers to the preferred list in the same way, and with
    // that list empty the result is "en".
    const Row rows[] = {{std::nullopt, {"zh-Hans", "en"}, "zh-Hans"},
                        {"system", {"de"}, "de"},
                        {"pt-BR", {"en"}, "pt-BR"},
                        {"pt", {"fr"}, "fr"},
                        {"system", {}, "en"}};
    for (const auto& row : rows) {
        SettingsStore defaults;
        if (row.stored) defaults.set(keys::selectedAppLanguage.name, *row.stored);
        BundleInfo bundle;
        bundle.preferredLocalizations = row.preferred;
        EXPECT_EQ(analyticsLanguage(defaults, bundle), row.expected) << row.stored.value_or("(none)");
    }
}

TEST(AnalyticsEnvelope, InstallationIdentifierIsSentInLowerCaseAndRenewedWhenDamaged) {
    SettingsStore defaults;
    // With false as the second argument and nothing stored, asking must neither return an
    // identifier nor leave one behind in the settings.
    EXPECT_EQ(AppAnalyticsClient::installationID(defaults, false), std::nullopt);
    EXPECT_FALSE(defaults.contains(keys::analyticsInstallation.name));

    defaults.set(keys::analyticsInstallation.name, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(AppAnalyticsClient::installationID(defaults, true), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Lower case applies to the returned value alone; the stored text keeps its capitals.
    EXPECT_EQ(defaults.stringValue(keys::analyticsInstallation.name), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    defaults.set(keys::analyticsInstallation.name, "not-a-uuid");
    auto renewed = AppAnalyticsClient::installationID(defaults, true);
    // An assertion that stops the test, because the lines below dereference the optional.
    ASSERT_TRUE(renewed && uuid::isValid(*renewed));
    EXPECT_EQ(*renewed, lowercaseUUID(*renewed));
    // The replacement must also be stored, so that later calls find the same identifier instead of
    // making another.
    EXPECT_EQ(defaults.stringValue(keys::analyticsInstallation.name), renewed);
}

}  // namespace
}  // namespace tessaly
