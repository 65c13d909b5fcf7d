#pragma once

// The contrast of a control's states, measured on a render of its window (scale 1): a switch's
// track against the page it stands on and its knob against the track; a slider's filled part
// against its unfilled track and against the page. Each colour is read from the solid middle of
// the part, the page as the most common colour around the control, so that antialiased edges
// never count. Header only, for the suites that render views.

#include "design/appearance/AppearanceEnvironment.h"
#include "support/TextContrast.h"

#include <QImage>
#include <QRect>

#include <map>

namespace tessaly::test {

// The appearances whose contrast is measured: each scheme with and without the desktop's high
// contrast.
struct DesktopAppearanceCase {
    const char* name;
    ColorScheme scheme;
    bool increasedContrast;
};
inline constexpr DesktopAppearanceCase everyAppearance[] = {{"light", ColorScheme::light, false},
                                                            {"dark", ColorScheme::dark, false},
                                                            {"light-high-contrast", ColorScheme::light, true},
                                                            {"dark-high-contrast", ColorScheme::dark, true}};

// The desktop of `appearance` as the app's shared environment while it lives.
class ScopedDesktopAppearance {
public:
    explicit ScopedDesktopAppearance(const DesktopAppearanceCase& appearance)
        : desktop_({.colorScheme = appearance.scheme, .increasedContrast = appearance.increasedContrast}),
          previous_(AppearanceEnvironment::install(&environment_)) {}
    ~ScopedDesktopAppearance() { AppearanceEnvironment::install(previous_); }
    ScopedDesktopAppearance(const ScopedDesktopAppearance&) = delete;
    ScopedDesktopAppearance& operator=(const ScopedDesktopAppearance&) = delete;

private:
    FakeDesktopAppearance desktop_;
    AppearanceEnvironment environment_{desktop_};
    AppearanceEnvironment* previous_;
};

// The most common colour of the frame `margin` pixels wide around `box`.
inline QRgb surroundingColor(const QImage& image, QRect box, int margin = 4) {
    std::map<QRgb, int> counts;
    const QRect outer = box.adjusted(-margin, -margin, margin, margin).intersected(image.rect());
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!box.contains(x, y)) ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int count = -1;
    for (const auto& [colour, seen] : counts)
        if (seen > count) most = colour, count = seen;
    return most;
}

// The pixel of column `x` within 2 rows of `y` that stands out most from `page`.
inline QRgb trackPixel(const QImage& image, int x, int y, QRgb page) {
    QRgb best = image.pixel(x, y);
    for (int row = y - 2; row <= y + 2; ++row)
        if (contrastRatio(image.pixel(x, row), page) > contrastRatio(best, page)) best = image.pixel(x, row);
    return best;
}

struct SwitchContrast {
    double trackOnPage = 0;
    double knobOnTrack = 0;
};

// A switch drawn in `box` (its widget's rectangle in the image), its knob right when on.
inline SwitchContrast measureSwitch(const QImage& image, QRect box, bool on) {
    const QRgb page = surroundingColor(image, box);
    const int y = box.center().y();
    const int knobX = on ? box.right() - box.height() / 2 : box.left() + box.height() / 2;
    const QRgb track = trackPixel(image, on ? box.left() + 5 : box.right() - 5, y, page);
    return {contrastRatio(track, page), contrastRatio(image.pixel(knobX, y), track)};
}

struct SliderContrast {
    double filledOnTrack = 0;
    double filledOnPage = 0;
};

// A horizontal slider drawn in `box` at `fraction` of its range (between 0.2 and 0.8, so that
// both parts show away from the knob).
inline SliderContrast measureSlider(const QImage& image, QRect box, double fraction) {
    const QRgb page = surroundingColor(image, box);
    const int y = box.center().y();
    const QRgb filled = trackPixel(image, box.left() + int(box.width() * fraction / 3), y, page);
    const QRgb unfilled = trackPixel(image, box.left() + int(box.width() * (1 - (1 - fraction) / 4)), y, page);
    return {contrastRatio(filled, unfilled), contrastRatio(filled, page)};
}

}  // namespace tessaly::test
