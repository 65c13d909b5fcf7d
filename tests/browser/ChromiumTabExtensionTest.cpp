/*
 * Runs a real Chromium with a fixture extension and checks the whole round trip between the
 * extension, the native handler and the tab controller. The extension's reports and the
 * controller's commands pass through files in an exchange folder, which both processes find
 * through the same data home. The test first waits for the tab to be listed, then sends a mute
 * until the extension's own report shows it. It is skipped where no Chromium is found.
 */
#include "BrowserTabFixtures.h"
#include "HeadlessChromium.h"

#include "SafariWebExtensionHandler.h"
#include "browser/BrowserTabController.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/settings/SettingsStore.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The fixture extension's identity, fixed by the public key in its manifest.
const std::string fixtureOrigin = "chrome-extension://aineaigecfclkmidlpfnddpaflaifced/";

// Reports no browser at all, so the result does not depend on which browsers happen to run on the
// machine.
class NoRunningBrowsers final : public RunningBrowserSource {
public:
    std::set<BrowserKind> runningBrowsers() const override { return {}; }
};

// A real browser runs the fixture extension, which reports its tab through the handler; the app's
// controller lists the tab and sends it a mute, which the extension applies and reports back.
TEST(ChromiumTabExtension, ReportsThroughTheHandlerAndReceivesACommand) {
    if (!HeadlessChromium::executable()) GTEST_SKIP() << "no chromium on this machine";
    TemporaryDirectory root;
    const fs::path data = root / "data";
    const fs::path profile = root / "profile";
    const fs::path extension = root / "extension";
    const std::string host = SafariWebExtensionHandler::bundleIdentifier();
    // Fixing the session here is what lets the test work out the entry's id and the snapshot's
    // file name below.
    HeadlessChromium::prepareExtension(fixture("browser/tab-extension"), extension,
                                       {{"HOST", host}, {"SESSION", sessionS}, {"DOCUMENT", documentD}});
    HeadlessChromium::registerNativeHost(profile, host, TESSALY_SAFARI_HANDLER_PROGRAM, fixtureOrigin);

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((root / "cache").string()));
    environment.insert("HOME", QString::fromStdString((root / "home").string()));
    // The browser and the handler it starts inherit their data home from the environment above,
    // while the controller runs in this process. Both must name the same folder, or neither sees
    // the other's files.
    ScopedEnvironment appData("XDG_DATA_HOME", data.string());

    // These are declared before the controller that is given them, so they are destroyed after it.
    SystemClock clock;
    SettingsStore settings;
    NoRunningBrowsers running;
    UnavailableSafariExtensionService safari;
    InlineExecutor mainThread;
    BrowserTabController controller{BrowserTabController::Services{
        clock, settings, BrowserTabExchange::directoryProvider(std::string("com.kovrin.corvexa.dev")), running, safari,
        mainThread, std::nullopt}};

    // Declared after the temporary directory, so the browser is stopped before its profile is
    // deleted, also when an assertion returns early.
    HeadlessChromium chromium(profile, extension, environment);
    std::string error;
    ASSERT_TRUE(chromium.start(error)) << error;

    const std::string key = sessionS + ":3";
    // Each call refreshes first, so polling sees new reports. The entry is returned as a copy,
    // independent of later refreshes.
    auto listed = [&] {
        controller.refresh();
        for (const auto& entry : controller.entries()) {
            if (entry.id() == key) return std::optional(entry);
        }
        return std::optional<BrowserTabEntry>();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed().has_value(); }, 120'000)) << chromium.output();
    EXPECT_EQ(listed()->tab.title, "Fixture tab");
    // The browser is a Chromium, but the handler accepts only snapshots that name Safari, so that
    // is the kind the controller sees.
    EXPECT_EQ(controller.connectedBrowsers(), std::set<BrowserKind>{BrowserKind::safari});

    // The command is honoured for 5 s; a browser slowed by a busy machine gets it again.
    const fs::path reported = BrowserTabExchange::directory(std::string("com.kovrin.corvexa.dev")) /
                              BrowserTabExchange::snapshotFileName(sessionS);
    auto reportsMuted = [&] {
        const auto text = BrowserTabExchange::readFile(reported, BrowserTabExchange::snapshotMaximumBytes);
        // The report may be missing, undecodable or without tabs at a given poll. Each of these
        // counts as not muted yet, and the wait goes on.
        try {
            return text && BrowserTabSnapshot::decode(*text).tabs.at(0).muted;
        } catch (const std::exception&) {
            return false;
        }
    };
    // An hour in the past is more than 4 s ago, so the first poll sends the command at once.
    auto sent = std::chrono::steady_clock::now() - std::chrono::hours(1);
    const bool applied = QTest::qWaitFor([&] {
        if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(4)) {
            if (auto entry = listed()) {
                controller.set(*entry, std::nullopt, true, false);
                // Set only after a command was sent: if the tab is not listed at this poll, the
                // next one tries again without waiting 4 s.
                sent = std::chrono::steady_clock::now();
            }
        }
        return reportsMuted();
    }, 120'000);
    EXPECT_TRUE(applied) << chromium.output();
}

}  // namespace
}  // namespace tessaly
