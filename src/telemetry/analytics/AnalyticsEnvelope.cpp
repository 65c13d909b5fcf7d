/*
 * Builds usage events, writes them as JSON and reads them back from the stored outbox.
 * makeAnalyticsEnvelope() fills a payload from the event and its context, toJson() produces the
 * one form used for both the request body and the outbox, and decode() reverses it. A member added
 * to the payload therefore has to be handled in both toJson() and decode() to survive a restart.
 */
#include "telemetry/analytics/AnalyticsEnvelope.h"

#include "foundation/l10n/AppLanguage.h"
#include "foundation/text/Uuid.h"
#include "telemetry/TelemetryEndpoints.h"
#include "telemetry/updates/WebsiteChannelPolicy.h"

#include <algorithm>
#include <cctype>

namespace tessaly {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string lowercaseUUID(std::string_view text) {
    auto normalized = uuid::normalized(text);
    return normalized ? lowercased(*normalized) : std::string();
}

std::string AnalyticsEnvelope::hostname() { return TelemetryEndpoints::kWebHostName; }

OrderedJson AnalyticsEnvelope::toJson() const {
    OrderedJson body;
    body["website"] = payload.website;
    body["hostname"] = hostname();
    body["url"] = payload.url;
    body["tag"] = kTag;
    json::putOptional(body, "id", payload.id);
    body["language"] = payload.language;
    body["name"] = rawValue(payload.name);
    // Created even when there are no dimensions, because decode() requires the "data" member.
    body["data"] = OrderedJson::object();
    for (const auto& [key, value] : payload.data) body["data"][key] = value;

    OrderedJson envelope;
    envelope["type"] = kType;
    envelope["payload"] = std::move(body);
    return envelope;
}

// Checks each level before reading into it and throws at the first mismatch, so no half-filled
// envelope is returned. Unlike the constants, "website" and "url" are taken from the stored text,
// so an event restored after a change of those defaults still carries its old values. A missing
// "id" is accepted.
AnalyticsEnvelope AnalyticsEnvelope::decode(const Json& object) {
    if (!object.is_object()) throw JsonReadError("$", "expected an object");
    const Json& body = json::required<Json>(object, "payload");
    if (!body.is_object()) throw JsonReadError("payload", "expected an object");

    AnalyticsEnvelope envelope;
    Payload& payload = envelope.payload;
    payload.website = json::required<std::string>(body, "website", "payload");
    payload.url = json::required<std::string>(body, "url", "payload");
    payload.id = json::optional<std::string>(body, "id", "payload");
    payload.language = json::required<std::string>(body, "language", "payload");
    const auto name = json::required<std::string>(body, "name", "payload");
    // The stored name must map to a known event. An outbox holding a name this program does not
    // know is refused here, and restore() then drops all of it.
    auto event = analyticsEventFromRawValue(name);
    if (!event) throw JsonReadError("payload.name", "unknown event \"" + name + "\"");
    payload.name = *event;
    const Json& data = json::required<Json>(body, "data", "payload");
    if (!data.is_object()) throw JsonReadError("payload.data", "expected an object");
    // The path names the faulty dimension in the error, for example "payload.data.version".
    for (const auto& [key, value] : data.items()) payload.data[key] = json::as<std::string>(value, "payload.data." + key);
    return envelope;
}

// "website" and "url" keep the defaults of Payload. The bundle pointer is used only during the
// call; its values are copied into the envelope.
AnalyticsEnvelope makeAnalyticsEnvelope(AnalyticsEvent event, std::optional<AnalyticsFeature> feature,
                                        std::optional<AnalyticsControl> control,
                                        std::optional<AnalyticsInteraction> action, const AnalyticsEnvelopeContext& context) {
    AnalyticsEnvelope envelope;
    auto& payload = envelope.payload;
    payload.name = event;
    // An identifier that is not a UUID is left out, and the event is still built.
    if (context.installationID && uuid::isValid(*context.installationID)) payload.id = lowercaseUUID(*context.installationID);
    payload.language = context.language;
    payload.data["channel"] = AnalyticsEnvelope::kChannel;
    // A null bundle and a bundle without this value both report "unknown", so the dimension is
    // present in every envelope built here.
    payload.data["version"] = context.bundle && context.bundle->shortVersion ? *context.bundle->shortVersion : "unknown";
    payload.data["build"] = context.bundle && context.bundle->build ? *context.bundle->build : "unknown";
    // The tag is checked again here, so a campaign outside the allowed list is reported as
    // "website".
    payload.data["campaign"] = WebsiteChannelPolicy::source(context.campaign).value_or(WebsiteChannelPolicy::kDefaultSource);
    // The control travels as a pair of raw value and display name; action and feature are
    // independent of it.
    if (control) {
        payload.data["control"] = rawValue(*control);
        payload.data["control_name"] = displayName(*control);
    }
    if (action) payload.data["action"] = rawValue(*action);
    if (feature) payload.data["feature"] = rawValue(*feature);
    return envelope;
}

std::string analyticsLanguage(const SettingsStore& defaults, const BundleInfo& bundle) {
    AppLanguage chosen = AppLanguagePreference::selected(defaults);
    // AppLanguage::system means no language is pinned, so the choice falls through to the bundle's
    // localisations.
    if (chosen != AppLanguage::system) return std::string(rawValue(chosen));
    return bundle.preferredLocalizations.empty() ? std::string("en") : bundle.preferredLocalizations.front();
}

}  // namespace tessaly
