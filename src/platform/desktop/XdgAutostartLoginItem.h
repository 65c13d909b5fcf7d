#pragma once

#include "platform/desktop/LoginItemService.h"

#include <filesystem>
#include <string>

namespace tessaly {

// Launch at login through an XDG autostart entry, "<autostart folder>/<bundle identifier>.desktop"
// (the folder is $XDG_CONFIG_HOME/autostart by default). Enabled means the entry exists and is not
// Hidden=true. The entry runs the executable by its absolute path with "--launched-at-login".
class XdgAutostartLoginItem final : public LoginItemService {
public:
    static constexpr const char* launchedAtLoginArgument = "--launched-at-login";

    XdgAutostartLoginItem(std::string bundleIdentifier, std::filesystem::path executable,
                          std::filesystem::path autostartDirectory = standardDirectory());

    LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;

    std::filesystem::path entryPath() const;
    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path standardDirectory();
    // One Exec argument as the desktop entry format wants it: in double quotes with '"', '`', '$'
    // and '\' escaped, '%' doubled, and then escaped once more as a string value ('\' doubled).
    static std::string quotedExecArgument(const std::string& argument);

private:
    std::string bundleIdentifier_;
    std::filesystem::path executable_;
    std::filesystem::path directory_;
};

}  // namespace tessaly
