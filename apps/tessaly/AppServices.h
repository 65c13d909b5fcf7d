#pragma once

#include "design/appearance/AppThemeStore.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/MenuBarVisibilityStore.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Executors.h"
#include "foundation/Identity.h"
#include "foundation/settings/JsonFileSettingsStore.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "model/health/AppHealthMonitor.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "platform/AppMetricsSource.h"
#include "platform/desktop/appearance/PortalDesktopAppearance.h"
#include "telemetry/TelemetryServices.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tessaly {

// The app's composition root: every service that lives as long as the program, built once by
// main() in the order they need each other and handed down from here; nothing below reaches for
// a process-wide instance. Destroyed the other way round, after everything built over it.
// Tests build the parts they need themselves. Main thread; needs the Qt application object.
class AppServices {
public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    SystemClock clock;
    QtScheduler scheduler{clock};
    std::shared_ptr<JsonFileSettingsStore> settings;

    AudioLifecycleDiagnostics diagnostics{clock};
    // The restart session this program adopted, if any.
    RestartPlaybackSession::State sessions;

    // Main-thread work of the services' users arrives through this object; what is still queued
    // when the services go is dropped with it.
    QObject mainThreadContext;
    QtContextExecutor mainThread{&mainThreadContext};
    OwnedExecutors queues{mainThread};
    Executors& executors = queues.executors;

    OutputRouteDiagnostics::Writer routeLog{queues.files, clock};
    NoAppMetricsSource metrics;
    AppHealthMonitor health;
    // The desktop's colour scheme, contrast and reduced motion, followed live through the desktop
    // portal; installed as the environment every window draws in.
    PortalDesktopAppearance desktopAppearance;
    AppearanceEnvironment appearance{desktopAppearance};
    AppThemeStore theme;
    MenuBarVisibilityStore menuBarVisibility;

    // Last run's crash, read before the crash marker was armed again.
    std::optional<WallTime> previousCrash;
    TelemetryServices telemetry;
    // The update check of the "website" channel: its remembered offer is the quick panel's update
    // notice, reached through the audio controller.
    std::unique_ptr<SoftwareUpdateController> updates = telemetry.makeSoftwareUpdateController();

    // The one keeper of the windows opened over the quick panel; the shell sets its source window.
    QtDialogWindows dialogWindows;
    QuickPanelDialogCoordinator dialogCoordinator{dialogWindows};
};

}  // namespace tessaly
