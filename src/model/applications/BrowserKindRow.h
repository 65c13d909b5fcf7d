#pragma once

#include "model/applications/BrowserKind.h"
#include "model/applications/AudioApplication.h"

#include <optional>
#include <vector>

namespace tessaly::BrowserKindRow {

// The browser whose tab controls `application`'s row carries, among the rows shown: of all rows
// recognised as the same browser (by presentation identifier, else bundle identifier), the
// browser's own row when there is one, else the first. Nothing for any other row.
std::optional<BrowserKind> row(const AudioApplication& application, const std::vector<AudioApplication>& among);

}  // namespace tessaly::BrowserKindRow
