#include "design/appearance/AppearanceEnvironment.h"

#include "design/appearance/ProductPalette.h"

#include <QApplication>
#include <QWidget>

namespace tessaly {
namespace {

constexpr const char* forcedSchemeProperty = "tessalyColorScheme";

// Whether any widget ever had a scheme forced on it. Every colour a view paints asks for its
// scheme, and looking the property up through each ancestor shows in the cost of a repaint;
// without a forced scheme anywhere (the app's normal case) the walk is skipped.
bool& anySchemeForced() {
    static bool forced = false;
    return forced;
}

AppearanceEnvironment*& installedEnvironment() {
    static AppearanceEnvironment* environment = nullptr;
    return environment;
}

AppearanceEnvironment& defaultEnvironment() {
    // Lives for the process; never destroyed, so no widget outlives it.
    static auto* desktop = new FakeDesktopAppearance();
    static auto* environment = new AppearanceEnvironment(*desktop);
    return *environment;
}

void applyToApplication(const AppearanceEnvironment& environment) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QApplication::setPalette(ProductPalette::widgetPalette(environment.colorScheme()));
    // Widgets that paint from the environment (not from their palette) redraw as well.
    for (auto* widget : QApplication::allWidgets()) widget->update();
}

}  // namespace

AppearanceEnvironment::AppearanceEnvironment(DesktopAppearance& desktop, QObject* parent)
    : QObject(parent), desktop_(desktop), lastDesktop_(desktop.settings()) {
    connect(&desktop_, &DesktopAppearance::changed, this, &AppearanceEnvironment::desktopChanged);
}

AppearanceEnvironment::~AppearanceEnvironment() {
    if (installedEnvironment() == this) installedEnvironment() = nullptr;
}

void AppearanceEnvironment::setApplicationScheme(std::optional<ColorScheme> scheme) {
    auto before = colorScheme();
    applicationScheme_ = scheme;
    if (colorScheme() != before) publish();
}

void AppearanceEnvironment::setApplicationIncreasedContrast(bool increased) {
    const bool before = increasedContrast();
    applicationIncreasedContrast_ = increased;
    if (increasedContrast() != before) publish();
}

ColorScheme AppearanceEnvironment::colorScheme() const {
    return applicationScheme_.value_or(desktop_.settings().colorScheme);
}

void AppearanceEnvironment::desktopChanged() {
    auto settings = desktop_.settings();
    bool followedSchemeChanged = !applicationScheme_ && settings.colorScheme != lastDesktop_.colorScheme;
    bool accessibilityChanged = settings.reduceMotion != lastDesktop_.reduceMotion ||
                                settings.reduceTransparency != lastDesktop_.reduceTransparency ||
                                settings.increasedContrast != lastDesktop_.increasedContrast;
    lastDesktop_ = settings;
    if (followedSchemeChanged || accessibilityChanged) publish();
}

void AppearanceEnvironment::publish() {
    // The shared environment, installed or the default one, gives every window its palette: stock
    // widgets (pages, scroll areas, menus, dialogs) draw from it, not from the environment.
    if (&shared() == this) applyToApplication(*this);
    Q_EMIT changed();
}

AppearanceEnvironment& AppearanceEnvironment::shared() {
    auto* installed = installedEnvironment();
    return installed ? *installed : defaultEnvironment();
}

AppearanceEnvironment* AppearanceEnvironment::install(AppearanceEnvironment* environment) {
    auto* previous = std::exchange(installedEnvironment(), environment);
    applyToApplication(shared());
    return previous;
}

ColorScheme colorScheme(const QWidget* widget) {
    if (!anySchemeForced()) return AppearanceEnvironment::shared().colorScheme();
    for (auto* current = widget; current; current = current->parentWidget()) {
        auto forced = current->property(forcedSchemeProperty);
        if (forced.isValid()) return forced.toInt() == static_cast<int>(ColorScheme::dark) ? ColorScheme::dark
                                                                                            : ColorScheme::light;
    }
    return AppearanceEnvironment::shared().colorScheme();
}

void forceColorScheme(QWidget* widget, std::optional<ColorScheme> scheme) {
    if (scheme) {
        anySchemeForced() = true;
        widget->setProperty(forcedSchemeProperty, static_cast<int>(*scheme));
        widget->setPalette(ProductPalette::widgetPalette(*scheme));
    } else {
        widget->setProperty(forcedSchemeProperty, QVariant());
        widget->setPalette(QPalette());
    }
    widget->update();
}

}  // namespace tessaly
