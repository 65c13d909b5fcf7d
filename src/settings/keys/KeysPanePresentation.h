#pragma once

#include "design/appearance/ProductPalette.h"
#include "media/core/GlobalHotKeyPolicy.h"
#include "platform/desktop/portal/GlobalShortcutsPortal.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// What one shortcut row shows, derived from the recording state, the saved shortcut and the
// status. Plain values, so the rules are checked without widgets. Texts are looked up already.
// Shortcuts a row without one shows in their place, per action (a development build's
// demonstration); none in a live pane.
using HotKeySamples = std::map<GlobalHotKeyAction, std::string>;

struct HotKeyRowPresentation {
    bool recording = false;
    std::string title;
    // None for a row that shows a sample in place of a shortcut.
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

// Where the desktop binds the keys itself (the Wayland portal): its state and what it bound for
// one action. Absent under X11, where the recorded shortcut is the key.
struct DesktopBinding {
    GlobalShortcutsPortal::State state = GlobalShortcutsPortal::State::connecting;
    // The desktop's trigger as it words it; empty when it gave none; nothing before it answered.
    std::optional<std::string> trigger;
    // False for an action the desktop cannot carry out here (the application in front).
    bool bindable = true;
};

// What the shortcut section says above its rows, and whether it offers to change the desktop's keys.
struct ShortcutSectionPresentation {
    std::string note;
    bool showsChangeButton = false;
};

namespace KeysPanePresentation {

// How far the recorder's text shrinks before it is elided.
inline constexpr double minimumTextScale = 0.72;

// The fixed samples of demonstration mode, one for every action.
HotKeySamples demonstrationSamples();
std::string statusText(const std::optional<GlobalHotKeyStatus>& status,
                       const std::optional<DesktopBinding>& desktop = std::nullopt);
AdaptiveColor statusColor(const std::optional<GlobalHotKeyStatus>& status,
                          const std::optional<DesktopBinding>& desktop = std::nullopt);
// The action other than `action` whose saved shortcut reads as `sample`: a sample it duplicates.
std::optional<GlobalHotKeyAction> sampleTakenBy(GlobalHotKeyAction action, std::string_view sample,
                                                const HotKeyShortcuts& saved);
// A row without a shortcut shows its `sample` where it has one; a sample the saved shortcut of
// `sampleTakenBy` already holds warns as a recorded duplicate would.
HotKeyRowPresentation row(GlobalHotKeyAction action, bool recording, const std::optional<HotKeyDefinition>& shortcut,
                          const std::optional<GlobalHotKeyStatus>& status, const std::optional<std::string>& sample,
                          const std::optional<DesktopBinding>& desktop = std::nullopt,
                          std::optional<GlobalHotKeyAction> sampleTakenBy = std::nullopt);
// The section's note: the X11 one, or under Wayland what the desktop does with the keys; where
// the desktop offers no global shortcuts, what is missing and what works instead.
ShortcutSectionPresentation shortcutSection(const std::optional<GlobalShortcutsPortal::State>& desktop,
                                            bool canRequestChange);
// Where neither X11 nor the desktop portal gives global keys: what is missing, what works instead.
std::string noGlobalKeysMessage();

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
