/*
 * Works out the texts, colours and sizes of the Keys tab from shortcut definitions, registration
 * statuses and, where the desktop binds the keys, its binding state. row() puts one action's row
 * together and takes its status from statusText() and statusColor(), which both ask
 * desktopStatusText() first and fall back to the registration status when it has nothing to say.
 * Those two must therefore be given the same inputs, or text and colour would describe different
 * states. recorderWidth() and fittedPointSize() share minimumTextScale: the first reserves room on
 * the assumption that the second may shrink a long shortcut that far.
 */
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

HotKeySamples demonstrationSamples() {
    HotKeySamples all;
    for (std::size_t action = 0; action < samples.size(); ++action) {
        // The position in `samples` is cast to the action, so the array must follow the enum's
        // order, starting at 0. Reordering either one alone would give actions each other's
        // samples.
        all.emplace(static_cast<GlobalHotKeyAction>(action), std::string(samples[action]));
    }
    return all;
}

namespace {

using PortalState = GlobalShortcutsPortal::State;

// The desktop's word on an action, where it binds the keys; nothing where the recording's own
// feedback (invalid, duplicate) has to show instead.
std::optional<std::string> desktopStatusText(const std::optional<GlobalHotKeyStatus>& status,
                                             const DesktopBinding& desktop) {
    using Kind = GlobalHotKeyStatus::Kind;
    // Comes before the check of the recording's own feedback: an action that can't be bound here
    // says so even if its shortcut is invalid or a duplicate.
    if (!desktop.bindable) return L10n::text("此桌面不告知当前操作的应用");
    if (status && (status->kind == Kind::invalid || status->kind == Kind::duplicate)) return std::nullopt;
    switch (desktop.state) {
    case PortalState::unavailable:
        return L10n::text("此桌面不提供全局快捷键");
    case PortalState::idle:
    case PortalState::connecting:
        return L10n::text("正在向桌面注册…");
    case PortalState::cancelled:
    case PortalState::refused:
        return L10n::text("桌面未接受快捷键");
    case PortalState::bound:
        // Bound without a trigger means the key isn't known yet and still reads as registering; an
        // empty trigger means the desktop answered but assigned no key.
        if (!desktop.trigger) return L10n::text("正在向桌面注册…");
        if (desktop.trigger->empty()) return L10n::text("桌面未分配按键");
        return L10n::formatted("桌面按键：%@", {*desktop.trigger});
    }
    return std::nullopt;
}

}  // namespace

std::string noGlobalKeysMessage() {
    return L10n::text("此 Wayland 桌面不提供全局快捷键门户（GlobalShortcuts），全局快捷键和键盘音量键在此无法使用。"
                      "可改用提供该门户的桌面（KDE Plasma 5.27 或更新版本、GNOME 48 或更新版本），或在登录界面选择 X11 会话。");
}

ShortcutSectionPresentation shortcutSection(const std::optional<GlobalShortcutsPortal::State>& desktop,
                                            bool canRequestChange) {
    // No desktop state means that the desktop doesn't bind the keys, so there is no change to
    // request from it. `canRequestChange` is passed on only when a portal is available.
    if (!desktop) return {L10n::text("快捷键只注册你指定的组合，不读取或保存其他按键，也不需要额外系统权限。"), false};
    if (*desktop == PortalState::unavailable) return {noGlobalKeysMessage(), false};
    return {L10n::text("在 Wayland 下，快捷键由桌面绑定：你录制的组合作为建议交给桌面，实际按键以桌面的设置为准。"),
            canRequestChange};
}

