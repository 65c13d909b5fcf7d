/*
 * Turns a stored number of seconds into one of the listed timeouts and a timeout into its label,
 * with the settings read going through the same checked lookup.
 */
#include "model/applications/InactiveApplicationTimeout.h"

#include "foundation/L10n.h"
#include "model/SettingsKeys.h"

namespace tessaly {

std::optional<InactiveApplicationTimeout> inactiveApplicationTimeoutFromSeconds(std::int64_t value) {
    // Searches the list instead of casting, since a cast would accept any number: 300 gives
    // fiveMinutes, -1 gives never, 90 gives nothing.
    for (auto timeout : kInactiveApplicationTimeouts) {
        if (seconds(timeout) == value) return timeout;
    }
    return std::nullopt;
}

std::string title(InactiveApplicationTimeout timeout) {
    auto minutes = [](int count) {
        return L10n::formatted("%d 分钟", {std::int64_t{count}});
    };
    // There is no default case, so compilers that check switches can point out a new enumerator
    // without a label; a value outside the enumerators falls through to the empty text.
    switch (timeout) {
    case InactiveApplicationTimeout::immediately: return L10n::text("立即");
    case InactiveApplicationTimeout::oneMinute: return L10n::text("1 分钟");
    case InactiveApplicationTimeout::twoMinutes: return L10n::text("2 分钟");
    case InactiveApplicationTimeout::threeMinutes: return L10n::text("3 分钟");
    case InactiveApplicationTimeout::fiveMinutes: return minutes(5);
    case InactiveApplicationTimeout::tenMinutes: return minutes(10);
    case InactiveApplicationTimeout::twentyMinutes: return minutes(20);
    case InactiveApplicationTimeout::thirtyMinutes: return minutes(30);
    case InactiveApplicationTimeout::oneHour: return L10n::text("1 小时");
    case InactiveApplicationTimeout::never: return L10n::text("永不");
    }
    return {};
}

InactiveApplicationTimeout selectedInactiveApplicationTimeout(const SettingsStore& settings) {
    return inactiveApplicationTimeoutFromSeconds(read(settings, keys::inactiveApplicationTimeout))
        .value_or(InactiveApplicationTimeout::immediately);
}

}  // namespace tessaly
