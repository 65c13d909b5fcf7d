#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "foundation/Identity.h"

#include "foundation/l10n/L10n.h"
#include "platform/desktop/DesktopSession.h"

namespace tessaly::WebsiteMediaKeyPermissionPresentation {

namespace {

// What the keys need of the session: the X11 display grabs them, a Wayland desktop's portal binds them.
std::string requirement() { return DesktopSession::isWayland() ? "桌面全局快捷键" : "X11 显示"; }

}  // namespace

std::string paneName(int majorVersion) {
    if (majorVersion > 26) return "设备控制和数据访问";
    // An X11 display asks for no permission: the title names what is set up, the keys.
    return DesktopSession::isWayland() ? "桌面全局快捷键" : "键盘音量键";
}

std::string purpose(int majorVersion) {
    return L10n::formatted("使用键盘音量键调节音量或静音，需要可用的“%@”。不会记录或上传其他键盘输入。",
                           {L10n::text(majorVersion > 26 ? paneName(majorVersion) : requirement())});
}

std::string guide(int majorVersion, const std::optional<std::string>& displayName) {
    const std::string name = displayName.value_or(identity::displayName);
    // X11 grabs need no grant; a Wayland session's X compatibility server sees no other program's
    // keys, so there only the desktop's portal binds them.
    const std::string steps = L10n::formatted(
        "启用步骤：\n1. 在 X11 会话中，“%@”始终可用，无需在系统设置中授权。\n2. 在 Wayland 会话中，键盘音量键和全局快捷键由桌面的"
        "全局快捷键门户（GlobalShortcuts）绑定，XWayland 无法代替：请在桌面的对话框中确认按键，之后可在桌面的设置中更改。\n"
        "3. 桌面不提供该门户时，请改用提供它的桌面（KDE Plasma 5.27 或更新版本、GNOME 48 或更新版本），或在登录界面选择 X11 "
        "会话。\n4. 条件满足后，“%@”会自动开启键盘音量控制。",
        {L10n::text("X11 显示"), name});
    return purpose(majorVersion) + "\n\n" + steps;
}

}  // namespace tessaly::WebsiteMediaKeyPermissionPresentation
