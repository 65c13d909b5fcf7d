// The Devices and Diagnostics tabs over a scripted controller: what the cards show, what each
// control calls and records, rows kept by identity, and the Bluetooth task following the tab.

#include "FakeSettingsDeviceAudio.h"

#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "panel/SettingsKeys.h"
#include "settings/devices/DevicesPane.h"
#include "settings/devices/DevicesPaneCards.h"
#include "settings/devices/DiagnosticsPane.h"
#include "settings/kit/DiagnosticRow.h"
#include "settings/kit/SettingsSection.h"
#include "telemetry/core/AppAnalytics.h"

#include <QLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::FakeSettingsDeviceAudio;
using namespace std::chrono_literals;

using test::output;

// Builds one pane over fakes. A test arranges the fakes, calls make(), then changes them and has
// the pane redraw, either by announce() with scheduler.advance(0ms) or by pane->refresh(). The
// pane is declared last, so it is destroyed before everything it was built on.
class DevicesTab : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    SettingsKit kit{scheduler.clock()};
    SettingsStore defaults;
    // This one fake fills three places of the pane's context, so its single list of calls shows
    // their order across those roles.
    FakeSettingsDeviceAudio audio{defaults};
    // Works on the same store as the audio fake and the pane, so a test can set a state by writing
    // a key to defaults before make().
    test::FakeDeviceMemory memory{defaults};
    test::FakeOutputPreferences preferences;
    test::FakeHotKeyCycle hotKeyCycle;
    OutputDeviceVisibilityStore visibility{&defaults};
    std::vector<ProductInfoDialogConfiguration> presented;
    // The Bluetooth reloads asked for, and the completion of the last one.
    int bluetoothRefreshes = 0;
    std::function<void()> pendingRefresh;
    std::unique_ptr<DevicesPane> pane;

    // Two outputs with the first one current; a test that needs another state overwrites this
    // before make().
    DevicesTab() {
        audio.outputs = {output(10, "spk", "Speakers"), output(11, "usb", "USB DAC")};
        audio.currentID = 10;
    }
    // May be called again in one test. The new pane is built before the old one is destroyed, and
    // pointers into the old one are then invalid.
    DevicesPane& make() {
        pane = std::make_unique<DevicesPane>(DevicesPaneContext{kit, audio, audio, memory, audio, preferences, hotKeyCycle,
                                                                [this](std::function<void()> done) {
                                                                    // Only counts the request and keeps its completion,
                                                                    // so the refresh stays unfinished until the test
                                                                    // calls pendingRefresh.
                                                                    ++bluetoothRefreshes;
                                                                    pendingRefresh = std::move(done);
                                                                },
                                                                defaults, visibility, scheduler,
                                                                [this](ProductInfoDialogConfiguration dialog) {
                                                                    // Dialogs are collected, not shown. Nobody answers
                                                                    // them, so a test has to carry out the effect of a
                                                                    // confirmation itself.
                                                                    presented.push_back(std::move(dialog));
                                                                }});
        return *pane;
    }
    // What the controller's announcement does: the tab redraws.
    void announce() { audio.announce(); }
};

// Builds the pane once with two outputs and once with none, as no card may drop out when there is
// nothing to list.
TEST_F(DevicesTab, SevenCardsInOrderWhateverTheState) {
    for (bool empty : {false, true}) {
        if (empty) audio.outputs.clear();
        DevicesPane& page = make();
        QLayout* column = page.column()->layout();
        // Asserted rather than expected, because itemAt() returns null past the end and the checks
        // below would dereference it.
        ASSERT_EQ(column->count(), 8) << empty;  // the cards, then the stretch under them
        EXPECT_EQ(column->itemAt(0)->widget(), page.bluetoothCard());
        EXPECT_EQ(column->itemAt(2)->widget(), page.switchingCard());
        EXPECT_EQ(column->itemAt(3)->widget(), page.volumeMemoryCard());
        EXPECT_EQ(column->itemAt(4)->widget(), page.configurationMemoryCard());
        EXPECT_EQ(column->itemAt(5)->widget(), page.quickSwitchCard());
        EXPECT_EQ(column->itemAt(6)->widget(), page.hiddenDevicesCard());
    }
}

