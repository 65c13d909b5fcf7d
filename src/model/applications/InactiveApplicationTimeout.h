#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

class SettingsStore;

// How long a listed application may stay silent before the quick panel hides it. The raw value
// is the timeout in seconds, which is also what the settings store keeps; -1 means never.
enum class InactiveApplicationTimeout : std::int64_t {
    immediately = 0,
    oneMinute = 60,
    twoMinutes = 120,
    threeMinutes = 180,
    fiveMinutes = 300,
    tenMinutes = 600,
    twentyMinutes = 1200,
    thirtyMinutes = 1800,
    oneHour = 3600,
    never = -1,
};

inline constexpr std::array<InactiveApplicationTimeout, 10> kInactiveApplicationTimeouts = {
    InactiveApplicationTimeout::immediately,  InactiveApplicationTimeout::oneMinute,
    InactiveApplicationTimeout::twoMinutes,   InactiveApplicationTimeout::threeMinutes,
    InactiveApplicationTimeout::fiveMinutes,  InactiveApplicationTimeout::tenMinutes,
    InactiveApplicationTimeout::twentyMinutes, InactiveApplicationTimeout::thirtyMinutes,
    InactiveApplicationTimeout::oneHour,      InactiveApplicationTimeout::never,
};

constexpr std::int64_t seconds(InactiveApplicationTimeout timeout) {
    return static_cast<std::int64_t>(timeout);
}

// Only the ten choices above have a value.
std::optional<InactiveApplicationTimeout> inactiveApplicationTimeoutFromSeconds(std::int64_t seconds);

// The localised label shown in the settings ("1 分钟", "永不", ...).
std::string title(InactiveApplicationTimeout timeout);

// The stored choice; `immediately` when none is stored or the stored number is not a choice.
InactiveApplicationTimeout selectedInactiveApplicationTimeout(const SettingsStore& settings);

}  // namespace tessaly
