#pragma once

#include "telemetry/core/AnalyticsControl.h"
#include "telemetry/core/AnalyticsEvent.h"
#include "foundation/text/Json.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/BundleInfo.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// One usage event as it travels to the collector and waits in the outbox: a JSON object
// {"type": "event", "payload": {...}}. The type and the payload's "hostname" and "tag" are
// constants: always written, and on reading the stored members are ignored so that a restored
// envelope carries the current constants.
struct AnalyticsEnvelope {
    static constexpr const char* kType = "event";
    // The collector's identifier of this product, also sent as "x-umami-website-id".
    static constexpr const char* kWebsite = "5b1d7e30-9c42-4f86-a1e3-27d0c8f4b9a6";
    static constexpr const char* kURL = "/app/website";
    static constexpr const char* kTag = "app";
    // The distribution channel every event reports.
    static constexpr const char* kChannel = "website";

    struct Payload {
        std::string website = kWebsite;
        std::string url = kURL;
        std::optional<std::string> id;  // the installation identifier, lower case
        std::string language;
        AnalyticsEvent name = AnalyticsEvent::channelOpen;
        // Dimensions; one the event does not have is absent, never empty.
        std::map<std::string, std::string> data;
        friend bool operator==(const Payload&, const Payload&) = default;
    };
    Payload payload;

    // The payload's "hostname": the product's web host name.
    static std::string hostname();

    OrderedJson toJson() const;
    // The request body: the JSON text of toJson().
    std::string encode() const { return toJson().dump(); }
    // Throws JsonReadError for a missing required member, a member of the wrong type, an
    // unknown event name or a non-text dimension.
    static AnalyticsEnvelope decode(const Json& object);

    friend bool operator==(const AnalyticsEnvelope&, const AnalyticsEnvelope&) = default;
};

// What an envelope is filled from besides the event itself.
struct AnalyticsEnvelopeContext {
    std::optional<std::string> installationID;
    std::string language;
    std::optional<std::string> campaign;
    const BundleInfo* bundle = nullptr;
};

AnalyticsEnvelope makeAnalyticsEnvelope(AnalyticsEvent event, std::optional<AnalyticsFeature> feature,
                                        std::optional<AnalyticsControl> control,
                                        std::optional<AnalyticsInteraction> action, const AnalyticsEnvelopeContext& context);

// The canonical lower-case text of a UUID, or empty when `text` is not one.
std::string lowercaseUUID(std::string_view text);

// The language events report: the pinned language choice, else the program's first
// preferred localisation, else "en".
std::string analyticsLanguage(const SettingsStore& defaults, const BundleInfo& bundle);

}  // namespace tessaly
