#include "media/core/WebsiteMediaKeyPermissionPresentation.h"

#include "foundation/l10n/L10n.h"

namespace tessaly::WebsiteMediaKeyPermissionPresentation {

std::string paneName(int majorVersion) { return majorVersion > 26 ? "设备控制和数据访问" : "辅助功能"; }

std::string purpose(int majorVersion) {
    return L10n::formatted("使用键盘音量键调节音量或静音，需要允许“%@”权限。不会记录或上传其他键盘输入。",
                           {L10n::text(paneName(majorVersion))});
}

std::string guide(int majorVersion, const std::optional<std::string>& displayName) {
    const std::string name = displayName.value_or("Brivane");
    const std::string location = L10n::text(majorVersion < 27 ? "隐私与安全性" : "隐私与安全");
    const std::string pane = L10n::text(paneName(majorVersion));
    const std::string steps = L10n::formatted(
        "授权步骤：\n1. 打开“系统设置”，选择“%@”。\n2. 进入“%@”。\n3. 打开“%@”的开关，按系统提示完成确认。\n4. 返回 "
        "Brivane，键盘音量控制会自动开启。",
        {location, pane, name});
    return purpose(majorVersion) + "\n\n" + steps;
}

}  // namespace tessaly::WebsiteMediaKeyPermissionPresentation
