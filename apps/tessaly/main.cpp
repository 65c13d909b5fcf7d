#include "foundation/JsonFileSettingsStore.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "telemetry/TelemetryCrashState.h"
#include "telemetry/TelemetryServices.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaly");
    QApplication::setQuitOnLastWindowClosed(false);

    tessaly::QtScheduler scheduler;
    auto settings = std::make_shared<tessaly::JsonFileSettingsStore>(tessaly::JsonFileSettingsStore::defaultFile(), scheduler);
    tessaly::SettingsStore::setStandard(settings);

    // Before the user interface: last run's crash marker becomes a date, and a fresh one is armed.
    auto previousCrash = tessaly::TelemetryCrashState::prepare();
    tessaly::TelemetryServices telemetry(settings, scheduler, previousCrash);
    telemetry.start();

    tessaly::Logger("App").notice("Tessaly started");
    int status = app.exec();
    settings->flush();
    return status;
}
