/*
 * Converts between clock times and ISO 8601 text. Formatting and the general reader go through Qt
 * at millisecond precision, while the strict reader checks the text character by character and
 * computes with the chrono calendar. Both readers compare the result with the clock's range in a
 * coarser unit before converting it, because the conversion itself could overflow.
 */
#include "foundation/text/Iso8601.h"

#include <QDateTime>
#include <QTimeZone>

namespace tessaly::iso8601 {
namespace {

QDateTime toQt(WallTime time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Truncate toward negative infinity so that milliseconds never round up a second.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // duration_cast rounds toward zero, which for times before 1970 means forward. At -1500
    // microseconds it gives -1 ms, corrected here to -2; an exact -2000 has no remainder and stays
    // -2.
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
    // Any offset in the text is already applied here: 12:00+01:00 counts as 11:00 UTC.
    const qint64 milliseconds = parsed.toMSecsSinceEpoch();
    if (milliseconds > limit || milliseconds < -limit) return std::nullopt;
    return WallTime(std::chrono::milliseconds(milliseconds));
}

std::optional<WallTime> parseWholeSeconds(std::string_view text) {
    // "YYYY-MM-DDThh:mm:ss" is 19 characters, then "Z" (20) or "+hh:mm" (25).
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    // Accepts exactly `count` ASCII digits, so signs and spaces fail. It does not check bounds;
    // the length test above is what keeps every index used below inside the text.
    const auto digits = [&](std::size_t at, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' || !digits(8, 2, day) ||
        text[10] != 'T' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' ||
        !digits(17, 2, second)) {
        return std::nullopt;
    }
    // Checked by hand because chrono would carry an hour of 24 into the next day without
    // complaint. A leap second written as 60 is refused as well.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    int offsetMinutes = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        int offsetHours = 0, offsetRest = 0;
        if ((text[19] != '+' && text[19] != '-') || !digits(20, 2, offsetHours) || text[22] != ':' ||
            !digits(23, 2, offsetRest) || offsetHours > 23 || offsetRest > 59) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together: "-05:30" gives -330. The offset is
        // subtracted below to reach UTC, so 10:15+01:00 becomes 10 hours plus 15 - 60 = -45
        // minutes, which is 09:15.
        offsetMinutes = (offsetHours * 60 + offsetRest) * (text[19] == '-' ? -1 : 1);
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days such as February 30 or month 13 before sys_days is computed, which could
    // otherwise roll over into a different, valid date.
    if (!date.ok()) return std::nullopt;
    // Years 0000 to 9999 all fit the 64-bit nanosecond clock except the far ends.
    const auto seconds = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                         std::chrono::minutes(minute - offsetMinutes) + std::chrono::seconds(second);
    constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(WallTime::duration::max());
    // The limit has lost its fraction of a second, so the boundary second itself is excluded. The
    // test runs in seconds, where four-digit years fit easily; only then is the cast to the
    // clock's finer unit made.
    if (seconds >= limit || seconds <= -limit) return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(seconds));
}

}  // namespace tessaly::iso8601
