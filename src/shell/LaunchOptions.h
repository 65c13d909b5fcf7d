#pragma once

#include <string>
#include <vector>

namespace tessaly {

// How the app was started. The development switches act only in a development build (a bundle
// identifier ending in ".dev"); every argument the app does not know is ignored.
struct LaunchOptions {
    bool demoOpenMenu = false;       // "--demo-open-menu"
    bool showSettings = false;       // "--show-settings"
    bool panelHighContrast = false;  // "--panel-high-contrast"
    bool panelDark = false;          // "--panel-dark"
    // "--launched-at-login", passed by the autostart entry; any other launch is one by hand.
    bool launchedAtLogin = false;

    static LaunchOptions parse(const std::vector<std::string>& arguments, const std::string& bundleIdentifier);
    static bool isDevelopmentBundle(const std::string& bundleIdentifier);
};

}  // namespace tessaly
