#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// One group (by default [Desktop Entry]) of an XDG desktop entry file: how Linux describes an installed
// application (name, icon, program). Read leniently: unknown keys and other groups are ignored,
// a missing key is simply absent.
class DesktopEntry {
public:
    // Nothing when the text has no such group. Theme index files share the format, with the
    // group "Icon Theme".
    static std::optional<DesktopEntry> parse(const std::string& text, std::string_view group = "Desktop Entry");
    // Nothing when the file cannot be read, is larger than 1 MiB or lacks the group.
    static std::optional<DesktopEntry> load(const std::filesystem::path& path,
                                            std::string_view group = "Desktop Entry");

    // A string value with its escapes (\s \n \t \r \\) resolved.
    std::optional<std::string> value(const std::string& key) const;
    // Name[ll_CC], then Name[ll], for the locale named `localeName` ("de_DE", "zh_CN.UTF-8").
    std::optional<std::string> localizedValue(const std::string& key, const std::string& localeName) const;
    bool boolean(const std::string& key) const;  // "true" only

    std::optional<std::string> type() const { return value("Type"); }
    std::optional<std::string> name() const { return value("Name"); }
    std::optional<std::string> icon() const { return value("Icon"); }
    bool isHidden() const { return boolean("Hidden"); }
    bool isNoDisplay() const { return boolean("NoDisplay"); }
    // The program to run: TryExec, else the first argument of Exec (quotes resolved). Not resolved
    // against PATH.
    std::optional<std::string> program() const;
    // Every argument of Exec, quotes and escapes resolved and "%%" read as "%"; empty without Exec.
    std::vector<std::string> arguments() const;

private:
    std::map<std::string, std::string> entries_;  // raw values, escapes unresolved
};

}  // namespace tessaly
