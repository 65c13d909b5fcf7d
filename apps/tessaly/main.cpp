#include "AppAudio.h"
#include "AppBrowserTabs.h"
#include "AppServices.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// SIGINT and SIGTERM end the app through the event loop, so that settings are saved on the way out.
// The handlers go in first thing: a signal that arrives while the app is still starting waits in
// the socket until the event loop runs, and then quits it.
void catchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = [](int) {
        char byte = 1;
        [[maybe_unused]] auto ignored = ::write(signalPipe[0], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void quitOnTerminationSignals(QApplication& app) {
    if (signalPipe[1] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] auto ignored = ::read(signalPipe[1], &byte, 1);
        QApplication::quit();
    });
}

}  // namespace

int main(int argc, char** argv) {
    catchTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaly");
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    // Its own folders are the user's alone, however they were found.
    for (const auto& folder : {tessaly::paths::config(), tessaly::paths::applicationSupport()}) {
        std::error_code error;
        tessaly::files::ensureDirectory(folder, error, 0700);
    }

    tessaly::AppServices services;
    services.telemetry.start();

    tessaly::Logger log("App");
    log.notice("Tessaly started");
    tessaly::AppAudio audio(*services.settings, services.scheduler, services.executors, services.diagnostics,
                            services.sessions, services.health, services.routeLog);
    // Helper processes started from here attach to the same world.
    if (!audio.sharedWorldPath().empty()) {
        ::setenv(tessaly::SharedAudioWorld::environmentVariable, audio.sharedWorldPath().c_str(), 1);
    }
    // The quick panel and the settings window take their browser-tab controllers from here.
    tessaly::AppBrowserTabs browserTabs(services.clock, *services.settings, services.mainThread);
    browserTabs.bridge().resume();
    int status = app.exec();
    services.settings->flush();
    log.notice("Tessaly quit");
    return status;
}
