#pragma once

#include "controller/SettingsKeys.h"
#include "foundation/SettingsKeys.h"
#include "media/core/SettingsKeys.h"
#include "model/SettingsKeys.h"
#include "telemetry/SettingsKeys.h"

#include <vector>

namespace tessaly {

// Every key table of the controller and the layers beneath it. The configuration export picks its
// portable keys from here, and a test holds that no two tables declare one name and that every
// SettingsKeys.h of the source tree is listed.
inline std::vector<SettingsKeyTable> allSettingsKeyTables() {
    return {keys::foundationTable(), keys::modelTable(), keys::telemetryTable(), keys::mediaCoreTable(), keys::controllerTable()};
}

}  // namespace tessaly
