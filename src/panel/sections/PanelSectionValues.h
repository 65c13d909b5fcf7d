#pragma once

#include "design/appearance/ProductPalette.h"
#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "panel/ApplicationMenu.h"

#include <QMargins>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class PanelContext;
class VolumeMenuModel;

// What the quick panel's sections show, derived anew from the panel's state on every read. The
// section widgets only draw these values and forward gestures. Main thread only.

// --- Header

struct HeaderValues {
    std::string name;  // shown as written, not looked up
};
HeaderValues headerValues(const PanelContext& panel);

// --- Output section

struct OutputSectionValues {
    std::string icon;    // a symbol name
    std::string name;
    // The line under the name, in parts the row may break between.
    std::vector<std::string> detail;
    bool showsDefaultBadge = false;  // "默认" while other outputs play some applications
    friend bool operator==(const OutputSectionValues&, const OutputSectionValues&) = default;
};
OutputSectionValues outputSectionValues(PanelContext& panel);
// An output's icon as the row draws it: its transport symbol, "speaker.wave.2" when there is no
// output or no drawing of that symbol.
std::string outputIconName(const std::optional<AudioOutputDeviceInfo>& output);

// The output picker's list region while it sits in the output section: limited by the panel's
// "devices" limit and reporting only while open, when no other output plays; else capped at 200
// and silent (its height is part of the groups' region).
struct DevicePickerRegion {
    std::optional<double> maximumHeight;
    bool reportsSize = false;
    friend bool operator==(const DevicePickerRegion&, const DevicePickerRegion&) = default;
};
DevicePickerRegion devicePickerRegion(const std::map<std::string, double>& regionHeights, bool showsOutputDevices,
                                      bool independentOutputsExist);

// --- Master volume section

enum class MasterSectionForm {
    standalone,  // alone on its card: large percent and "主音量" above the slider
    card,        // in the default output's card: small percent beside the slider
};

struct MasterSectionValues {
    MasterSectionForm form = MasterSectionForm::standalone;
    std::string symbol;
    // Orange while muted or at volume 0, else the accent.
    bool symbolWarns = false;
    bool muted = false;
    std::string percentText;
    double sliderValue = 0;
    double sliderUpperEnd = 1;
    ApplicationMenuState menu;
    QMargins insets;  // 14 leading and trailing, 12 top, 12 (standalone) or 8 (card) bottom
};
MasterSectionValues masterSectionValues(PanelContext& panel);

// "73%": the whole percent in plain digits, then "%".
std::string percentText(int percent);
// The actions menu's limit line for a maximum volume: "上限 13%" for 0.125 (halves away from 0);
// none when the limit × 100 is not finite or does not fit an int.
std::optional<std::string> maximumVolumeText(float maximum);

// The master section's gestures, in demonstration mode on the demonstration model.
void toggleMasterMute(PanelContext& panel);
void setMasterVolume(PanelContext& panel, double value);
// The actions menu's choices for the master volume (the chosen item has recorded its use).
void performMasterMenuAction(PanelContext& panel, const ApplicationMenuAction& action);

// --- Applications section

// What the applications section hands its list, and the frame around it.
struct ApplicationsSectionLayout {
    std::optional<std::string> outputUID;  // none: the current output is not listed
    ApplicationSortMode sortMode = ApplicationSortMode::name;
    std::vector<AudioApplication> items;   // in display order
    bool showsControls = false;
    bool showsSearch = false;
    // Other outputs play some applications: the smaller title "应用控制", and rows in the card.
    bool independentOutputsPresent = false;
    // The browsers that play in tabs without a row follow the rows: only in the default output's list.
    bool includesUnlistedBrowsers = false;
    // "没有匹配的应用" stands instead of the rows: nothing listed, no other output, no tab group.
    bool showsEmptyText = false;
    int spacing = 10;
    QMargins insets;
    // The list region of the rows (no region inside an output's card), with its preferred height
    // and its limit.
    std::optional<std::string> regionID;
    std::optional<double> preferredHeight;
    std::optional<double> maximumHeight;
};
ApplicationsSectionLayout applicationsSection(VolumeMenuModel& panel, const std::vector<AudioApplication>& items,
                                              bool showsControls, bool showsSearch,
                                              const std::optional<std::string>& outputUID);

// --- Hints

// The name of what key-event access needs, as a source text: the other system's "设备控制和数据访问"
// after major version 26, otherwise (and with no version, as on Linux) the Wayland portal's
// "桌面全局快捷键" or, in an X11 session, "键盘音量键".
std::string permissionPaneName(std::optional<int> majorVersion);
// The media-key hint's sentence with the localised pane name in place.
std::string mediaKeyPermissionPurpose(std::optional<int> majorVersion);
bool mediaKeyHintVisible(VolumeMenuModel& panel);

// --- Footer

struct FooterValues {
    AdaptiveColor dot;
    std::string statusText;
};
FooterValues footerValues(bool controlsActive);

}  // namespace tessaly
