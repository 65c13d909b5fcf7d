#pragma once

#include "telemetry/BundleInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The outcome of one update check.
struct SoftwareUpdateResult {
    enum class Kind { available, upToDate };
    Kind kind;
    // Display text: version, " (", build, ")".
    std::string version;
    // Archive address of an available release; empty when up to date.
    std::string url;

    static SoftwareUpdateResult available(std::string version, std::string url) {
        return {Kind::available, std::move(version), std::move(url)};
    }
    static SoftwareUpdateResult upToDate(std::string version) { return {Kind::upToDate, std::move(version), {}}; }
    friend bool operator==(const SoftwareUpdateResult&, const SoftwareUpdateResult&) = default;
};

// The newest downloadable release as the update feed announces it.
struct WebsiteUpdateRelease {
    std::string channel;
    std::string version;
    std::int64_t build = 0;
    std::string downloadURL;

    // Reads the feed document: all four members are required, others are ignored, and
    // "downloadURL" must parse as an absolute URL. Throws JsonReadError otherwise.
    static WebsiteUpdateRelease decode(std::string_view json);

    // Whether the record may be trusted: the "website" channel, a positive build, a version of
    // two to four digit groups, and an archive address that is exactly
    // https://<downloadHost><identity::releaseArchivePrefix><version>-<build>.zip.
    bool isValid(std::string_view downloadHost) const;
};

// The path of an archive address when it is a plain https address on `host` exactly (the host
// compared with its case): no user, password, port, query or fragment. The path is in its fully
// encoded form: escapes of unreserved characters (letters, digits, "-", ".", "_", "~") are
// decoded ("Tessaly%2D1.0" gives "Tessaly-1.0"), every other escape is kept with upper-case hex
// digits ("%2f" gives "%2F").
std::optional<std::string> archivePathOnHost(std::string_view url, std::string_view host);

// Two to four groups of digits joined by dots ("1.4", "10.0.0.1"). Checked character by
// character, so that text of any length from the network costs no more than one pass.
bool isReleaseVersion(std::string_view text);

namespace SoftwareUpdateOrdering {

// Compares texts the way version numbers read: runs of digits by numeric value (1.10 > 1.9),
// every other character by its code, a proper prefix before the longer text. -1, 0 or 1.
int compareNumeric(std::string_view a, std::string_view b);

// The installed marketing version ("0" when unknown).
std::string installedVersion(const BundleInfo& bundle);
// The installed build text as a signed decimal ("+12", "-3"); 0 for anything else.
std::int64_t installedBuild(const BundleInfo& bundle);

// Orders a valid release against the installed bundle; an older release is never offered.
SoftwareUpdateResult order(const WebsiteUpdateRelease& release, const BundleInfo& bundle);

}  // namespace SoftwareUpdateOrdering
}  // namespace tessaly
