/*
 * Turns the text of two sandbox records, a Flatpak key file and a cgroup file, into the identity
 * of the application they name. Each of the two parsers checks the size, then walks the lines with
 * `eachLine`, whose callback ends the walk by answering true. For cgroups, `snapOfUnit` peels the
 * prefix, suffix and run id off one path component, and the name validators judge what remains.
 * Work is done on views into the caller's text; a string is made only from a part that passed its
 * validator, so the input need only live for the call.
 */
#include "platform/processes/SandboxedApplication.h"

#include <algorithm>

namespace tessaly {
namespace {

// These compare plain ASCII ranges and so ignore the locale; the bytes of a non-ASCII character
// fail all four.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// '\r' counts as blank so that a line ending in "\r\n" still compares equal to its expected text.
// The result is a view into `text`.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Calls `line` with each line of `text` until it answers true.
template <typename Line>
void eachLine(std::string_view text, Line line) {
    while (!text.empty()) {
        // With no newline left, `end` is npos and substr() yields the whole rest, so an
        // unterminated last line is still handed over. A final newline adds no extra empty line,
        // because the loop stops on empty text.
        const std::size_t end = text.find('\n');
        if (line(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool validFlatpakID(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    int parts = 0;
    std::size_t start = 0;
    // The test is `<=` so that a trailing dot is noticed: for "a.b." `start` reaches 4, the size,
    // and the empty part found there is refused. Without a further dot, `dot` is the size and
    // `start` passes it, which ends the loop.
    while (start <= id.size()) {
        const std::size_t dot = std::min(id.find('.', start), id.size());
        const std::string_view part = id.substr(start, dot - start);
        if (part.empty() || isDigit(part.front())) return false;
        const bool allowed = std::all_of(part.begin(), part.end(), [](char c) {
            return isLower(c) || isUpper(c) || isDigit(c) || c == '_' || c == '-';
        });
        if (!allowed) return false;
        ++parts;
        start = dot + 1;
    }
    return parts >= 3;
}

// Lower-case letters, digits and single inner hyphens, with a letter somewhere: 2 to 40 bytes.
bool validSnapName(std::string_view name) {
    // The length test has to come first, since front() and back() need a non-empty view.
    if (name.size() < 2 || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
    if (name.find("--") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isLower(c) || isDigit(c) || c == '-'; }) &&
           std::any_of(name.begin(), name.end(), isLower);
}

// "<snap>" or "<snap>_<key>", the key 1 to 10 lower-case letters and digits.
bool validInstanceName(std::string_view instance) {
    // Splits at the first underscore: "firefox_beta" gives "firefox" and "beta". A second
    // underscore falls into the key and is refused there, as is the empty key of "firefox_".
    const std::size_t underscore = instance.find('_');
    if (underscore == std::string_view::npos) return validSnapName(instance);
    const std::string_view key = instance.substr(underscore + 1);
    return validSnapName(instance.substr(0, underscore)) && !key.empty() && key.size() <= 10 &&
           std::all_of(key.begin(), key.end(), [](char c) { return isLower(c) || isDigit(c); });
}

// Letters, digits and single inner hyphens; at most 64 bytes here (snapd's names are shorter).
bool validAppName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
    if (name.find("--") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isLower(c) || isUpper(c) || isDigit(c) || c == '-'; });
}

// 8-4-4-4-12 hexadecimal digits.
bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One unit name such as "snap.firefox.firefox-<uuid>.scope".
std::optional<SandboxedApplication> snapOfUnit(std::string_view unit) {
    constexpr std::string_view prefix = "snap.";
    if (unit.substr(0, prefix.size()) != prefix) return std::nullopt;
    const bool service = endsWith(unit, ".service");
    if (!service && !endsWith(unit, ".scope")) return std::nullopt;
    // 8 and 6 are the lengths of ".service" and ".scope". "snap.firefox.firefox.service" has 28
    // characters, so 28 - 5 - 8 = 15 remain: "firefox.firefox".
    std::string_view tag = unit.substr(prefix.size(), unit.size() - prefix.size() - (service ? 8 : 6));
    if (!service) {
        // A scope names its run after the tag: "-<uuid>" (snapd today) or ".<uuid>" (before).
        if (tag.size() <= 37 || (tag[tag.size() - 37] != '-' && tag[tag.size() - 37] != '.') || !isUUID(tag.substr(tag.size() - 36))) {
            return std::nullopt;
        }
        // 37 is the separator plus the 36 characters of the UUID. The test above asks for more
        // than 37, so some tag is left after the cut.
        tag.remove_suffix(37);
    }
    // The first dot ends the instance name, which cannot hold one itself. In
    // "firefox.hook.configure" the rest is therefore "hook.configure".
    const std::size_t dot = tag.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    SandboxedApplication snap;
    snap.kind = SandboxedApplication::Kind::snap;
    const std::string_view instance = tag.substr(0, dot);
    const std::string_view rest = tag.substr(dot + 1);
    if (!validInstanceName(instance)) return std::nullopt;
    constexpr std::string_view hook = "hook.";
    // An application name cannot contain a dot, so "hook." is unambiguous, while a bare "hook" is
    // taken as an application. A hook's name is checked but not kept: `snapApplication` stays
    // empty.
    if (rest.substr(0, hook.size()) == hook) {
        const std::string_view hookName = rest.substr(hook.size());
        if (!validAppName(hookName)) return std::nullopt;
    } else {
        if (!validAppName(rest)) return std::nullopt;
        snap.snapApplication = std::string(rest);
    }
    snap.id = std::string(instance);
    return snap;
}

}  // namespace

bool isSnapInstanceName(std::string_view name) { return validInstanceName(name); }

std::optional<std::string> flatpakApplicationID(std::string_view flatpakInfo) {
    if (flatpakInfo.size() > maxSandboxRecordBytes) return std::nullopt;
    bool inApplication = false;
    bool named = false;
    std::optional<std::string> id;
    eachLine(flatpakInfo, [&](std::string_view raw) {
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#') return false;
        if (line.front() == '[') {
            // Assigned at every group header, so a later group switches it off again and its
            // "name" is not mistaken for the application's. The header must match in full once
            // trimmed.
            inApplication = line == "[Application]";
            return false;
        }
        if (!inApplication) return false;
        const std::size_t equals = line.find('=');
        // Blanks around the key are dropped, so "name = org.gnome.Lollypop" matches, while a key
        // such as "name[de]" is a different one and is passed over.
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "name") return false;
        // The first "name" decides: a second one is no correction.
        named = true;
        const std::string_view value = trimmed(line.substr(equals + 1));
        // A refused value leaves `id` empty, yet the walk still ends, so the answer is nothing
        // rather than a later line's name.
        if (validFlatpakID(value)) id = std::string(value);
        return true;
    });
    return named ? id : std::nullopt;
}

// Lines are tried in file order and the first that yields a snap decides. Within a line the path
// is searched from its last component towards the root.
std::optional<SandboxedApplication> snapApplicationFromCgroup(std::string_view cgroupFile) {
    if (cgroupFile.size() > maxSandboxRecordBytes) return std::nullopt;
    std::optional<SandboxedApplication> found;
    eachLine(cgroupFile, [&](std::string_view line) {
        // "<hierarchy>:<controllers>:<path>"; the path may itself hold colons.
        const std::size_t first = line.find(':');
        // Without a first colon npos is passed on, because `first + 1` would wrap to 0 and search
        // from the start. For "0::/user.slice" the colons are at 1 and 2, and the path starts at
        // 3.
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return false;
        std::string_view path = line.substr(second + 1);
        // The innermost unit counts: a snap's process sits in its own scope or service.
        while (!path.empty()) {
            // A component that is no valid snap unit does not end the search; its parent is tried
            // next. A trailing slash only yields an empty component, which `snapOfUnit` refuses.
            const std::size_t slash = path.rfind('/');
            const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
            if (auto snap = snapOfUnit(component)) {
                found = std::move(snap);
                return true;
            }
            if (slash == std::string_view::npos) break;
            path = path.substr(0, slash);
        }
        return false;
    });
    return found;
}

}  // namespace tessaly
