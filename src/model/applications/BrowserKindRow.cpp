/*
 * Elects one representative row per browser from the rows shown and answers with the browser only
 * if the row asked about is that representative.
 */
#include "model/applications/BrowserKindRow.h"

namespace tessaly::BrowserKindRow {

std::optional<BrowserKind> row(const AudioApplication& application, const std::vector<AudioApplication>& among) {
    auto kind = BrowserKind::application(application.classifyingBundleID());
    if (!kind) return std::nullopt;
    const AudioApplication* representative = nullptr;
    for (const auto& candidate : among) {
        if (BrowserKind::application(candidate.classifyingBundleID()) != kind) continue;
        // The browser's own row outranks an earlier candidate already noted, so it ends the
        // search.
        if (candidate.bundleID() == kind->bundleIdentifier()) {
            representative = &candidate;
            break;
        }
        if (!representative) representative = &candidate;
    }
    if (!representative || representative->bundleID() != application.bundleID()) return std::nullopt;
    return kind;
}

}  // namespace tessaly::BrowserKindRow
