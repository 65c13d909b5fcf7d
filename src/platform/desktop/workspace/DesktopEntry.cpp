/*
 * Reads one group of a desktop entry file into a key map and answers questions about it. parse()
 * stores values as written, and value() resolves their escapes on each lookup, which the other
 * accessors build on. Exec values are then split into arguments as a second step, with quoting
 * rules of their own.
 */
#include "platform/desktop/workspace/DesktopEntry.h"

#include "foundation/Files.h"

#include <string_view>

namespace tessaly {
namespace {

// Carriage returns count as blanks, so files with CRLF line ends parse alike.
std::string_view trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string unescaped(std::string_view raw) {
    std::string result;
    result.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            result += raw[i];
            continue;
        }
        switch (raw[++i]) {
            case 's': result += ' '; break;
            case 'n': result += '\n'; break;
            case 't': result += '\t'; break;
            case 'r': result += '\r'; break;
            case '\\': result += '\\'; break;
            // An unknown escape keeps its backslash, which splitArguments() needs: \" in an Exec
            // value passes through here unchanged and becomes a plain quote there.
            default: result += '\\'; result += raw[i]; break;
        }
    }
    return result;
}

// The arguments of an Exec value: quoted arguments may hold spaces, and inside quotes a backslash
// escapes the next character; "%%" stands for a literal "%".
std::vector<std::string> splitArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i >= exec.size()) break;
        std::string argument;
        if (exec[i] == '"') {
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                argument += exec[i];
            }
            // Steps over the closing quote. Without one, i ends past the end and the outer loop
            // stops.
            ++i;
        } else {
            for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) argument += exec[i];
        }
        // Searching on from at + 1 keeps the remaining "%" from pairing with the next: "%%%%"
        // becomes "%%", not "%". Field codes such as "%U" stay in.
        for (std::size_t at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1)) {
            argument.erase(at, 1);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(const std::string& text, std::string_view group) {
    DesktopEntry entry;
    bool inGroup = false;
    bool sawGroup = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = trimmed(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The size is compared first, so the name must match in full: "[Desktop Entry]" has 15
            // characters, 13 for the name and 2 brackets.
            inGroup = line.size() == group.size() + 2 && line.back() == ']' && line.substr(1, group.size()) == group;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        // Only the first "=" separates, so "Exec=env A=b app" keeps "env A=b app" as its value.
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(trimmed(line.substr(0, equals)));
        if (key.empty()) continue;
        // The first occurrence of a key counts.
        entry.entries_.emplace(std::move(key), std::string(trimmed(line.substr(equals + 1))));
    }
    // A group that is present but empty still gives an entry; only a missing one gives nullopt.
    if (!sawGroup) return std::nullopt;
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::load(const std::filesystem::path& path, std::string_view group) {
    std::error_code error;
    auto text = files::readFile(path, error, 1024 * 1024, files::Links::follow);
    // An unreadable file and a missing group look the same to the caller.
    if (!text) return std::nullopt;
    return parse(*text, group);
}

std::optional<std::string> DesktopEntry::value(const std::string& key) const {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return unescaped(found->second);
}

std::optional<std::string> DesktopEntry::localizedValue(const std::string& key, const std::string& localeName) const {
    // Encoding and modifier are cut off: "de_DE.UTF-8" looks up "Name[de_DE]", then "Name[de]".
    // The plain key is not tried, so nullopt leaves that choice to the caller.
    std::string locale = localeName.substr(0, localeName.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    if (auto exact = value(key + "[" + locale + "]")) return exact;
    auto underscore = locale.find('_');
    if (underscore != std::string::npos) return value(key + "[" + locale.substr(0, underscore) + "]");
    return std::nullopt;
}

// Only the exact text "true" counts; a missing key is false.
bool DesktopEntry::boolean(const std::string& key) const { return value(key) == "true"; }

std::optional<std::string> DesktopEntry::program() const {
    // TryExec is a single program and is returned whole, whereas Exec is a command line of which
    // only the first argument is wanted.
    if (auto tryExec = value("TryExec"); tryExec && !tryExec->empty()) return tryExec;
    auto exec = value("Exec");
    if (!exec) return std::nullopt;
    const std::vector<std::string> all = splitArguments(*exec);
    // An Exec that starts with "" yields an empty first argument, which names no program.
    if (all.empty() || all.front().empty()) return std::nullopt;
    return all.front();
}

std::vector<std::string> DesktopEntry::arguments() const {
    auto exec = value("Exec");
    return exec ? splitArguments(*exec) : std::vector<std::string>{};
}

}  // namespace tessaly
