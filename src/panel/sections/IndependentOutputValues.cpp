/*
 * Answers what an output's card shows and carries out what the user does there. Values are read
 * from and written to `panel.displayed()`, so a change lands in the same source the next read
 * uses. The drop functions also consult the routes and the application list. Nothing is kept here
 * between calls: the lists are fetched again each time, so an answer holds for the moment of the
 * call.
 */
#include "panel/sections/IndependentOutputValues.h"

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelContext.h"
#include "panel/VolumeMenuModel.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/sections/PanelSectionValues.h"

#include <algorithm>

namespace tessaly {
namespace {

// The closing dot keeps the match to a whole name component: "com.apple.CoreSimulatorTool" would
// not match.
constexpr std::string_view simulatorPrefix = "com.apple.CoreSimulator.";

}  // namespace

std::vector<AudioOutputDeviceInfo> displayedIndependentOutputs(PanelContext& panel) {
    return panel.displayed().independentOutputs();
}

// Searches a freshly fetched list by uid, so an empty list or an output that has gone gives false.
// A virtual output may have a card and still give false here.
bool isIndependentOutput(PanelContext& panel, const std::string& uid) {
    const auto outputs = displayedIndependentOutputs(panel);
    return std::any_of(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& o) { return o.uid == uid; });
}

std::vector<AudioOutputDeviceInfo> displayedOutputGroups(PanelContext& panel) { return panel.displayed().outputGroups(); }

int independentOutputPercent(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    return panel.displayed().outputPercent(device);
}

IndependentOutputValues independentOutputValues(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    DisplayedAudio& audio = panel.displayed();
    IndependentOutputValues values;
    values.name = device.name;
    values.icon = outputIconName(device);
    values.volume = audio.outputVolume(device);
    values.muted = audio.outputMuted(device);
    values.sliderUpperEnd = audio.outputSliderUpperEnd(device);
    // Written as a negated comparison so that NaN is caught along with zero and negative ends; `<=
    // 0` would let NaN through.
    if (!(values.sliderUpperEnd > 0)) values.sliderUpperEnd = 1;  // the range must stay valid
    // The volume is compared with exactly 0, so a very low one such as 0.004 still gets the waves.
    values.symbol = values.muted || values.volume == 0 ? "speaker.slash.fill" : "speaker.wave.2.fill";
    values.symbolWarns = values.muted;
    values.percent = audio.outputPercent(device);
    values.percentText = percentText(values.percent);

    ToneEqualizerStore& equalizer = audio.equalizer(device);
    // The menu is filled for an output rather than an application: the bundle ID, browser, maximum
    // volume and route choices stay empty, and the two flags at the end mark it as such. The
    // equalizer state comes from this output's own store, the one `performIndependentMenuAction`
    // changes.
    ApplicationMenuState& menu = values.menu;
    menu.bundleID = {};
    menu.name = device.name;
    menu.isPinned = false;
    menu.controlEnabled = panel.controlsActive();
    menu.supportsProcessing = panel.controlsActive();
    menu.equalizer = equalizer.snapshot();
    menu.soundOptions = equalizer.soundOptions();
    menu.browser = std::nullopt;
    menu.volumeBoostEnabled = audio.outputBoostEnabled(device);
    menu.maximumVolume = std::nullopt;
    menu.isGlobal = true;
    menu.isIndependentOutput = true;
    menu.outputDevices = {};
    menu.outputDeviceUID = std::nullopt;
    return values;
}

void toggleIndependentOutputMute(PanelContext& panel, const AudioOutputDeviceInfo& device) {
    panel.displayed().toggleOutputMute(device);
}

void setIndependentOutputVolume(PanelContext& panel, const AudioOutputDeviceInfo& device, double value) {
    // The slider works in double and the audio side takes float, so 0.3 is passed on as roughly
    // 0.30000001. Compare values read back with a tolerance.
    panel.displayed().setOutputVolume(device, static_cast<float>(value));
}

void performIndependentMenuAction(VolumeMenuModel& panel, const ApplicationMenuAction& action,
                                  const AudioOutputDeviceInfo& device,
                                  const std::function<void(const AudioOutputDeviceInfo&)>& showSound) {
    using Kind = ApplicationMenuAction::Kind;
    if (!panel.controlsActive() || !isIndependentOutput(panel, device.uid)) return;
    DisplayedAudio& audio = panel.displayed();
    // The output's own store, for the menu's check marks as for its actions, so that a choice
    // shows where it was made.
    ToneEqualizerStore& store = audio.equalizer(device);
    switch (action.kind()) {
    case Kind::setVolumeBoost:
        audio.setOutputBoostEnabled(device, action.boostEnabled());
        return;
    case Kind::assignPreset:
        // Without a preset ID the store is left as it is, and the equalizer is not switched on
        // either.
        if (!action.presetID()) return;
        store.selectPreset(*action.presetID());
        // Picking a preset also turns the equalizer on if it was off, since a preset selected in a
        // disabled equalizer would have no effect.
        if (!store.enabled()) store.setEnabled(true);
        return;
    case Kind::editEqualizer:
        // The uid is set before the editor is asked to show, so whatever reacts to the last call
        // already finds the output it is to edit.
        panel.setIndependentEqualizerUID(device.uid);
        if (!store.enabled()) store.setEnabled(true);
        panel.setShowsEqualizer(true);
        return;
    case Kind::createPreset:
        panel.requestIndependentPresetCreation(device);
        return;
    case Kind::closeIndependentOutput:
        audio.closeOutput(device);
        return;
    case Kind::editOutputSound:
        // `showSound` may be empty, and calling an empty `std::function` throws, hence the test
        // beside the one for sound editing.
        if (audio.editsOutputSound() && showSound) showSound(device);
        return;
    // Kinds that have no meaning for an output, such as those for a single application, end here
    // without effect.
    default:
        return;
    }
}

std::string outputDropTarget(const std::optional<std::string>& uid) {
    return uid ? *uid : std::string(ApplicationOutputDragSession::defaultOutputTarget);
}

// The general conditions come first and the route last. Take one route, A to X: A may go to the
// default card or to another independent output Y, but not to X again; a listed application B
// without a route may go to X or Y, but not to the default card, where it already is.
bool outputDropAccepts(PanelContext& panel, const std::optional<std::string>& uid, const std::string& bundleID) {
    if (!panel.displayed().acceptsDrags()) return false;
    const ApplicationRouteControls& routing = panel.routes();
    if (!routing.applicationOutputEnabled() || !panel.controlsActive()) return false;
    const auto& applications = panel.applicationList().audioApplications();
    if (std::none_of(applications.begin(), applications.end(),
                     [&](const AudioApplication& a) { return a.bundleID() == bundleID; }))
        return false;
    if (bundleID.starts_with(simulatorPrefix)) return false;
    // A local copy, so the iterator found in it stays valid for the comparisons below.
    const auto routes = routing.applicationOutputRoutes();
    const auto route = routes.find(bundleID);
    if (!uid) return route != routes.end();
    // This also turns away drops on a virtual output's card, which exists without being an
    // independent output.
    if (!isIndependentOutput(panel, *uid)) return false;
    return route == routes.end() || route->second != *uid;
}

// Repeats none of the checks of `outputDropAccepts`, so callers have to ask that first.
void moveApplicationToOutput(PanelContext& panel, const std::optional<std::string>& uid, const std::string& bundleID) {
    panel.routes().setApplicationOutputDevice(bundleID, uid);
}

}  // namespace tessaly
