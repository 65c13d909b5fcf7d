#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"
#include "shell/onboarding/WelcomeWordEmission.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace tessaly {

// How one word is set: its font fitted to the word's maximum width, and the size of its image
// (margins of 4 points on every side included).
struct WelcomeWordTypography {
    static constexpr qreal margin = 4;

    qreal points = 0;  // the fitted size
    QFont font;
    QString label;
    QColor color;
    qreal maximumWidth = 0;
    QSizeF size;

    // A headline is semibold, at most 220 wide and never below 22 points; other words are medium,
    // at most 170 wide and never below 13. A label wider than its maximum on one line shrinks by
    // that ratio (down to the minimum); what is still wider wraps by words inside the image.
    WelcomeWordTypography(const WelcomeWordEmission& emission, const QString& label, const QColor& color);

    static qreal maximumWidthFor(const WelcomeWordEmission& emission) { return emission.isHeadline() ? 220 : 170; }
    static qreal minimumSizeFor(const WelcomeWordEmission& emission) { return emission.isHeadline() ? 22 : 13; }
    // The font a word is measured in before fitting.
    static QFont unfittedFont(const WelcomeWordEmission& emission);
    // Paints the label into `box` (centred, wrapping by words).
    void paint(class QPainter& painter, const QRectF& box) const;
};

// The words of the welcome page as images, rendered at 3 pixels per point for one colour scheme
// at a time: all 44 on the first request and again only when the scheme differs from the one
// held. Headlines are in the accent colour, other words white in the dark scheme and near-black
// (white level 0.12) in the light one. Main thread.
class WelcomeWordImageCache {
public:
    static constexpr qreal pixelRatio = 3;

    // The images by index; a null image where rendering failed (the word is then left out).
    const std::vector<QImage>& images(ColorScheme scheme);
    // How many times the 44 images were rendered.
    int renderCount() const { return renderCount_; }

    static QColor colorFor(const WelcomeWordEmission& emission, ColorScheme scheme);

private:
    std::optional<ColorScheme> cachedScheme_;
    std::vector<QImage> cachedImages_;
    int renderCount_ = 0;
};

}  // namespace tessaly
