/*
 * Records usage events into a persistent outbox and posts them one at a time. An event passes the
 * consent, capacity and ledger checks in record(), is stored, and leaves through flush(),
 * deliverNext() and finishDelivery(), which chain until the outbox is empty or a retry is due. The
 * sending_ pointer marks the single active run; its cancelled flag lets late answers recognise
 * that they no longer count. The queue must be loaded by prepareCollection() before the first
 * event is recorded.
 */
#include "telemetry/analytics/AppAnalyticsClient.h"

#include "foundation/text/Uuid.h"
#include "telemetry/analytics/AnalyticsDeliveryPolicy.h"
#include "telemetry/analytics/FirebaseTelemetry.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/TelemetryConsent.h"
#include "telemetry/TelemetryEndpoints.h"

namespace tessaly {
namespace {

// Whether a 2xx answer asks the client to stop: a JSON object whose "disabled" is true.
bool asksToDisable(const std::string& body) {
    // Only the boolean true counts: {"disabled": "true"} or {"disabled": 1} is an ordinary
    // success, as is a body that is not JSON.
    auto document = json::tryParse(body);
    if (!document || !document->is_object()) return false;
    auto member = document->find("disabled");
    return member != document->end() && member->is_boolean() && member->get<bool>();
}

}  // namespace

AppAnalyticsClient::AppAnalyticsClient(SettingsStore& defaults, Scheduler& scheduler, HttpTransport& transport,
                                       FirebaseTelemetry& adapter, RunEnvironment environment)
    : defaults_(defaults),
      scheduler_(scheduler),
      transport_(transport),
      adapter_(adapter),
      environment_(std::move(environment)),
      ledger_(defaults) {
    remove(defaults_, keys::legacyAnalyticsEnabled);
    remove(defaults_, keys::legacyAnalyticsHistoryEnabled);
    // This lambda captures the client without a lifetime guard, so the destructor has to
    // disconnect it.
    consentAnswers_ = QObject::connect(&adapter_, &FirebaseTelemetry::consentAnswered, [this] { consentDidChange(); });
}

AppAnalyticsClient::~AppAnalyticsClient() {
    QObject::disconnect(consentAnswers_);
    productionStart_.cancel();
    timer_.cancel();
    for (auto& [control, job] : continuousInteractions_) job.cancel();
    if (sending_) {
        // The flag is set before the request is cancelled, so an answer delivered during cancel()
        // already finds the run cancelled.
        sending_->cancelled = true;
        sending_->request.cancel();
    }
}

// Consent is read from the store on each call, so a withdrawn answer takes effect at the next
// check without any state to update here.
bool AppAnalyticsClient::collecting() const {
    return productionEligible_ && TelemetryConsent::hasAccepted(defaults_);
}

void AppAnalyticsClient::start() {
    adapter_.start();
    if (started_) return;
    started_ = true;
    if (!environment_.isProduction()) return;
    // Handed to the scheduler instead of being run inline; the destructor can still cancel it.
    productionStart_ = scheduler_.after(Duration::zero(), lifetime_.guard([this] { beginProductionRun(); }));
}

void AppAnalyticsClient::beginProductionRun() {
    // Must come first, since collecting() is false without it and the three calls below would then
    // skip the client's own outbox.
    productionEligible_ = true;
    prepareCollection();
    recordLaunchEvents();
    flush();
    // The timer runs even without consent, because record() and flush() check for themselves.
    // Offering firstOpen again each minute gives it another chance if a full outbox refused it
    // earlier; once admitted, the ledger turns it away.
    timer_ = scheduler_.every(kLoopInterval, lifetime_.guard([this] {
        if (firstObservedLaunch_) record(AnalyticsEvent::firstOpen);
        record(AnalyticsEvent::active);
        flush();
    }));
}

void AppAnalyticsClient::prepareCollection() {
    // Without consent nothing is loaded and the first-launch mark is not written, so the first
    // launch that counts is the first one with consent.
    if (!collecting()) return;
    // Loaded once per process: assign() replaces the queue, so a second load after another consent
    // answer would overwrite events held in memory.
    if (!queueLoaded_) {
        auto restored = AnalyticsDeliveryPolicy::restore(readOptional(defaults_, keys::analyticsOutbox));
        queue_.assign(restored.begin(), restored.end());
        queueLoaded_ = true;
    }
    campaign_ = channelMetrics_.prepare(defaults_, environment_.bundle);
    // The mark has to be read before the next line sets it, or no launch would ever count as the
    // first.
    firstObservedLaunch_ = !read(defaults_, keys::analyticsObservedLaunch);
    write(defaults_, keys::analyticsObservedLaunch, true);
}

void AppAnalyticsClient::recordLaunchEvents() {
    record(AnalyticsEvent::channelOpen);
    if (firstObservedLaunch_) record(AnalyticsEvent::firstOpen);
    record(AnalyticsEvent::active);
}

// An acceptance given before the production run begins loads nothing, because collecting() is
// still false; beginProductionRun() then does the work.
void AppAnalyticsClient::consentDidChange() {
    if (!TelemetryConsent::hasAccepted(defaults_)) return discardCollected();
    prepareCollection();
    recordLaunchEvents();
    flush();
}

// Debounced interactions are cancelled too, or they would still be recorded up to 0.75 s after the
// decline. Dropping sending_ here lets a new run start without waiting for the cancelled request
// to answer.
void AppAnalyticsClient::discardCollected() {
    for (auto& [control, job] : continuousInteractions_) job.cancel();
    continuousInteractions_.clear();
    if (sending_) {
        sending_->cancelled = true;
        sending_->request.cancel();
        sending_.reset();
    }
    queue_.clear();
    remove(defaults_, keys::analyticsOutbox);
}

void AppAnalyticsClient::interaction(AnalyticsControl control, AnalyticsInteraction action) {
    // The adapter may be collecting, or still finding out whether it may, while this client is
    // not; the interaction is dropped only when neither has a use for it.
    if (!collecting() && !adapter_.isCollecting() && !adapter_.resolvingProduction()) return;
    if (action != AnalyticsInteraction::adjust && action != AnalyticsInteraction::edit)
        return record(AnalyticsEvent::interaction, std::nullopt, control, action);

    // Continuous input: one event per control, 0.75 s after the last change, with its action.
    if (auto pending = continuousInteractions_.find(control); pending != continuousInteractions_.end())
        pending->second.cancel();
    // Each change restarts the delay: changes at 0, 0.5 and 0.9 s give one event at 1.65 s,
    // carrying the action of the last change.
    continuousInteractions_[control] = scheduler_.after(kDebounce, lifetime_.guard([this, control, action] {
        continuousInteractions_.erase(control);
        record(AnalyticsEvent::interaction, std::nullopt, control, action);
    }));
}

void AppAnalyticsClient::record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature,
                                std::optional<AnalyticsControl> control, std::optional<AnalyticsInteraction> action) {
    // The adapter records these two itself when its collection starts.
    if (event != AnalyticsEvent::channelOpen && event != AnalyticsEvent::firstOpen)
        adapter_.record(event, feature, control, action);
    if (!collecting()) return;

    // Interactions leave the last places of the outbox to the other events; a refused event
    // does not use up its once or daily admission.
    const std::size_t pending = queue_.size() + (sending_ ? 1 : 0);
    // The envelope in flight is counted because a retry puts it back in the queue. With 32
    // pending, an interaction is refused while other events still fit, up to the outbox limit.
    if (event == AnalyticsEvent::interaction) {
        if (pending >= kInteractionLimit || !control || !action) return;
    } else if (pending >= AnalyticsDeliveryPolicy::kOutboxLimit) {
        return;
    }
    if (!ledger_.admit(event, feature, scheduler_.wallNow())) return;

    // The installation identifier is created here if there is none, so it first appears with an
    // admitted event. collecting() has already held, so productionEligible_ is true.
    AnalyticsEnvelopeContext context{installationID(defaults_, productionEligible_),
                                     analyticsLanguage(defaults_, environment_.bundle), campaign_, &environment_.bundle};
    queue_.push_back(makeAnalyticsEnvelope(event, feature, control, action, context));
    persistQueue();
    // Onboarding events are sent without waiting; others wait until 20 are queued or the minute
    // timer fires.
    if (event == AnalyticsEvent::onboarding || queue_.size() >= kFlushThreshold) flush();
}

