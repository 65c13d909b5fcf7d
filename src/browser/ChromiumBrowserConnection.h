#pragma once

#include "panel/PanelServices.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BrowserLocalBridge;

// The panel's browser connection over the loopback bridge and the prepared extension folders.
// Opening a browser's extension settings starts the bridge, puts "chrome://extensions" or
// "edge://extensions" on the clipboard (the browsers refuse to open those pages from outside) and
// starts the first installed program of the browser detached, without a shell. Main thread.
class ChromiumBrowserConnection final : public BrowserConnectionService {
public:
    struct System {
        // The full path of an installed program, or nullopt.
        std::function<std::optional<std::string>(const std::string& name)> findProgram;
        // Starts a program detached; false when it could not be started.
        std::function<bool(const std::string& program)> startDetached;
        std::function<void(const std::string& text)> setClipboardText;
    };
    static System standardSystem();

    ChromiumBrowserConnection(BrowserLocalBridge& bridge, System system);

    void startBridge() override;
    void disconnectBridge() override;
    std::filesystem::path preparedExtensionFolder(BrowserKind browser) override;
    void openExtensionSettings(BrowserKind browser) override;

    // The programs tried for a browser, first to last.
    static std::vector<std::string> programs(BrowserKind browser);

private:
    BrowserLocalBridge& bridge_;
    System system_;
};

}  // namespace tessaly
