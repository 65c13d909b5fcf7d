/*
 * Settles the campaign tag in two steps, the packaged value and then the installation's own
 * through the policy, with the default source behind each; source() stays empty until prepare()
 * runs.
 */
#include "telemetry/updates/WebsiteChannelMetrics.h"

#include "telemetry/updates/WebsiteChannelPolicy.h"

namespace tessaly {

std::string WebsiteChannelMetrics::prepare(SettingsStore& defaults, const BundleInfo& bundle) {
    std::string packaged =
        WebsiteChannelPolicy::source(bundle.acquisitionSource).value_or(WebsiteChannelPolicy::kDefaultSource);
    std::string settled =
        WebsiteChannelPolicy::initialSource(packaged, defaults).value_or(WebsiteChannelPolicy::kDefaultSource);
    source_ = settled;
    return settled;
}

}  // namespace tessaly
