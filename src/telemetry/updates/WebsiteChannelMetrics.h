#pragma once

#include "foundation/settings/SettingsStore.h"
#include "telemetry/BundleInfo.h"

#include <optional>
#include <string>

namespace tessaly {

// The campaign tag that usage events report, settled at the start of each production run.
class WebsiteChannelMetrics {
public:
    // Reads the packaged tag, fixes the installation's tag and answers the tag to report
    // ("website" whenever nothing valid is packaged or stored).
    std::string prepare(SettingsStore& defaults, const BundleInfo& bundle);
    const std::optional<std::string>& source() const { return source_; }

private:
    std::optional<std::string> source_;
};

}  // namespace tessaly
