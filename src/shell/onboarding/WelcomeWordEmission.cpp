/*
 * Works out where, how large and how opaque each welcome word is at a given moment, from nothing
 * but its index and the times passed in. placeWord() is the entry for a frame: it decides from
 * start() and end() whether the word shows, then moves it from origin() plus floatingOffset() to
 * centre() as progress runs from 0 to 1. Nothing is kept between frames, so the same arguments
 * give the same placement.
 */
#include "shell/onboarding/WelcomeWordEmission.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

struct RestingPlace {
    double dx;
    double dy;
};

// Resting places of the sixteen keywords, as shares of the page's width and height from the centre.
constexpr std::array<RestingPlace, WelcomeWordEmission::restingCount> restingPlaces{{
    {-0.30, -0.27}, {0.00, -0.30}, {0.32, -0.26}, {-0.18, -0.15}, {0.18, -0.14}, {-0.34, 0.00},
    {-0.20, 0.08},  {0.16, 0.16},  {0.31, 0.02},  {-0.31, 0.23},  {0.00, 0.27},  {0.32, 0.25},
    {-0.18, 0.37},  {0.17, 0.40},  {-0.34, 0.43}, {0.36, 0.45},
}};

// Seconds before timeScale is applied. Resting words leave 0.035 apart, so index 15 waits 0.525;
// the further copies spread evenly from 0.12 (index 16) to 1.82 (index 43), 27 being 43 - 16.
double delay(int index) {
    if (index < WelcomeWordEmission::restingCount) return 0.035 * index;
    return (static_cast<double>(index - 16) / 27.0) * 1.7 + 0.12;
}

}  // namespace

const std::array<std::string_view, WelcomeWordEmission::restingCount> WelcomeWordEmission::restingKeywords{
    "应用独立音量", "设备音量记忆", "浏览器标签页调音", "主音量控制",   "快速切换设备", "音量安全保护",
    "媒体播放控制", "应用独立输出", "音效均衡器",       "设备配置记忆", "音量放大",     "自动平衡大小声",
    "系统音量键接管", "左右声道控制", "自定义快捷键",   "预设声音规则",
};

double WelcomeWordEmission::weight() const {
    if (isHeadline()) return 1.0;
    if (index < 8) return 0.55;
    if (index < restingCount) return 0.15;
    // The remainder runs from 0 to 88, so the share stays within 0...1 but looks scattered: index
    // 16 gives 592 % 89 = 58, about 0.66.
    return static_cast<double>((37 * index) % 89) / 88.0;
}

double WelcomeWordEmission::fontSize() const { return isHeadline() ? 28 : 13 + 10 * weight(); }

double WelcomeWordEmission::flightTime() const {
    // The remainder over 16 varies the flight between 0.9 and 1.1 before scaling, that is 0.6 to
    // about 0.73 seconds.
    return ((static_cast<double>((13 * index) % 17) / 16.0) * 0.2 + 0.9) * timeScale;
}

double WelcomeWordEmission::start() const { return delay(index) * timeScale; }

double WelcomeWordEmission::end() const { return start() + flightTime(); }

QPointF WelcomeWordEmission::origin(QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    const QPointF c = centre(size);
    if (index < restingCount) {
        const auto& place = restingPlaces[static_cast<std::size_t>(index)];
        return {c.x() + place.dx * w, c.y() + place.dy * h};
    }
    const double theta = index * goldenAngle;
    // The ray at theta leaves the page at the nearer of its side edge (rx) and its top or bottom
    // edge (ry); the 0.001 floor keeps a ray parallel to an edge from dividing by zero.
    const double rx = 0.5 * w / std::max(std::abs(std::cos(theta)), 0.001);
    // The centre lies at 0.4 h, so 0.4 h is left above it (negative sine, as y grows downwards)
    // and 0.6 h below. Straight up on a page 600 high: 240 + 160 = 400, which puts the word at y =
    // -160.
    const double ry = (std::sin(theta) < 0 ? 0.4 * h : h - 0.4 * h) / std::max(std::abs(std::sin(theta)), 0.001);
    const double r = std::min(rx, ry) + 160;
    return {c.x() + std::cos(theta) * r, c.y() + std::sin(theta) * r};
}

QPointF WelcomeWordEmission::floatingOffset(double t, bool reduceMotion) const {
    if (index >= restingCount || reduceMotion) return {0, 0};
    const double phi = index * goldenAngle;
    const double k = isHeadline() ? 1.0 : (index < 8 ? 0.8875 : 0.7875);
    const double omegaX = ((index % 5) * 0.06 + 0.45) * timeScale;
    const double omegaY = ((index % 7) * 0.045 + 0.38) * timeScale;
    const double amplitudeY = index > 11 ? 14 : 24;
    // Sine and cosine run at different speeds, so the path doesn't close into a plain ellipse. The
    // four lowest words (12 to 15) swing 14 vertically instead of 24.
    return {std::sin(phi + t * omegaX) * 32 * k, std::cos(0.73 * phi + t * omegaY) * amplitudeY * k};
}

std::vector<WelcomeWordEmission> WelcomeWordEmission::emissions() {
    std::vector<WelcomeWordEmission> all;
    for (int index = 0; index < count; ++index) all.push_back({index});
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.weight() < b.weight(); });
    return all;
}

WelcomeWordPlacement placeWord(const WelcomeWordEmission& emission, QSizeF size, bool started, double elapsed,
                               double floatTime, bool reduceMotion) {
    WelcomeWordPlacement placement;
    if (!started) {
        if (emission.index >= WelcomeWordEmission::restingCount) return placement;
    } else {
        if (emission.end() <= elapsed) return placement;
        if (emission.index >= WelcomeWordEmission::restingCount && emission.start() > elapsed) return placement;
        // A resting word whose start is still ahead gets a negative quotient; the clamp holds it
        // at 0, so it goes on floating in place until its turn.
        placement.progress = std::clamp((elapsed - emission.start()) / emission.flightTime(), 0.0, 1.0);
    }
    placement.drawn = true;
    const double p = placement.progress;
    const QPointF c = WelcomeWordEmission::centre(size);
    const QPointF o = emission.origin(size);
    const QPointF f = emission.floatingOffset(floatTime, reduceMotion);
    // Slow departure: at p = 0.5 the word has covered about 0.33 of the way. The floating shrinks
    // by the same 1 - q, so the word ends exactly on the centre.
    const double q = std::pow(p, 1.6);
    const double base = emission.isHeadline() ? 0.94 : emission.weight() * 0.6 + 0.28;
    // Full opacity until p = 0.88, then a linear fade: p = 0.94 gives half of base, p = 1 nothing.
    placement.opacity = std::min((1 - p) / 0.12, 1.0) * base;
    placement.position = {c.x() + ((o.x() - c.x()) + f.x()) * (1 - q), c.y() + ((o.y() - c.y()) + f.y()) * (1 - q)};
    // The sixth power keeps the size almost unchanged until late: about 0.985 at p = 0.5, 0.03 on
    // arrival.
    placement.scale = 1 - 0.97 * std::pow(p, 6);
    return placement;
}

}  // namespace tessaly
