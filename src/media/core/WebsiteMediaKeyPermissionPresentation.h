#pragma once

#include <optional>
#include <string>

// The texts that explain what the keyboard's volume keys need of the desktop and how to get it:
// an X11 display (the keys are grabbed there) in an X11 session, the desktop portal's global
// shortcuts in a Wayland session. The other system's generations (after 26) keep their own permission page name; this
// desktop has no such version, so the texts of generation 26 are the ones shown. Every text is
// looked up through L10n when asked for. Any thread that may read the translation tables.
namespace tessaly::WebsiteMediaKeyPermissionPresentation {

// The system generation the texts are written for here.
inline constexpr int systemMajorVersion = 26;

// The title of what the keys need, as a source text: in a Wayland session the portal's
// "桌面全局快捷键"; in an X11 session, which asks for no permission, the keys themselves, "键盘音量键".
std::string paneName(int majorVersion = systemMajorVersion);
// Why the keys need what they need ("X11 显示" in an X11 session, the portal in a Wayland one).
std::string purpose(int majorVersion = systemMajorVersion);
// The purpose, a blank line, then the numbered steps for either session.
// `displayName` is the program's display name when it has one; the steps name identity::displayName otherwise.
std::string guide(int majorVersion = systemMajorVersion, const std::optional<std::string>& displayName = std::nullopt);

}  // namespace tessaly::WebsiteMediaKeyPermissionPresentation