void AppAnalyticsClient::flush() {
    // retryAfter_ starts at the minimum time, so the first flush is never held back.
    if (!collecting() || sending_ || scheduler_.now() < retryAfter_ || queue_.empty()) return;
    auto run = std::make_shared<DeliveryRun>();
    // Set before the work is scheduled, so further flushes return early and cannot start a second
    // run.
    sending_ = run;
    scheduler_.after(Duration::zero(), lifetime_.guard([this, run] { deliverNext(run); }));
}

void AppAnalyticsClient::deliverNext(const std::shared_ptr<DeliveryRun>& run) {
    // Envelopes go strictly one at a time, oldest first; a failed encoding skips to the next.
    while (true) {
        if (run->cancelled || queue_.empty()) return endDelivery(run);
        // Taken out of the stored outbox before sending: if the process dies during the request
        // the event is lost, not sent twice. The callback keeps a copy for a retry.
        AnalyticsEnvelope envelope = std::move(queue_.front());
        queue_.pop_front();
        persistQueue();  // the stored outbox no longer holds the envelope in flight

        // Resolved for each envelope, so a changed origin applies to the next one. When the origin
        // is not allowed, no request can be made and the loop empties the outbox without sending.
        auto endpoint = TelemetryEndpoints::collectorSendURL(defaults_);
        auto request = endpoint ? AppAnalyticsClient::request(envelope, endpoint->toString().toStdString()) : std::nullopt;
        if (!request) continue;

        run->request = transport_.send(std::move(*request), lifetime_.guard([this, run, envelope](HttpResult result) {
            finishDelivery(run, envelope, result);
        }));
        // The loop stops after one request; the answer continues it through finishDelivery().
        return;
    }
}

