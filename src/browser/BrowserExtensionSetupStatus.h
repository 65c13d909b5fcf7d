#pragma once

#include <string>

namespace tessaly {

// How far a browser's extension is set up, as the set-up guides and the settings window show it.
enum class BrowserExtensionSetupStatus {
    notInstalled,  // never connected (and, for Safari, not reported enabled)
    connected,     // the browser has a valid snapshot now
    disconnected,  // connected before (or Safari's extension is enabled) but no valid snapshot now
};

// "未安装", "已连接", "未连接", looked up in the user's language.
std::string displayText(BrowserExtensionSetupStatus status);

}  // namespace tessaly
