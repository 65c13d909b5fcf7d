#pragma once

#include "model/applications/BrowserKind.h"

#include <set>
#include <string>
#include <vector>

// Which browsers get a row of their own in the quick panel's application list although no
// application row stands for them, so that their listed tabs can still be shown and controlled.
namespace tessaly::BrowserSupplementalRowPolicy {

// In the order safari, chrome, edge, brave, each browser that is not `represented`, whose own
// bundle identifier is not among `hiddenBundleIDs` (exact text), that is `eligible` and, for a
// non-empty `search`, whose short name contains the search text ignoring case (untrimmed).
std::vector<BrowserKind> browsers(const std::set<BrowserKind>& represented, const std::set<std::string>& hiddenBundleIDs,
                                  const std::set<BrowserKind>& eligible, const std::string& search);

}  // namespace tessaly::BrowserSupplementalRowPolicy
