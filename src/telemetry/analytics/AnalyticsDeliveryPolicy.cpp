/*
 * Decides which transport failures deserve another attempt and converts the outbox to and from its
 * stored bytes. Restoring is all or nothing: one unreadable envelope discards the whole list.
 */
#include "telemetry/analytics/AnalyticsDeliveryPolicy.h"

#include "foundation/text/Json.h"

namespace tessaly::AnalyticsDeliveryPolicy {

// These failures happen before a connection exists, so the collector cannot have counted the
// event. After any other failure it might have, and a repeat could count it twice.
bool canRetry(const HttpError& error) {
    switch (error.code) {
    case HttpErrorCode::notConnectedToInternet:
    case HttpErrorCode::cannotFindHost:
    case HttpErrorCode::cannotConnectToHost:
    case HttpErrorCode::dnsLookupFailed: return true;
    default: return false;
    }
}

std::vector<AnalyticsEnvelope> restore(const std::optional<Bytes>& data) {
    if (!data) return {};
    auto document = json::tryParse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // An array above the limit is dropped whole, not trimmed.
    if (!document || !document->is_array() || document->size() > kOutboxLimit) return {};
    std::vector<AnalyticsEnvelope> envelopes;
    try {
        for (const Json& element : *document) envelopes.push_back(AnalyticsEnvelope::decode(element));
    } catch (const JsonReadError&) {
        return {};
    }
    return envelopes;
}

// Throws Json::exception when a string is not valid UTF-8; the caller has to catch it.
Bytes encode(const std::vector<AnalyticsEnvelope>& envelopes) {
    OrderedJson array = OrderedJson::array();
    for (const auto& envelope : envelopes) array.push_back(envelope.toJson());
    const std::string text = array.dump();
    return Bytes(text.begin(), text.end());
}

}  // namespace tessaly::AnalyticsDeliveryPolicy
