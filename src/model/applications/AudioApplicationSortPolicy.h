#pragma once

#include "model/applications/AudioApplication.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::AudioApplicationSortPolicy {

// The rows in display order when the user has not chosen a custom order: pinned rows first, then
// the system sound server, then rows whose application plays media (`bundleIDs`), each group in
// input order. Only `bundleID` counts.
std::vector<AudioApplication> prioritizingPlayback(std::vector<AudioApplication> applications,
                                                   const std::set<std::string>& bundleIDs,
                                                   const std::set<std::string>& pinned);

// The custom order after the row `moving` was dropped before (or, with `after`, behind) the row
// `anchor`; repeated entries are dropped. Nothing when there is nothing to do: the same row, a row
// not in the order, or an order that would not change.
std::optional<std::vector<std::string>> reordered(const std::vector<std::string>& order, const std::string& moving,
                                                  const std::string& anchor, bool after);

// The identifiers of the system sound server's row.
bool isSystemSoundServer(const std::string& bundleID);

}  // namespace tessaly::AudioApplicationSortPolicy
