#pragma once

#include <optional>
#include <string>

// The texts that explain why the keyboard's volume keys need a permission of the desktop and how
// to grant it. The names of the settings pages follow the system's generation; this desktop has
// no such version, so the texts of the earlier generation (up to 26) are the ones shown. Every
// text is looked up through L10n when asked for. Any thread that may read the translation tables.
namespace tessaly::WebsiteMediaKeyPermissionPresentation {

// The system generation the texts are written for here.
inline constexpr int systemMajorVersion = 26;

// The name of the settings page that grants the permission (a source text).
std::string paneName(int majorVersion = systemMajorVersion);
// Why the keys need the permission.
std::string purpose(int majorVersion = systemMajorVersion);
// The purpose, a blank line, then the numbered steps that grant it. `displayName` is the
// program's display name when it has one; the steps name "Brivane" otherwise.
std::string guide(int majorVersion = systemMajorVersion, const std::optional<std::string>& displayName = std::nullopt);

}  // namespace tessaly::WebsiteMediaKeyPermissionPresentation
