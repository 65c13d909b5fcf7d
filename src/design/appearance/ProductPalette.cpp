/*
 * Supplies the colours of both schemes as light and dark pairs, computes contrast between colours,
 * and builds the palette for stock widgets. A token stays a pair until resolve() picks one side,
 * either from a given scheme or from the one the widget draws in. Border and label tokens also
 * read the contrast setting of the shared environment when they are called, so a colour or palette
 * kept by a caller does not follow a later change.
 */
#include "design/appearance/ProductPalette.h"

#include "design/appearance/AppearanceEnvironment.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

QColor srgb(double red, double green, double blue) { return QColor::fromRgbF(red, green, blue); }
QColor grey(double white) { return QColor::fromRgbF(white, white, white); }
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }

}  // namespace

QColor AdaptiveColor::resolve(const QWidget* widget) const { return resolve(colorScheme(widget)); }

namespace ProductPalette {

// The light value is deep enough for text in the accent (links, hint buttons) to read at 4.5:1.
AdaptiveColor accent() { return {srgb(0.04, 0.34, 0.70), srgb(0.30, 0.68, 1.00)}; }
// Deep enough in light for 3:1 on the unfilled track and on the panel.
AdaptiveColor sliderAccent() { return {srgb(0.00, 0.40, 0.85), srgb(0.30, 0.68, 1.00)}; }
// The dark value is the system green itself; the light one is a much deeper green, because it has
// to be read as text on light backgrounds.
AdaptiveColor successText() { return {QColor(12, 110, 52), systemGreen().dark}; }
AdaptiveColor warningText() { return {srgb(0.48, 0.345, 0.00), systemYellow().dark}; }  // light: 4.5:1 on the light cards
AdaptiveColor neutral() { return {grey(0.25), grey(0.90)}; }
// Translucent white in both schemes, so what lies beneath shows through; the light gradient falls
// from 0.30 to 0.14.
AdaptiveColor cardTop() { return {white(0.30), white(0.055)}; }
AdaptiveColor cardBottom() { return {white(0.14), white(0.025)}; }
AdaptiveColor border() {
    if (increasedContrast()) return {black(0.45), white(0.45)};
    return {black(0.065), white(0.12)};
}
AdaptiveColor controlFill() { return {black(0.09), white(0.09)}; }
AdaptiveColor inset() { return {black(0.035), white(0.06)}; }
AdaptiveColor sliderTrack() { return {black(0.10), white(0.12)}; }
AdaptiveColor switchOffTrack() { return {black(0.50), white(0.45)}; }

AdaptiveColor systemGreen() { return {QColor(40, 205, 65), QColor(50, 215, 75)}; }
AdaptiveColor systemYellow() { return {QColor(255, 204, 0), QColor(255, 214, 10)}; }
AdaptiveColor systemOrange() { return {QColor(255, 149, 0), QColor(255, 159, 10)}; }
AdaptiveColor systemBlue() { return {QColor(0, 122, 255), QColor(10, 132, 255)}; }
AdaptiveColor windowBackground() { return {QColor(236, 236, 236), QColor(50, 50, 50)}; }
AdaptiveColor label() {
    if (increasedContrast()) return {black(0.95), white(0.95)};
    return {black(0.85), white(0.85)};
}
// Readable at 4.5:1 on the window, panel and card backgrounds of each scheme; at 7:1 with more
// contrast.
AdaptiveColor secondaryLabel() {
    if (increasedContrast()) return {black(0.80), white(0.80)};
    return {black(0.68), white(0.62)};
}
// Plainly fainter than secondary text, yet still seen on the window and the cards of its scheme.
AdaptiveColor disabledSecondaryLabel() { return {black(0.25), white(0.3)}; }

bool increasedContrast() { return AppearanceEnvironment::shared().increasedContrast(); }

double contrastRatio(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& color) {
        // Undoes the sRGB transfer curve, since luminance must be summed from linear light: a
        // channel of 0.5 becomes about 0.214.
        auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21. Alpha plays no part, so a translucent colour is measured as if
    // it were opaque.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Moves in small steps and stops at the first one that reaches the ratio. Mid grey 0.5 on white
// starts near 3.98; for 4.5 it takes three steps, 0.485, 0.470 and 0.456, and ends near 4.65. A
// colour that already meets the ratio comes back unchanged, and the limit of 100 steps ends the
// search when the ratio cannot be reached.
QColor withContrast(QColor color, const QColor& against, double ratio) {
    const bool darken = against.lightnessF() >= color.lightnessF();
    for (int step = 0; step < 100 && contrastRatio(color, against) < ratio; ++step) {
        // Darkening multiplies, which keeps the proportions between the channels and so the hue.
        // Lightening adds 0.02 instead, because a channel at zero would never grow by scaling;
        // each channel is capped at 1, and alpha is kept.
        const float scale = darken ? 0.97f : 1.0f;
        color = QColor::fromRgbF(darken ? color.redF() * scale : std::min(1.0f, color.redF() + 0.02f),
                                 darken ? color.greenF() * scale : std::min(1.0f, color.greenF() + 0.02f),
                                 darken ? color.blueF() * scale : std::min(1.0f, color.blueF() + 0.02f), color.alphaF());
    }
    return color;
}

QPalette widgetPalette(ColorScheme scheme) {
    bool dark = scheme == ColorScheme::dark;
    QColor window = windowBackground().resolve(scheme);
    QColor text = label().resolve(scheme);
    QColor base = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    QColor button = dark ? QColor(72, 72, 72) : QColor(255, 255, 255);
    QColor placeholder = dark ? white(0.25) : black(0.25);
    QColor link = systemBlue().resolve(scheme);

    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        bool disabled = group == QPalette::Disabled;
        // Only the disabled group fades its text, to the same 0.25 alpha as the placeholder;
        // backgrounds and tooltip text are the same in the three groups.
        QColor foreground = disabled ? (dark ? white(0.25) : black(0.25)) : text;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, foreground);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, dark ? QColor(38, 38, 38) : QColor(244, 244, 244));
        palette.setColor(group, QPalette::Text, foreground);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, foreground);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
        palette.setColor(group, QPalette::Highlight, accent().resolve(scheme));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, link);
        palette.setColor(group, QPalette::LinkVisited, link);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Light, dark ? white(0.2) : QColor(255, 255, 255));
        palette.setColor(group, QPalette::Mid, dark ? white(0.12) : black(0.12));
        palette.setColor(group, QPalette::Dark, dark ? black(0.5) : black(0.3));
        palette.setColor(group, QPalette::Shadow, black(0.5));
    }
    return palette;
}

}  // namespace ProductPalette

}  // namespace tessaly
