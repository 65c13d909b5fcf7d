#pragma once

#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/applications/ApplicationRouteReadings.h"
#include "controller/components/PublishedValue.h"
#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tessaly {

struct ControllerSettings;
class EqualizerStores;
class IndependentOutputControls;
class OutputState;
class SettingsStore;

// Per-application output routing: the routes chosen in the panel (stored as the app's own; an
// empty one is the default output chosen over the desktop's), the outputs the desktop chose for
// the running applications (never stored: the session manager keeps them), the switch of the
// whole feature, and which output's remembered volumes hold each row's volume. It answers where
// an application plays, with what tone and at what output volume. A change of routes is framed by
// `rerouting` and `rerouted`: the rows store their volumes under the outputs that hold them before
// it, and the rows, the engine and the output processing follow the new routes after it.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed, and
// `changed()` with each; `objectWillChange` before every assignment, equal values included. Main
// thread only.
class ApplicationRoutes final : public ApplicationRouteControls, public ApplicationRouteReadings {
    Q_OBJECT

public:
    // What changed the routes, for what must follow.
    enum class Reroute {
        // One application's route, or every route to a closed output.
        routes,
        // The switch of the whole feature: every routed application changes output at once.
        routingSwitched,
    };

    struct Services {
        SettingsStore& settings;
        // The outputs, which read the routes for as long as these live.
        OutputState& outputs;
        const IndependentOutputControls& independentOutputs;
        // A routed application's tone comes from its output's own equaliser, made on first use.
        EqualizerStores& equalizers;
    };

    explicit ApplicationRoutes(Services services, QObject* parent = nullptr);
    ~ApplicationRoutes() override;

    // --- Published state
    // The routes chosen in the panel.
    const std::map<std::string, std::string>& applicationOutputDeviceUIDs() const { return applicationOutputDeviceUIDs_; }
    // The outputs the desktop chose for the running applications (the user's routing outside the
    // app, or the application's own choice), as the sound system reports them.
    const std::map<std::string, std::string>& desktopOutputDeviceUIDs() const { return desktopOutputDeviceUIDs_; }
    bool applicationOutputEnabled() const override { return applicationOutputEnabled_; }
    std::map<std::string, std::string> applicationOutputRoutes() const override;

    // The stored values taken silently, before anyone observes the component.
    void adopt(const ControllerSettings& stored);
    // What a discovery pass found the desktop choosing.
    void setDesktopOutputDeviceUIDs(std::map<std::string, std::string> routes);

    // --- The user's actions: each publishes and stores the result between `rerouting` and `rerouted`.
    // Nothing while the controls are off; a route only while routing is on, to a
    // listed output an application may use, and never for the simulator; a close only of an
    // independent output.
    void setApplicationOutputEnabled(bool enabled) override;
    void setApplicationOutputDevice(const std::string& bundleID, const std::optional<std::string>& uid) override;
    void closeIndependentOutput(const std::string& uid) override;

    // --- Where each application plays
    // The output an application plays on when it does not follow the current output: none while
    // routing is off, for the default output, and for a desktop's choice of the current output.
    std::optional<std::uint32_t> applicationOutputID(const std::string& bundleID) const override;
    // Its routed output's own equaliser's tone (a listed device), else the global equaliser's.
    ToneParameters applicationTone(const std::string& bundleID) const;
    // The gain its routed output adds in software: 0 while that output is muted, 1 where the device
    // attenuates itself or nothing is routed.
    float applicationOutputVolume(const std::string& bundleID) const;
    // The UID of the output whose remembered volumes hold this application's volume: its routed
    // output, else the current output.
    std::optional<std::string> applicationVolumeOwner(const std::string& bundleID) const override;
    // Which output's remembered volumes each row's volume was last taken from; the controller keeps
    // it as rows move between outputs.
    std::map<std::string, std::string>& applicationVolumeOwners() { return applicationVolumeOwners_; }
    const std::map<std::string, std::string>& applicationVolumeOwners() const { return applicationVolumeOwners_; }
    // An owner recorded for a helper identifier is also the owning application's, unless that has
    // one of its own (`aliases`: helper to owner).
    void followOwnershipAliases(const std::map<std::string, std::string>& aliases);

Q_SIGNALS:
    void objectWillChange();
    void applicationOutputDeviceUIDsChanged(const std::map<std::string, std::string>& value);
    void desktopOutputDeviceUIDsChanged(const std::map<std::string, std::string>& value);
    void applicationOutputEnabledChanged(bool value);
    // A change of routes is about to be published and stored.
    void rerouting();
    // A change of routes was published and stored.
    void rerouted(ApplicationRoutes::Reroute reroute);

private:
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        publishValue(*this, field, std::move(value), changed);
    }
    // Runs a change of routes, `change` publishing and storing them, between its two signals.
    void reroute(Reroute reroute, const std::function<void()>& change);
    // Publishes and stores the routes chosen here.
    void storeRoutes(std::map<std::string, std::string> routes);

    Services services_;
    std::map<std::string, std::string> applicationOutputDeviceUIDs_;
    std::map<std::string, std::string> desktopOutputDeviceUIDs_;
    bool applicationOutputEnabled_ = true;
    std::map<std::string, std::string> applicationVolumeOwners_;
};

}  // namespace tessaly
