#pragma once

#include "foundation/SettingsValue.h"
#include "telemetry/AnalyticsEnvelope.h"
#include "telemetry/HttpTransport.h"

#include <cstddef>
#include <optional>
#include <vector>

// The outbox's storage and the rule for which failed deliveries are tried again.
namespace tessaly::AnalyticsDeliveryPolicy {

// The unsent envelopes, oldest first, as the UTF-8 text of a JSON array; absent when empty.
inline constexpr std::size_t kOutboxLimit = 40;

// True for the failures that mean "offline" (no network, host not found, cannot connect, DNS
// lookup failed): the envelope waits for a later attempt. Every other failure loses it.
bool canRetry(const HttpError& error);

// The stored outbox. Anything unreadable (malformed JSON, a bad envelope, more than 40 of
// them) gives up the whole outbox: an empty list.
std::vector<AnalyticsEnvelope> restore(const std::optional<Bytes>& data);

Bytes encode(const std::vector<AnalyticsEnvelope>& envelopes);

}  // namespace tessaly::AnalyticsDeliveryPolicy
