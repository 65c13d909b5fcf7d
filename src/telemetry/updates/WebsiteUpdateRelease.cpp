/*
 * Turns the update feed's text into a release record, checks it, and orders it against the
 * installed build. decode() proves only that the members can be read and the address is absolute;
 * isValid() then ties channel, version, build and address together, with archivePathOnHost() doing
 * the strict address check. order() relies on isValid() having passed, since it hands the address
 * on unchecked. No state is kept between calls.
 */
#include "telemetry/updates/WebsiteUpdateRelease.h"
#include "foundation/Identity.h"

#include "foundation/text/Json.h"

#include <QUrl>

#include <limits>

namespace tessaly {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "scheme://authority/..." -> the authority exactly as written (QUrl lower-cases host names,
// and the host must match with its case).
std::string_view rawAuthority(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    url.remove_prefix(start + 3);
    // Without a path, query or fragment the search gives npos and the whole rest is the authority.
    // A user or port stays in it, so "host:443" differs from "host".
    return url.substr(0, url.find_first_of("/?#"));
}

}  // namespace

WebsiteUpdateRelease WebsiteUpdateRelease::decode(std::string_view text) {
    Json document = json::parse(text);
    if (!document.is_object()) throw JsonReadError("$", "expected an object");
    WebsiteUpdateRelease release;
    release.channel = json::required<std::string>(document, "channel");
    release.version = json::required<std::string>(document, "version");
    release.build = json::required<std::int64_t>(document, "build");
    release.downloadURL = json::required<std::string>(document, "downloadURL");
    QUrl url(QString::fromStdString(release.downloadURL), QUrl::StrictMode);
    if (release.downloadURL.empty() || !url.isValid() || url.isRelative())
        throw JsonReadError("downloadURL", "not an absolute URL");
    return release;
}

std::optional<std::string> archivePathOnHost(std::string_view text, std::string_view host) {
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty() || host.empty() || rawAuthority(text) != host) return std::nullopt;
    // A `host` that itself named a port would pass the comparison above, so these parts are
    // refused separately.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1) return std::nullopt;
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    return url.path(QUrl::FullyEncoded).toStdString();
}

bool isReleaseVersion(std::string_view text) {
    int groups = 1;
    bool groupHasDigits = false;
    for (char c : text) {
        if (isDigit(c)) {
            groupHasDigits = true;
        } else if (c == '.' && groupHasDigits && groups < 4) {
            // A dot needs digits before it and at most three are taken, so "1..4" and "1.2.3.4.5"
            // fail in the loop; "1." fails only at the final return.
            ++groups;
            groupHasDigits = false;
        } else {
            return false;
        }
    }
    return groupHasDigits && groups >= 2;
}

bool WebsiteUpdateRelease::isValid(std::string_view downloadHost) const {
    if (channel != "website" || build < 1 || !isReleaseVersion(version)) return false;
    // A refused address gives nullopt, which equals no string, so the result is false. Version 1.4
    // build 12 needs a path ending in "1.4-12.zip".
    return archivePathOnHost(downloadURL, downloadHost) ==
           std::string(identity::releaseArchivePrefix) + version + "-" + std::to_string(build) + ".zip";
}

namespace SoftwareUpdateOrdering {

int compareNumeric(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t runA = i;
            std::size_t runB = j;
            while (runA < a.size() && a[runA] == '0') ++runA;
            while (runB < b.size() && b[runB] == '0') ++runB;
            std::size_t endA = runA;
            std::size_t endB = runB;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Without leading zeros, the longer run is the larger number.
            if (endA - runA != endB - runB) return endA - runA < endB - runB ? -1 : 1;
            // At equal length, text order is number order, so no run is converted and none can
            // overflow. For 1.10 against 1.9 the lengths 2 and 1 have already decided.
            if (int c = a.substr(runA, endA - runA).compare(b.substr(runB, endB - runB)); c != 0) return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // Equal so far, so leftover text decides: "1.4.0" is above "1.4", while "1.04" equals "1.4".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string installedVersion(const BundleInfo& bundle) { return bundle.shortVersion.value_or("0"); }

std::int64_t installedBuild(const BundleInfo& bundle) {
    const std::string text = bundle.build.value_or("0");
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) negative = text[position++] == '-';
    if (position == text.size()) return 0;
    // Accumulate toward the sign so that the most negative value still fits.
    std::int64_t value = 0;
    for (; position < text.size(); ++position) {
        if (!isDigit(text[position])) return 0;
        int digit = text[position] - '0';
        if (negative) {
            // Checked before multiplying, as signed overflow is undefined. Division truncates
            // toward zero: with value -922337203685477580, digit 8 passes and gives the minimum,
            // while digit 9 makes the bound -922337203685477579 and returns 0.
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return 0;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
            value = value * 10 + digit;
        }
    }
    return value;
}

SoftwareUpdateResult order(const WebsiteUpdateRelease& release, const BundleInfo& bundle) {
    const std::string version = installedVersion(bundle);
    const std::int64_t build = installedBuild(bundle);
    const int comparison = compareNumeric(release.version, version);
    // The build counts only when the versions tie: 1.4 (12) is offered over 1.4 (11), but 1.3 (99)
    // is not. An unreadable installed build counts as 0, so a valid release of the same version is
    // offered.
    if (comparison > 0 || (comparison == 0 && build < release.build))
        return SoftwareUpdateResult::available(release.version + " (" + std::to_string(release.build) + ")",
                                               release.downloadURL);
    return SoftwareUpdateResult::upToDate(version + " (" + std::to_string(build) + ")");
}

}  // namespace SoftwareUpdateOrdering
}  // namespace tessaly
