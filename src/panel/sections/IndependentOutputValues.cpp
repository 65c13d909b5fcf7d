#include "panel/sections/IndependentOutputValues.h"

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/outputs/IndependentOutputControls.h"
#include "engine/dsp/VolumeBoostProcessor.h"
#include "model/tone/ToneEqualizerStore.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "panel/DemoAudioSource.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelContext.h"
#include "panel/VolumeMenuModel.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/sections/PanelSectionValues.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessaly {
namespace {

constexpr std::string_view simulatorPrefix = "com.apple.CoreSimulator.";

// The output's equaliser: in demonstration mode the demonstration's store of that output, for the
// menu's check marks as for its actions, so that a choice shows where it was made.
ToneEqualizerStore& outputEqualizer(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    return panel.isDemoMode() ? panel.demo().equalizer(device) : panel.equalizers().independentEqualizer(device);
}

bool boostEnabled(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    if (panel.isDemoMode()) return panel.demo().boostEnabled();
    const CodableSetting value = panel.independentOutputControls().soundSettings(device).value(DeviceAudioSetting::volumeBoostEnabled);
    const bool* flag = value.ifBool();
    return flag && *flag;
}

}  // namespace

std::vector<AudioOutputDeviceInfo> displayedIndependentOutputs(PanelContext& panel) {
    return panel.isDemoMode() ? panel.demo().independentOutputs() : panel.outputs().independentOutputDevices();
}

bool isIndependentOutput(PanelContext& panel, const std::string& uid) {
    const auto outputs = displayedIndependentOutputs(panel);
    return std::any_of(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& o) { return o.uid == uid; });
}

std::vector<AudioOutputDeviceInfo> displayedOutputGroups(PanelContext& panel) {
    std::vector<AudioOutputDeviceInfo> independent = displayedIndependentOutputs(panel);
    if (panel.isDemoMode() || !panel.routes().applicationOutputEnabled()) return independent;
    const OutputStateReadings& outputs = panel.outputs();
    std::set<std::string> routedUIDs;
    for (const auto& [bundleID, uid] : panel.routes().applicationOutputRoutes()) routedUIDs.insert(uid);
    // The rows are looked at only for a virtual output some route names.
    const auto playsOnVirtualOutput = [&](const AudioOutputDeviceInfo& device) {
        return device.isSoftwareOutput && device.id != outputs.deviceID() && routedUIDs.contains(device.uid) &&
               !panel.unfilteredApplications(device).empty();
    };
    std::vector<AudioOutputDeviceInfo> groups;
    bool showsVirtualOutput = false;
    for (const AudioOutputDeviceInfo& device : outputs.outputDevices()) {
        const bool isVirtual = playsOnVirtualOutput(device);
        showsVirtualOutput = showsVirtualOutput || isVirtual;
        if (isVirtual || std::any_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& o) {
                return o.id == device.id && o.uid == device.uid;
            })) {
            groups.push_back(device);
        }
    }
    return showsVirtualOutput ? groups : independent;
}

int independentOutputPercent(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    if (panel.isDemoMode()) {
        const double scaled = std::round(static_cast<double>(panel.demo().volume(device.uid)) * 100.0);
        return std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -1e6, 1e6)) : 0;
    }
    const auto boost = panel.independentOutputControls().boostSettings(device);
    return VolumeBoostScale::displayedPercent(panel.independentOutputControls().outputVolume(device),
                                              boost.enabled ? boost.gain : 1.0f, true);
}

IndependentOutputValues independentOutputValues(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    const bool demo = panel.isDemoMode();
    IndependentOutputValues values;
    values.name = device.name;
    values.icon = outputIconName(device);
    values.volume = demo ? panel.demo().volume(device.uid) : panel.independentOutputControls().outputVolume(device);
    values.muted = demo ? panel.demo().mutedDevices().contains(device.uid) : panel.independentOutputControls().isMuted(device.uid);
    values.sliderUpperEnd = demo ? (panel.demo().boostEnabled() ? 1.5 : 1.0)
                                 : static_cast<double>(panel.independentOutputControls().volumeSliderMaximum(device));
    if (!(values.sliderUpperEnd > 0)) values.sliderUpperEnd = 1;  // the range must stay valid
    values.symbol = values.muted || values.volume == 0 ? "speaker.slash.fill" : "speaker.wave.2.fill";
    values.symbolWarns = values.muted;
    values.percent = independentOutputPercent(panel, device);
    values.percentText = percentText(values.percent);

    ToneEqualizerStore& equalizer = outputEqualizer(panel, device);
    ApplicationMenuState& menu = values.menu;
    menu.bundleID = {};
    menu.name = device.name;
    menu.isPinned = false;
    menu.controlEnabled = panel.controlsActive();
    menu.supportsProcessing = panel.controlsActive();
    menu.equalizer = equalizer.snapshot();
    menu.soundOptions = equalizer.soundOptions();
    menu.browser = std::nullopt;
    menu.volumeBoostEnabled = boostEnabled(panel, device);
    menu.maximumVolume = std::nullopt;
    menu.isGlobal = true;
    menu.isIndependentOutput = true;
    menu.outputDevices = {};
    menu.outputDeviceUID = std::nullopt;
    return values;
}

