#pragma once

#include "browser/core/BrowserTabProtocol.h"

#include <string>

namespace tessaly {

// One listed browser tab: a tab of a valid snapshot with the browser and session it came from,
// showing the values of a command still waiting for confirmation. The panel and the tab
// controller share this one type.
struct BrowserTabEntry {
    BrowserKind browser = BrowserKind::safari;  // Safari's when the snapshot names no browser
    std::string session;
    BrowserAudioTab tab;

    // "<session>:<tab id>", also the key of the tab's waiting command.
    std::string id() const { return session + ":" + std::to_string(tab.id); }

    bool operator==(const BrowserTabEntry&) const = default;
};

}  // namespace tessaly
