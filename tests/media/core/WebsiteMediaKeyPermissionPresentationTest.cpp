#include "media/core/WebsiteMediaKeyPermissionPresentation.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace Presentation = WebsiteMediaKeyPermissionPresentation;

TEST(WebsiteMediaKeyPermissionPresentation, NamesWhatTheKeysNeedAndHowToGetIt) {
    struct Row {
        int version;
        const char* pane;
    };
    const Row rows[] = {{26, "X11 显示"}, {27, "设备控制和数据访问"}};
    for (const auto& row : rows) {
        const std::string purpose = Presentation::purpose(row.version);
        EXPECT_EQ(purpose, std::string("使用键盘音量键调节音量或静音，需要可用的“") + row.pane +
                               "”。不会记录或上传其他键盘输入。");
        const std::string guide = Presentation::guide(row.version, "Tessaly Beta");
        EXPECT_EQ(guide, purpose + "\n\n启用步骤：\n1. 在 X11 会话中，“" + row.pane +
                             "”始终可用，无需在系统设置中授权。\n2. 在 Wayland 会话中，“" + row.pane +
                             "”由 XWayland 提供：请确认已安装并启用 XWayland，或在登录界面改选 X11 会话。\n3. "
                             "重新启动“Tessaly Beta”，键盘音量控制会自动开启。");
    }
    // This desktop has no system version: the X11 texts, and without a display name the steps
    // name the product. No step sends the user to the other system's privacy pages.
    EXPECT_EQ(Presentation::guide(), Presentation::guide(26, "Brivane"));
    EXPECT_NE(Presentation::guide().find("XWayland"), std::string::npos);
    EXPECT_EQ(Presentation::guide().find("隐私"), std::string::npos);
    EXPECT_EQ(Presentation::guide().find("辅助功能"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
