#pragma once

#include <QObject>

namespace tessaly {

enum class ColorScheme { light, dark };

// What the desktop says about how things should look: its light or dark preference and the
// accessibility settings that views honour (reduced motion, reduced transparency, increased
// contrast). Views never read it directly; the design layer's appearance environment does.
// Main thread.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    struct Settings {
        ColorScheme colorScheme = ColorScheme::light;
        bool reduceMotion = false;
        bool reduceTransparency = false;
        bool increasedContrast = false;
        friend bool operator==(const Settings&, const Settings&) = default;
    };

    using QObject::QObject;
    ~DesktopAppearance() override = default;

    virtual Settings settings() const = 0;

Q_SIGNALS:
    // After any of the settings changed.
    void changed();
};

// A desktop whose settings are set by hand (tests, and systems without a desktop service).
class FakeDesktopAppearance final : public DesktopAppearance {
    Q_OBJECT
public:
    explicit FakeDesktopAppearance(Settings settings = {}, QObject* parent = nullptr)
        : DesktopAppearance(parent), settings_(settings) {}

    Settings settings() const override { return settings_; }
    void setSettings(Settings settings);
    void setColorScheme(ColorScheme scheme);

private:
    Settings settings_;
};

}  // namespace tessaly
