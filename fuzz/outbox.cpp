// The stored outbox of usage envelopes ("analytics.outbox.v1"), restored as the analytics client
// restores it at start (anything unreadable gives up the whole outbox), each envelope made into
// its delivery request, then the outbox stored again and restored to the same envelopes.

#include "FuzzSupport.h"

#include "telemetry/AnalyticsDeliveryPolicy.h"
#include "telemetry/AppAnalyticsClient.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const auto envelopes = AnalyticsDeliveryPolicy::restore(fuzz::bytes(data, size));
    fuzz::expect(envelopes.size() <= AnalyticsDeliveryPolicy::kOutboxLimit, "a restored outbox keeps its limit");
    if (envelopes.empty()) return 0;
    for (const AnalyticsEnvelope& envelope : envelopes)
        AppAnalyticsClient::request(envelope, "https://stats.tessaly.invalid/api/send");
    const Bytes stored = AnalyticsDeliveryPolicy::encode(envelopes);
    fuzz::expect(AnalyticsDeliveryPolicy::restore(stored) == envelopes, "a stored outbox restores the same",
                 fuzz::text(stored.data(), stored.size()));
    return 0;
}
