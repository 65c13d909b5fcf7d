#include "design/appearance/ProductPalette.h"

#include "design/appearance/AppearanceEnvironment.h"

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
AdaptiveColor sliderAccent() { return {srgb(0.04, 0.52, 1.00), srgb(0.30, 0.68, 1.00)}; }
AdaptiveColor successText() { return {QColor(12, 110, 52), systemGreen().dark}; }
AdaptiveColor warningText() { return {srgb(0.60, 0.43, 0.00), systemYellow().dark}; }
AdaptiveColor neutral() { return {grey(0.25), grey(0.90)}; }
AdaptiveColor cardTop() { return {white(0.30), white(0.055)}; }
AdaptiveColor cardBottom() { return {white(0.14), white(0.025)}; }
AdaptiveColor border() { return {black(0.065), white(0.12)}; }
AdaptiveColor controlFill() { return {black(0.09), white(0.09)}; }
AdaptiveColor inset() { return {black(0.035), white(0.06)}; }

AdaptiveColor systemGreen() { return {QColor(40, 205, 65), QColor(50, 215, 75)}; }
AdaptiveColor systemYellow() { return {QColor(255, 204, 0), QColor(255, 214, 10)}; }
AdaptiveColor systemOrange() { return {QColor(255, 149, 0), QColor(255, 159, 10)}; }
AdaptiveColor systemBlue() { return {QColor(0, 122, 255), QColor(10, 132, 255)}; }
AdaptiveColor windowBackground() { return {QColor(236, 236, 236), QColor(50, 50, 50)}; }
AdaptiveColor label() { return {black(0.85), white(0.85)}; }
// Readable at 4.5:1 on the window, panel and card backgrounds of each scheme.
AdaptiveColor secondaryLabel() { return {black(0.68), white(0.62)}; }
// Plainly fainter than secondary text, yet still seen on the window and the cards of its scheme.
AdaptiveColor disabledSecondaryLabel() { return {black(0.25), white(0.3)}; }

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
