#include "controller/components/applications/ApplicationRoutes.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "controller/applications/ApplicationTapRebuildPolicy.h"
#include "controller/components/sound/EqualizerStores.h"
#include "controller/components/outputs/IndependentOutputControls.h"
#include "controller/components/outputs/OutputState.h"
#include "foundation/settings/SettingsStore.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"

#include <algorithm>

namespace tessaly {

ApplicationRoutes::ApplicationRoutes(Services services, QObject* parent)
    : ApplicationRouteControls(parent), services_(std::move(services)) {
    services_.outputs.readRoutesFrom(this);
    connect(this, &ApplicationRoutes::applicationOutputDeviceUIDsChanged, this, &ApplicationRouteControls::changed);
    connect(this, &ApplicationRoutes::desktopOutputDeviceUIDsChanged, this, &ApplicationRouteControls::changed);
    connect(this, &ApplicationRoutes::applicationOutputEnabledChanged, this, &ApplicationRouteControls::changed);
}

ApplicationRoutes::~ApplicationRoutes() { services_.outputs.readRoutesFrom(nullptr); }

void ApplicationRoutes::adopt(const ControllerSettings& stored) {
    applicationOutputDeviceUIDs_ = stored.applicationOutputDeviceUIDs;
    applicationOutputEnabled_ = stored.applicationOutputEnabled;
}

void ApplicationRoutes::setDesktopOutputDeviceUIDs(std::map<std::string, std::string> routes) {
    publish(desktopOutputDeviceUIDs_, std::move(routes), &ApplicationRoutes::desktopOutputDeviceUIDsChanged);
}

std::map<std::string, std::string> ApplicationRoutes::applicationOutputRoutes() const {
    // A route chosen in the panel wins; the desktop's stands for an application the user routed
    // nowhere here, and is never stored: the session manager keeps it.
    // An empty route is the default output chosen here over the desktop's choice; so is a stored
    // route to a virtual output (never offered here, from an older or imported setting), where the
    // application does not play: only the desktop's choice of a virtual output is shown as a route.
    std::map<std::string, std::string> routes;
    for (const auto& [bundleID, uid] : desktopOutputDeviceUIDs_) {
        if (!applicationOutputDeviceUIDs_.contains(bundleID)) routes.emplace(bundleID, uid);
    }
    for (const auto& [bundleID, uid] : applicationOutputDeviceUIDs_) {
        const AudioOutputDeviceInfo* output = services_.outputs.listedOutput(uid);
        if (!uid.empty() && !(output && output->isSoftwareOutput)) routes.insert_or_assign(bundleID, uid);
    }
    return routes;
}

// ---- The user's actions

void ApplicationRoutes::setApplicationOutputEnabled(bool enabled) {
    if (enabled == applicationOutputEnabled_) return;
    reroute(Reroute::routingSwitched, [&] {
        publish(applicationOutputEnabled_, enabled, &ApplicationRoutes::applicationOutputEnabledChanged);
        write(services_.settings, keys::applicationOutputEnabled, enabled);
    });
}

void ApplicationRoutes::setApplicationOutputDevice(const std::string& bundleID, const std::optional<std::string>& uid) {
    if (!services_.outputs.isControlEnabled() || !applicationOutputEnabled_) return;
    if (ApplicationTapRebuildPolicy::isSimulatorBundleID(bundleID)) return;
    if (uid) {
        const std::vector<AudioOutputDeviceInfo> devices = services_.outputs.applicationOutputDevices();
        if (std::none_of(devices.begin(), devices.end(), [&](const AudioOutputDeviceInfo& device) { return device.uid == *uid; })) {
            return;
        }
    }
    reroute(Reroute::routes, [&] {
        std::map<std::string, std::string> routes = applicationOutputDeviceUIDs_;
        if (uid) routes[bundleID] = *uid;
        // Sent to the default output here while the desktop sends it elsewhere: kept as a route of
        // its own (empty), which wins over the desktop's.
        else if (desktopOutputDeviceUIDs_.contains(bundleID)) routes[bundleID] = std::string();
        else routes.erase(bundleID);
        storeRoutes(std::move(routes));
    });
}

void ApplicationRoutes::closeIndependentOutput(const std::string& uid) {
    if (!services_.outputs.isControlEnabled()) return;
    const std::vector<AudioOutputDeviceInfo> independent = services_.outputs.independentOutputDevices();
    if (std::none_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& device) { return device.uid == uid; })) {
        return;
    }
    reroute(Reroute::routes,
            [&] { storeRoutes(ApplicationOutputRoutePolicy::removingDestination(uid, applicationOutputDeviceUIDs_)); });
}