TEST_F(DevicesTab, BluetoothSwitchIsOnWhenFreshAndWritesItsKey) {
    ScopedRecordingAnalytics recording;
    make();
    ProductSwitch* toggle = pane->bluetoothCard()->toggle();
    // The store is still empty here, so a missing key counts as on. The click then stores an
    // explicit false.
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(defaults.boolValue("showBluetoothConnections"), false);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(recording->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::settingsBluetoothConnections});
}

// Calling the controller and recording the interaction follow different rules: choosing the option
// already shown still reaches the setter, but only a real change is recorded.
TEST_F(DevicesTab, DefaultDevicePickerCallsTheSetterEvenForTheShownOptionAndRecordsOnlyChanges) {
    ScopedRecordingAnalytics recording;
    // A chosen device that is not among the outputs, so the menu needs an extra entry for it.
    preferences.preferred = "gone";
    audio.preferredLabel = "Phones（未连接）";
    make();
    auto* picker = pane->switchingCard()->defaultDevicePicker();
    // Four entries: none, the absent chosen device, and the two outputs.
    ASSERT_EQ(picker->actions().size(), 4u);
    EXPECT_EQ(picker->actions()[0]->text(), "未指定");
    EXPECT_EQ(picker->actions()[1]->text(), "Phones（未连接）");
    EXPECT_TRUE(picker->actions()[1]->isChecked());
    EXPECT_EQ(picker->text(), "Phones（未连接）");

    picker->actions()[1]->trigger();  // the option already shown
    EXPECT_EQ(preferences.calls, std::vector<std::string>{"setPreferredOutputDeviceUID(gone)"});
    EXPECT_TRUE(recording->entries().empty());

    picker->actions()[0]->trigger();  // "未指定": none, not ""
    EXPECT_EQ(preferences.calls.back(), "setPreferredOutputDeviceUID(nil)");
    EXPECT_EQ(recording->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::settingsDevicesPanePicker1});

    // The absent option leaves once nothing is chosen; the menu follows the controller.
    audio.preferredLabel = "未指定";
    announce();
    scheduler.advance(0ms);
    pane->refresh();
    // The extra entry is gone, which leaves none and the two outputs. The actions are read from
    // the picker again because the menu's contents have changed.
    ASSERT_EQ(picker->actions().size(), 3u);
    EXPECT_TRUE(picker->actions()[0]->isChecked());
}

// These two choices belong to the controller: the pane shows what the preferences report and
// passes a new choice on, without storing it.
TEST_F(DevicesTab, DisconnectPickerShowsTheControllersChoiceAndAsksItToChange) {
    make();
    auto* picker = pane->switchingCard()->disconnectPicker();
    EXPECT_EQ(picker->text(), "等待重新连接");
    EXPECT_TRUE(picker->actions()[0]->isChecked());
    picker->actions()[1]->trigger();
    EXPECT_EQ(preferences.calls.back(), "setOutputDisconnectBehavior(builtIn)");
    // The text has changed although the test announced nothing after the choice.
    EXPECT_EQ(picker->text(), "默认设备");
    EXPECT_EQ(defaults.stringValue("audioDriverKitDisconnectBehavior"), std::nullopt) << "the tab writes no key";

    // This picker starts on its second option, so choosing the first one is a real change.
    auto* arrival = pane->switchingCard()->arrivalPicker();
    EXPECT_EQ(arrival->text(), "当前设备");
    arrival->actions()[0]->trigger();
    EXPECT_EQ(preferences.calls.back(), "setOutputArrivalBehavior(newDevice)");
}

// Turning the memory on takes two steps, a dialog and then its confirmation, while turning it off
// takes effect at once. Until the confirmation neither the controller nor the store may change.
TEST_F(DevicesTab, ConfigurationSwitchAsksFirstAndTurnsOnOnlyWhenConfirmed) {
    ScopedRecordingAnalytics recording;
    make();
    ProductSwitch* toggle = pane->configurationMemoryCard()->section()->headerSwitch();
    toggle->click();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].id, "device-settings-enable");
    EXPECT_EQ(presented[0].actions.at(0).id, "confirm");
    EXPECT_TRUE(audio.calls.empty());
    EXPECT_EQ(defaults.boolValue("audioSettingsMemoryEnabled"), std::nullopt);
    // The click flips the switch, so the pane has to set it back to the stored state while the
    // question is open.
    EXPECT_FALSE(toggle->isChecked());
    // The interaction is recorded when the question is asked, whether or not it is confirmed
    // later.
    EXPECT_EQ(recording->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::settingsConfigurationMaster});

    // "确认开启": the settings window's handler turns the memory on; the switch follows the key.
    audio.setAudioSettingsMemoryEnabled(true);
    announce();
    scheduler.advance(0ms);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(pane->configurationMemoryCard()->makeDefaultButton()->isVisibleTo(pane.get()));
    // Enabled because the current output, ID 10, is in the list of outputs.
    EXPECT_TRUE(pane->configurationMemoryCard()->makeDefaultButton()->isEnabled());

    toggle->click();  // off never asks
    EXPECT_EQ(presented.size(), 1u);
    EXPECT_EQ(audio.calls.back(), "setAudioSettingsMemoryEnabled(false)");
    EXPECT_FALSE(toggle->isChecked());
}

