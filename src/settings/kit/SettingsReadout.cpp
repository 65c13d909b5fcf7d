#include "settings/kit/SettingsReadout.h"

#include <cmath>

namespace tessaly::SettingsReadout {

QString text(float value, bool showsIntensity) {
    // QString::number formats in the C locale whatever the user's, so the mark is always ".".
    if (showsIntensity) return QString::number(double(value), 'f', 2);
    const float percent = std::round(value * 100.0f) + 0.0f;  // + 0 turns -0 into 0
    return QString::number(double(percent), 'f', 0) + QLatin1Char('%');
}

}  // namespace tessaly::SettingsReadout
