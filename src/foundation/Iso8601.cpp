#include "foundation/Iso8601.h"

#include <QDateTime>
#include <QTimeZone>

namespace tessaly::iso8601 {
namespace {

QDateTime toQt(WallTime time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Truncate toward negative infinity so that milliseconds never round up a second.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    if (us < 0 && us % 1000 != 0) ms -= 1;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

}  // namespace

std::string format(WallTime time) {
    return toQt(time).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
}

std::string formatWithMilliseconds(WallTime time) {
    return toQt(time).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

std::optional<WallTime> parse(std::string_view text) {
    QDateTime parsed = QDateTime::fromString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    // A text without a zone would be read as local time; stored dates always carry one.
    if (parsed.timeSpec() == Qt::LocalTime) return std::nullopt;
    // The clock counts nanoseconds in 64 bits: dates before 1678 or after 2261 cannot be held.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(WallTime::duration::max()).count();
    const qint64 milliseconds = parsed.toMSecsSinceEpoch();
    if (milliseconds > limit || milliseconds < -limit) return std::nullopt;
    return WallTime(std::chrono::milliseconds(milliseconds));
}

}  // namespace tessaly::iso8601
