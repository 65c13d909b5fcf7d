/*
 * Checks how SoftwareUpdateController schedules update checks and turns their outcomes into status
 * text, manual feedback, a stored offer and a dismissible notice. Most tests hand it a FakeFetch,
 * move a ManualScheduler to make a check start, and then answer that fetch by hand. A manual check
 * is only queued by checkManually() and needs runDue() before the fetch begins. The settings store
 * carries the last attempt and the known release from one controller to the next. The feed tests
 * at the end put the real website fetch over a fake transport instead.
 */
#include "telemetry/SettingsKeys.h"
#include "TelemetryFakes.h"
#include "foundation/text/Json.h"
#include "foundation/settings/SettingsDate.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Outcome = SoftwareUpdateController::FetchOutcome;

constexpr const char* kIdentity = "1.4.2 (57)";
// The keys end in the channel name given to the controller. They are spelled out because the tests
// write and read the stored values directly, so they must match what the controller uses.
constexpr const char* kAttemptKey = "softwareUpdates.lastAttempt.website";
constexpr const char* kCacheKey = "softwareUpdates.available.website";
const std::string kArchive143 = "https://downloads.tessaly.invalid/downloads/Tessaly-1.4.3-60.zip";

// Fetches that the test answers by hand.
class FakeFetch {
public:
    // The completion sits in a shared slot held by both the list and the returned handle.
    // Cancelling empties the slot, after which respond() and waiting() pass over it. The function
    // captures this, so the FakeFetch must outlive the controller that uses it.
    SoftwareUpdateController::Fetch fetch() {
        return [this](std::function<void(Outcome)> completion) {
            auto pending = std::make_shared<std::function<void(Outcome)>>(std::move(completion));
            pending_.push_back(pending);
            ++started;
            return HttpRequestHandle([pending] { *pending = nullptr; });
        };
    }
    void respond(Outcome outcome) {
        for (auto& pending : pending_) {
            // Answers the oldest fetch still waiting. The slot is emptied before the call, so one
            // fetch cannot be answered twice.
            if (*pending) return std::exchange(*pending, nullptr)(std::move(outcome));
        }
        ADD_FAILURE() << "no fetch is waiting";
    }
    bool waiting() const {
        return std::any_of(pending_.begin(), pending_.end(), [](const auto& pending) { return *pending != nullptr; });
    }
    int started = 0;

private:
    std::vector<std::shared_ptr<std::function<void(Outcome)>>> pending_;
};

// Uses kArchive143, which has to stay defined above: objects at namespace scope are initialized in
// the order they appear in the file.
const Outcome kNewer = SoftwareUpdateResult::available("1.4.3 (60)", kArchive143);
const Outcome kCurrent = SoftwareUpdateResult::upToDate(kIdentity);
const Outcome kFailure = SoftwareUpdateFailure{"服务器响应无效。"};

