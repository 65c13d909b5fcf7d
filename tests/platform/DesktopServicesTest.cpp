// Launch at login through the autostart entry, and the addresses the desktop opens.

#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/X11Session.h"
#include "platform/desktop/XdgAutostartLoginItem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace tessaly {
namespace {

TEST(XdgAutostartLoginItem, TheExecutableReadsBackIntactWhateverItsPathHolds) {
    test::TemporaryDirectory folder;
    for (const std::string program : {std::string("/opt/My Apps/tessaly 100%/tessaly"),
                                      std::string("/home/a\"b/$HOME/`x`/back\\slash/%f/tessaly")}) {
        XdgAutostartLoginItem item("local.tessaly.app", program, folder / "autostart");
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        ASSERT_EQ(item.registerItem(), std::nullopt);
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        const auto entry = DesktopEntry::load(folder / "autostart" / "local.tessaly.app.desktop");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->arguments(), (std::vector<std::string>{program, "--launched-at-login"})) << program;
        EXPECT_EQ(entry->program(), program);
        ASSERT_EQ(item.unregisterItem(), std::nullopt);
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        EXPECT_EQ(item.unregisterItem(), std::nullopt);
    }
}

TEST(XdgAutostartLoginItem, AHiddenEntryIsNotEnabledAndTheDefaultFolderFollowsXdg) {
    test::ScopedXdgHome home;
    const auto folder = XdgAutostartLoginItem::standardDirectory();
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(std::getenv("XDG_CONFIG_HOME")));
    std::filesystem::create_directories(folder);
    test::writeText(folder / "local.tessaly.app.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/tessaly\nHidden=true\n");
    EXPECT_EQ(XdgAutostartLoginItem("local.tessaly.app", "/usr/bin/tessaly").status(), LoginItemStatus::notRegistered);
}

TEST(DesktopUrlOpener, SettingsPagesGoThroughTheFixedTableAndWebPagesToXdgOpen) {
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::set<std::string> installed{"gnome-control-center", "systemsettings", "xdg-open"};
    DesktopUrlOpener opener([&](const std::string& name) { return installed.contains(name) ? "/usr/bin/" + name : std::string(); },
                            [&](const std::string& program, const std::vector<std::string>& arguments) {
                                started.emplace_back(program, arguments);
                                return true;
                            });
    EXPECT_TRUE(opener.open("x-apple.systempreferences:com.apple.BluetoothSettings"));
    EXPECT_FALSE(opener.open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_FALSE(opener.open("x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth"));
    EXPECT_TRUE(opener.open("https://example.invalid/app/id1?action=write-review"));
    for (const char* refused : {"http://example.invalid/", "file:///etc/passwd", "https://a b", "https://x\n--option",
                                "-https://x", "https://"}) {
        EXPECT_FALSE(opener.open(refused)) << refused;
    }
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                           {"/usr/bin/gnome-control-center", {"bluetooth"}},
                           {"/usr/bin/xdg-open", {"https://example.invalid/app/id1?action=write-review"}}}));
    installed.clear();
    EXPECT_FALSE(opener.open("x-apple.systempreferences:com.apple.BluetoothSettings"));
}

TEST(X11Session, AWaylandSessionOrNoDisplayHasNoActiveWindow) {
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    ::setenv("DISPLAY", ":9731", 1);  // nobody listens there
    EXPECT_FALSE(X11Session::available());
    EXPECT_EQ(X11Session::activeWindowProcess(), std::nullopt);
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(X11Session::available());
    if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
}  // namespace tessaly
