#pragma once

#include "design/appearance/ProductPalette.h"
#include "media/core/GlobalHotKeyPolicy.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// What one shortcut row shows, derived from the recording state, the saved shortcut and the
// status. Plain values, so the rules are checked without widgets. Texts are looked up already.
struct HotKeyRowPresentation {
    bool recording = false;
    std::string title;
    // None in demonstration mode for a row without a shortcut.
    std::optional<std::string> statusText;
    AdaptiveColor statusColor;
    std::string recorderText;
    bool recorderTextSecondary = false;
    bool showsSymbol = false;
    bool symbolAccent = false;
    bool showsClearButton = false;
    std::string recordToolTip;
    std::string recordAccessibleName;
    std::string clearAccessibleName;
};

namespace KeysPanePresentation {

// How far the recorder's text shrinks before it is elided.
inline constexpr double minimumTextScale = 0.72;

// The fixed samples of demonstration mode, per action.
std::string_view demonstrationSample(GlobalHotKeyAction action);
std::string statusText(const std::optional<GlobalHotKeyStatus>& status);
AdaptiveColor statusColor(const std::optional<GlobalHotKeyStatus>& status);
HotKeyRowPresentation row(GlobalHotKeyAction action, bool recording, const std::optional<HotKeyDefinition>& shortcut,
                          const std::optional<GlobalHotKeyStatus>& status, bool demonstration);

// The width of every recorder: the idle prompt's width at 12 points (as `measure` gives it for a
// text), rounded up, plus room for the symbol and padding. Wide enough that even the longest
// shortcut (all four modifier names and "F12") fits when shrunk as far as it goes, so no saved
// shortcut is cut short.
int recorderWidth(const std::function<double(const std::string&)>& measure);
// The point size the recorder's text is drawn at: shrunk to fit `available` down to 0.72 of
// `size` (the text is elided beyond that).
double fittedPointSize(double size, double naturalWidth, double available);

}  // namespace KeysPanePresentation

}  // namespace tessaly
