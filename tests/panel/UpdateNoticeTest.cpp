// The quick panel's update notice over a real update controller whose check the test answers:
// when it shows, what its link opens, and what its close button stores, each after its click is
// recorded.

#include "PanelSectionFixture.h"

#include "foundation/l10n/L10n.h"
#include "panel/menu/VolumeMenu.h"
#include "panel/sections/UpdateNoticeSection.h"
#include "telemetry/TelemetryEndpoints.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

// Records each click with the dismissed version stored at that moment and the addresses opened
// before it, so that a test can tell that the click came first.
class ClickRecorder final : public AppAnalytics {
public:
    struct Entry {
        AnalyticsControl control;
        std::optional<std::string> dismissedBefore;
        std::size_t openedBefore;
    };
    ClickRecorder(SettingsStore& settings, const std::vector<std::string>& opened) : settings_(settings), opened_(opened) {}
    void interaction(AnalyticsControl control, AnalyticsInteraction) override {
        entries.push_back({control, settings_.stringValue("softwareUpdates.dismissed.website"), opened_.size()});
    }
    void record(AnalyticsEvent, std::optional<AnalyticsFeature>, std::optional<AnalyticsControl>,
                std::optional<AnalyticsInteraction>) override {}
    std::vector<Entry> entries;

private:
    SettingsStore& settings_;
    const std::vector<std::string>& opened_;
};

// The panel over fakes, given an update controller whose check finds `offer` (none: no update
// controller at all); `dismissed` is stored as the version the user closed before it is made.
struct NoticeHarness : PanelMenuHarness {
    std::vector<std::string> opened;
    std::shared_ptr<ClickRecorder> clicks = std::make_shared<ClickRecorder>(settings, opened);

    explicit NoticeHarness(std::optional<std::string> offer = std::nullopt, std::optional<std::string> dismissed = std::nullopt)
        : PanelMenuHarness("org.tessaly.Tessaly", offering(offer, dismissed)) {
        AppAnalytics::install(clicks);
        context.openInBrowser = [this](const std::string& address) { opened.push_back(address); };
        if (updates) {
            updates->checkManually();
            settle();
        }
    }

    static std::string archive(const SettingsStore& settings, const std::string& version) {
        return "https://" + TelemetryEndpoints::downloadHost(settings) + "/downloads/Tessaly-" + version + "-5.zip";
    }

    // An update controller whose check finds `version` on the next turn.
    static MakeUpdates offering(std::optional<std::string> version, std::optional<std::string> dismissed) {
        if (!version) return {};
        return [version = *version, dismissed](PanelHarness& h) {
            if (dismissed) h.settings.set("softwareUpdates.dismissed.website", SettingsValue(*dismissed));
            const std::string url = archive(h.settings, version);
            return std::make_unique<SoftwareUpdateController>(
                h.settings, "website", "1.0 (1)", h.scheduler, [&scheduler = h.scheduler, version, url](auto completion) {
                    scheduler.after(Duration::zero(), [completion, version, url] {
                        completion(SoftwareUpdateResult::available(version, url));
                    });
                    return HttpRequestHandle();
                });
        };
    }
    bool shown() const { return menu->plan().has(PanelSectionKind::updateNotice); }
};

TEST(UpdateNotice, ShowsOnlyAReleaseNewerThanTheDismissedOne) {
    struct Case {
        const char* available;
        bool shows;
    };
    for (const Case c : {Case{"2.0.1", true}, Case{"10.0", true}, Case{"2.0", false}, Case{"1.9", false}}) {
        NoticeHarness h(c.available, "2.0");
        h.open();
        EXPECT_EQ(h.shown(), c.shows) << c.available;
        EXPECT_EQ(h.menu->updateNotice()->isVisibleTo(h.menu.get()), c.shows) << c.available;
        if (c.shows) {
            EXPECT_EQ(h.menu->updateNotice()->title().toStdString(),
                      L10n::formatted("发现新版本 %@", {std::string(c.available)}));
        }
    }
}

TEST(UpdateNotice, NoControllerOrNoAddressShowsNothing) {
    NoticeHarness h;
    h.open();
    EXPECT_FALSE(h.shown());
    EXPECT_FALSE(updateNoticeValues(*h.model));
}

TEST(UpdateNotice, TheLinkRecordsItsClickThenOpensTheCheckedAddress) {
    NoticeHarness h("2.1");
    h.open();
    ASSERT_TRUE(h.shown());
    h.menu->updateNotice()->link()->click();
    ASSERT_EQ(h.clicks->entries.size(), 1u);
    EXPECT_EQ(h.clicks->entries[0].control, AnalyticsControl::menuMainMenuLink1);
    EXPECT_EQ(h.clicks->entries[0].openedBefore, 0u);
    EXPECT_EQ(h.opened, std::vector<std::string>{NoticeHarness::archive(h.settings, "2.1")});

    // An address the controller no longer trusts is not opened, though the click is recorded.
    h.settings.set("softwareUpdates.downloadHost.v1", SettingsValue(std::string("elsewhere.invalid")));
    h.menu->updateNotice()->link()->click();
    EXPECT_EQ(h.clicks->entries.size(), 2u);
    EXPECT_EQ(h.opened.size(), 1u);
}

TEST(UpdateNotice, ClosingRecordsTheClickThenStoresTheOfferedVersion) {
    NoticeHarness h("2.1");
    h.open();
    ASSERT_TRUE(h.shown());
    h.menu->updateNotice()->closeButton()->click();
    h.settle();
    ASSERT_EQ(h.clicks->entries.size(), 1u);
    EXPECT_EQ(h.clicks->entries[0].control, AnalyticsControl::menuDismissUpdate);
    EXPECT_EQ(h.clicks->entries[0].dismissedBefore, std::nullopt);
    EXPECT_EQ(h.settings.stringValue("softwareUpdates.dismissed.website"), std::optional<std::string>("2.1"));
    EXPECT_EQ(h.updates->dismissedVersion(), std::optional<std::string>("2.1"));
    EXPECT_FALSE(h.shown());
}

TEST(UpdateNotice, DemonstrationModeShowsAndClosesTheDemonstrationsOffer) {
    NoticeHarness h("2.1");
    SoftwareUpdateController& live = *h.updates;
    // Outside demonstration mode the demonstration's offer is not shown.
    NoticeHarness none;
    none.demo.updateOffer = &live;
    EXPECT_FALSE(updateNoticeValues(*none.model));

    PanelHarness demo;  // a development identity, where demonstration mode can be on
    demo.setDemoMode(true);
    demo.demo.updateOffer = &live;
    EXPECT_TRUE(updateNoticeValues(*demo.model));
    dismissUpdateNotice(*demo.model);
    EXPECT_FALSE(updateNoticeValues(*demo.model));
}

}  // namespace
}  // namespace tessaly
