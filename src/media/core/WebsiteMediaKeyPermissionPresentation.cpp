#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "foundation/Identity.h"

#include "foundation/l10n/L10n.h"

namespace tessaly::WebsiteMediaKeyPermissionPresentation {

std::string paneName(int majorVersion) { return majorVersion > 26 ? "设备控制和数据访问" : "X11 显示"; }

std::string purpose(int majorVersion) {
    return L10n::formatted("使用键盘音量键调节音量或静音，需要可用的“%@”。不会记录或上传其他键盘输入。",
                           {L10n::text(paneName(majorVersion))});
}

std::string guide(int majorVersion, const std::optional<std::string>& displayName) {
    const std::string name = displayName.value_or(identity::displayName);
    const std::string pane = L10n::text(paneName(majorVersion));
    // Keys are grabbed on the X11 display: nothing to grant in a settings page, but a Wayland
    // session has that display only through XWayland, read when the app starts.
    const std::string steps = L10n::formatted(
        "启用步骤：\n1. 在 X11 会话中，“%@”始终可用，无需在系统设置中授权。\n2. 在 Wayland 会话中，“%@”由 XWayland "
        "提供：请确认已安装并启用 XWayland，或在登录界面改选 X11 会话。\n3. 重新启动“%@”，键盘音量控制会自动开启。",
        {pane, pane, name});
    return purpose(majorVersion) + "\n\n" + steps;
}

}  // namespace tessaly::WebsiteMediaKeyPermissionPresentation
