/*
 * Derives the values the panel's sections draw from the model and carries the master volume's
 * gestures back to it. Whether displayedOutputGroups() is empty is the question that recurs: it
 * decides the default badge, the form and insets of the master volume, and the spacing and region
 * of the application list. What is shown comes largely through displayed(), while the uid that an
 * application list falls back to comes from outputs(). The functions here keep no state between
 * calls, so a caller reads again after a change.
 */
#include "panel/sections/PanelSectionValues.h"

#include "design/appearance/SystemSymbol.h"
#include "foundation/l10n/L10n.h"
#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "model/tone/ToneEqualizerStore.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/IndependentOutputValues.h"
#include "panel/visual/QuickPanelHeightPolicy.h"

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

constexpr const char* fallbackOutputIcon = "speaker.wave.2";
constexpr double devicePickerCap = 200;
constexpr double scrollingApplicationListHeight = 142;

// The output the system plays to, as the controller lists it.
std::optional<AudioOutputDeviceInfo> currentOutput(const OutputStateReadings& outputs) {
    // Looked up by id on each call; when the list has no device with that id, the result is empty
    // and an application list without a uid of its own is sorted with none.
    const std::uint32_t current = outputs.deviceID();
    for (const auto& device : outputs.outputDevices()) {
        if (device.id == current) return device;
    }
    return std::nullopt;
}

}  // namespace

// --- Header

HeaderValues headerValues(const PanelContext& panel) { return {panel.appDisplayName()}; }

// --- Output section

std::string outputIconName(const std::optional<AudioOutputDeviceInfo>& output) {
    if (!output || !SystemSymbol::exists(output->systemImage)) return fallbackOutputIcon;
    return output->systemImage;
}

OutputSectionValues outputSectionValues(PanelContext& panel) {
    const auto output = panel.displayed().currentOutput();
    OutputSectionValues values;
    values.icon = outputIconName(output);
    values.name = panel.displayedDeviceName();
    // With no current output the detail is a single part, the audio source's control description.
    values.detail = output ? output->detailParts() : std::vector<std::string>{panel.audio().controlDescription()};
    values.showsDefaultBadge = !displayedOutputGroups(panel).empty();
    return values;
}

DevicePickerRegion devicePickerRegion(const std::map<std::string, double>& regionHeights, bool showsOutputDevices,
                                      bool independentOutputsExist) {
    if (independentOutputsExist) return {devicePickerCap, false};
    DevicePickerRegion region;
    // A missing entry leaves maximumHeight empty, which is no limit, and not a limit of 0.
    if (auto found = regionHeights.find(QuickPanelRegion::devices); found != regionHeights.end()) {
        region.maximumHeight = found->second;
    }
    region.reportsSize = showsOutputDevices;
    return region;
}

// --- Master volume section

std::string percentText(int percent) { return L10n::format("%d", {std::int64_t{percent}}) + "%"; }

