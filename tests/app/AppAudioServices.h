#pragma once

#include "AppAudio.h"

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Executors.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "platform/AppMetricsSource.h"
#include "telemetry/core/AppAnalytics.h"

#include <QObject>

namespace tessaly::test {

// What the app's composition root hands the audio set-up (AppAudio), for tests that build one.
struct AppAudioServices {
    SystemClock clock;
    AudioLifecycleDiagnostics diagnostics{clock};
    RestartPlaybackSession::State sessions;
    NoAppMetricsSource metrics;
    NullAppAnalytics analytics;
    QObject mainThreadContext;
    QtContextExecutor mainThread{&mainThreadContext};
    OwnedExecutors queues{mainThread};
    Executors& executors = queues.executors;
    OutputRouteDiagnostics::Writer routeLog{queues.files, clock};
};

}  // namespace tessaly::test
