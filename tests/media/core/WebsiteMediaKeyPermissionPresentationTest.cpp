#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "foundation/Identity.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace Presentation = WebsiteMediaKeyPermissionPresentation;

TEST(WebsiteMediaKeyPermissionPresentation, NamesWhatTheKeysNeedInEachSessionAndHowToGetIt) {
    struct Row {
        const char* name;
        std::optional<std::string> waylandDisplay;
        int version;
        const char* pane;
        const char* requirement;
    };
    const Row rows[] = {
        // An X11 display is what the keys need, but no permission: the title names the keys.
        {"X11", std::nullopt, 26, "键盘音量键", "X11 显示"},
        {"Wayland: the desktop's portal", "wayland-0", 26, "桌面全局快捷键", "桌面全局快捷键"},
        {"the other system's next generation", std::nullopt, 27, "设备控制和数据访问", "设备控制和数据访问"},
    };
    const std::string steps =
        "启用步骤：\n1. 在 X11 会话中，“X11 显示”始终可用，无需在系统设置中授权。\n2. 在 Wayland 会话中，键盘音量键和全局快捷键由"
        "桌面的全局快捷键门户（GlobalShortcuts）绑定，XWayland 无法代替：请在桌面的对话框中确认按键，之后可在桌面的设置中更改。\n"
        "3. 桌面不提供该门户时，请改用提供它的桌面（KDE Plasma 5.27 或更新版本、GNOME 48 或更新版本），或在登录界面选择 X11 "
        "会话。\n4. 条件满足后，“Tessaly Beta”会自动开启键盘音量控制。";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment wayland("WAYLAND_DISPLAY", row.waylandDisplay);
        test::ScopedEnvironment session("XDG_SESSION_TYPE", std::nullopt);
        EXPECT_EQ(Presentation::paneName(row.version), row.pane);
        const std::string purpose = Presentation::purpose(row.version);
        EXPECT_EQ(purpose, std::string("使用键盘音量键调节音量或静音，需要可用的“") + row.requirement +
                               "”。不会记录或上传其他键盘输入。");
        // One set of steps, true in either session: no advice to install XWayland.
        EXPECT_EQ(Presentation::guide(row.version, "Tessaly Beta"), purpose + "\n\n" + steps);
    }
    // This desktop has no system version; without a display name the steps name the product. No
    // step sends the user to the other system's privacy pages.
    EXPECT_EQ(Presentation::guide(), Presentation::guide(26, identity::displayName));
    EXPECT_EQ(Presentation::guide().find("隐私"), std::string::npos);
    EXPECT_EQ(Presentation::guide().find("辅助功能"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
