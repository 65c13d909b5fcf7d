/*
 * Maps each sort mode to its raw text and back; the reverse lookup goes through rawValue, so both
 * directions share one spelling.
 */
#include "model/ApplicationSortMode.h"

namespace tessaly::ApplicationSortModes {

std::string_view rawValue(ApplicationSortMode mode) {
    switch (mode) {
    case ApplicationSortMode::name: return "name";
    case ApplicationSortMode::volume: return "volume";
    case ApplicationSortMode::custom: return "custom";
    }
    // Reached only by a value outside the enumerators.
    return "name";
}

std::optional<ApplicationSortMode> fromRawValue(std::string_view raw) {
    for (ApplicationSortMode mode : allCases) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

}  // namespace tessaly::ApplicationSortModes
