/*
 * Filters the browsers one by one through four tests, and a browser failing one is left out.
 * Walking allCases fixes the order of the result, whatever the sets' order.
 */
#include "browser/core/BrowserSupplementalRowPolicy.h"

#include "foundation/text/Text.h"

namespace tessaly::BrowserSupplementalRowPolicy {

std::vector<BrowserKind> browsers(const std::set<BrowserKind>& represented, const std::set<std::string>& hiddenBundleIDs,
                                  const std::set<BrowserKind>& eligible, const std::string& search) {
    std::vector<BrowserKind> result;
    for (BrowserKind::Value value : BrowserKind::allCases) {
        const BrowserKind browser(value);
        if (represented.contains(browser)) continue;
        if (hiddenBundleIDs.contains(std::string(browser.bundleIdentifier()))) continue;
        if (!eligible.contains(browser)) continue;
        // Only the short name is searched, so "microsoft" does not find Edge.
        if (!text::containsIgnoringCase(browser.shortName(), search)) continue;
        result.push_back(browser);
    }
    return result;
}

}  // namespace tessaly::BrowserSupplementalRowPolicy
