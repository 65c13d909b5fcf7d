// What the Devices and Diagnostics tabs show, as plain functions of the controller's state.

#include "settings/devices/DevicesPanePresentation.h"
#include "settings/devices/DiagnosticsPresentation.h"
#include "foundation/l10n/L10n.h"

#include "FakeSettingsDeviceAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

using namespace DevicesPanePresentation;
using namespace std::chrono_literals;

using test::output;

// ---- Default device picker

TEST(DefaultDevicePicker, OptionsLabelAndSelection) {
    // Both outputs are present in each case, so a preferred uid other than "spk" or "usb" counts
    // as absent. The expected lists show where an absent choice goes: in a row of its own, after
    // the option for no choice and before the present outputs.
    const std::vector<AudioOutputDeviceInfo> outputs{output(10, "spk", "Speakers"), output(11, "usb", "USB DAC")};
    struct Case {
        const char* name;
        std::optional<std::string> preferred;
        // Input and expectation at once: it is passed in as the finished label and must come back
        // unchanged as the picker's label. For an absent output it is also the text of the extra
        // option, so the closed picker and its list read the same.
        std::string label;
        std::vector<PickerOption<std::string>> options;
        std::string selected;
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, "未指定", {{"", "未指定"}, {"spk", "Speakers"}, {"usb", "USB DAC"}}, ""},
        {"a present output", "usb", "USB DAC", {{"", "未指定"}, {"spk", "Speakers"}, {"usb", "USB DAC"}}, "usb"},
        {"a remembered absent output",
         "bt-phones",
         "Phones（未连接）",
         {{"", "未指定"}, {"bt-phones", "Phones（未连接）"}, {"spk", "Speakers"}, {"usb", "USB DAC"}},
         "bt-phones"},
        {"an unknown absent output",
         "gone",
         "默认设备未连接",
         {{"", "未指定"}, {"gone", "默认设备未连接"}, {"spk", "Speakers"}, {"usb", "USB DAC"}},
         "gone"},
        // Exact string equality: another case is another output.
        {"case differs", "SPK", "默认设备未连接", {{"", "未指定"}, {"SPK", "默认设备未连接"}, {"spk", "Speakers"}, {"usb", "USB DAC"}}, "SPK"},
    };
    // The extra option keeps the picker's selection valid. With "gone" stored, the list grows from
    // three options to four and "gone" is selected; without that row the selected tag would match
    // no option.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const DefaultDevicePicker picker = defaultDevicePicker(outputs, row.preferred, row.label);
        EXPECT_EQ(picker.options, row.options);
        EXPECT_EQ(picker.selected, row.selected);
        EXPECT_EQ(picker.label, row.label);
    }
    // The way back from a picked tag to the stored preference. The tag of the first option must
    // become no preference at all, not a uid, while "usb" comes back as it is.
    EXPECT_EQ(preferredUIDForTag(""), std::nullopt);
    EXPECT_EQ(preferredUIDForTag("usb"), "usb");
}

// The vectors are compared element by element, so the order of the options is fixed along with
// their texts. The label function must also cope with stored text that matches no option.
TEST(AutomaticSwitchingPickers, OptionsInOrderAndTheDisconnectLabelOfAnyStoredText) {
    EXPECT_EQ(arrivalOptions(), (std::vector<PickerOption<OutputArrivalBehavior>>{
                                    {OutputArrivalBehavior::newDevice, "新设备"},
                                    {OutputArrivalBehavior::defaultDevice, "默认设备"},
                                    {OutputArrivalBehavior::currentDevice, "当前设备"}}));
    // These tags are strings where the arrival options use the enum itself, so the tag is what
    // disconnectLabel gets to look up.
    EXPECT_EQ(disconnectOptions(),
              (std::vector<PickerOption<std::string>>{{"wait", "等待重新连接"}, {"builtIn", "默认设备"}, {"previous", "上次使用的设备"}}));
    // Text that matches no option reads as the wait option. The match is exact: "Previous" with a
    // capital P does not find "previous" and gets the wait label.
    for (const auto& [stored, label] : std::vector<std::pair<std::string, std::string>>{
             {"wait", "等待重新连接"}, {"builtIn", "默认设备"}, {"previous", "上次使用的设备"}, {"", "等待重新连接"}, {"Previous", "等待重新连接"}}) {
        // The stored text is added to the failure message because the loop sets no trace of its
        // own.
        EXPECT_EQ(disconnectLabel(stored), label) << stored;
    }
}

