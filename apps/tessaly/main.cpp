#include "foundation/JsonFileSettingsStore.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaly");
    QApplication::setQuitOnLastWindowClosed(false);

    tessaly::QtScheduler scheduler;
    auto settings = std::make_shared<tessaly::JsonFileSettingsStore>(tessaly::JsonFileSettingsStore::defaultFile(), scheduler);
    tessaly::SettingsStore::setStandard(settings);

    tessaly::Logger("App").notice("Tessaly started");
    int status = app.exec();
    settings->flush();
    return status;
}
