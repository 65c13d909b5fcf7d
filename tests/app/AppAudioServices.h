#pragma once

#include "AppAudio.h"

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Executors.h"
#include "foundation/Identity.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "platform/AppMetricsSource.h"

#include <QObject>

namespace tessaly::test {

// What the app's composition root hands the audio set-up (AppAudio), for tests that build one.
struct AppAudioServices {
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

}  // namespace tessaly::test
