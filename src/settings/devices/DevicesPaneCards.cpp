/*
 * Builds the cards of the Devices tab and connects their controls to the stores and controllers
 * behind them. A card's constructor creates its widgets, binds them to the references it was given
 * and ends with `refresh()`, which reads the current values back into the widgets. Lists follow
 * one path: a list of row values is computed, SettingsKeyedRows makes and updates a view for each,
 * and a row's button or switch calls back into the card with the row's identifier. The cards keep
 * references, so whatever they are given must outlive them.
 */
#include "settings/devices/DevicesPaneCards.h"

#include "controller/SettingsKeys.h"
#include "controller/components/memory/DeviceMemoryControls.h"
#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/keys/HotKeyCycleChoice.h"
#include "controller/components/outputs/OutputPreferenceControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "panel/SettingsKeys.h"
#include "settings/kit/SettingsSymbol.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {

using namespace DevicesPanePresentation;

namespace {

// Shared by the three pickers of the automatic switching card, so that they line up at the right
// edge.
constexpr int pickerWidth = 132;

// A 12-point secondary description that wraps.
ProductLabel* description(const QString& text, QWidget* parent = nullptr) {
    // The parent may be null: a caller that passes none hands the label to a section as a row.
    auto* label = new ProductLabel(text, ProductFont::system(12), parent);
    label->setTextStyle(ProductTextStyle::secondary);
    label->setWordWrap(true);
    return label;
}

ProductLabel* rowTitle(const QString& text, QWidget* parent = nullptr) {
    auto* label = new ProductLabel(text, ProductFont::system(13, QFont::Medium), parent);
    label->setWordWrap(true);
    return label;
}

// A card widget holding one section edge to edge, so the section's own shadow margins stay.
QVBoxLayout* holder(QWidget* card) {
    // Constructing the layout with `card` installs it there. A widget holds only one layout, so a
    // card may be passed here once.
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A row of "设备自动切换": the texts, at least 16 points, then the picker.
QWidget* pickerRow(const QString& title, const std::optional<QString>& detail, int textSpacing, QWidget* picker) {
    // Made without a parent; the caller hands the finished row to its section.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    texts->addWidget(rowTitle(title, row));
    // Without a detail the title stands alone, and `textSpacing` then has nothing to separate.
    if (detail) texts->addWidget(description(*detail, row));
    // The stretch of 1 gives the texts all the width the picker leaves, so long titles and details
    // wrap instead of pushing the picker out.
    layout->addLayout(texts, 1);
    picker->setParent(row);
    layout->addWidget(picker, 0, Qt::AlignVCenter);
    return row;
}

SettingsSection* emptySection(const SettingsKit& kit, std::string_view title, std::string icon, SettingsSectionHeader header) {
    // Callers put the content in afterwards with `addRow`, so the order of those calls is the
    // order of the rows on the card.
    return kit.settingsSection(title, std::move(icon), std::move(header), {});
}

}  // namespace

// Off and on are handled differently. Switching off takes effect at once; switching on changes
// nothing here and only presents the confirmation dialog, so the stored value is still off when
// this returns. With an empty `present`, a request to switch on has no effect.
void requestDeviceSettingsMemory(bool enabled, DeviceMemoryControls& memoryActions,
                                 const std::function<void(ProductInfoDialogConfiguration)>& present) {
    if (!enabled) {
        memoryActions.setAudioSettingsMemoryEnabled(false);
        return;
    }
    if (present) present(deviceSettingsDialog());
}

// --- 1. Bluetooth connections

BluetoothConnectionsCard::BluetoothConnectionsCard(const SettingsKit& kit, SettingsStore& defaults, QWidget* parent)
    : ProductCardSurface(parent),
      defaults_(defaults),
      isOn_(AnalyticsUI::tracking(Binding<bool>{[this] { return read(defaults_, keys::showBluetoothConnections); },
                                                [this](const bool& on) { write(defaults_, keys::showBluetoothConnections, on); }},
                                  AnalyticsControl::settingsBluetoothConnections, AnalyticsInteraction::change)) {
    // Looked up once and used twice: as the visible heading and as the accessible name of the
    // switch, which has no text of its own.
    const QString title = L10n::qtext("蓝牙连接");
    auto* layout = new QHBoxLayout(this);
    // The card draws its shadow inside its own widget, so the shadow's margins are added to the
    // padding. The 16 points then count from the card's visible edge, not from the widget's.
    layout->setContentsMargins(shadowMargins() + QMargins(16, 16, 16, 16));
    layout->setSpacing(20);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new SettingsSymbol("headphones", 15, std::nullopt, this), 0, Qt::AlignVCenter);
    header->addWidget(new ProductLabel(title, ProductFont::system(14, QFont::DemiBold), this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    texts->addLayout(header);
    texts->addWidget(description(L10n::qtext("开启后可在快捷面板连接已配对的蓝牙设备；关闭后仅显示已连接的设备。"), this));
    layout->addLayout(texts, 1);

    switch_ = new ProductSwitch(this);
    switch_->setTint(kit.activeAccent);
    switch_->setAccessibleName(title);
    // A click first writes through the tracked binding and then reads the setting back, so the
    // switch ends up showing what is stored and not merely what was clicked.
    connect(switch_, &ProductSwitch::clicked, this, [this](bool on) {
        isOn_.set(on);
        refresh();
    });
    layout->addWidget(switch_, 0, Qt::AlignVCenter);
    refresh();
}

// Reads through the same binding that the click writes to. The constructor calls this too, so the
// first state shown comes from the settings store.
void BluetoothConnectionsCard::refresh() { switch_->setChecked(isOn_.get()); }

// --- 2. Default device volume

QWidget* makeDefaultVolumeCard(const SettingsKit& kit, OutputPreferenceControls& preferences) {
    // This card needs no class of its own: its one changing value, the slider's, is read and
    // written through callbacks. They hold `preferences` by reference, so it must outlive the
    // returned widget.
    SettingsSection* section = emptySection(kit, "设备默认音量", "slider.horizontal.3", {});
    section->addRow(description(L10n::qtext("设备首次接入时、对设备进行重置操作时，会使用该音量设置。")));
    // The slider runs from 0 to 1, the range in which the volume is passed on unconverted. Its
    // title is not drawn, since the section heading above already has the same words.
    section->addRow(kit.volumeSlider({.control = AnalyticsControl::settingsDefaultDeviceVolume,
                                      .title = "设备默认音量",
                                      .value = [&preferences] { return preferences.defaultDeviceVolume(); },
                                      .lower = 0,
                                      .upper = 1,
                                      .enabled = true,
                                      .showsTitle = false,
                                      .leadingIcon = "speaker.wave.2",
                                      .showsIntensity = false,
                                      .set = [&preferences](float value) { preferences.setDefaultDeviceVolume(value); }}));
    return section;
}

// --- 3. Automatic switching

namespace {

// Converts options to the pairs a SettingsMenuPicker takes, keeping their order and tags and
// turning the labels into QString. It is a template because the pickers differ in tag type:
// strings for the default device and the disconnect choice, an enum for the arrival choice.
template <typename Value>
std::vector<std::pair<Value, QString>> choices(const std::vector<PickerOption<Value>>& options) {
    std::vector<std::pair<Value, QString>> result;
    for (const auto& option : options) result.emplace_back(option.tag, QString::fromStdString(option.label));
    return result;
}

}  // namespace

AutomaticSwitchingCard::AutomaticSwitchingCard(const SettingsKit& kit, const DeviceMemoryControls& memoryActions,
                                               const OutputStateReadings& outputs,
                                               OutputPreferenceControls& preferences, SettingsStore& defaults,
                                               QWidget* parent)
    : QWidget(parent), memoryActions_(memoryActions), outputs_(outputs), preferences_(preferences) {
    // Three picker rows with dividers between them. The getters and setters capture `preferences`
    // itself, so a choice goes straight to the preference with no copy kept in the card.
    SettingsSection* section = emptySection(kit, "设备自动切换", "arrow.triangle.swap", {});
    holder(this)->addWidget(section);

    const QString defaultTitle = L10n::qtext("默认设备");
    // Starts with no choices, because they depend on the outputs present; the `refresh()` at the
    // end of the constructor fills them in. The preference is optional but a picker tag is a plain
    // string, so an unset preference is read as a fixed tag, and a chosen tag goes back through
    // `preferredUIDForTag`.
    defaultDevice_ = new SettingsMenuPicker<std::string>(
        {},
        Binding<std::string>{[&preferences] { return preferences.preferredOutputDeviceUID().value_or(""); },
                             [&preferences](const std::string& tag) {
                                 preferences.setPreferredOutputDeviceUID(preferredUIDForTag(tag));
                             }},
        AnalyticsControl::settingsDevicesPanePicker1, defaultTitle, pickerWidth);
    // Ignores the tag it is given: the text comes from the controls, which are asked for the
    // preferred output's label each time.
    defaultDevice_->setLabelFor(
        [&memoryActions](const std::string&) { return QString::fromStdString(memoryActions.preferredOutputDeviceLabel()); });
    section->addRow(pickerRow(defaultTitle, L10n::qtext("所选设备不可用时，将使用电脑内置的音频输出；没有内置输出时，使用桌面选择的设备。"), 4, defaultDevice_));
    section->addRow(new ProductDivider);

    const QString arrivalTitle = L10n::qtext("新输出设备加入时");
    // These choices do not depend on the devices, so they are set once here, and the enum itself
    // serves as the tag.
    arrival_ = new SettingsMenuPicker<OutputArrivalBehavior>(
        choices(arrivalOptions()),
        Binding<OutputArrivalBehavior>{[&preferences] { return preferences.outputArrivalBehavior(); },
                                       [&preferences](const OutputArrivalBehavior& value) {
                                           preferences.setOutputArrivalBehavior(value);
                                       }},
        AnalyticsControl::settingsOutputArrival, arrivalTitle, pickerWidth);
    section->addRow(pickerRow(arrivalTitle, std::nullopt, 0, arrival_));
    section->addRow(new ProductDivider);

    const QString disconnectTitle = L10n::qtext("输出设备断开时");
    // Uses the stored raw string as the tag, unlike the arrival picker. Reading converts the enum
    // to its raw value, and writing converts it back.
    disconnect_ = new SettingsMenuPicker<std::string>(
        choices(disconnectOptions()),
        Binding<std::string>{[&preferences] {
                                 return std::string(OutputDisconnectBehaviors::rawValue(preferences.outputDisconnectBehavior()));
                             },
                             [&preferences](const std::string& value) {
                                 // A string that matches no known behaviour gives no value and is
                                 // dropped, which leaves the preference as it was.
                                 if (const auto behavior = OutputDisconnectBehaviors::rawValues.fromRawValue(value)) {
                                     preferences.setOutputDisconnectBehavior(*behavior);
                                 }
                             }},
        AnalyticsControl::settingsDisconnectedOutput, disconnectTitle, pickerWidth);
    // Derives the label from the stored string instead of searching the list of choices for it.
    disconnect_->setLabelFor([](const std::string& stored) { return QString::fromStdString(disconnectLabel(stored)); });
    section->addRow(pickerRow(disconnectTitle, L10n::qtext("保留各应用的音量和静音状态，原设备重新连接后自动切回。"), 3, disconnect_));
    refresh();
}

// Rebuilds the default device's choices from three inputs that can change separately: the listed
// outputs, the preferred identifier and its label. The new choices go in before the picker
// refreshes, so that it does not work on the old list.
void AutomaticSwitchingCard::refresh() {
    const DefaultDevicePicker picker = DevicesPanePresentation::defaultDevicePicker(
        outputs_.outputDevices(), preferences_.preferredOutputDeviceUID(), memoryActions_.preferredOutputDeviceLabel());
    defaultDevice_->setChoices(choices(picker.options));
    defaultDevice_->refresh();
}

// --- 4. Volume memory

VolumeMemoryCard::VolumeMemoryCard(const SettingsKit& kit, DeviceMemoryControls& memoryActions, const DeviceMemoryReadings& memory,
                                   OutputPreferenceControls& preferences, SettingsStore& defaults, QWidget* parent)
    : QWidget(parent), memoryActions_(memoryActions), memory_(memory), preferences_(preferences), defaults_(defaults) {
    // The switch reads from the readings and writes to the controls, two separate interfaces. The
    // lambdas capture `this` and so need the members set in the initializer list.
    SettingsSectionHeader header{
        .headerToggle = Binding<bool>{[this] { return memory_.deviceMemoryMasterEnabled(); },
                                      [this](const bool& on) { memoryActions_.setDeviceMemoryMasterEnabled(on); }},
        .headerToggleAnalytics = AnalyticsControl::settingsDeviceMemoryMaster};
    section_ = emptySection(kit, "设备音量记忆", "speaker.wave.2", std::move(header));
    holder(this)->addWidget(section_);
    section_->addRow(description(L10n::qtext("每台设备都可保存独立的主音量和各应用音量，切换设备时自动应用对应的音量设置。")));
    const AdaptiveColor accent = kit.activeAccent;
    // `AnalyticsUI::action` returns a callable, and the trailing `()` runs it at once. It is built
    // at the click because the identifier of the row is known only then.
    auto reset = [this](const std::string& id) {
        AnalyticsUI::action(AnalyticsControl::settingsDeviceMemoryRowReset, false, [this, id] { memoryActions_.resetDeviceMemory(id); })();
    };
    // `make` builds a view with no values and `update` fills it in. The cast in `update` holds
    // because `make` creates no other type of view; change the two together.
    rows_ = new SettingsKeyedRows<VolumeMemoryRow>(
        {.key = [](const VolumeMemoryRow& row) { return row.id; },
         .make = [accent, reset](QWidget* parent) -> QWidget* { return new VolumeMemoryRowView(accent, reset, parent); },
         .update = [](QWidget* row, const VolumeMemoryRow& values) { static_cast<VolumeMemoryRowView*>(row)->setValues(values); }},
        true, SettingsSection::rowSpacing);
    section_->addRow(rows_);
    refresh();
}

// While the master switch is off, the rows are hidden and their values left as they are; the next
// refresh with the switch on replaces them. With it on and no remembered device, the rows are
// shown, set to an empty list and hidden again; with two devices they stay visible. Whether a row
// can be reset is asked separately for each identifier.
void VolumeMemoryCard::refresh() {
    const bool on = memory_.deviceMemoryMasterEnabled();
    rows_->setVisible(on);
    if (!on) return;
    rows_->setValues(volumeMemoryRows(memoryActions_.deviceMemoryDevices(), preferences_.defaultDeviceVolume(),
                                 [this](const std::string& id) { return memoryActions_.canResetDeviceMemory(id); }));
    // The list's own visibility: an empty list takes no room.
    rows_->setVisible(!rows_->keys().empty());
}

// --- 5. Configuration memory

ConfigurationMemoryCard::ConfigurationMemoryCard(const SettingsKit& kit, DeviceMemoryControls& memoryActions,
                                                 const OutputStateReadings& outputs,
                                                 const DeviceMemoryReadings& memory, SettingsStore& defaults,
                                                 std::function<void(bool)> requestMemory, QWidget* parent)
    : QWidget(parent), memoryActions_(memoryActions), outputs_(outputs), memory_(memory), defaults_(defaults) {
    // Reading goes to the stored value, but writing goes to `requestMemory`, not to the controls,
    // so that switching on can pass through a confirmation first. An empty function is tolerated
    // and makes the switch's request do nothing.
    SettingsSectionHeader header{
        .headerToggle = Binding<bool>{[this] { return memory_.audioSettingsMemoryEnabled(); },
                                      [requestMemory = std::move(requestMemory)](const bool& on) {
                                          if (requestMemory) requestMemory(on);
                                      }},
        .headerToggleAnalytics = AnalyticsControl::settingsConfigurationMaster};
    section_ = emptySection(kit, "设备配置记忆", "slider.horizontal.3", std::move(header));
    holder(this)->addWidget(section_);
    section_->addRow(description(L10n::qtext("为每台设备分别保存「声音」和「应用」页的设置，切换设备时自动生效。")));

    // Holds everything that makes sense only while the memory is on: the divider, the button and
    // the rows. One `setVisible` then hides them together, while the description above stays.
    memoryContent_ = new QWidget;
    auto* content = new QVBoxLayout(memoryContent_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(SettingsSection::rowSpacing);
    content->addWidget(new ProductDivider(Qt::Horizontal, memoryContent_));
    auto* makeDefaultRow = new QHBoxLayout;
    makeDefaultRow->setSpacing(20);
    auto* makeDefaultText = new ProductLabel(L10n::qtext("将当前设备配置设为默认"), ProductFont::system(13), memoryContent_);
    makeDefaultText->setWordWrap(true);
    makeDefaultRow->addWidget(makeDefaultText, 1);
    makeDefault_ = new ProductButton(L10n::qtext("设为默认"), ProductButton::Style::secondary, memoryContent_);
    // Here the callable from `AnalyticsUI::action` is handed to `connect` and runs at each click;
    // the row callbacks below call theirs on the spot.
    connect(makeDefault_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::settingsConfigurationCurrent, false,
                                [this] { memoryActions_.setCurrentAudioSettingsAsDefault(); }));
    makeDefaultRow->addWidget(makeDefault_, 0, Qt::AlignVCenter);
    content->addLayout(makeDefaultRow);

    const AdaptiveColor accent = kit.activeAccent;
    // Called by a row with its own identifier, so it restores the defaults of that one device and
    // leaves the others alone.
    auto restore = [this](const std::string& id) {
        AnalyticsUI::action(AnalyticsControl::settingsConfigurationReset, false,
                            [this, id] { memoryActions_.restoreDefaultAudioSettings(id); })();
    };
    // Works like the volume memory's list, but lives inside `memoryContent_` and so disappears
    // with it when the memory is switched off.
    rows_ = new SettingsKeyedRows<ConfigurationMemoryRow>(
        {.key = [](const ConfigurationMemoryRow& row) { return row.id; },
         .make = [accent, restore](QWidget* parent) -> QWidget* { return new ConfigurationMemoryRowView(accent, restore, parent); },
         .update = [](QWidget* row, const ConfigurationMemoryRow& values) {
             static_cast<ConfigurationMemoryRowView*>(row)->setValues(values);
         }},
        true, SettingsSection::rowSpacing, memoryContent_);
    content->addWidget(rows_);
    section_->addRow(memoryContent_);
    refresh();
}

// Off hides the content and skips the rest, so neither the button nor the rows are brought up to
// date until the memory is on again.
void ConfigurationMemoryCard::refresh() {
    const bool on = memory_.audioSettingsMemoryEnabled();
    memoryContent_->setVisible(on);
    if (!on) return;
    // Saving the current configuration as the default is offered only while the current output is
    // among the listed ones.
    makeDefault_->setEnabled(listsCurrentOutput(outputs_.outputDevices(), outputs_.deviceID()));
    // The devices come from the controls, while the mark for a customized configuration is asked
    // from the readings, once for each identifier.
    rows_->setValues(configurationMemoryRows(memoryActions_.deviceMemoryDevices(),
                                        [this](const std::string& id) { return memory_.audioSettingsAreCustomized(id); }));
    // With no remembered device only the rows go; the divider and the button stay, as they do not
    // depend on the list.
    rows_->setVisible(!rows_->keys().empty());
}

// --- 6. Quick switch

QuickSwitchCard::QuickSwitchCard(const SettingsKit& kit, const OutputStateReadings& outputs, HotKeyCycleChoice& cycle,
                                 QWidget* parent)
    : QWidget(parent), outputs_(outputs), cycle_(cycle) {
    SettingsSection* section = emptySection(kit, "设备快捷切换", "arrow.left.arrow.right", {});
    holder(this)->addWidget(section);
    section->addRow(description(L10n::qlocalizable("选择哪些设备参与“上一个设备”和“下一个设备”的循环切换。")));
    const AdaptiveColor accent = kit.activeAccent;
    // The store keeps the excluded outputs while the switches show the included ones, so the
    // getter negates. With only A excluded, A's switch is off and B's is on; switching A on calls
    // the setter with `true` for A. An identifier the store has never seen counts as included.
    auto setIncluded = [this](const std::string& uid, bool included) {
        const auto tracked = AnalyticsUI::tracking<bool>(
            AnalyticsControl::settingsDevicesPaneToggle1, AnalyticsInteraction::change,
            [this, uid] { return !cycle_.excludedHotKeyOutputDeviceUIDs().contains(uid); },
            [this, uid](const bool& value) { cycle_.setOutputDeviceIncludedInHotKeyCycle(uid, value); });
        tracked(included);
        // Reads the stored set back, so the switches show the result of the write.
        refresh();
    };
    // The identifier of a cycle row is not a string, so it is converted to serve as the key.
    rows_ = new SettingsKeyedRows<CycleRow>(
        {.key = [](const CycleRow& row) { return std::to_string(row.id); },
         .make = [accent, setIncluded](QWidget* parent) -> QWidget* { return new CycleRowView(accent, setIncluded, parent); },
         .update = [](QWidget* row, const CycleRow& values) { static_cast<CycleRowView*>(row)->setValues(values); }},
        true, SettingsSection::rowSpacing);
    section->addRow(rows_);
    refresh();
}

// Both inputs are read afresh, so an output that has just appeared and a changed exclusion are
// handled the same way. Without rows the list is hidden and takes no room.
void QuickSwitchCard::refresh() {
    rows_->setValues(cycleRows(outputs_.outputDevices(), cycle_.excludedHotKeyOutputDeviceUIDs()));
    rows_->setVisible(!rows_->keys().empty());
}

// --- 7. Hidden devices

HiddenDevicesCard::HiddenDevicesCard(const SettingsKit& kit, OutputDeviceVisibilityStore& visibility, QWidget* parent)
    : QWidget(parent), visibility_(visibility) {
    // The header has an action here instead of a switch: it unhides all devices in one step, while
    // the buttons in the rows restore one device each.
    SettingsSectionHeader header{
        .headerAction = SettingsSectionHeader::Action{
            "恢复全部设备", AnalyticsUI::action(AnalyticsControl::settingsIsSettingsInteractionBlockedButton1, false,
                                               [this] { visibility_.unhideAll(); })}};
    section_ = emptySection(kit, "已隐藏的设备", "eye.slash", std::move(header));
    holder(this)->addWidget(section_);
    empty_ = description(L10n::qtext("暂无隐藏设备"));
    // The placeholder and the list are both added for good; `refresh()` shows one of them and
    // hides the other.
    section_->addRow(empty_);
    // Changes only the store and does not refresh the card. The row goes when `refresh()` runs on
    // the store's announcement.
    auto restore = [this](const std::string& id) {
        AnalyticsUI::action(AnalyticsControl::settingsDevicesPaneButton2, false, [this, id] { visibility_.unhide(id); })();
    };
    rows_ = new SettingsKeyedRows<OutputDeviceVisibilityStore::HiddenDevice>(
        {.key = [](const OutputDeviceVisibilityStore::HiddenDevice& device) { return device.id; },
         .make = [restore](QWidget* parent) -> QWidget* { return new HiddenDeviceRowView(restore, parent); },
         .update = [](QWidget* row, const OutputDeviceVisibilityStore::HiddenDevice& device) {
             static_cast<HiddenDeviceRowView*>(row)->setValues(device);
         }},
        true, SettingsSection::rowSpacing);
    section_->addRow(rows_);
    refresh();
}

void HiddenDevicesCard::refresh() {
    // One snapshot decides everything below, so the button, the placeholder and the rows cannot
    // disagree. With no hidden device only the placeholder shows; with two, the placeholder goes
    // and the button and both rows appear.
    const auto devices = visibility_.hiddenDevices();
    section_->headerButton()->setVisible(!devices.empty());
    empty_->setVisible(devices.empty());
    rows_->setValues(devices);
    rows_->setVisible(!devices.empty());
}

}  // namespace tessaly
