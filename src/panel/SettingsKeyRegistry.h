#pragma once

#include "controller/SettingsKeyRegistry.h"
#include "panel/SettingsKeys.h"

namespace tessaly {

// Every key table of the panel and the layers beneath it.
inline std::vector<SettingsKeyTable> allPanelSettingsKeyTables() {
    auto tables = allSettingsKeyTables();
    tables.push_back(keys::panelTable());
    return tables;
}

}  // namespace tessaly
