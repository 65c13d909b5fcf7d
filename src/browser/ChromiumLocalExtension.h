#pragma once

#include "model/applications/BrowserKind.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The Chromium-family extension as the user loads it: the shipped folder "ChromeExtension" of the
// resources is copied to identity::chromeExtensionFolder (Chrome and Brave) or
// identity::edgeExtensionFolder (Edge, whose manifest loses the "contentSettings" permission) in the
// application-support folder, or kept in an earlier release's folder where that exists.
// A copy is swapped in whole, and only when it differs; at launch only when the shipped files keep
// the key and ask for no new permission. The revision of a copy known to hold the shipped files is
// remembered per browser for the bridge's replies. Main thread only.
namespace tessaly::ChromiumLocalExtension {

// Brings the browser's prepared folder up to date and returns it; records its revision. Throws
// std::system_error.
std::filesystem::path preparedFolder(BrowserKind browser);
// At launch: refreshes the prepared folders of Chrome and Edge that exist, when allowed. Never throws.
void refreshInstalled();

// Makes `destination` hold exactly the regular files below `source` (links skipped, not followed),
// with Edge's manifest rewritten; writes nothing when it does already. Throws std::system_error.
std::filesystem::path prepare(const std::filesystem::path& source, const std::filesystem::path& destination,
                              BrowserKind browser);
// Whether the launch may replace `destination`: same key, no permission added.
bool canAutomaticallyUpdate(const std::filesystem::path& source, const std::filesystem::path& destination,
                            BrowserKind browser);
// The 64 lower-case hexadecimal digits of "revision" in the folder's "update.json", or nullopt.
std::optional<std::string> revision(const std::filesystem::path& folder);
std::optional<std::string> readyRevision(BrowserKind browser);

// The shipped folder (nullopt without resources) and the prepared folder of a browser.
std::optional<std::filesystem::path> sourceFolder();
std::filesystem::path destinationFolder(BrowserKind browser);

// Tests start from no recorded revision.
void resetReadyRevisions();

}  // namespace tessaly::ChromiumLocalExtension
