#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Opens an address the way the desktop would: a web page in the browser, a settings page in the
// desktop's settings. Main thread.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when something was started for it.
    virtual bool open(const std::string& url) = 0;
    // Whether `url` has something to open it here; a button leading to a settings page the
    // desktop does not have is not shown.
    virtual bool canOpen(const std::string& url) const { return !url.empty(); }
};

// The desktop's own settings pages, as addresses the openers take.
namespace DesktopSettingsPage {
inline constexpr std::string_view scheme = "desktop-settings:";
inline constexpr const char* sound = "desktop-settings:sound";
inline constexpr const char* bluetooth = "desktop-settings:bluetooth";
}  // namespace DesktopSettingsPage

// The Linux opener. Settings pages (DesktopSettingsPage) start the first installed of a fixed list
// of the desktops' settings programs (GNOME's and KDE's sound settings; the Bluetooth managers);
// without one a page opens nothing and canOpen() says so. Web addresses
// (https only, no control characters or spaces) go to xdg-open as its one argument. Programs are
// started directly with fixed arguments, never through a shell.
class DesktopUrlOpener final : public UrlOpener {
public:
    // Finds a program on PATH (empty when absent) and starts it detached (false when it could not).
    using FindProgram = std::function<std::string(const std::string& name)>;
    using StartProgram = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

    DesktopUrlOpener();
    DesktopUrlOpener(FindProgram find, StartProgram start);

    bool open(const std::string& url) override;
    bool canOpen(const std::string& url) const override;

private:
    FindProgram find_;
    StartProgram start_;
};

}  // namespace tessaly
