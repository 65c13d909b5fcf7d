#pragma once

#include "telemetry/BundleInfo.h"

#include <functional>
#include <string>

namespace tessaly {

class AppThemeStore;
class MenuBarVisibilityStore;

// What the General tab's sections use beyond the root's services. Main thread.
struct SettingsGeneralServices {
    AppThemeStore& theme;
    MenuBarVisibilityStore& menuBarVisibility;
    // Opens the first-time setup anew at its first step (an open one is closed).
    std::function<void()> reopenOnboarding{};
    // Version, build and copyright of the running program.
    BundleInfo bundle{};
    // The product's web host: the website link's text and the host of the product page.
    std::string webHost{};
};

}  // namespace tessaly
