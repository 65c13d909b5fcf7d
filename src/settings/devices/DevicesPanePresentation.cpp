/*
 * Turns device lists, remembered-device entries, stored choices and caller-supplied predicates
 * into the options, rows and dialog contents that the Devices tab shows. The functions hold no
 * state between calls: they read their arguments, look up localized texts and return a fresh
 * value. Row builders keep the order of their input and give one row per entry, so empty input
 * gives an empty list. The picker functions come in pairs that must agree on their tags: one
 * builds the options, the other interprets a chosen or stored tag.
 */
#include "settings/devices/DevicesPanePresentation.h"

#include "foundation/l10n/L10n.h"
#include "settings/kit/SettingsReadout.h"
#include "telemetry/core/AnalyticsControl.h"

#include <algorithm>

namespace tessaly::DevicesPanePresentation {

DefaultDevicePicker defaultDevicePicker(const std::vector<AudioOutputDeviceInfo>& outputs,
                                        const std::optional<std::string>& preferredUID, const std::string& preferredLabel) {
    // With outputs A and B and the preferred UID C labelled "Desk", the options are "", C, A, B
    // and C is selected. With A preferred they are "", A, B.
    DefaultDevicePicker picker;
    picker.options.push_back({"", L10n::localizable("未指定")});
    // The test on `preferredUID` comes first because the lambda dereferences it; with no
    // preference the search never runs.
    const bool present = preferredUID && std::any_of(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& output) {
                             return output.uid == *preferredUID;
                         });
    // An absent preferred device still needs its option, or `selected` would name a tag that the
    // list lacks.
    if (preferredUID && !present) picker.options.push_back({*preferredUID, preferredLabel});
    for (const AudioOutputDeviceInfo& output : outputs) picker.options.push_back({output.uid, output.name});
    picker.selected = preferredUID.value_or("");
    picker.label = preferredLabel;
    return picker;
}

std::optional<std::string> preferredUIDForTag(const std::string& tag) {
    // Undoes the value_or("") of defaultDevicePicker: "" stands for no preference in both
    // directions.
    if (tag.empty()) return std::nullopt;
    return tag;
}

std::vector<PickerOption<OutputArrivalBehavior>> arrivalOptions() {
    std::vector<PickerOption<OutputArrivalBehavior>> options;
    // Options follow the order of `allCases`, so a case added there appears here without a change.
    for (OutputArrivalBehavior behavior : OutputArrivalBehaviors::allCases) {
        options.push_back({behavior, L10n::text(OutputArrivalBehaviors::labelKey(behavior))});
    }
    return options;
}

std::vector<PickerOption<std::string>> disconnectOptions() {
    // The tags are the stored strings that disconnectLabel compares against; change a tag or its
    // text in both functions together.
    return {{"wait", L10n::text("等待重新连接")}, {"builtIn", L10n::text("默认设备")}, {"previous", L10n::text("上次使用的设备")}};
}

std::string disconnectLabel(const std::string& stored) {
    if (stored == "builtIn") return L10n::text("默认设备");
    if (stored == "previous") return L10n::text("上次使用的设备");
    // Also catches an empty or unknown stored value, so the button always has a text.
    return L10n::text("等待重新连接");
}

std::string memoryStatus(const DeviceMemoryListEntry& entry) {
    return L10n::text(DeviceMemoryConnectionKinds::statusKey(entry.connectionKind, entry.connected));
}

std::vector<VolumeMemoryRow> volumeMemoryRows(const std::vector<DeviceMemoryListEntry>& entries, float defaultDeviceVolume,
                                              const std::function<bool(const std::string&)>& canReset) {
    std::vector<VolumeMemoryRow> rows;
    rows.reserve(entries.size());
    for (const DeviceMemoryListEntry& entry : entries) {
        // A missing saved volume falls back to `defaultDeviceVolume`, while a saved 0 counts as
        // present and is kept. `canReset` is asked once per entry with the entry's id.
        rows.push_back({.id = entry.id,
                        .name = entry.name,
                        .systemImage = entry.systemImage,
                        .status = memoryStatus(entry),
                        .statusTone = entry.connected ? SettingsValueTone::success : SettingsValueTone::secondary,
                        .savedVolume = SettingsReadout::text(entry.savedVolume.value_or(defaultDeviceVolume), false).toStdString(),
                        .applicationCount = L10n::formatted("%d个", {std::int64_t{entry.customApplicationCount}}),
                        .resetEnabled = canReset(entry.id)});
    }
    return rows;
}

std::vector<ConfigurationMemoryRow> configurationMemoryRows(const std::vector<DeviceMemoryListEntry>& entries,
                                                            const std::function<bool(const std::string&)>& customized) {
    std::vector<ConfigurationMemoryRow> rows;
    rows.reserve(entries.size());
    for (const DeviceMemoryListEntry& entry : entries) {
        // Asked once per entry so that the marker and the button's enabled state come from the
        // same answer.
        const bool custom = customized(entry.id);
        rows.push_back({.id = entry.id,
                        .name = entry.name,
                        .systemImage = entry.systemImage,
                        .status = memoryStatus(entry),
                        .marker = L10n::text(custom ? "已自定义设置" : "默认"),
                        .restoreEnabled = custom});
    }
    return rows;
}

std::vector<CycleRow> cycleRows(const std::vector<AudioOutputDeviceInfo>& outputs, const std::set<std::string>& excluded) {
    std::vector<CycleRow> rows;
    rows.reserve(outputs.size());
    // The suffix is the same for each row, so it is looked up once before the loop.
    const std::string suffix = " · " + L10n::text("设备快捷切换");
    for (const AudioOutputDeviceInfo& output : outputs) {
        // `excluded` holds UIDs, not numeric ids. With "B" excluded, output A is included and B is
        // not; a UID the set has never held counts as included.
        rows.push_back({.id = output.id,
                        .uid = output.uid,
                        .name = output.name,
                        .connection = output.connection,
                        .systemImage = output.systemImage,
                        .included = !excluded.contains(output.uid),
                        .accessibleName = output.name + suffix});
    }
    return rows;
}

bool listsCurrentOutput(const std::vector<AudioOutputDeviceInfo>& outputs, std::uint32_t deviceID) {
    // Compares the numeric id, unlike the picker, which matches by UID. An empty list gives false.
    return std::any_of(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& output) { return output.id == deviceID; });
}

ProductInfoDialogConfiguration deviceSettingsDialog() {
    ProductInfoDialogConfiguration dialog;
    // Building the dialog changes no setting; whoever handles its actions recognises them by id,
    // so "confirm" must stay in step with that handler.
    dialog.id = "device-settings-enable";
    dialog.title = L10n::text("开启设备配置记忆？");
    dialog.message = L10n::text("每台设备将分别保存“声音”和“应用”页的设置，切换设备时自动恢复。音量与静音由其他功能管理。是否继续？");
    dialog.actions = {{.id = "confirm",
                       .title = L10n::text("确认开启"),
                       .analytics = AnalyticsControl::settingsConfigurationConfirm,
                       .isProminent = true,
                       .keepsDialogOpen = false}};
    dialog.statusIsPositive = true;
    dialog.dismissTitle = L10n::text("取消");
    dialog.dismissAnalytics = AnalyticsControl::infoBodyButton1;
    dialog.showsDismissButton = true;
    return dialog;
}

}  // namespace tessaly::DevicesPanePresentation
