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
};

// The Linux opener. Settings addresses ("x-apple.systempreferences:...") go through one fixed
// table: privacy panes have no Linux counterpart and open nothing (logged); the Bluetooth pane
// starts the first installed of a fixed list of Bluetooth settings programs. Web addresses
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

    static constexpr std::string_view settingsScheme = "x-apple.systempreferences:";

private:
    FindProgram find_;
    StartProgram start_;
};

}  // namespace tessaly