// ---- Memory rows

DeviceMemoryListEntry entry(std::string id, std::string name, DeviceMemoryConnectionKind kind, bool connected,
                            std::optional<float> saved, int applications) {
    // The icon is the same for each entry, as neither test of the memory rows looks at it.
    return {.id = std::move(id),
            .name = std::move(name),
            .systemImage = "headphones",
            .connected = connected,
            .connectionKind = kind,
            .savedVolume = saved,
            .customApplicationCount = applications};
}

// Rows are built from three inputs: the entries, the volume to show where none is saved, and a
// predicate that decides by id whether a row can be reset.
TEST(VolumeMemoryRows, PercentCountStatusAndReset) {
    // One entry for each of four connection kinds. Only the first is connected; the other three
    // are absent and must still read differently, since the wording of an absent device depends on
    // its kind.
    const std::vector<DeviceMemoryListEntry> entries{
        entry("output:spk", "Speakers", DeviceMemoryConnectionKind::builtIn, true, 0.5f, 2),
        entry("output:usb", "DAC", DeviceMemoryConnectionKind::wired, false, std::nullopt, 0),
        entry("bluetooth:aabbccddeeff", "Phones", DeviceMemoryConnectionKind::bluetooth, false, 1.0f, 1),
        entry("output:hdmi", "TV", DeviceMemoryConnectionKind::other, false, 0.995f, 12),
    };
    // 0.125 has an exact binary form, so 100 times it is exactly 12.5 and the rounding of a half
    // is really tested: 13%, not 12%. The predicate refuses only "output:usb", which is why just
    // that row has its reset disabled.
    const auto rows = volumeMemoryRows(entries, 0.125f, [](const std::string& id) { return id != "output:usb"; });
    // Stops the test on a wrong count, because the loop below uses the row index on the four
    // expected values as well.
    ASSERT_EQ(rows.size(), 4u);
    struct Expected {
        const char* status;
        SettingsValueTone tone;
        const char* percent;
        const char* count;
        bool reset;
    };
    // The last two rows both read 100%, though one is saved as 1.0 and the other as 0.995, which
    // is 99.5 before rounding. A row at 100% is therefore not proof of full volume.
    const Expected expected[] = {
        {"内置", SettingsValueTone::success, "50%", "2个", true},
        // No saved volume: the default device volume, halves away from zero.
        {"未接入", SettingsValueTone::secondary, "13%", "0个", false},
        {"未连接", SettingsValueTone::secondary, "100%", "1个", true},
        {"当前不可用", SettingsValueTone::secondary, "100%", "12个", true},
    };
    // Row and entry are compared at the same index, so the rows must keep the order of the
    // entries.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].id);
        EXPECT_EQ(rows[index].id, entries[index].id);
        EXPECT_EQ(rows[index].name, entries[index].name);
        EXPECT_EQ(rows[index].status, expected[index].status);
        EXPECT_EQ(rows[index].statusTone, expected[index].tone);
        EXPECT_EQ(rows[index].savedVolume, expected[index].percent);
        EXPECT_EQ(rows[index].applicationCount, expected[index].count);
        EXPECT_EQ(rows[index].resetEnabled, expected[index].reset);
    }
}

// The predicate decides the marker and the restore button together, while the status comes from
// connection and kind. An absent built-in output reads differently here from the absent wired one
// in the volume rows, and a connected wired output has a wording of its own.
TEST(ConfigurationMemoryRows, MarkerAndRestoreFollowTheCustomisation) {
    const std::vector<DeviceMemoryListEntry> entries{
        entry("output:spk", "Speakers", DeviceMemoryConnectionKind::builtIn, false, std::nullopt, 0),
        entry("output:usb", "DAC", DeviceMemoryConnectionKind::wired, true, std::nullopt, 0),
    };
    const auto rows = configurationMemoryRows(entries, [](const std::string& id) { return id == "output:usb"; });
    // Ends the test before rows[1] is read if a row is missing.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, "当前不可用");
    EXPECT_EQ(rows[0].marker, "默认");
    EXPECT_FALSE(rows[0].restoreEnabled);
    EXPECT_EQ(rows[1].status, "已接入");
    EXPECT_EQ(rows[1].marker, "已自定义设置");
    EXPECT_TRUE(rows[1].restoreEnabled);
}

