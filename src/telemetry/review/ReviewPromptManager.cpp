/*
 * Gates review requests on dates kept in the settings store. Construction settles the first launch
 * date, requestReviewIfEligible() compares the stored dates with a single clock reading, and a
 * request that passes is noted in the store and then handed to the requester. The address of the
 * review page is worked out separately, from the settings alone.
 */
#include "telemetry/review/ReviewPromptManager.h"

#include "telemetry/core/AppAnalytics.h"
#include "foundation/text/Iso8601.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/TelemetryEndpoints.h"

#include <QUrl>

#include <algorithm>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstDaysPause = 259200s;     // 3 days
constexpr auto kAfterCrashPause = 604800s;    // 7 days
constexpr auto kBetweenRequests = 2592000s;   // 30 days
// The program's number on its review page; a placeholder until the project has a page.
constexpr const char* kStoreIdentifier = "0";

// The legacy list of active days; any element that is not a date empties the whole list.
std::optional<WallTime> earliestLegacyActiveDay(const SettingsStore& defaults) {
    auto days = readOptional(defaults, keys::reviewLegacyActiveDays);
    if (!days || days->empty()) return std::nullopt;
    std::optional<WallTime> earliest;
    for (const auto& value : *days) {
        const std::string* text = value.ifString();
        auto day = text ? iso8601::parse(*text) : std::nullopt;
        if (!day) return std::nullopt;
        earliest = earliest ? std::min(*earliest, *day) : *day;
    }
    return earliest;
}

}  // namespace

ReviewPromptManager::ReviewPromptManager(SettingsStore& defaults, std::function<WallTime()> now, Requester requester)
    : defaults_(defaults), now_(std::move(now)), requester_(std::move(requester)) {
    // A stored date stays as it is, so a restart does not begin the three-day pause again.
    if (readOptional(defaults_, keys::reviewFirstLaunchAt)) return;
    // With a legacy day ten days back the pause is already over; without one it starts now.
    write(defaults_, keys::reviewFirstLaunchAt, earliestLegacyActiveDay(defaults_).value_or(now_()));
}

ReviewPromptManager::ReviewPromptManager(SettingsStore& defaults, const Clock& clock, StoreReviewService& service,
                                         AppAnalytics& analytics)
    : ReviewPromptManager(defaults, [&clock] { return clock.wallNow(); }, defaultRequester(service, analytics)) {}

ReviewPromptState ReviewPromptManager::state(WallTime now) const {
    // When no first launch is stored, `now` stands in for it: the age is then zero and the request
    // is refused.
    return ReviewPromptState{readOptional(defaults_, keys::reviewFirstLaunchAt).value_or(now),
                             readOptional(defaults_, keys::reviewLastRequestAt), readOptional(defaults_, keys::lastCrashAt),
                             read(defaults_, keys::reviewUserInitiated)};
}

bool ReviewPromptManager::requestReviewIfEligible(QWidget* window) {
    const WallTime now = now_();
    const ReviewPromptState current = state(now);
    if (current.userInitiatedReview) return false;
    // The limit itself passes: 259199 seconds after the first launch refuses, 259200 asks. A first
    // launch in the future gives a negative age and refuses too.
    if (now - current.firstLaunchAt < kFirstDaysPause) return false;
    // A crash date in the future also refuses: the difference is negative.
    if (current.lastCrashAt && now - *current.lastCrashAt < kAfterCrashPause) return false;
    // A request 29 days ago refuses, one exactly 30 days ago no longer does.
    if (current.lastRequestAt && now - *current.lastRequestAt < kBetweenRequests) return false;
    write(defaults_, keys::reviewLastRequestAt, now);
    requester_(window);
    return true;
}

ReviewPromptManager::Requester ReviewPromptManager::defaultRequester(StoreReviewService& service, AppAnalytics& analytics) {
    return [&service, &analytics](QWidget* window) {
        service.requestReview(window);
        analytics.record(AnalyticsEvent::reviewRequested);
    };
}

std::string ReviewPromptManager::appStoreReviewURL(const SettingsStore& defaults) {
    if (auto configured = readOptional(defaults, keys::reviewPageURL)) {
        QUrl url(QString::fromStdString(*configured), QUrl::StrictMode);
        // An address with another scheme, or with no host, falls through to the built one. An
        // accepted address is returned as stored, not as QUrl would write it.
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) return *configured;
    }
    return std::string("https://") + TelemetryEndpoints::kWebHostName + "/app/id" + kStoreIdentifier +
           "?action=write-review";
}

}  // namespace tessaly
