/*
 * Translates between the stored list of raw texts and a set of browsers. Recording starts from the
 * stored set and adds to it, so a repeated browser changes nothing and costs no write.
 */
#include "browser/BrowserExtensionSetupHistory.h"

#include "browser/SettingsKeys.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly::BrowserExtensionSetupHistory {

std::set<BrowserKind> load(const SettingsStore& defaults) {
    std::set<BrowserKind> browsers;
    for (const auto& raw : read(defaults, keys::browserExtensionConnectionHistory)) {
        if (auto browser = BrowserKind::fromRawValue(raw)) browsers.insert(*browser);
    }
    return browsers;
}

std::set<BrowserKind> record(const std::set<BrowserKind>& browsers, SettingsStore& defaults) {
    const auto loaded = load(defaults);
    auto united = loaded;
    united.insert(browsers.begin(), browsers.end());
    if (united != loaded) {
        std::vector<std::string> raw;
        for (BrowserKind browser : united) raw.emplace_back(browser.rawValue());
        // Sorted as text, so the stored list does not depend on how BrowserKind orders itself.
        std::sort(raw.begin(), raw.end());
        write(defaults, keys::browserExtensionConnectionHistory, raw);
    }
    return united;
}

}  // namespace tessaly::BrowserExtensionSetupHistory
