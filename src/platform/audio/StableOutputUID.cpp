#include "platform/audio/StableOutputUID.h"

#include <array>
#include <cctype>

namespace tessaly {
namespace {

constexpr std::array<std::string_view, 2> bluetoothPrefixes{"bluez_output.", "bluez_sink."};
constexpr std::string_view alsaPrefix = "alsa_output.";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// "AA_BB_CC_DD_EE_FF" (or with ':' or '-') at the start of `text` as "AA-BB-CC-DD-EE-FF"; empty
// when it is not an address followed by the end or a '.'.
std::string leadingAddress(std::string_view text) {
    if (text.size() < 17) return {};
    std::string address;
    for (std::size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != '_' && c != ':' && c != '-') return {};
            address += '-';
        } else {
            if (!isHex(c)) return {};
            address += upper(c);
        }
    }
    if (text.size() > 17 && text[17] != '.') return {};
    return address;
}

// The family of an ALSA profile (mapping) name, or the name itself.
std::string profileFamily(std::string_view profile) {
    for (std::string_view family : {"analog", "hdmi", "iec958"}) {
        if (!profile.starts_with(family)) continue;
        const std::string_view rest = profile.substr(family.size());
        if (!rest.empty() && rest.front() != '-') continue;
        // A second output of the same kind on the card ("-extra1") is another output.
        const std::size_t extra = rest.rfind("-extra");
        std::string stable(family);
        if (extra != std::string_view::npos) stable += rest.substr(extra);
        return stable;
    }
    return std::string(profile);
}

}  // namespace

std::string stableOutputUID(std::string_view nodeName) {
    for (std::string_view prefix : bluetoothPrefixes) {
        if (!nodeName.starts_with(prefix)) continue;
        const std::string address = leadingAddress(nodeName.substr(prefix.size()));
        if (!address.empty()) return address + ":output";
    }
    if (nodeName.starts_with(alsaPrefix)) {
        const std::size_t dot = nodeName.rfind('.');
        // The card's own name may hold dots ("pci-0000_00_1f.3"): only a last part that names a
        // profile family is a profile.
        if (dot != std::string_view::npos && dot >= alsaPrefix.size()) {
            const std::string_view profile = nodeName.substr(dot + 1);
            const std::string family = profileFamily(profile);
            if (family != profile) return std::string(nodeName.substr(0, dot + 1)) + family;
        }
    }
    return std::string(nodeName);
}

}  // namespace tessaly
