// Launch at login through the autostart entry, and the addresses the desktop opens.

#include "platform/desktop/workspace/DesktopEntry.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/x11/X11Session.h"
#include "platform/desktop/XdgAutostartLoginItem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace tessaly {
namespace {

TEST(XdgAutostartLoginItem, TheExecutableReadsBackIntactWhateverItsPathHolds) {
    test::TemporaryDirectory folder;
    // The second path holds a quote, a dollar sign, backquotes, a backslash and %f, which all have
    // a meaning of their own in an Exec line. Written without escaping, they would read back as
    // another path or be taken for a field code.
    for (const std::string& program : {std::string("/opt/My Apps/tessaly 100%/tessaly"),
                                      std::string("/home/a\"b/$HOME/`x`/back\\slash/%f/tessaly")}) {
        // The test does not create the autostart folder, so registering has to.
        XdgAutostartLoginItem item("local.tessaly.app", program, folder / "autostart");
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        // An empty optional means success here; a value would be the error.
        ASSERT_EQ(item.registerItem(), std::nullopt);
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        const auto entry = DesktopEntry::load(folder / "autostart" / "local.tessaly.app.desktop");
        ASSERT_TRUE(entry);
        // The flag must come back as an argument of its own, also after a path with blanks in it.
        EXPECT_EQ(entry->arguments(), (std::vector<std::string>{program, "--launched-at-login"})) << program;
        EXPECT_EQ(entry->program(), program);
        ASSERT_EQ(item.unregisterItem(), std::nullopt);
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        // Unregistering again, with no entry left, is not an error.
        EXPECT_EQ(item.unregisterItem(), std::nullopt);
    }
}

TEST(XdgAutostartLoginItem, AHiddenEntryIsNotEnabledAndTheDefaultFolderFollowsXdg) {
    test::ScopedXdgHome home;
    const auto folder = XdgAutostartLoginItem::standardDirectory();
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(std::getenv("XDG_CONFIG_HOME")));
    std::filesystem::create_directories(folder);
    // Hidden=true switches an entry off while its file stays in place, so finding the file is not
    // enough to report enabled.
    test::writeText(folder / "local.tessaly.app.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/tessaly\nHidden=true\n");
    EXPECT_EQ(XdgAutostartLoginItem("local.tessaly.app", "/usr/bin/tessaly").status(), LoginItemStatus::notRegistered);
}

TEST(DesktopUrlOpener, SettingsPagesGoThroughTheFixedTableAndWebPagesToXdgOpen) {
    // Nothing is launched: started records each program with its arguments. installed is captured
    // by reference, so changing it later changes what the opener finds.
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::set<std::string> installed{"gnome-control-center", "systemsettings", "xdg-open"};
    // The first callback turns a program name into a path, with an empty string for one that is
    // not installed; the second does the launching and reports whether it worked.
    DesktopUrlOpener opener([&](const std::string& name) { return installed.contains(name) ? "/usr/bin/" + name : std::string(); },
                            [&](const std::string& program, const std::vector<std::string>& arguments) {
                                started.emplace_back(program, arguments);
                                return true;
                            });
    EXPECT_TRUE(opener.canOpen(DesktopSettingsPage::bluetooth));
    EXPECT_TRUE(opener.open(DesktopSettingsPage::bluetooth));
    EXPECT_TRUE(opener.open(DesktopSettingsPage::sound));
    // A settings address missing from the table is refused, although xdg-open is installed and
    // could have been handed it.
    EXPECT_FALSE(opener.canOpen("desktop-settings:privacy"));
    EXPECT_FALSE(opener.open("desktop-settings:privacy"));
    EXPECT_TRUE(opener.open("https://example.invalid/app/id1?action=write-review"));
    // Each address breaks one rule: another scheme (http, file), a blank, a line break, a
    // character before the scheme, or nothing after it. The exact list below also shows that none
    // of them reached the launcher.
    for (const char* refused : {"http://example.invalid/", "file:///etc/passwd", "https://a b", "https://x\n--option",
                                "-https://x", "https://"}) {
        EXPECT_FALSE(opener.open(refused)) << refused;
    }
    // GNOME's tool is preferred although systemsettings is installed too. The address travels as a
    // single argument, so no shell gets to see its ? or =.
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                           {"/usr/bin/gnome-control-center", {"bluetooth"}},
                           {"/usr/bin/gnome-control-center", {"sound"}},
                           {"/usr/bin/xdg-open", {"https://example.invalid/app/id1?action=write-review"}}}));
    // KDE's settings where GNOME's are absent; nothing to show, nothing opened (and no button).
    started.clear();
    // The same opener is used on, so this also shows that programs are looked up at each call and
    // not remembered from construction.
    installed = {"systemsettings"};
    EXPECT_TRUE(opener.open(DesktopSettingsPage::sound));
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                           {"/usr/bin/systemsettings", {"kcm_pulseaudio"}}}));
    installed.clear();
    EXPECT_FALSE(opener.canOpen(DesktopSettingsPage::sound));
    EXPECT_FALSE(opener.open(DesktopSettingsPage::bluetooth));
}

