/*
 * Turns a volume and a mute flag into the overlay's symbol name, text and bar length, and works
 * out the overlay's top-left corner on the desktop.
 */
#include "media/hud/VolumeHUDModel.h"

#include "foundation/l10n/L10n.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

void VolumeHUDModel::showLevel(float volume, bool isMuted) {
    // NaN is tested first because std::clamp would hand it back: its comparisons with both ends
    // are false.
    volume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    isMuted_ = isMuted;
    message_.reset();
}

std::string VolumeHUDModel::icon() const {
    if (isMuted_ || volume_ == 0.0f) return "speaker.slash.fill";
    if (volume_ < 0.34f) return "speaker.wave.1.fill";
    if (volume_ < 0.67f) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

std::string VolumeHUDModel::levelText() const {
    if (isMuted_) return L10n::text("已静音");
    return L10n::formatted("音量 %d%%", {static_cast<std::int64_t>(std::lround(static_cast<double>(volume_) * 100))});
}

double VolumeHUDModel::barFraction() const { return isMuted_ ? 0.0 : static_cast<double>(volume_); }

std::optional<QPoint> volumeHUDOrigin(std::optional<QPoint> pointer, const std::vector<HUDScreen>& screens,
                                      std::optional<std::size_t> primary) {
    if (screens.empty()) return std::nullopt;
    const HUDScreen* chosen = nullptr;
    for (const HUDScreen& screen : screens) {
        if (pointer && screen.geometry.contains(*pointer)) {
            chosen = &screen;
            break;
        }
    }
    // A primary index past the end of the list falls through to the first screen.
    if (!chosen) chosen = primary && *primary < screens.size() ? &screens[*primary] : &screens.front();
    const QRect area = chosen->availableGeometry;
    const int middle = area.x() + area.width() / 2;
    const int bottom = area.y() + area.height();
    // On an available area of 1920 × 1040 at 0,0 the lift is max(104, 56) = 104, so the origin is
    // (960 - 150, 1040 - 104 - 92) = (810, 844). At a height of 500 the tenth is 50 and 56 wins.
    const int lift = std::max(static_cast<int>(std::lround(area.height() * 0.1)), 56);
    return QPoint(middle - VolumeHUDModel::width / 2, bottom - lift - VolumeHUDModel::height);
}

}  // namespace tessaly