// Covers the volume memory list through its life: hidden while the switch is off, filled in the
// controller's order when on, then changed and reordered with its row widgets kept.
TEST_F(DevicesTab, MemoryListsShowTheirRowsOnlyWhileTheirSwitchIsOnAndKeepRowsByIdentity) {
    ScopedRecordingAnalytics recording;
    // An eighth is exact in a float and makes 12.5%, which the row has to show rounded up as 13%.
    preferences.defaultVolume = 0.125f;
    // The speakers have no saved volume and no customised applications, so their row must fall
    // back to the default volume and a zero count. The headphones have both, and are not
    // connected.
    audio.memory = {{.id = "output:spk", .name = "Speakers", .systemImage = "laptopcomputer", .connected = true,
                     .connectionKind = DeviceMemoryConnectionKind::builtIn},
                    {.id = "bluetooth:a4c3f0123456", .name = "Phones", .systemImage = "headphones", .connected = false,
                     .connectionKind = DeviceMemoryConnectionKind::bluetooth, .savedVolume = 0.4f, .customApplicationCount = 2}};
    audio.resettable = {"bluetooth:a4c3f0123456"};
    make();
    VolumeMemoryCard* card = pane->volumeMemoryCard();
    // isVisibleTo asks whether the list would show if the pane did. The pane itself is never shown
    // in this test, so isVisible would be false even for a list that is on.
    EXPECT_FALSE(card->rows()->isVisibleTo(pane.get()));

    card->section()->headerSwitch()->click();
    EXPECT_EQ(audio.calls, std::vector<std::string>{"setDeviceMemoryMasterEnabled(true)"});
    announce();
    scheduler.advance(0ms);
    ASSERT_EQ(card->rows()->keys(), (std::vector<std::string>{"output:spk", "bluetooth:a4c3f0123456"}));
    // Kept to compare with the row found after the list has changed.
    auto* phones = static_cast<VolumeMemoryRowView*>(card->rows()->row("bluetooth:a4c3f0123456"));
    auto* speakers = static_cast<VolumeMemoryRowView*>(card->rows()->row("output:spk"));
    // Only the headphones are named in resettable, so only their button may be used.
    EXPECT_FALSE(speakers->resetButton()->isEnabled());
    EXPECT_TRUE(phones->resetButton()->isEnabled());
    const QStringList speakerTexts = [&] {
        QStringList texts;
        for (auto* label : speakers->findChildren<ProductLabel*>()) texts << label->text();
        return texts;
    }();
    EXPECT_TRUE(speakerTexts.contains("13%")) << speakerTexts.join(",").toStdString();
    EXPECT_TRUE(speakerTexts.contains("0个"));

    phones->resetButton()->click();
    EXPECT_EQ(audio.calls.back(), "resetDeviceMemory(bluetooth:a4c3f0123456)");
    EXPECT_EQ(recording->interactions().back(), AnalyticsControl::settingsDeviceMemoryRowReset);

    // A change of values keeps the row; a reordering moves it.
    std::swap(audio.memory[0], audio.memory[1]);
    // After the swap index 0 is the headphones, so this changes the value of the row that also
    // moves.
    audio.memory[0].savedVolume = 0.9f;
    announce();
    scheduler.advance(0ms);
    // Compares the widget itself, so a row built anew with the same key would fail.
    EXPECT_EQ(card->rows()->row("bluetooth:a4c3f0123456"), phones);
    EXPECT_EQ(card->rows()->keys().front(), "bluetooth:a4c3f0123456");
}