std::optional<std::string> maximumVolumeText(float maximum) {
    const double scaled = std::round(static_cast<double>(maximum) * 100.0);  // halves away from zero
    // Checked before the cast, as converting NaN or a double out of range to an integer is
    // undefined. A maximum of 1.5 gives 150; 3e7 gives 3e9, past the int limit of 2147483647, and
    // so no text.
    if (!std::isfinite(scaled) || scaled < std::numeric_limits<int>::min() || scaled > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return L10n::formatted("上限 %d%%", {static_cast<std::int64_t>(scaled)});
}

MasterSectionValues masterSectionValues(PanelContext& panel) {
    DisplayedAudio& audio = panel.displayed();
    MasterSectionValues values;
    values.form = displayedOutputGroups(panel).empty() ? MasterSectionForm::standalone : MasterSectionForm::card;

    const bool muted = audio.masterMuted();
    const float volume = panel.displayedMasterVolume();
    values.symbol = muted ? "speaker.slash.fill" : audio.masterSymbol();
    values.symbolWarns = muted || volume == 0;
    values.muted = muted;

    values.percentText = percentText(panel.displayedMasterPercent());
    values.sliderValue = static_cast<double>(volume);
    values.sliderUpperEnd = audio.masterSliderUpperEnd();
    // Written as a negation so that NaN is caught too; NaN <= 0 is false and would slip through.
    if (!(values.sliderUpperEnd > 0)) values.sliderUpperEnd = 1;  // the range must stay valid

    const bool standalone = values.form == MasterSectionForm::standalone;
    values.insets = QMargins(14, 12, 14, standalone ? 12 : 8);

    ToneEqualizerStore& equalizer = audio.equalizer();
    // isGlobal marks the menu as the master volume's, so the fields that tie a menu to one
    // application, its bundle ID, browser and output device, are left empty.
    ApplicationMenuState& menu = values.menu;
    menu.bundleID = {};
    menu.name = standalone ? L10n::text("主音量") : panel.displayedDeviceName();
    menu.isPinned = false;
    menu.controlEnabled = panel.controlsActive();
    menu.supportsProcessing = panel.supportsVolume();
    menu.equalizer = equalizer.snapshot();
    menu.soundOptions = equalizer.soundOptions();
    menu.browser = std::nullopt;
    menu.volumeBoostEnabled = audio.volumeBoostEnabled();
    menu.maximumVolume = panel.displayMaximumVolume();
    menu.isGlobal = true;
    menu.isIndependentOutput = false;
    menu.outputDevices = {};
    menu.outputDeviceUID = std::nullopt;
    return values;
}

void toggleMasterMute(PanelContext& panel) { panel.displayed().toggleMasterMute(); }

void setMasterVolume(PanelContext& panel, double value) { panel.displayed().setMasterVolume(static_cast<float>(value)); }

void performMasterMenuAction(PanelContext& panel, const ApplicationMenuAction& action) {
    using Kind = ApplicationMenuAction::Kind;
    switch (action.kind()) {
    case Kind::setVolumeBoost:
        // These are the conditions behind controlEnabled and supportsProcessing in
        // masterSectionValues(), tested again because the state may have changed while the menu
        // was open.
        if (!panel.controlsActive() || !panel.supportsVolume()) return;
        panel.displayed().setVolumeBoostEnabled(action.boostEnabled());
        return;
    case Kind::assignPreset:
        // Tested before enableEqualizer(), so an action without a preset ID leaves the equalizer
        // as it was.
        if (!action.presetID()) return;
        if (panel.enableEqualizer()) panel.displayed().equalizer().selectPreset(*action.presetID());
        return;
    case Kind::editEqualizer:
        if (!panel.enableEqualizer()) return;
        // No application stands for the master volume. The target is set first, so the equalizer
        // already has it when shown.
        panel.setEqualizerApplication(std::nullopt);
        panel.setShowsEqualizer(true);
        return;
    case Kind::createPreset: panel.requestPresetCreation(std::nullopt); return;
    default: return;
    }
}

// --- Applications section

ApplicationsSectionLayout applicationsSection(VolumeMenuModel& panel, const std::vector<AudioApplication>& items,
                                              bool showsControls, bool showsSearch,
                                              const std::optional<std::string>& outputUID) {
    const DisplayedAudio& audio = panel.displayed();
    const OutputStateReadings& outputs = panel.outputs();
    ApplicationsSectionLayout layout;
    layout.outputUID = outputUID;
    // The controller's list names the current output in demonstration mode too.
    if (!layout.outputUID) {
        if (auto output = currentOutput(outputs)) layout.outputUID = output->uid;
    }
    // Both calls need the uid settled above, as sort mode and order are asked for per output.
    layout.sortMode = audio.sortMode(layout.outputUID);
    layout.items = audio.sorted(items, layout.outputUID);
    layout.showsControls = showsControls;
    layout.showsSearch = showsSearch;

    const bool alone = displayedOutputGroups(panel).empty();
    layout.independentOutputsPresent = !alone;
    const auto current = currentOutput(outputs);
    // Tests the parameter and not layout.outputUID, which may have been filled from the current
    // output by now. With no parameter this is the default output's list; with one, it is so only
    // if the uid is the current output's.
    layout.includesUnlistedBrowsers = !outputUID || (current && current->uid == *outputUID);
    layout.showsEmptyText = items.empty() && alone && panel.supplementalBrowsers().empty();
    layout.spacing = alone ? 10 : 4;
    layout.insets = QMargins(14, alone ? 11 : 8, 4, 11);
    // The empty text stands under the header, outside the list region.
    if (alone && !layout.showsEmptyText) {
        layout.regionID = QuickPanelRegion::applications;
        // The preferred height and the limit are passed on side by side, not reconciled here: with
        // a limit of 100 the layout holds 142 and 100.
        if (panel.scrollApplicationVolumeList()) layout.preferredHeight = scrollingApplicationListHeight;
        const auto& limits = panel.regionHeights();
        if (auto found = limits.find(QuickPanelRegion::applications); found != limits.end()) {
            layout.maximumHeight = found->second;
        }
    }
    return layout;
}

// --- Hints

std::string permissionPaneName(std::optional<int> majorVersion) {
    // Without a version both this and mediaKeyPermissionPurpose() fall back to the same constant,
    // so the pane name and the sentence that contains it agree.
    return WebsiteMediaKeyPermissionPresentation::paneName(
        majorVersion.value_or(WebsiteMediaKeyPermissionPresentation::systemMajorVersion));
}

std::string mediaKeyPermissionPurpose(std::optional<int> majorVersion) {
    return WebsiteMediaKeyPermissionPresentation::purpose(
        majorVersion.value_or(WebsiteMediaKeyPermissionPresentation::systemMajorVersion));
}

bool mediaKeyHintVisible(VolumeMenuModel& panel) {
    return panel.displayed().mediaKeyHintVisible(panel.dismissedMediaKeyPermissionHint());
}

// --- Footer

FooterValues footerValues(bool controlsActive) {
    if (controlsActive) return {ProductPalette::systemGreen(), L10n::text("运行中")};
    return {ProductPalette::systemOrange(), L10n::text("音量控制已暂停")};
}

}  // namespace tessaly
