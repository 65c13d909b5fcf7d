#pragma once

#include "model/tone/ToneParameters.h"

#include <array>
#include <string>
#include <string_view>

namespace tessaly {

// A named tone. Assignments and the selection refer to it by `id`.
struct TonePreset {
    // The default preset "默认": always first, always flat.
    static constexpr std::string_view defaultID = "00000000-0000-4000-8000-000000000000";
    // The one placeholder preset that the store keeps apart from the user's presets; always last.
    static constexpr std::string_view customID = "00000000-0000-4000-8000-000000000004";
    // The default and the three other built-in presets, in factory order.
    static constexpr std::array<std::string_view, 4> builtInIDs = {
        defaultID, "00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
        "00000000-0000-4000-8000-000000000003"};

    std::string id{};  // canonical upper-case UUID text
    std::string name{};
    ToneParameters tone = ToneParameters::flat();
    // True when `name` is a source text of the translation tables, shown translated.
    bool localizedName = false;

    bool isBuiltIn() const;
    // The name as the user sees it: translated when `localizedName`, else as typed.
    std::string shownName() const;

    OrderedJson toJson() const;
    // All four members are required.
    static TonePreset fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const TonePreset&, const TonePreset&) = default;
};

}  // namespace tessaly
