#pragma once

#include <QPointF>
#include <QSizeF>

#include <array>
#include <string_view>
#include <vector>

namespace tessaly {

// One word of the welcome page: indices 0 to 15 are the sixteen feature keywords at rest around
// the icon, 16 to 43 further copies that fly in from beyond the page's edges once it starts.
// Everything is derived from the index.
struct WelcomeWordEmission {
    static constexpr int count = 44;
    static constexpr int restingCount = 16;
    // Sets the phases of the floating and the directions of the extra words.
    static constexpr double goldenAngle = 2.3999632297;
    // Every delay and flight time is scaled by this.
    static constexpr double timeScale = 2.0 / 3.0;

    // The sixteen source texts, in index order.
    static const std::array<std::string_view, restingCount> restingKeywords;

    int index = 0;

    bool isHeadline() const { return index == 0 || index == 8 || index == 12; }
    // 0...1: the opacity's and the size's share.
    double weight() const;
    double fontSize() const;
    std::string_view keyword() const { return restingKeywords[static_cast<std::size_t>(index % restingCount)]; }

    // Seconds from the start, already scaled.
    double start() const;
    double end() const;
    double flightTime() const;  // scaled

    // The resting point on a page of `size` (y grows downwards).
    QPointF origin(QSizeF size) const;
    // The floating displacement at float time `t` seconds.
    QPointF floatingOffset(double t, bool reduceMotion) const;

    // The 44 words in drawing order: ascending weight, equal weights by index, so the lightest
    // are drawn first and the headlines last, on top.
    static std::vector<WelcomeWordEmission> emissions();
    // The centre of the icon and of the convergence: (0.5 w, 0.4 h).
    static QPointF centre(QSizeF size) { return {0.5 * size.width(), 0.4 * size.height()}; }
};

// Where and how one word is drawn in a frame.
struct WelcomeWordPlacement {
    bool drawn = false;
    double progress = 0;  // 0 at rest, 1 arrived
    QPointF position;     // centre of the word's image
    double scale = 1;
    double opacity = 0;
};

// The placement of `emission` on a page of `size`: `started` is whether the page was activated,
// `elapsed` the seconds since then, `floatTime` the floating time of the frame.
WelcomeWordPlacement placeWord(const WelcomeWordEmission& emission, QSizeF size, bool started, double elapsed,
                               double floatTime, bool reduceMotion);

}  // namespace tessaly
