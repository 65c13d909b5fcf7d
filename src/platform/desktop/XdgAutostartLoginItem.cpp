/*
 * Keeps the login setting entirely in one desktop entry file: status() reads it, registerItem()
 * writes it and unregisterItem() deletes it. Nothing is cached, so an edit made outside the app
 * shows at the next status().
 */
#include "platform/desktop/XdgAutostartLoginItem.h"

#include "foundation/Files.h"
#include "platform/desktop/workspace/DesktopEntry.h"

#include <cstdlib>
#include <system_error>

namespace tessaly {

namespace fs = std::filesystem;

XdgAutostartLoginItem::XdgAutostartLoginItem(std::string bundleIdentifier, fs::path executable, fs::path autostartDirectory)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      executable_(std::move(executable)),
      directory_(std::move(autostartDirectory)) {}

fs::path XdgAutostartLoginItem::standardDirectory() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an empty one, and the default under the home
    // folder is used.
    if (configHome && *configHome && fs::path(configHome).is_absolute()) return fs::path(configHome) / "autostart";
    return paths::home() / ".config" / "autostart";
}

fs::path XdgAutostartLoginItem::entryPath() const { return directory_ / (bundleIdentifier_ + ".desktop"); }

std::string XdgAutostartLoginItem::quotedExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // Two passes: /a$b% first becomes "/a\$b%%" in quotes, and the second pass doubles the
        // backslash, giving "/a\\$b%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The whole value is a string value, whose own escape for a backslash is a second one.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    const auto entry = DesktopEntry::load(entryPath());
    return entry && !entry->isHidden() ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

std::optional<std::string> XdgAutostartLoginItem::registerItem() {
    std::error_code error;
    if (!fs::is_directory(directory_, error) && !files::ensureDirectory(directory_, error, 0755)) return error.message();
    // The login session may start the entry from another working directory, so a relative path is
    // resolved now. absolute() clears `error` on success, so a value left by the folder check is
    // not taken for a failure.
    const fs::path program = fs::absolute(executable_, error);
    if (error) return error.message();
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tessaly\n"
                             "Exec=" + quotedExecArgument(program.string()) + " " + launchedAtLoginArgument + "\n"
                             "X-GNOME-Autostart-enabled=true\n";
    if (!files::atomicWrite(entryPath(), text, error, 0644)) return error.message();
    return std::nullopt;
}

std::optional<std::string> XdgAutostartLoginItem::unregisterItem() {
    std::error_code error;
    // remove() also returns false when there was no file, but then without an error: unregistering
    // twice succeeds.
    if (!fs::remove(entryPath(), error) && error) return error.message();
    return std::nullopt;
}

}  // namespace tessaly