std::string statusText(const std::optional<GlobalHotKeyStatus>& status, const std::optional<DesktopBinding>& desktop) {
    if (desktop) {
        // An empty result here means an invalid or duplicate shortcut, which the switch below then
        // words.
        if (auto text = desktopStatusText(status, *desktop)) return *text;
    }
    using Kind = GlobalHotKeyStatus::Kind;
    // A missing status counts as unassigned, so `status` is known to hold a value in the duplicate
    // case, where it is dereferenced.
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

AdaptiveColor statusColor(const std::optional<GlobalHotKeyStatus>& status, const std::optional<DesktopBinding>& desktop) {
    using Kind = GlobalHotKeyStatus::Kind;
    // Asks the same question as statusText(), so the colour comes from the desktop exactly when
    // the text does.
    if (desktop && desktopStatusText(status, *desktop)) {
        // Success needs an actual key: bound alone isn't enough, as the trigger may be unset or
        // empty.
        if (desktop->bindable && desktop->state == PortalState::bound && desktop->trigger && !desktop->trigger->empty()) {
            return ProductPalette::successText();
        }
        if (desktop->bindable && (desktop->state == PortalState::connecting || desktop->state == PortalState::idle)) {
            return ProductPalette::secondaryLabel();
        }
        return ProductPalette::warningText();
    }
    switch (status ? status->kind : Kind::unassigned) {
    case Kind::unassigned:
        return ProductPalette::secondaryLabel();
    case Kind::active:
        return ProductPalette::successText();
    default:
        return ProductPalette::warningText();
    }
}

std::optional<GlobalHotKeyAction> sampleTakenBy(GlobalHotKeyAction action, std::string_view sample,
                                                const HotKeyShortcuts& saved) {
    for (const auto& [holder, definition] : saved) {
        // Compares the text as the recorder would show it: a prefix "Alt+Super+" with the key "M"
        // matches the sample "Alt+Super+M". The action's own shortcut is skipped, since it can't
        // conflict with itself.
        if (holder != action && definition.modifiers.displayPrefix() + definition.keyDisplay == sample) {
            return holder;
        }
    }
    return std::nullopt;
}

HotKeyRowPresentation row(GlobalHotKeyAction action, bool recording, const std::optional<HotKeyDefinition>& shortcut,
                          const std::optional<GlobalHotKeyStatus>& status, const std::optional<std::string>& sample,
                          const std::optional<DesktopBinding>& desktop, std::optional<GlobalHotKeyAction> sampleTakenBy) {
    HotKeyRowPresentation shown;
    shown.recording = recording;
    shown.title = L10n::text(GlobalHotKeyActions::title(action));
    // A saved shortcut takes precedence over a sample, so a sample appears only on an action
    // without one.
    const bool showsSample = sample && !shortcut;
    if (!showsSample) {
        shown.statusText = statusText(status, desktop);
        shown.statusColor = statusColor(status, desktop);
    } else if (sampleTakenBy) {
        // A sample has no registration status of its own. If another action already holds the
        // combination, it borrows the duplicate status; if not, the status fields keep their
        // defaults and `status` and `desktop` are ignored.
        const auto duplicate = GlobalHotKeyStatus::duplicate(*sampleTakenBy);
        shown.statusText = statusText(duplicate);
        shown.statusColor = statusColor(duplicate);
    }
    // Recording wins over both shortcut and sample, so the prompt replaces the old keys while new
    // ones are awaited.
    if (recording) {
        shown.recorderText = L10n::text("请按快捷键…");
    } else if (shortcut) {
        shown.recorderText = shortcut->modifiers.displayPrefix() + shortcut->keyDisplay;
    } else if (showsSample) {
        shown.recorderText = *sample;
    } else {
        shown.recorderText = L10n::text("点击录制快捷键");
        shown.recorderTextSecondary = true;
    }
    // The symbol goes with the two prompts, recording and nothing set, and is left out beside
    // actual key text.
    shown.showsSymbol = recording || (!shortcut && !showsSample);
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
    // The prompt has to fit at full size, while the longest shortcut only has to fit once shrunk
    // to the smallest scale. A result of 97.3 is rounded up to 98 and gives a width of 152.
    const double text = std::max(measure(L10n::text("点击录制快捷键")), minimumTextScale * measure(longestShortcut));
    return static_cast<int>(std::ceil(text) + recorderAllowance);
}

double fittedPointSize(double size, double naturalWidth, double available) {
    // The second test also keeps a zero or negative width out of the division below.
    if (naturalWidth <= available || naturalWidth <= 0) return size;
    // Scales by the share that fits: size 12 with 120 needed and 100 available gives 10, provided
    // minimumTextScale is no higher than 100/120. Below that floor the text stops shrinking and
    // can still be wider than the space.
    return size * std::max(minimumTextScale, available / naturalWidth);
}

}  // namespace tessaly::KeysPanePresentation
