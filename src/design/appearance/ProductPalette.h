#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace tessaly {

// A colour with a light and a dark value, resolved against the scheme of what is being drawn.
struct AdaptiveColor {
    QColor light;
    QColor dark;

    QColor resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    // In the scheme the widget draws in (its own forced one, else the app's).
    QColor resolve(const QWidget* widget) const;
    friend bool operator==(const AdaptiveColor&, const AdaptiveColor&) = default;
};

// The design tokens every view draws with. Each call builds the colour afresh; nothing is cached.
namespace ProductPalette {

AdaptiveColor accent();        // accent of the panel, settings, onboarding, equaliser; search focus ring
AdaptiveColor sliderAccent();  // volume sliders and marks
AdaptiveColor successText();   // positive status text and symbols
AdaptiveColor warningText();   // warning status
AdaptiveColor neutral();       // neutral foreground
AdaptiveColor cardTop();       // first stop of the card gradient
AdaptiveColor cardBottom();    // last stop of the card gradient
AdaptiveColor border();        // hairline borders
AdaptiveColor controlFill();   // fill of secondary buttons and control labels
AdaptiveColor inset();         // fill of the search field
// The unfilled part of a slider's track: the filled part keeps 3:1 against it.
AdaptiveColor sliderTrack();
// An off switch's track: 3:1 against the window, panel and cards, and its white knob 3:1 on it.
AdaptiveColor switchOffTrack();

// Whether the desktop asks for more contrast (its "contrast" setting, or the app's own option):
// texts, borders and the outlines of controls are drawn stronger; border(), label() and
// secondaryLabel() follow it.
bool increasedContrast();
// The WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// `color` taken darker (or lighter, when `against` is the darker) until it differs from
// `against` by `ratio`, or as far as black or white go.
QColor withContrast(QColor color, const QColor& against, double ratio);

// The desktop colours the tokens and controls build on.
AdaptiveColor systemGreen();
AdaptiveColor systemYellow();
AdaptiveColor systemOrange();
AdaptiveColor systemBlue();
AdaptiveColor windowBackground();
AdaptiveColor label();           // primary text
AdaptiveColor secondaryLabel();  // secondary text
// A disabled control's symbol or secondary text: its one dimming, in the scheme it is drawn in
// (never the app palette's, whose disabled shade is the light scheme's).
AdaptiveColor disabledSecondaryLabel();

// The widget palette of a scheme, so that stock widgets (labels, line edits) match the tokens.
QPalette widgetPalette(ColorScheme scheme);

}  // namespace ProductPalette

}  // namespace tessaly
