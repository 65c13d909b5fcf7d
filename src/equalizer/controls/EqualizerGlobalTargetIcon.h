#pragma once

#include <QImage>

namespace tessaly {

// The 16-point picture of the global equaliser in the target menu: "all" on a rounded square,
// black on white for the dark appearance and white on black for the light one. Each variant is
// drawn once, at three pixels per point so it stays sharp on every display, and reused. Main thread.
namespace EqualizerGlobalTargetIcon {

inline constexpr int points = 16;

const QImage& lightImage();
const QImage& darkImage();
// One variant, drawn now; its "Description" text is the localised "全局".
QImage makeImage(bool dark, qreal pixelRatio = 3);

}  // namespace EqualizerGlobalTargetIcon
}  // namespace tessaly
