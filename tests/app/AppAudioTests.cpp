// The app's audio set-up, quit at every point of its start-up.

#include "AppAudio.h"
#include "AppAudioServices.h"
#include "AppDemonstration.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"

#include "foundation/Executors.h"
#include "model/health/AppHealthMonitor.h"
#include "platform/AppMetricsSource.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "platform/audio/WorldFile.h"
#include "support/TestSupport.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessaly {
namespace {

using AudioServices = test::AppAudioServices;

// A quit can end the event loop while the engine's main-thread work is still queued; that work
// may hold the last reference to a bridge. Here the loop is stepped `turns` times (each turn
// finishes the audio queues' work, then delivers what they handed back), the audio is
// torn down as main() does after the loop, and only then is every event still queued delivered,
// as the application object's destructor would: nothing may reach the sound system by then.
TEST(AppAudio, QuittingAtAnyPointOfStartUpReleasesTheBridgesBeforeTheSoundSystem) {
    test::ScopedXdgHome home;
    ::unsetenv(worldFile::environmentVariable);
    AudioServices services;
    int turnsUntilStarted = -1;
    for (int turns = 0; turns < 40 && (turnsUntilStarted < 0 || turns <= turnsUntilStarted + 1); ++turns) {
        LogCapture log;
        {
            SettingsStore settings;
            settings.set("hasCompletedPermissionIntroduction", SettingsValue(true));
            QtScheduler scheduler(services.clock);
            AppHealthMonitor health(settings, services.metrics);
            AppAudio audio(settings, scheduler, services.executors, services.diagnostics, services.sessions, health,
                           services.analytics, services.routeLog, nullptr);
            for (int turn = 0; turn < turns; ++turn) {
                audio.drainQueues();
                QCoreApplication::sendPostedEvents();
            }
            if (turnsUntilStarted < 0 && log.contains("Process Tap software volume started")) turnsUntilStarted = turns;
        }
        QCoreApplication::sendPostedEvents();
        // Every tap and device the bridges took was given back while the sound system existed.
        std::string lastResourceLine;
        for (const std::string& message : log.messages("AudioResourceLifecycle"))
            if (message.find(" outstanding=") != std::string::npos) lastResourceLine = message;
        if (!lastResourceLine.empty()) {
            EXPECT_NE(lastResourceLine.find(" outstanding=0 "), std::string::npos) << turns << ": " << lastResourceLine;
        }
    }
    EXPECT_GE(turnsUntilStarted, 1) << "start-up never finished, or finished without the event loop";
}

// The app starts its update checker's daily check once start-up is done. The checker runs on a
// manual clock here and its feed is offline: nothing is fetched from the network.
TEST(AppAudio, StartsTheDailyUpdateCheckOfItsController) {
    test::ScopedXdgHome home;
    ::unsetenv(worldFile::environmentVariable);
    AudioServices services;
    SettingsStore settings;
    ManualScheduler updatesScheduler;
    updatesScheduler.manualClock().setWallTime(wallTimeFromSecondsSince1970(1'773'144'000));
    int fetches = 0;
    // Every check meets a machine without network, answering later as a real request would.
    SoftwareUpdateController updates(settings, "website", "1.0 (1)", updatesScheduler,
                                     [&](std::function<void(SoftwareUpdateController::FetchOutcome)> completion) {
                                         ++fetches;
                                         auto answer = updatesScheduler.after(Duration::zero(), [completion] {
                                             completion(SoftwareUpdateFailure{"网络连接已中断。"});
                                         });
                                         return HttpRequestHandle([answer]() mutable { answer.cancel(); });
                                     });
    QtScheduler scheduler(services.clock);
    AppHealthMonitor health(settings, services.metrics);
    AppAudio audio(settings, scheduler, services.executors, services.diagnostics, services.sessions, health,
                   services.analytics, services.routeLog, &updates);
    const std::string neverChecked = updates.status();

    // Nothing runs before the app starts the checks.
    updatesScheduler.advance(std::chrono::hours(48));
    EXPECT_EQ(fetches, 0);

    audio.startAutomaticUpdateChecks();
    updatesScheduler.advance(std::chrono::seconds(29));
    EXPECT_EQ(fetches, 0);
    // A second start does not begin the first wait again.
    audio.startAutomaticUpdateChecks();
    updatesScheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(fetches, 1);
    // Offline, an automatic check stays silent and the next one is a day later.
    EXPECT_FALSE(updates.isChecking());
    EXPECT_EQ(updates.status(), neverChecked);
    EXPECT_FALSE(updates.manualFeedback());
    EXPECT_FALSE(updates.showsUpdateNotice());
    updatesScheduler.advance(std::chrono::hours(24) - std::chrono::seconds(1));
    EXPECT_EQ(fetches, 1);
    updatesScheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(fetches, 2);

    // The user's switch ends them.
    updates.setAutomaticallyChecks(false);
    updatesScheduler.advance(std::chrono::hours(72));
    EXPECT_EQ(fetches, 2);
    audio.drainQueues();
}

// A development build's demonstration has a Bluetooth controller of its own over the same kind of
// stack as the live controller: here the simulated world's, whose paired headphones it lists.
TEST(AppAudio, TheDemonstrationsBluetoothListsTheWorldsDevices) {
    test::ScopedXdgHome home;
    ::unsetenv(worldFile::environmentVariable);
    ::unsetenv("TESSALY_BLUETOOTH");
    AudioServices services;
    SettingsStore settings;
    QtScheduler scheduler(services.clock);
    AppHealthMonitor health(settings, services.metrics);
    AppAudio audio(settings, scheduler, services.executors, services.diagnostics, services.sessions, health,
                   services.analytics, services.routeLog, nullptr);
    ScriptedWorkspace workspace;
    DevelopmentAudioDemo demo(demonstrationServices(settings, scheduler, audio.desktop().urls, workspace,
                                                    [&audio] { return audio.makeBluetoothTransport(); }, "1.0 (1)"));
    bool listed = false;
    demo.bluetooth().refresh([&] { listed = true; });
    ASSERT_TRUE(test::runEventLoopUntil([&] { return listed; }));
    std::vector<std::string> names;
    for (const BluetoothAudioDevice& device : demo.bluetooth().devices()) names.push_back(device.name);
    EXPECT_EQ(names, std::vector<std::string>{"Bluetooth Headphones"});
    audio.drainQueues();
}

}  // namespace
}  // namespace tessaly