TEST(CycleRows, EveryOutputInOrderOnUnlessExcluded) {
    // The ids run 3, 1 and the names B, A, so a sort by either would swap the rows and fail. The
    // excluded uid "gone" belongs to no output and must not add a row.
    const auto rows = cycleRows({output(3, "b", "B"), output(1, "a", "A")}, {"a", "gone"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 3u);
    EXPECT_TRUE(rows[0].included);
    EXPECT_EQ(rows[0].accessibleName, "B · 设备快捷切换");
    EXPECT_EQ(rows[1].uid, "a");
    EXPECT_FALSE(rows[1].included);
    // The current output is looked up by its numeric id, not its uid: 3 is in the list, 4 is not.
    EXPECT_TRUE(listsCurrentOutput({output(3, "b", "B")}, 3));
    EXPECT_FALSE(listsCurrentOutput({output(3, "b", "B")}, 4));
}

// The dialog is plain data, so it can be checked without a window. Cancelling is the dismiss title
// and not an action, which is why the list holds one action although the user has two choices.
TEST(DeviceSettingsDialog, AsksWithOneConfirmAction) {
    const ProductInfoDialogConfiguration dialog = deviceSettingsDialog();
    EXPECT_EQ(dialog.id, "device-settings-enable");
    EXPECT_EQ(dialog.title, "开启设备配置记忆？");
    // The checks below read actions[0], which needs the list to be non-empty.
    ASSERT_EQ(dialog.actions.size(), 1u);
    EXPECT_EQ(dialog.actions[0].id, "confirm");
    EXPECT_EQ(dialog.actions[0].title, "确认开启");
    EXPECT_EQ(dialog.actions[0].analytics, AnalyticsControl::settingsConfigurationConfirm);
    EXPECT_FALSE(dialog.actions[0].keepsDialogOpen);
    EXPECT_EQ(dialog.dismissTitle, "取消");
    EXPECT_FALSE(dialog.link);
    EXPECT_FALSE(dialog.status);
}

// ---- Diagnostics

TEST(DiagnosticsRows, CurrentOutputValues) {
    struct Case {
        double sampleRate;
        int channels;
        const char* rate;
        const char* channelText;
    };
    // Zero and negative readings both become a dash. A real rate is divided by 1000 and keeps one
    // decimal even when that is zero: 48000 gives "48.0 kHz" and 44100 gives "44.1 kHz".
    for (const Case& row : {Case{0, 0, "—", "—"}, Case{-1, -2, "—", "—"}, Case{48000, 2, "48.0 kHz", "2"},
                            Case{44100, 1, "44.1 kHz", "1"}}) {
        SCOPED_TRACE(row.sampleRate);
        // The sound system is left out here, so its row shows a dash in each case.
        AudioDiagnostics diagnostics{.processingMode = "直通", .sampleRate = row.sampleRate, .channelCount = row.channels};
        const auto rows = DiagnosticsPresentation::currentOutputRows("Speakers", diagnostics);
        using Row = DiagnosticsPresentation::Row;
        EXPECT_EQ(rows, (std::vector<Row>{{"声音系统", "—"},
                                          {"设备", "Speakers"},
                                          {"处理模式", "直通"},
                                          {"采样率", row.rate},
                                          {"声道数", row.channelText}}));
    }
    // The sound system first, in the warning colour while it is simulated.
    using enum SettingsValueTone;
    // The simulated flag is set together with its text. The real system below leaves the flag out,
    // and its row has the secondary tone.
    AudioDiagnostics simulated{.soundSystem = "模拟（未找到 PipeWire）", .soundSystemSimulated = true};
    EXPECT_EQ(DiagnosticsPresentation::currentOutputRows("Speakers", simulated).front(),
              (DiagnosticsPresentation::Row{"声音系统", "模拟（未找到 PipeWire）", warning}));
    AudioDiagnostics real{.soundSystem = "PipeWire"};
    EXPECT_EQ(DiagnosticsPresentation::currentOutputRows("Speakers", real).front(),
              (DiagnosticsPresentation::Row{"声音系统", "PipeWire", secondary}));
}

TEST(DiagnosticsRows, ProcessingValuesColoursAndTheErrorRow) {
    using Row = DiagnosticsPresentation::Row;
    using enum SettingsValueTone;
    // No recovery error is set, so five rows are expected and the recovery row has the success
    // tone.
    AudioDiagnostics running{.bufferFrameCount = 512,
                             .processingLatencyMilliseconds = 10.666,
                             .protectedTransitionCount = 7,
                             .processTapRunning = true,
                             .recoveryStatus = "正常"};
    // Pins the decimal mark the latency is written with: 10.666 is rounded to one decimal, 10.7,
    // and German writes it as "10,7".
    L10n::pinNumberLocaleForTesting(QLocale(QLocale::German));
    EXPECT_EQ(DiagnosticsPresentation::processingRows(running),
              (std::vector<Row>{{"应用声音捕获", "运行中", success},
                                {"缓冲区", "512 帧", secondary},
                                {"附加延迟", "约 10,7 ms", secondary},
                                {"突变保护次数", "7", secondary},
                                {"自动恢复", "正常", success}}));

    // The fields left out show how zeros are worded: the buffer becomes a dash, the latency "0 ms"
    // without the word for "about", and the count a plain "0". The status text is still the normal
    // one, yet the error turns the recovery row to the warning tone and adds a sixth row.
    AudioDiagnostics failing{.recoveryStatus = "正常", .lastRecoveryError = "设备已断开"};
    L10n::pinNumberLocaleForTesting(QLocale::c());
    EXPECT_EQ(DiagnosticsPresentation::processingRows(failing),
              (std::vector<Row>{{"应用声音捕获", "未运行", secondary},
                                {"缓冲区", "—", secondary},
                                {"附加延迟", "0 ms", secondary},
                                {"突变保护次数", "0", secondary},
                                {"自动恢复", "正常", warning},
                                {"最近错误", "设备已断开", warning}}));

    // A negative latency is shown as zero. The recovery row is in the warning tone here without an
    // error, because the status differs from the normal one.
    AudioDiagnostics retrying{.processingLatencyMilliseconds = -3, .recoveryStatus = "正在恢复"};
    const auto rows = DiagnosticsPresentation::processingRows(retrying);
    // With no error row the recovery row is the last of five, at index 4, which the tone check
    // below relies on.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2].value, "0 ms");
    EXPECT_EQ(rows[4].tone, warning);
}

TEST(DiagnosticsDeviceMemory, PresenceStatusIconAndResetKey) {
    using DiagnosticsPresentation::DeviceMemorySection;
    const std::vector<AudioOutputDeviceInfo> outputs{output(10, "spk", "Speakers")};
    // The lookup goes by device id. Id 99 is in no output, so the result is empty, and the checks
    // below use that as the case of a current output that is not listed.
    const auto listed = DiagnosticsPresentation::currentOutput(outputs, 10);
    const auto missing = DiagnosticsPresentation::currentOutput(outputs, 99);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(missing);

    // With the first flag off there is no section at all, even though the output is listed and
    // remembered.
    EXPECT_EQ(DiagnosticsPresentation::deviceMemorySection(false, true, listed, "Speakers"), std::nullopt);
    EXPECT_EQ(DiagnosticsPresentation::deviceMemorySection(true, true, listed, "Speakers"),
              (DeviceMemorySection{"headphones", "Speakers", "已记住", true}));
    // The name is passed in separately, so an unlisted output still has a title; only its icon
    // falls back to the speaker. Not being remembered changes the status and disables the reset.
    EXPECT_EQ(DiagnosticsPresentation::deviceMemorySection(true, false, missing, "Speakers"),
              (DeviceMemorySection{"speaker.wave.2", "Speakers", "尚未记住", false}));

    // The uid of the listed output wins over the last-read one. That one is used only when the
    // output is not listed, and with neither there is no key to reset.
    EXPECT_EQ(DiagnosticsPresentation::resetKey(listed, std::string("other")), "spk");
    EXPECT_EQ(DiagnosticsPresentation::resetKey(missing, std::string("last-read")), "last-read");
    EXPECT_EQ(DiagnosticsPresentation::resetKey(missing, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tessaly
