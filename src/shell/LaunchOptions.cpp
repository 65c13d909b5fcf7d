/*
 * Turns the command line into start-up flags.
 */
#include "shell/LaunchOptions.h"

#include <algorithm>

namespace tessaly {

bool LaunchOptions::isDevelopmentBundle(const std::string& bundleIdentifier) {
    return bundleIdentifier.ends_with(".dev");
}

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments, const std::string& bundleIdentifier) {
    // Matches whole arguments at any position, so "--panel-dark=1" does not count as
    // "--panel-dark".
    auto given = [&](const char* name) { return std::find(arguments.begin(), arguments.end(), name) != arguments.end(); };
    LaunchOptions options;
    options.launchedAtLogin = given("--launched-at-login");
    // The login flag is read before this return and so works in every build; the other flags stay
    // false outside development builds.
    if (!isDevelopmentBundle(bundleIdentifier)) return options;
    options.demoOpenMenu = given("--demo-open-menu");
    options.showSettings = given("--show-settings");
    options.panelHighContrast = given("--panel-high-contrast");
    options.panelDark = given("--panel-dark");
    return options;
}

}  // namespace tessaly