class SoftwareUpdateControllerTest : public testing::Test {
protected:
    void SetUp() override { scheduler.manualClock().setWallTime(wallTimeFromSecondsSince1970(1'773'144'000)); }
    // Builds the controller on the store as it stands, so a test that plants settings must do so
    // before this call. Calling it again replaces the earlier controller.
    SoftwareUpdateController& make(std::string identity = kIdentity) {
        controller = std::make_unique<SoftwareUpdateController>(defaults, "website", std::move(identity), scheduler,
                                                                fakeFetch.fetch());
        return *controller;
    }
    WallTime now() const { return scheduler.wallNow(); }

    ManualScheduler scheduler;
    SettingsStore defaults;
    FakeFetch fakeFetch;
    // Declared last and therefore destroyed first, while the scheduler, store and fetch it refers
    // to still exist.
    std::unique_ptr<SoftwareUpdateController> controller;
};

TEST_F(SoftwareUpdateControllerTest, FirstAutomaticCheckRunsThirtySecondsAfterStartThenDaily) {
    auto& updates = make();
    EXPECT_EQ(updates.status(), "尚未检查");
    EXPECT_TRUE(updates.automaticallyChecks());
    updates.startAutomaticChecks();

    scheduler.advance(29s);
    EXPECT_EQ(fakeFetch.started, 0);
    scheduler.advance(1s);
    ASSERT_EQ(fakeFetch.started, 1);
    EXPECT_TRUE(updates.isChecking());
    // The attempt is stored when the check starts, not when it is answered, so an unanswered check
    // also counts.
    EXPECT_EQ(dateValue(defaults, kAttemptKey), now());
    EXPECT_EQ(updates.status(), "尚未检查") << "an automatic check shows no progress";

    fakeFetch.respond(kCurrent);
    EXPECT_EQ(updates.status(), "已是最新版本（1.4.2 (57)）");
    EXPECT_FALSE(updates.manualFeedback());
    EXPECT_FALSE(updates.isChecking());

    // One second short of the 86400 counted from that attempt; the next second completes the day.
    scheduler.advance(86399s);
    EXPECT_EQ(fakeFetch.started, 1);
    scheduler.advance(1s);
    EXPECT_EQ(fakeFetch.started, 2);
    fakeFetch.respond(kFailure);
    // The earlier success stays on display, since only a manual check reports a failure.
    EXPECT_EQ(updates.status(), "已是最新版本（1.4.2 (57)）") << "automatic failures stay silent";
}

TEST_F(SoftwareUpdateControllerTest, TheDailyCheckCountsTimeTheComputerSpentSuspended) {
    auto& updates = make();
    updates.startAutomaticChecks();
    scheduler.advance(30s);
    ASSERT_EQ(fakeFetch.started, 1);
    fakeFetch.respond(kFailure);

    // Twenty hours suspended: the wall clock moved on, the timers did not.
    scheduler.manualClock().setWallTime(now() + 20h);
    scheduler.advance(3h);
    EXPECT_EQ(fakeFetch.started, 1);
    scheduler.advance(2h);
    EXPECT_EQ(fakeFetch.started, 2) << "a day has passed by the wall clock";
}

// The delay is what remains of 86400 s since the attempt: ten hours ago leaves 86400 - 36000 =
// 50400. While a check is running it is at least 30 s, so an attempt 86390 s ago gives 30 and not
// 10.
TEST_F(SoftwareUpdateControllerTest, AutomaticDelayCountsFromTheLastAttempt) {
    struct Row {
        const char* name;
        std::optional<std::chrono::seconds> attemptAgo;
        bool checking;
        double expected;
    };
    const Row rows[] = {{"never", std::nullopt, false, 0},
                        {"never while checking", std::nullopt, true, 30},
                        {"ten hours ago", 10h, false, 50400},
                        {"a day ago", 24h, false, 0},
                        {"in the future", -1h, false, 86400},
                        {"almost a day ago while checking", 86390s, true, 30}};
    for (const auto& row : rows) {
        // Each row gets its own store and fetch, so no attempt or running check carries over; only
        // the scheduler is shared.
        SettingsStore store;
        FakeFetch fetch;
        SoftwareUpdateController updates(store, "website", kIdentity, scheduler, fetch.fetch());
        // The fetch is left unanswered, which keeps the controller in its checking state for the
        // rest of the row.
        if (row.checking) {
            updates.checkManually();
            scheduler.runDue();
        }
        // Done after the manual check, because that check stores an attempt of its own, which the
        // row's value must replace or remove.
        if (row.attemptAgo) {
            setDate(store, kAttemptKey, now() - *row.attemptAgo);
        } else {
            store.remove(kAttemptKey);
        }
        EXPECT_DOUBLE_EQ(updates.automaticCheckDelay(), row.expected) << row.name;
        // A future attempt, as after the clock was set back, is rewritten to the present. The wait
        // is then a full day and cannot grow with the size of the error.
        if (row.attemptAgo && *row.attemptAgo < 0s) {
            EXPECT_EQ(dateValue(store, kAttemptKey), now()) << row.name;
        }
    }
}

TEST_F(SoftwareUpdateControllerTest, TurningTheSwitchOffDuringAnAutomaticCheckDropsItsResult) {
    auto& updates = make();
    updates.startAutomaticChecks();
    scheduler.advance(30s);
    ASSERT_TRUE(fakeFetch.waiting());

    // Must both cancel the running request and end the checking state; otherwise a late answer
    // could still change the status.
    updates.setAutomaticallyChecks(false);
    EXPECT_FALSE(updates.isChecking());
    EXPECT_FALSE(fakeFetch.waiting()) << "the request was cancelled";
    EXPECT_EQ(defaults.boolValue(keys::automaticallyCheckForUpdates.name), false);
    EXPECT_EQ(updates.preferenceRevision(), 1);

    // On again: the new loop waits 30 s, then a day from the dropped check's attempt.
    updates.setAutomaticallyChecks(true);
    // The dropped check keeps its stored attempt, so switching back on does not start another one
    // early. 1 + 23 hours after it the next check runs.
    scheduler.advance(1h);
    EXPECT_EQ(fakeFetch.started, 1);
    EXPECT_EQ(updates.status(), "尚未检查");
    scheduler.advance(23h);
    EXPECT_EQ(fakeFetch.started, 2);
}

TEST_F(SoftwareUpdateControllerTest, AManualCheckReportsEachOutcomeAsNewFeedback) {
    auto& updates = make();
    updates.checkManually();
    scheduler.runDue();
    // Unlike an automatic check, a manual one shows progress at once.
    EXPECT_EQ(updates.status(), "正在检查…");
    updates.checkManually();
    scheduler.runDue();
    EXPECT_EQ(fakeFetch.started, 1) << "a check while another runs does nothing";
    EXPECT_FALSE(updates.manualFeedback());

    fakeFetch.respond(kNewer);
    const auto first = updates.manualFeedback();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, "发现新版本 1.4.3 (60)");
    EXPECT_EQ(updates.downloadURL(), kArchive143);
    EXPECT_TRUE(defaults.contains(kCacheKey));

    updates.checkManually();
    scheduler.runDue();
    fakeFetch.respond(kNewer);
    ASSERT_TRUE(updates.manualFeedback());
    EXPECT_EQ(updates.manualFeedback()->message, first->message);
    // The text is the same as before, so only the new id lets an observer tell that a second check
    // has finished.
    EXPECT_NE(updates.manualFeedback()->id, first->id);

    updates.checkManually();
    scheduler.runDue();
    fakeFetch.respond(kFailure);
    EXPECT_EQ(updates.status(), "检查失败：服务器响应无效。");
    EXPECT_EQ(updates.manualFeedback()->message, updates.status());
    // A failed check says nothing about releases, so the version and its stored copy remain; only
    // the answer of being current, further down, clears them together with the address.
    EXPECT_EQ(updates.availableVersion(), "1.4.3 (60)") << "a failure keeps the known release";
    EXPECT_TRUE(defaults.contains(kCacheKey));

    updates.checkManually();
    scheduler.runDue();
    fakeFetch.respond(kCurrent);
    EXPECT_EQ(updates.status(), "已是最新版本（1.4.2 (57)）");
    EXPECT_FALSE(updates.availableVersion());
    EXPECT_FALSE(updates.downloadURL());
    EXPECT_FALSE(defaults.contains(kCacheKey));
}

TEST_F(SoftwareUpdateControllerTest, AManualCheckDuringTheFirstWaitPutsTheAutomaticOneADayAway) {
    auto& updates = make();
    updates.startAutomaticChecks();
    scheduler.advance(10s);
    // Comes 10 s into the first 30 s wait and stores its own attempt. The automatic check due at
    // 30 s therefore moves to a day after this one, at 23 + 1 hours.
    updates.checkManually();
    scheduler.runDue();
    fakeFetch.respond(kCurrent);
    scheduler.advance(23h);
    EXPECT_EQ(fakeFetch.started, 1);
    scheduler.advance(1h);
    EXPECT_EQ(fakeFetch.started, 2);
}

TEST_F(SoftwareUpdateControllerTest, TheNoticeShowsUntilDismissedAndAgainForANewerRelease) {
    auto& updates = make();
    EXPECT_FALSE(updates.showsUpdateNotice());
    updates.checkManually();
    scheduler.runDue();
    // Offers the same version as the installed one. The notice appears all the same, because it
    // follows the reported outcome and is not compared with the installed identity again.
    fakeFetch.respond(SoftwareUpdateResult::available(
        "1.4.2 (57)", "https://downloads.tessaly.invalid/downloads/Tessaly-1.4.2-57.zip"));
    EXPECT_TRUE(updates.showsUpdateNotice());

    updates.dismissUpdateNotice();
    EXPECT_FALSE(updates.showsUpdateNotice());
    // Dismissal stores the version, not a plain flag, which is why the different release below
    // brings the notice back.
    EXPECT_EQ(defaults.stringValue("softwareUpdates.dismissed.website"), "1.4.2 (57)");

    updates.checkManually();
    scheduler.runDue();
    fakeFetch.respond(kNewer);
    EXPECT_TRUE(updates.showsUpdateNotice());
    EXPECT_EQ(updates.dismissedVersion(), "1.4.2 (57)");
}

TEST_F(SoftwareUpdateControllerTest, OpensOnlyATrustedArchiveAddressAndOnlyInTheBrowser) {
    auto& updates = make();
    std::vector<std::string> opened;
    auto browser = [&](const std::string& address) { opened.push_back(address); };
    // With no known release there is nothing to open, and the call reports false.
    EXPECT_FALSE(updates.openDownloadURL(browser));

    updates.checkManually();
    scheduler.runDue();
    fakeFetch.respond(kNewer);
    EXPECT_TRUE(updates.openDownloadURL(browser));
    EXPECT_EQ(opened, (std::vector<std::string>{kArchive143}));

    // The download host changed since: the old address is no longer trusted.
    defaults.set("softwareUpdates.downloadHost.v1", "downloads.example.invalid");
    // The address is checked again on each opening against the current host setting, not only when
    // the release was found.
    EXPECT_FALSE(updates.openDownloadURL(browser));
    EXPECT_EQ(opened.size(), 1u);
}

struct RememberedOfferCase {
    const char* name;
    std::string data;
    bool restored;
};

// Builds a stored offer, padded with spaces to exactly size bytes when size is given. The spaces
// go before the closing brace, where JSON ignores them, and one byte is kept back for that brace.
// The j delimiter is needed because the version text contains a parenthesis followed by a quote,
// which would end a plain raw string.
std::string offer(const std::string& url, const std::string& identity = kIdentity, std::size_t size = 0) {
    std::string text = R"j({"version": "1.4.3 (60)", "url": ")j" + url + R"(", "installedIdentity": ")" + identity + "\"";
    if (size > text.size() + 1) text += std::string(size - text.size() - 1, ' ');
    return text + "}";
}

class RememberedOffer : public SoftwareUpdateControllerTest, public testing::WithParamInterface<RememberedOfferCase> {};

TEST_P(RememberedOffer, IsShownAgainOnlyForTheSameBuildAndATrustedAddress) {
    const auto& row = GetParam();
    const Bytes data(row.data.begin(), row.data.end());
    // Must be stored before make(), since the offer is expected to be there from the start without
    // any check.
    defaults.set(kCacheKey, data);
    auto& updates = make();
    EXPECT_EQ(updates.availableVersion().has_value(), row.restored);
    EXPECT_EQ(updates.status(), row.restored ? "发现新版本 1.4.3 (60)" : "尚未检查");
    // Even a refused offer stays in the store unchanged; it is merely not shown.
    EXPECT_EQ(defaults.dataValue(kCacheKey), data) << "left as stored";
}

// The first row is accepted, and the next six each change one thing about it: a byte over the
// limit, the installed identity, or a part of the address. The last row lacks the address and the
// identity altogether.
INSTANTIATE_TEST_SUITE_P(
    Stored, RememberedOffer,
    testing::Values(RememberedOfferCase{"Exactly4096Bytes", offer(kArchive143, kIdentity, 4096), true},
                    RememberedOfferCase{"Over4096Bytes", offer(kArchive143, kIdentity, 4097), false},
                    RememberedOfferCase{"AnotherBuild", offer(kArchive143, "1.4.3 (60)"), false},
                    RememberedOfferCase{"WithAQuery", offer(kArchive143 + "?ref=1"), false},
                    RememberedOfferCase{"BuildZero", offer("https://downloads.tessaly.invalid/downloads/Tessaly-1.4.3-0.zip"), false},
                    RememberedOfferCase{"LeadingZero", offer("https://downloads.tessaly.invalid/downloads/Tessaly-1.4.3-060.zip"), false},
                    RememberedOfferCase{"OtherHost", offer("https://example.org/downloads/Tessaly-1.4.3-60.zip"), false},
                    RememberedOfferCase{"Undecodable", R"j({"version": "1.4.3 (60)"})j", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoftwareUpdateControllerStatics, InstalledIdentityUsesTheBuildTextVerbatim) {
    BundleInfo bundle;
    EXPECT_EQ(SoftwareUpdateController::installedIdentity(bundle), "0 (0)");
    // A build such as 057a is neither trimmed nor read as a number; without any values both parts
    // fall back to 0.
    bundle.shortVersion = "1.4.2";
    bundle.build = "057a";
    EXPECT_EQ(SoftwareUpdateController::installedIdentity(bundle), "1.4.2 (057a)");
}

struct FeedCase {
    const char* name;
    HttpResult answer;
    std::string status;
};

class WebsiteFeedCheck : public testing::TestWithParam<FeedCase> {};

// Runs a whole manual check through the website fetch: first the request is inspected, then the
// fake transport gives the row's answer and the status must match. The installed app is 1.9 (120).
TEST_P(WebsiteFeedCheck, TurnsTheFeedIntoTheStatus) {
    const auto& row = GetParam();
    ManualScheduler scheduler;
    SettingsStore defaults;
    test::FakeHttpTransport transport;
    BundleInfo installed;
    installed.shortVersion = "1.9";
    installed.build = "120";
    SoftwareUpdateController updates(defaults, "website", SoftwareUpdateController::installedIdentity(installed),
                                     scheduler, SoftwareUpdateController::websiteFeedFetch(transport, defaults, installed));
    updates.checkManually();
    scheduler.runDue();
    ASSERT_EQ(transport.waitingCount(), 1u);
    const HttpRequest& request = transport.last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://downloads.tessaly.invalid/updates/website.json");
    EXPECT_TRUE(request.reloadIgnoringCache);
    EXPECT_EQ(request.timeout, std::chrono::seconds(20));
    EXPECT_EQ(request.maxResponseBytes, 65536u);

    transport.respond(row.answer);
    EXPECT_EQ(updates.status(), row.status);
    EXPECT_FALSE(updates.isChecking());
}

// Version and build appear both as fields and in the archive name, so they always agree: 1.10 and
// 1 give Tessaly-1.10-1.zip. Passing another host changes only the address.
std::string feed(const std::string& version, int build, const std::string& host = "downloads.tessaly.invalid") {
    return R"({"channel": "website", "version": ")" + version + R"(", "build": )" + std::to_string(build) +
           R"(, "downloadURL": "https://)" + host + "/downloads/Tessaly-" + version + "-" + std::to_string(build) + R"(.zip"})";
}

// Versions compare part by part as numbers, so 1.10 is newer than 1.9 even with build 1 against
// 120, and 1.8 is older in spite of build 200. A foreign archive host, a 404 and an oversized body
// share one message, while unreadable JSON fields and a lost connection each have their own.
INSTANTIATE_TEST_SUITE_P(
    Feeds, WebsiteFeedCheck,
    testing::Values(FeedCase{"Newer", HttpResponse{200, feed("1.10", 1)}, "发现新版本 1.10 (1)"},
                    FeedCase{"Equal", HttpResponse{200, feed("1.9", 120)}, "已是最新版本（1.9 (120)）"},
                    FeedCase{"Older", HttpResponse{200, feed("1.8", 200)}, "已是最新版本（1.9 (120)）"},
                    FeedCase{"Malformed", HttpResponse{200, R"({"channel": "website", "version": "1.10"})"},
                             "检查失败：无法读取更新信息，因为它的格式不正确。"},
                    FeedCase{"UntrustedArchive", HttpResponse{200, feed("1.10", 1, "example.org")}, "检查失败：服务器响应无效。"},
                    FeedCase{"NotFound", HttpResponse{404, ""}, "检查失败：服务器响应无效。"},
                    FeedCase{"TooLarge", HttpError::make(HttpErrorCode::dataLengthExceedsMaximum), "检查失败：服务器响应无效。"},
                    FeedCase{"Offline", HttpError::make(HttpErrorCode::notConnectedToInternet),
                             "检查失败：似乎已断开与互联网的连接。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
