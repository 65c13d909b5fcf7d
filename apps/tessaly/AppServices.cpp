#include "AppServices.h"

#include "foundation/Log.h"
#include "foundation/l10n/L10n.h"
#include "telemetry/review/TelemetryCrashState.h"

namespace tessaly {
namespace {

// The settings file; the texts' language is chosen from it before anything shows a text.
std::shared_ptr<JsonFileSettingsStore> openSettings(Scheduler& scheduler) {
    auto settings = std::make_shared<JsonFileSettingsStore>(JsonFileSettingsStore::defaultFile(), scheduler);
    L10n::chooseLanguage(*settings);
    return settings;
}

}  // namespace

AppServices::AppServices()
    : settings(openSettings(scheduler)),
      health(*settings, metrics),
      theme(settings, &appearance),
      menuBarVisibility(settings),
      // Before the user interface: last run's crash marker becomes a date, and a fresh one is armed.
      previousCrash(TelemetryCrashState::prepare(*settings, clock)),
      telemetry(settings, scheduler, previousCrash, RunEnvironment::current()) {
    dialogWindows.attach(dialogCoordinator);
    AppearanceEnvironment::install(&appearance);
    QObject::connect(&appearance, &AppearanceEnvironment::changed, &mainThreadContext, [this] {
        Logger("Appearance").notice(std::string("Appearance: ") +
                                    (appearance.colorScheme() == ColorScheme::dark ? "dark" : "light"));
    });
}

AppServices::~AppServices() { AppearanceEnvironment::install(nullptr); }

}  // namespace tessaly
