#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tessaly {

// The stored texts of an enumeration's cases, in case order: one table serves both directions.
template <typename Enum, std::size_t N>
struct EnumRawValues {
    std::array<std::pair<Enum, std::string_view>, N> entries;

    constexpr std::array<Enum, N> allCases() const {
        std::array<Enum, N> cases{};
        for (std::size_t i = 0; i < N; ++i) cases[i] = entries[i].first;
        return cases;
    }
    constexpr std::string_view rawValue(Enum value) const {
        for (const auto& [candidate, raw] : entries) {
            if (candidate == value) return raw;
        }
        return entries[0].second;
    }
    // Exact, case-sensitive match; anything else gives nothing.
    constexpr std::optional<Enum> fromRawValue(std::string_view raw) const {
        for (const auto& [value, candidate] : entries) {
            if (candidate == raw) return value;
        }
        return std::nullopt;
    }
};

}  // namespace tessaly
