/*
 * Formats a slider's value as text; -0.004 becomes -0.4, rounds to -0, and reads "0%" thanks to
 * the added zero.
 */
#include "settings/kit/SettingsReadout.h"

#include "foundation/l10n/L10n.h"

#include <cmath>

namespace tessaly::SettingsReadout {

QString text(float value, bool showsIntensity) {
    if (showsIntensity) return L10n::qdecimal(double(value), 2);
    const float percent = std::round(value * 100.0f) + 0.0f;  // + 0 turns -0 into 0
    return QString::number(double(percent), 'f', 0) + QLatin1Char('%');
}

}  // namespace tessaly::SettingsReadout
