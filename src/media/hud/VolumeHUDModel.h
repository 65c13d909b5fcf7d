#pragma once

#include <QPoint>
#include <QRect>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the volume overlay shows: a level (symbol, text, bar) or a message in its place. Main
// thread.
class VolumeHUDModel {
public:
    static constexpr int width = 300;
    static constexpr int height = 92;

    float volume() const { return volume_; }
    bool isMuted() const { return isMuted_; }
    const std::optional<std::string>& message() const { return message_; }

    // Clamps the volume to 0...1 and clears the message.
    void showLevel(float volume, bool isMuted);
    // Keeps volume and mute as they are.
    void showMessage(std::string message) { message_ = std::move(message); }

    // The symbol of the level: muted or silent "speaker.slash.fill", then by thirds.
    std::string icon() const;
    // "已静音" when muted (the state, where "静音" is the action), else "音量 %d%%" with the percent rounded half away from zero.
    std::string levelText() const;
    // How much of the bar is filled: 0 when muted.
    double barFraction() const;

private:
    float volume_ = 0.5f;
    bool isMuted_ = false;
    std::optional<std::string> message_;
};

// Where the overlay goes: on the first screen whose geometry holds the pointer (when the desktop
// tells where it is), else the primary, else the first; centred, its bottom max(10 % of the available height, 56) above the available
// area's bottom. Nothing without screens.
struct HUDScreen {
    QRect geometry;
    QRect availableGeometry;
};
std::optional<QPoint> volumeHUDOrigin(std::optional<QPoint> pointer, const std::vector<HUDScreen>& screens, std::optional<std::size_t> primary);

}  // namespace tessaly
