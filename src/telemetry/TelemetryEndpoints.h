#pragma once

#include "foundation/settings/SettingsStore.h"

#include <QUrl>

#include <optional>
#include <string>

// Every address the telemetry subsystem may reach. Each is a setting whose default is a
// placeholder under the project's own control (the reserved ".invalid" domain never resolves),
// so that a build talks to no third party until the project configures its own hosts.
namespace tessaly::TelemetryEndpoints {

// Origin of the usage-statistics collector, "https://host[:port]". Plain http is accepted only
// for a loopback host (a collector run locally for development).
// (keys::collectorOrigin)

// Host that serves the update feed and the release archives.
// (keys::downloadHost)

// The product's web host name, sent as the "hostname" of every usage event.
inline constexpr const char* kWebHostName = "tessaly.invalid";

// The collector's "/api/send" address, or nullopt when the configured origin is not allowed.
std::optional<QUrl> collectorSendURL(const SettingsStore& defaults);

// The configured download host when it is a plain host name, else the default.
std::string downloadHost(const SettingsStore& defaults);

// Whether a host, or the host of an address, is a placeholder under the reserved ".invalid"
// domain, which never resolves: a row leading there is not shown. An address without a host counts
// as a placeholder too.
bool isPlaceholderHost(std::string_view host);
bool isPlaceholderAddress(const std::string& address);

}  // namespace tessaly::TelemetryEndpoints