void ApplicationRoutes::reroute(Reroute reroute, const std::function<void()>& change) {
    Q_EMIT rerouting();
    change();
    Q_EMIT rerouted(reroute);
}

void ApplicationRoutes::storeRoutes(std::map<std::string, std::string> routes) {
    publish(applicationOutputDeviceUIDs_, std::move(routes), &ApplicationRoutes::applicationOutputDeviceUIDsChanged);
    write(services_.settings, keys::applicationOutputDeviceUIDs, applicationOutputDeviceUIDs_);
}

// ---- Where each application plays

std::optional<std::uint32_t> ApplicationRoutes::applicationOutputID(const std::string& bundleID) const {
    if (!applicationOutputEnabled_) return std::nullopt;
    const OutputState& outputs = services_.outputs;
    if (const auto route = applicationOutputDeviceUIDs_.find(bundleID); route != applicationOutputDeviceUIDs_.end()) {
        return ApplicationOutputRoutePolicy::resolve(route->second, outputs.applicationOutputDevices(), outputs.deviceID());
    }
    // The desktop's choice may also be a virtual output (the user's own routing there, such as an
    // effects sink), which the panel offers no application.
    const auto route = desktopOutputDeviceUIDs_.find(bundleID);
    if (route == desktopOutputDeviceUIDs_.end()) return std::nullopt;
    const AudioOutputDeviceInfo* output = outputs.listedOutput(route->second);
    if (!output || output->id == outputs.deviceID()) return std::nullopt;
    return output->id;
}

ToneParameters ApplicationRoutes::applicationTone(const std::string& bundleID) const {
    // A routed application takes its tone from its output's own equaliser (the global one while
    // the audio-settings memory is off).
    if (const std::optional<std::uint32_t> output = applicationOutputID(bundleID)) {
        if (const AudioOutputDeviceInfo* device = services_.outputs.listedOutput(*output); device && !device->isSoftwareOutput) {
            return services_.equalizers.independentEqualizer(*device).effectiveTone(bundleID);
        }
    }
    return services_.equalizers.toneEqualizer().effectiveTone(bundleID);
}

float ApplicationRoutes::applicationOutputVolume(const std::string& bundleID) const {
    const std::optional<std::uint32_t> output = applicationOutputID(bundleID);
    if (!output) return 1;
    const AudioOutputDeviceInfo* device = services_.outputs.listedOutput(*output);
    if (!device || device->isSoftwareOutput) return 1;
    const IndependentOutputControls& independent = services_.independentOutputs;
    if (independent.isMuted(device->uid)) return 0;
    // The device's own volume does the attenuation.
    if (device->supportsNativeVolume) return 1;
    return std::clamp(independent.outputVolume(*device), 0.0f, independent.volumeSliderMaximum(*device));
}

std::optional<std::string> ApplicationRoutes::applicationVolumeOwner(const std::string& bundleID) const {
    if (const std::optional<std::uint32_t> output = applicationOutputID(bundleID)) {
        const std::vector<AudioOutputDeviceInfo> devices = services_.outputs.applicationOutputDevices();
        const auto routed = std::find_if(devices.begin(), devices.end(),
                                         [&](const AudioOutputDeviceInfo& device) { return device.id == *output; });
        if (routed != devices.end()) return routed->uid;
    }
    return services_.outputs.currentOutputUID();
}

void ApplicationRoutes::followOwnershipAliases(const std::map<std::string, std::string>& aliases) {
    for (const auto& [helper, owner] : aliases) {
        const auto recorded = applicationVolumeOwners_.find(helper);
        if (recorded != applicationVolumeOwners_.end() && owner != helper) {
            applicationVolumeOwners_.try_emplace(owner, recorded->second);
        }
    }
}

}  // namespace tessaly
