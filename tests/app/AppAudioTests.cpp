// The app's audio set-up, quit at every point of its start-up.

#include "AppAudio.h"

#include "foundation/Executors.h"
#include "model/health/AppHealthMonitor.h"
#include "platform/AppMetricsSource.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "platform/audio/WorldFile.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessaly {
namespace {

// What the app's composition root hands the audio set-up.
struct AudioServices {
    SystemClock clock;
    AudioLifecycleDiagnostics diagnostics{clock};
    RestartPlaybackSession::State sessions;
    NoAppMetricsSource metrics;
    QObject mainThreadContext;
    QtContextExecutor mainThread{&mainThreadContext};
    SerialExecutor lifecycle{identity::processTapLifecycleQueue};
    SerialExecutor notifications{identity::hardwareNotificationsQueue};
    SerialExecutor background{identity::audioBackgroundQueue};
    SerialExecutor files{identity::fileWritingQueue};
    SerialExecutor retirement{identity::processTapRetirementQueue};
    Executors executors{mainThread, lifecycle, notifications, background, files, retirement};
    OutputRouteDiagnostics::Writer routeLog{files, clock};
};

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
                           services.routeLog, nullptr);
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
        if (!lastResourceLine.empty())
            EXPECT_NE(lastResourceLine.find(" outstanding=0 "), std::string::npos) << turns << ": " << lastResourceLine;
    }
    EXPECT_GE(turnsUntilStarted, 1) << "start-up never finished, or finished without the event loop";
}

}  // namespace
}  // namespace tessaly
