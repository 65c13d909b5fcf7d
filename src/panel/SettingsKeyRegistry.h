#pragma once

#include "controller/SettingsKeyRegistry.h"
#include "design/SettingsKeys.h"
#include "panel/SettingsKeys.h"
#include "shell/SettingsKeys.h"

namespace tessaly {

// Every key table of the panel and the layers beneath it (the design's and the shell's included).
inline std::vector<SettingsKeyTable> allPanelSettingsKeyTables() {
    auto tables = allSettingsKeyTables();
    tables.push_back(keys::designTable());
    tables.push_back(keys::shellTable());
    tables.push_back(keys::panelTable());
    return tables;
}

}  // namespace tessaly
