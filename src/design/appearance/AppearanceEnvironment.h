#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QObject>

#include <optional>

class QWidget;

namespace tessaly {

// The appearance every view draws in: the app's own light or dark choice, or the desktop's when
// the app follows it, plus the desktop's accessibility settings. The installed environment also
// gives the application its widget palette and asks every widget to redraw when anything
// changes, so open windows follow a new choice at once. Main thread.
class AppearanceEnvironment : public QObject {
    Q_OBJECT
public:
    explicit AppearanceEnvironment(DesktopAppearance& desktop, QObject* parent = nullptr);
    ~AppearanceEnvironment() override;

    // nullopt: follow the desktop.
    void setApplicationScheme(std::optional<ColorScheme> scheme);
    std::optional<ColorScheme> applicationScheme() const { return applicationScheme_; }

    ColorScheme colorScheme() const;
    bool reduceMotion() const { return desktop_.settings().reduceMotion; }
    bool reduceTransparency() const { return desktop_.settings().reduceTransparency; }
    // The desktop's contrast setting, or the app's own high-contrast option.
    bool increasedContrast() const { return applicationIncreasedContrast_ || desktop_.settings().increasedContrast; }
    void setApplicationIncreasedContrast(bool increased);

    // The environment views read; until one is installed, a light desktop with no settings.
    static AppearanceEnvironment& shared();
    // Makes `environment` the shared one (nullptr: the default). Returns the previous one.
    static AppearanceEnvironment* install(AppearanceEnvironment* environment);

Q_SIGNALS:
    // After the effective scheme or an accessibility setting changed.
    void changed();

private:
    void desktopChanged();
    void publish();

    DesktopAppearance& desktop_;
    std::optional<ColorScheme> applicationScheme_;
    bool applicationIncreasedContrast_ = false;
    DesktopAppearance::Settings lastDesktop_;
};

// The scheme a widget draws in: one forced on it or on an ancestor (a window that keeps its own
// appearance), else the shared environment's.
ColorScheme colorScheme(const QWidget* widget);
// Forces a scheme on a widget and everything inside it; nullopt returns it to the app's scheme.
void forceColorScheme(QWidget* widget, std::optional<ColorScheme> scheme);

}  // namespace tessaly