TEST(X11Session, AWaylandSessionOrNoDisplayHasNoActiveWindow) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer getenv gave. From here on, saved only tells
    // whether the variable was set at all.
    const std::string previous = saved ? saved : "";
    ::setenv("DISPLAY", ":9731", 1);  // nobody listens there
    EXPECT_FALSE(X11Session::available());
    EXPECT_EQ(X11Session::activeWindowProcess(), std::nullopt);
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(X11Session::available());
    // If DISPLAY was not set before, it is already unset again at this point.
    if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
}

// A display of its own (Xvfb, no window manager): the test plays the window manager and names the
// active window on the root window.
TEST(X11Session, TheActiveWindowsProcessComesFromTheDisplay) {
    QProcess server;
    // With -displayfd 1 Xvfb picks a free display number itself and prints it on standard output
    // once it is ready. Waiting for that line therefore also waits for the server, and parallel
    // runs do not collide on a fixed number.
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("64x64x24")});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(server.waitForReadyRead(20000));
    // A printed line of 5 becomes the display name :5.
    const std::string display = ":" + QString::fromUtf8(server.readLine()).trimmed().toStdString();
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    ::setenv("DISPLAY", display.c_str(), 1);
    // As under an X11 session, whatever session runs the tests.
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const std::string savedSessionType = sessionType ? sessionType : "";
    // Both session variables are copied before they are cleared, so that they can be put back.
    // WAYLAND_DISPLAY has to go because, as the end of the test shows, it alone makes the display
    // count as unavailable.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string savedWayland = wayland ? wayland : "";
    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("WAYLAND_DISPLAY");

    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The 0 asks the server to create the atom if it does not exist yet, as may be the case on a
    // fresh server without a window manager. xcb leaves the reply to the caller to free.
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    EXPECT_TRUE(X11Session::available());
    EXPECT_EQ(X11Session::activeWindowProcess(), std::nullopt);  // no active window yet

    // The window is never mapped; only its properties matter here.
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::uint32_t pid = 4242;
    // The pid is found in two steps: _NET_ACTIVE_WINDOW on the root window names this window,
    // whose _NET_WM_PID holds 4242. Format 32 with a count of 1 means one 32-bit value.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                        1, &window);
    xcb_flush(connection);
    // The server handles the requests of one connection in order, but promises no order between
    // connections. Waiting for this reply makes sure the properties are set before X11Session asks
    // for them.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // the server has it all
    EXPECT_EQ(X11Session::activeWindowProcess(), 4242);

    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // The X display and its active window are still there; WAYLAND_DISPLAY alone hides them.
    EXPECT_EQ(X11Session::activeWindowProcess(), std::nullopt);
    EXPECT_FALSE(X11Session::available());
    ::unsetenv("WAYLAND_DISPLAY");
    // Variables that were not set before simply stay unset.
    if (sessionType) ::setenv("XDG_SESSION_TYPE", savedSessionType.c_str(), 1);
    if (wayland) ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);

    xcb_disconnect(connection);
    server.terminate();
    server.waitForFinished(10000);
    if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tessaly