void AppAnalyticsClient::finishDelivery(const std::shared_ptr<DeliveryRun>& run, const AnalyticsEnvelope& envelope,
                                        const HttpResult& result) {
    // Comes before the retry branch, so an envelope discarded by a decline is not put back in the
    // queue.
    if (run->cancelled) return endDelivery(run);
    if (const auto* error = std::get_if<HttpError>(&result)) {
        if (AnalyticsDeliveryPolicy::canRetry(*error)) {
            // Put back at the front to keep the oldest first. The run ends here, since the next
            // envelope would most likely fail the same way; after a failure at 100 s, flush() does
            // nothing before 160 s.
            queue_.push_front(envelope);
            persistQueue();
            retryAfter_ = scheduler_.now() + kRetryDelay;
            return endDelivery(run);
        }
        // The envelope is not requeued, and delivery goes on with the next one.
        return deliverNext(run);
    }
    const auto& response = std::get<HttpResponse>(result);
    // The body is examined only for a 2xx status, so an error page cannot switch collection off.
    if (response.status >= 200 && response.status <= 299 && asksToDisable(response.body)) {
        // The collector turned statistics off: nothing more is recorded or sent until relaunch.
        productionEligible_ = false;
        queue_.clear();
        persistQueue();
        return endDelivery(run);
    }
    deliverNext(run);
}

void AppAnalyticsClient::endDelivery(const std::shared_ptr<DeliveryRun>& run) {
    // Compared first because a cancelled run may answer after a newer one has started, and must
    // not clear that one.
    if (sending_ == run) sending_.reset();
}

void AppAnalyticsClient::persistQueue() {
    // An empty queue removes the setting, so no empty array is stored.
    if (queue_.empty()) return remove(defaults_, keys::analyticsOutbox);
    try {
        write(defaults_, keys::analyticsOutbox,
              AnalyticsDeliveryPolicy::encode(std::vector<AnalyticsEnvelope>(queue_.begin(), queue_.end())));
    } catch (const Json::exception&) {
        // Text that cannot be encoded: the stored outbox stays as it was.
    }
}

// A valid stored identifier is returned in lower case but not rewritten; a damaged one is
// replaced, so later events carry a new identity.
std::optional<std::string> AppAnalyticsClient::installationID(SettingsStore& defaults, bool allowed) {
    if (!allowed) return std::nullopt;
    if (auto stored = readOptional(defaults, keys::analyticsInstallation); stored && uuid::isValid(*stored))
        return lowercaseUUID(*stored);
    std::string fresh = lowercaseUUID(uuid::makeV4());
    write(defaults, keys::analyticsInstallation, fresh);
    return fresh;
}

std::optional<HttpRequest> AppAnalyticsClient::request(const AnalyticsEnvelope& envelope, const std::string& endpoint) {
    HttpRequest request;
    try {
        request.body = envelope.encode();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    request.method = "POST";
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"},
                       {"User-Agent", kUserAgent},
                       {"x-umami-website-id", envelope.payload.website},
                       {"x-umami-hostname", AnalyticsEnvelope::hostname()}};
    request.timeout = std::chrono::seconds(60);
    // The client's session ends any exchange after 15 s.
    request.resourceTimeout = std::chrono::seconds(15);
    // The body goes only to the endpoint given here; a redirect is not followed to another host.
    request.followRedirects = false;
    return request;
}

}  // namespace tessaly
