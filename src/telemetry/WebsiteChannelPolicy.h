#pragma once

#include "foundation/SettingsStore.h"
#include "foundation/SettingsValue.h"

#include <optional>
#include <set>
#include <string>

namespace tessaly::WebsiteChannelPolicy {

inline constexpr const char* kDefaultSource = "website";

// The tags that may ever be reported: "website" and the three search campaigns.
const std::set<std::string>& sources();

// The value as a tag when it is text and one of `sources()` (exact, case-sensitive).
std::optional<std::string> source(const std::optional<SettingsValue>& value);
std::optional<std::string> source(const std::optional<std::string>& value);

// Fixes the installation's tag (keys::websiteChannelSource): a valid tag already stored wins over the packaged one, so the
// first valid tag stays for good. Stores the chosen tag. Answers nullopt, storing nothing,
// when `packaged` is not an allowed tag.
std::optional<std::string> initialSource(const std::optional<std::string>& packaged, SettingsStore& defaults);

}  // namespace tessaly::WebsiteChannelPolicy
