#include "media/core/WebsiteMediaKeyPermissionPresentation.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace Presentation = WebsiteMediaKeyPermissionPresentation;

TEST(WebsiteMediaKeyPermissionPresentation, NamesThePanesOfTheSystemGeneration) {
    struct Row {
        int version;
        const char* pane;
        const char* location;
    };
    const Row rows[] = {{26, "辅助功能", "隐私与安全性"}, {27, "设备控制和数据访问", "隐私与安全"}};
    for (const auto& row : rows) {
        const std::string purpose = Presentation::purpose(row.version);
        EXPECT_EQ(purpose, std::string("使用键盘音量键调节音量或静音，需要允许“") + row.pane +
                               "”权限。不会记录或上传其他键盘输入。");
        const std::string guide = Presentation::guide(row.version, "Tessaly Beta");
        EXPECT_EQ(guide, purpose + "\n\n授权步骤：\n1. 打开“系统设置”，选择“" + row.location + "”。\n2. 进入“" +
                             row.pane + "”。\n3. 打开“Tessaly Beta”的开关，按系统提示完成确认。\n4. 返回 Brivane，"
                             "键盘音量控制会自动开启。");
    }
    // This desktop has no system version: the earlier generation's texts, and without a display
    // name the steps name the product.
    EXPECT_EQ(Presentation::guide(), Presentation::guide(26, "Brivane"));
    EXPECT_NE(Presentation::guide().find("辅助功能"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