TEST_F(DevicesTab, ConfigurationRowsMarkCustomisedDevicesAndRestoreThem) {
    // Written straight to the store before make(), so the pane starts with its list on and no
    // dialog is needed.
    write(defaults, keys::audioSettingsMemoryEnabled, true);
    audio.memory = {{.id = "output:usb", .name = "USB DAC", .connected = true, .connectionKind = DeviceMemoryConnectionKind::wired}};
    memory.customized = {"output:usb"};
    audio.currentID = 99;  // no listed current output
    make();
    ConfigurationMemoryCard* card = pane->configurationMemoryCard();
    // With no listed current output there are no settings to take as the default.
    EXPECT_FALSE(card->makeDefaultButton()->isEnabled());
    auto* row = static_cast<ConfigurationMemoryRowView*>(card->rows()->row("output:usb"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->marker()->text(), "已自定义设置");
    row->restoreButton()->click();
    EXPECT_EQ(audio.calls.back(), "restoreDefaultAudioSettings(output:usb)");

    memory.customized.clear();
    pane->refresh();
    // The row pointer from before the refresh is still good, because rows with an unchanged key
    // are kept.
    EXPECT_EQ(row->marker()->text(), "默认");
    EXPECT_FALSE(row->restoreButton()->isEnabled());
}

// Rows are keyed by object ID, here 10 and 11, while the controller is called with the device's
// UID.
TEST_F(DevicesTab, CycleSwitchesCallTheControllerAndRecordOnlyChanges) {
    ScopedRecordingAnalytics recording;
    hotKeyCycle.excluded = {"usb"};
    make();
    QuickSwitchCard* card = pane->quickSwitchCard();
    ASSERT_EQ(card->rows()->keys(), (std::vector<std::string>{"10", "11"}));
    auto* dac = static_cast<CycleRowView*>(card->rows()->row("11"));
    // The switch shows inclusion, the opposite of the stored exclusion, so an excluded output
    // starts as off and a click passes true.
    EXPECT_FALSE(dac->toggle()->isChecked());
    EXPECT_EQ(dac->toggle()->accessibleName(), "USB DAC · 设备快捷切换");
    dac->toggle()->click();
    EXPECT_EQ(hotKeyCycle.calls, std::vector<std::string>{"setOutputDeviceIncludedInHotKeyCycle(usb, true)"});
    EXPECT_TRUE(dac->toggle()->isChecked());
    EXPECT_EQ(recording->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::settingsDevicesPaneToggle1});
}

