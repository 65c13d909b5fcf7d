/*
 * Limits campaign tags to a fixed list and settles which one an installation keeps. Both source()
 * overloads end in the same lookup, and initialSource() applies it to the packaged tag first, then
 * to the stored one.
 */
#include "telemetry/WebsiteChannelPolicy.h"

#include "telemetry/SettingsKeys.h"

namespace tessaly::WebsiteChannelPolicy {

const std::set<std::string>& sources() {
    static const std::set<std::string> allowed = {
        "website", "google-de-search-v1", "google-gb-search-v1", "google-us-search-v1"};
    return allowed;
}

std::optional<std::string> source(const std::optional<std::string>& value) {
    if (value && sources().contains(*value)) return value;
    return std::nullopt;
}

// A stored value that is not text yields nullopt; it is not converted.
std::optional<std::string> source(const std::optional<SettingsValue>& value) {
    if (!value) return std::nullopt;
    const std::string* text = value->ifString();
    return text ? source(std::optional<std::string>(*text)) : std::nullopt;
}

std::optional<std::string> initialSource(const std::optional<std::string>& packaged, SettingsStore& defaults) {
    auto packagedTag = source(packaged);
    if (!packagedTag) return std::nullopt;
    // With "google-de-search-v1" stored and "website" packaged, the stored tag is kept; a stored
    // tag outside the list is overwritten by the packaged one.
    std::string chosen = source(defaults.object(keys::websiteChannelSource.name)).value_or(*packagedTag);
    write(defaults, keys::websiteChannelSource, chosen);
    return chosen;
}

}  // namespace tessaly::WebsiteChannelPolicy
