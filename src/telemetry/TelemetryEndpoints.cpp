/*
 * Turns settings into addresses that have passed a check, and recognises placeholder hosts. The
 * two settings fail differently: a bad collector origin gives nullopt, so nothing can be posted,
 * while a bad download host gives way to the setting's default. Each call reads the settings store
 * again, so no result is kept here.
 */
#include "telemetry/TelemetryEndpoints.h"

#include "telemetry/SettingsKeys.h"

#include <algorithm>
#include <cctype>

namespace tessaly::TelemetryEndpoints {
namespace {

bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// Colons, slashes and "@" are refused, so a port, path or user name cannot ride along with the
// host.
bool isPlainHostName(const std::string& host) {
    return !host.empty() && host.size() <= 253 && host.front() != '.' && host.front() != '-' &&
           std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

}  // namespace

std::optional<QUrl> collectorSendURL(const SettingsStore& defaults) {
    std::string origin = read(defaults, keys::collectorOrigin);
    QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
    const bool secure = url.scheme() == QLatin1String("https");
    const bool localPlain = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
    if (!secure && !localPlain) return std::nullopt;
    url.setPath(QStringLiteral("/api/send"));
    return url;
}

std::string downloadHost(const SettingsStore& defaults) {
    auto host = readOptional(defaults, keys::downloadHost);
    return host && isPlainHostName(*host) ? *host : keys::downloadHost.fallback;
}

bool isPlaceholderHost(std::string_view host) {
    QString name = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())).toLower();
    // One trailing dot marks a fully qualified name, so "Feed.INVALID." is reduced to
    // "feed.invalid" and matches. The dot in the suffix below keeps "notinvalid" from matching.
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    return name.isEmpty() || name == QLatin1String("invalid") || name.endsWith(QLatin1String(".invalid"));
}

bool isPlaceholderAddress(const std::string& address) {
    return isPlaceholderHost(QUrl(QString::fromStdString(address), QUrl::StrictMode).host().toStdString());
}

}  // namespace tessaly::TelemetryEndpoints