void toggleIndependentOutputMute(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    if (panel.isDemoMode()) {
        panel.demo().toggleDeviceMute(device.uid);
    } else {
        panel.independentOutputControls().toggleMute(device.uid);
    }
}

void setIndependentOutputVolume(PanelContext& panel, const AudioOutputDeviceInfo& device, double value) {
    const auto volume = static_cast<float>(value);
    if (panel.isDemoMode()) {
        panel.demo().setDeviceVolume(volume, device.uid);
    } else {
        panel.independentOutputControls().changeVolume(device.uid, volume);
    }
}

void performIndependentMenuAction(VolumeMenuModel& panel, const ApplicationMenuAction& action,
                                  const AudioOutputDeviceInfo& device,
                                  const std::function<void(const AudioOutputDeviceInfo&)>& showSound) {
    using Kind = ApplicationMenuAction::Kind;
    if (!panel.controlsActive() || !isIndependentOutput(panel, device.uid)) return;
    const bool demo = panel.isDemoMode();
    ToneEqualizerStore& store = outputEqualizer(panel, device);
    switch (action.kind()) {
    case Kind::setVolumeBoost:
        if (demo) {
            panel.demo().setVolumeBoostEnabled(action.boostEnabled());
        } else {
            panel.independentOutputControls().setSoundSetting(DeviceAudioSetting::volumeBoostEnabled,
                                                CodableSetting::ofBool(action.boostEnabled()), device);
        }
        return;
    case Kind::assignPreset:
        if (!action.presetID()) return;
        store.selectPreset(*action.presetID());
        if (!store.enabled()) store.setEnabled(true);
        return;
    case Kind::editEqualizer:
        panel.setIndependentEqualizerUID(device.uid);
        if (!store.enabled()) store.setEnabled(true);
        panel.setShowsEqualizer(true);
        return;
    case Kind::createPreset:
        panel.requestIndependentPresetCreation(device);
        return;
    case Kind::closeIndependentOutput:
        if (demo) {
            panel.demo().closeOutput(device.uid);
        } else {
            panel.routes().closeIndependentOutput(device.uid);
        }
        return;
    case Kind::editOutputSound:
        if (!demo && showSound) showSound(device);
        return;
    default:
        return;
    }
}

std::string outputDropTarget(const std::optional<std::string>& uid) {
    return uid ? *uid : std::string(ApplicationOutputDragSession::defaultOutputTarget);
}

bool outputDropAccepts(PanelContext& panel, const std::optional<std::string>& uid, const std::string& bundleID) {
    if (panel.isDemoMode()) return false;
    const ApplicationRouteControls& routing = panel.routes();
    if (!routing.applicationOutputEnabled() || !panel.controlsActive()) return false;
    const auto& applications = panel.applicationList().audioApplications();
    if (std::none_of(applications.begin(), applications.end(),
                     [&](const AudioApplication& a) { return a.bundleID() == bundleID; }))
        return false;
    if (bundleID.starts_with(simulatorPrefix)) return false;
    const auto routes = routing.applicationOutputRoutes();
    const auto route = routes.find(bundleID);
    if (!uid) return route != routes.end();
    if (!isIndependentOutput(panel, *uid)) return false;
    return route == routes.end() || route->second != *uid;
}

void moveApplicationToOutput(PanelContext& panel, const std::optional<std::string>& uid, const std::string& bundleID) {
    panel.routes().setApplicationOutputDevice(bundleID, uid);
}

}  // namespace tessaly
