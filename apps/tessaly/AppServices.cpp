#include "AppServices.h"

#include "foundation/Log.h"
#include "foundation/l10n/L10n.h"
#include "telemetry/review/TelemetryCrashState.h"

#include <QApplication>
#include <QWidget>

namespace tessaly {
namespace {

// The settings file; the texts' language is chosen from it before anything shows a text.
std::shared_ptr<JsonFileSettingsStore> openSettings(Scheduler& scheduler) {
    auto settings = std::make_shared<JsonFileSettingsStore>(JsonFileSettingsStore::defaultFile(), scheduler);
    L10n::chooseLanguage(*settings);
    return settings;
}

const char* schemeName(ColorScheme scheme) { return scheme == ColorScheme::dark ? "dark" : "light"; }

// The open windows and the scheme each now paints its stock parts in (its window colour), so a
// log of a switch shows that the windows followed, not only the setting.
std::string openWindowSchemes() {
    std::string text;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        const QString name = window->objectName().isEmpty() ? QString::fromUtf8(window->metaObject()->className())
                                                            : window->objectName();
        const bool dark = window->palette().color(QPalette::Window).lightness() < 128;
        text += (text.empty() ? "" : ", ") + name.toStdString() + " " + schemeName(dark ? ColorScheme::dark : ColorScheme::light);
    }
    return text.empty() ? "none" : text;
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
    // Windows take a new application palette on the event loop's next turn: the line is written
    // after that, when it can say what they show.
    QObject::connect(
        &appearance, &AppearanceEnvironment::changed, &mainThreadContext,
        [this] {
            Logger("Appearance").notice(std::string("Appearance: ") + schemeName(appearance.colorScheme()) +
                                        " (open windows: " + openWindowSchemes() + ")");
        },
        Qt::QueuedConnection);
}

AppServices::~AppServices() { AppearanceEnvironment::install(nullptr); }

}  // namespace tessaly