// Follows the card from empty to filled and back, restoring first one device and then the rest.
// The restore-all button and the text for an empty list take turns: one is visible exactly when
// the other is not.
TEST_F(DevicesTab, HiddenDevicesListRestoreOneAndRestoreAll) {
    ScopedRecordingAnalytics recording;
    make();
    HiddenDevicesCard* card = pane->hiddenDevicesCard();
    EXPECT_FALSE(card->section()->headerButton()->isVisibleTo(pane.get()));
    EXPECT_TRUE(card->emptyText()->isVisibleTo(pane.get()));
    EXPECT_EQ(card->emptyText()->text(), "暂无隐藏设备");

    // No announcement is needed: the card follows the visibility store itself. The order is by
    // name and then by key, so Display comes first and the two devices named Phones follow as
    // output:a and output:b.
    visibility.setHiddenNames({{"output:b", "Phones"}, {"output:a", "Phones"}, {"output:c", "Display"}});
    EXPECT_TRUE(card->section()->headerButton()->isVisibleTo(pane.get()));
    EXPECT_FALSE(card->emptyText()->isVisibleTo(pane.get()));
    EXPECT_EQ(card->rows()->keys(), (std::vector<std::string>{"output:c", "output:a", "output:b"}));

    static_cast<HiddenDeviceRowView*>(card->rows()->row("output:a"))->restoreButton()->click();
    EXPECT_EQ(card->rows()->keys(), (std::vector<std::string>{"output:c", "output:b"}));
    // Restoring one device takes only its entry out of the stored names.
    EXPECT_EQ(defaults.stringDictionaryValue("hiddenOutputDeviceNames"),
              (std::map<std::string, std::string>{{"output:b", "Phones"}, {"output:c", "Display"}}));

    card->section()->headerButton()->click();
    EXPECT_TRUE(visibility.hiddenNames().empty());
    EXPECT_EQ(defaults.stringDictionaryValue("hiddenOutputDeviceNames"), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(card->section()->headerButton()->isVisibleTo(pane.get()));
    EXPECT_TRUE(card->emptyText()->isVisibleTo(pane.get()));
    EXPECT_EQ(recording->interactions(), (std::vector<AnalyticsControl>{AnalyticsControl::settingsDevicesPaneButton2,
                                                                        AnalyticsControl::settingsIsSettingsInteractionBlockedButton1}));
}

// Showing the pane asks for a refresh at once, and a later one follows only after the previous one
// has completed and some time has passed.
TEST_F(DevicesTab, TheBluetoothTaskRunsOnlyWhileTheTabIsShown) {
    make();
    EXPECT_EQ(bluetoothRefreshes, 0);
    pane->show();
    EXPECT_EQ(bluetoothRefreshes, 1);
    // The stored function is taken out before it is called, so a new request made during the call
    // is not lost and the running function is not replaced.
    std::exchange(pendingRefresh, nullptr)();
    scheduler.advance(2s);
    EXPECT_EQ(bluetoothRefreshes, 2);
    pane->hide();
    // A completion that arrives after the tab was hidden must not start the waiting again; ten
    // seconds would be enough for several refreshes.
    std::exchange(pendingRefresh, nullptr)();
    scheduler.advance(10s);
    EXPECT_EQ(bluetoothRefreshes, 2);
    pane->show();
    // Showing the tab again refreshes at once, without waiting for an interval.
    EXPECT_EQ(bluetoothRefreshes, 3);
}

// ---- Diagnostics

class DiagnosticsTab : public ::testing::Test {
protected:
    // The one fake stands for every controller part the pane takes. Each test builds its own pane
    // as a local, which is destroyed before these members.
    ManualScheduler scheduler;
    SettingsKit kit{scheduler.clock()};
    SettingsStore defaults;
    FakeSettingsDeviceAudio audio{defaults};
};

TEST_F(DiagnosticsTab, MemorySectionFollowsTheControllerAndTheResetUsesTheCurrentOutputsKey) {
    audio.outputs = {output(10, "spk", "Speakers")};
    audio.currentID = 10;
    // Differs from the UID of the listed output, so the recorded calls show which of the two the
    // reset used.
    audio.currentUID = "last-read";
    DiagnosticsPane pane(kit, audio, audio, audio, audio);
    EXPECT_FALSE(pane.deviceMemorySection()->isVisibleTo(&pane));

    audio.memoryEnabled = true;
    pane.showValues();
    EXPECT_TRUE(pane.deviceMemorySection()->isVisibleTo(&pane));
    EXPECT_EQ(pane.deviceMemoryStatus()->text(), "尚未记住");
    // Nothing is remembered yet for the current output, so there is nothing to reset.
    EXPECT_FALSE(pane.resetButton()->isEnabled());

    audio.currentRemembered = true;
    pane.showValues();
    EXPECT_EQ(pane.deviceMemoryStatus()->text(), "已记住");
    pane.resetButton()->click();
    audio.currentID = 42;  // the current output is not listed
    pane.resetButton()->click();
    audio.currentUID.reset();
    pane.resetButton()->click();
    // Three clicks, two calls: a listed current output gives its own UID, an unlisted one falls
    // back to the last UID read, and with neither the click does nothing.
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"resetDeviceMemory(spk)", "resetDeviceMemory(last-read)"}));

    pane.copyButton()->click();
    EXPECT_EQ(audio.calls.back(), "copyDiagnostics");
}

TEST_F(DiagnosticsTab, ErrorRowComesAndGoesWithTheError) {
    DiagnosticsPane pane(kit, audio, audio, audio, audio);
    EXPECT_FALSE(pane.errorRow()->isVisibleTo(&pane));
    audio.diagnosticValues.lastRecoveryError = "无法启动";
    audio.diagnosticValues.sampleRate = 48000;
    audio.announce();
    // The pane has followed the announcement directly, with no scheduler step in between.
    EXPECT_TRUE(pane.errorRow()->isVisibleTo(&pane));
    EXPECT_EQ(pane.errorRow()->valueLabel()->text(), "无法启动");
    // The rate is kept in hertz and shown in kilohertz with one decimal, so 48000 becomes 48.0.
    EXPECT_EQ(pane.currentOutputRows().at(3)->valueLabel()->text(), "48.0 kHz");
}

}  // namespace
}  // namespace tessaly
