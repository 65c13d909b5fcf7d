#include "settings/keys/KeysPanePresentation.h"

#include "foundation/l10n/L10n.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaly::KeysPanePresentation {

namespace {

// Written as the recorder shows a shortcut (HotKeyModifiers::displayPrefix()).
constexpr std::array<std::string_view, 7> samples{"Alt+Super+↑", "Alt+Super+↓", "Alt+Super+M", "Ctrl+Alt+↑",
                                                 "Ctrl+Alt+↓",  "Ctrl+Alt+←",  "Ctrl+Alt+→"};
constexpr double recorderAllowance = 54;

std::string titled(std::string_view prefix, GlobalHotKeyAction action) {
    return L10n::text(prefix) + " " + L10n::text(GlobalHotKeyActions::title(action));
}

}  // namespace

std::string_view demonstrationSample(GlobalHotKeyAction action) { return samples[static_cast<std::size_t>(action)]; }

std::string statusText(const std::optional<GlobalHotKeyStatus>& status) {
    using Kind = GlobalHotKeyStatus::Kind;
    switch (status ? status->kind : Kind::unassigned) {
    case Kind::unassigned:
        return L10n::text("未设置");
    case Kind::active:
        return L10n::text("已启用");
    case Kind::invalid:
        return L10n::text("快捷键必须包含 Ctrl、Alt 或 Super");
    case Kind::registrationFailed:
        return L10n::text("该组合已被系统或其他应用占用");
    case Kind::unavailable:
        return L10n::text("此处的全局快捷键需要 X11 显示");
    case Kind::duplicate:
        return L10n::formatted("与“%@”重复", {L10n::text(GlobalHotKeyActions::title(status->duplicateOf))});
    }
    return {};
}

AdaptiveColor statusColor(const std::optional<GlobalHotKeyStatus>& status) {
    using Kind = GlobalHotKeyStatus::Kind;
    switch (status ? status->kind : Kind::unassigned) {
    case Kind::unassigned:
        return ProductPalette::secondaryLabel();
    case Kind::active:
        return ProductPalette::successText();
    default:
        return ProductPalette::systemOrange();
    }
}

HotKeyRowPresentation row(GlobalHotKeyAction action, bool recording, const std::optional<HotKeyDefinition>& shortcut,
                          const std::optional<GlobalHotKeyStatus>& status, bool demonstration) {
    HotKeyRowPresentation shown;
    shown.recording = recording;
    shown.title = L10n::text(GlobalHotKeyActions::title(action));
    const bool sample = demonstration && !shortcut;
    if (!sample) {
        shown.statusText = statusText(status);
        shown.statusColor = statusColor(status);
    }
    if (recording) {
        shown.recorderText = L10n::text("请按快捷键…");
    } else if (shortcut) {
        shown.recorderText = shortcut->modifiers.displayPrefix() + shortcut->keyDisplay;
    } else if (sample) {
        shown.recorderText = std::string(demonstrationSample(action));
    } else {
        shown.recorderText = L10n::text("点击录制快捷键");
        shown.recorderTextSecondary = true;
    }
    shown.showsSymbol = recording || (!shortcut && !sample);
    shown.symbolAccent = recording;
    shown.showsClearButton = shortcut && !recording;
    shown.recordToolTip = L10n::text(recording ? "请按快捷键…" : "录制");
    shown.recordAccessibleName = titled("录制", action);
    shown.clearAccessibleName = titled("清除", action);
    return shown;
}

int recorderWidth(const std::function<double(const std::string&)>& measure) {
    const std::string longestShortcut =
        HotKeyModifiers{HotKeyModifiers::control | HotKeyModifiers::option | HotKeyModifiers::shift |
                        HotKeyModifiers::command}
            .displayPrefix() +
        "F12";
    const double text = std::max(measure(L10n::text("点击录制快捷键")), minimumTextScale * measure(longestShortcut));
    return static_cast<int>(std::ceil(text) + recorderAllowance);
}

double fittedPointSize(double size, double naturalWidth, double available) {
    if (naturalWidth <= available || naturalWidth <= 0) return size;
    return size * std::max(minimumTextScale, available / naturalWidth);
}

}  // namespace tessaly::KeysPanePresentation
