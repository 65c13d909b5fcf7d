// Renders the output picker in the light and the dark scheme ("picker-*.png" under the build's
// test-output folder): the current output among others, every Bluetooth row state, the footer's
// texts, both empty texts and the demonstration data.

#include "PanelSectionFixture.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "panel/demo/DevelopmentAudioDemo.h"
#include "panel/picker/OutputDevicePicker.h"
#include "panel/visual/PanelGlassCard.h"

#include "support/RenderSupport.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

// The sheet adds a margin of 12 on each side, so the picture is 340 + 24 = 364 wide and a card,
// shadow margins included, gets the full 340.
constexpr int pickerWidth = 340;

AudioOutputDeviceInfo device(std::uint32_t id, const std::string& uid, const std::string& name, const char* symbol,
                             const char* connection, double rate, bool native) {
    // Fields not set below keep what output() gives them. The Bluetooth flag is one of these, so a
    // caller that wants a Bluetooth output has to set it itself.
    AudioOutputDeviceInfo d = output(id, uid, name);
    d.systemImage = symbol;
    d.connection = connection;
    d.sampleRate = rate;
    d.supportsNativeVolume = native;
    return d;
}

// A column of cards on a plain background, in one scheme.
QWidget* sheet(ColorScheme scheme, const std::function<void(QVBoxLayout*)>& fill) {
    // The widget has no parent, so whoever receives it owns it. Deleting it also deletes the
    // layout and the cards that fill() put in.
    auto* background = new QWidget();
    forceColorScheme(background, scheme);
    background->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    fill(column);
    // The stretch takes up the height left over, so the cards stay together at the top instead of
    // spreading over a sheet that is taller than they need.
    column->addStretch(1);
    return background;
}

// The card becomes the content's parent through the layout. The layout margins keep the content
// off the strip that the card reserves for its shadow.
QWidget* onCard(QWidget* content) {
    auto* card = new PanelGlassCard();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(PanelGlassCard::shadowMargins());
    layout->addWidget(content);
    return card;
}

// The picker is built from the harness's context, so the callers keep the harness alive until both
// schemes have been rendered.
OutputDevicePicker* expandedPicker(SectionHarness& h) {
    auto* picker = new OutputDevicePicker(h.context);
    OutputPickerArguments arguments;
    arguments.isExpanded = true;
    arguments.showBluetoothConnections = true;
    picker->setArguments(arguments);
    return picker;
}

// The builder runs once per scheme and fill() runs anew each time, so fill() must create new
// widgets on each call and not hand out the same ones twice. The counter is captured by reference:
// the first build becomes the light sheet and the next the dark one, which relies on
// renderBothSchemes() asking for light first.
void renderSheets(const std::string& stem, int height, const std::function<void(QVBoxLayout*)>& fill) {
    int call = 0;
    renderBothSchemes(stem, {pickerWidth + 24, height},
                      [&] { return sheet(call++ == 0 ? ColorScheme::light : ColorScheme::dark, fill); });
}

TEST(PickerRender, OutputsWithTheCurrentOneAndBluetoothDevices) {
    SectionHarness h;
    h.audio.devices = {device(1, "spk", "Built-in Speakers", "laptopcomputer", "Built-in", 48000, true),
                       device(2, "hdmi", "LG UltraFine Display", "display", "HDMI", 48000, false),
                       device(3, "usb", "USB Audio Interface with a very long name", "cable.connector", "USB", 96000, true)};
    // This UID spells the address in capitals with dashes and an ":output" suffix, while the
    // paired list below has it in lower case with colons. The picker has to recognise both as the
    // same headphones.
    AudioOutputDeviceInfo phones = device(4, "AA-BB-CC-DD-EE-FF:output", "Studio Phones", "headphones", "Bluetooth", 44100, true);
    phones.isBluetooth = true;
    h.audio.devices.push_back(phones);
    h.audio.currentDeviceID = 1;
    // Studio Phones has its flag set and a matching output above, Travel Buds has the flag clear,
    // and Car Kit has it set without an output in the list.
    h.audio.bluetoothTransport.paired = {{"aa:bb:cc:dd:ee:ff", "Studio Phones", true},
                                         {"00:11:22:33:44:55", "Travel Buds", false},
                                         {"22:33:44:55:66:77", "Car Kit", true}};
    // The refresh comes after the transport is filled, so that it finds the three paired devices.
    h.audio.bluetooth.refresh();
    renderSheets("picker-outputs", 330, [&](QVBoxLayout* column) { column->addWidget(onCard(expandedPicker(h))); });
}

TEST(PickerRender, EveryBluetoothRowState) {
    SectionHarness h;
    const BluetoothAudioDevice phones{"aa:bb:cc:dd:ee:ff", "Studio Phones", true};
    AudioOutputDeviceInfo output = device(4, "AA-BB-CC-DD-EE-FF:output", "Studio Phones", "headphones", "Bluetooth", 44100, true);
    // The row values are written by hand, so no connection has to be driven through its stages. A
    // busy row is also marked as pending, while disabled is set separately because a row can be
    // disabled without being busy, as the last one is.
    auto values = [&](const char* status, bool busy, bool selected, bool withOutput, bool disabled) {
        BluetoothRowValues row;
        row.device = phones;
        if (withOutput) row.output = output;
        row.status = status;
        row.busy = busy;
        row.isPending = busy;
        row.isSelected = selected;
        row.disabled = disabled;
        return row;
    };
    // Only the row in use is selected. That row and the plain connected one carry an output; the
    // row whose audio is not ready stays enabled without one.
    const std::vector<BluetoothRowValues> rows{
        values("正在断开…", true, false, false, true),      values("等待音频就绪…", true, false, false, true),
        values("正在连接…", true, false, false, true),      values("正在使用", false, true, true, false),
        values("已连接", false, false, true, false),        values("已连接，音频未就绪", false, false, false, false),
        values("未连接", false, false, false, true),
    };
    renderSheets("picker-bluetooth-rows", 380, [&](QVBoxLayout* column) {
        auto* list = new QWidget();
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(2);
        for (const auto& row : rows) layout->addWidget(new BluetoothDeviceRow(row, list));
        column->addWidget(onCard(list));
    });
}

TEST(PickerRender, FootersAndEmptyTexts) {
    struct Footer {
        BluetoothAuthorization access;
        bool poweredOff;
    };
    // The last two cases share the same permission and differ only in the power state.
    const Footer footers[] = {{BluetoothAuthorization::notDetermined, false},
                              {BluetoothAuthorization::denied, false},
                              {BluetoothAuthorization::allowedAlways, true},
                              {BluetoothAuthorization::allowedAlways, false}};
    // Holding the harnesses by pointer keeps each at its address while the vector grows, and the
    // vector outlives the render call, so all four are there for both builds.
    std::vector<std::unique_ptr<SectionHarness>> harnesses;
    for (const auto& footer : footers) {
        auto h = std::make_unique<SectionHarness>();
        h->audio.devices = {device(1, "spk", "Built-in Speakers", "laptopcomputer", "Built-in", 48000, true)};
        h->audio.currentDeviceID = 1;
        h->audio.bluetoothTransport.access = footer.access;
        h->audio.bluetoothTransport.poweredOff = footer.poweredOff;
        h->audio.bluetooth.refresh();
        harnesses.push_back(std::move(h));
    }
    renderSheets("picker-footers", 560, [&](QVBoxLayout* column) {
        for (auto& h : harnesses) column->addWidget(onCard(expandedPicker(*h)));
    });

    // The first harness has no outputs at all. The second has one, but its only output is hidden,
    // so the list is empty for a different reason.
    SectionHarness nothing, allHidden;
    allHidden.audio.devices = {device(2, "hdmi", "LG UltraFine Display", "display", "HDMI", 48000, false)};
    allHidden.audio.visibility.setHiddenNames({{"output:hdmi", "LG UltraFine Display"}});
    renderSheets("picker-empty", 240, [&](QVBoxLayout* column) {
        column->addWidget(onCard(expandedPicker(nothing)));
        column->addWidget(onCard(expandedPicker(allHidden)));
    });
}

TEST(PickerRender, DemonstrationData) {
    InMemorySettingsStore settings;
    ManualScheduler scheduler;
    RecordingUrlOpener urls;
    // The real demonstration object is used here in place of a fake. The audio fake is given no
    // outputs, so any that appear in the picture come from the demonstration.
    DevelopmentAudioDemo demo(DevelopmentAudioDemo::Services{settings, scheduler, urls});
    FakePanelAudioSource audio(settings);
    FakeBrowserTabSource tabs;
    FakeMediaPlayback media;
    FakeEqualizerEditor editor;
    FakeWindowServices windows;
    // Services is filled by position, so the arguments must follow the order of its members. The
    // one audio fake stands in for several services.
    VolumeMenuModel model(VolumeMenuModel::Services{audio, audio, audio, audio, audio, audio, audio, audio.visibility, audio.bluetooth, audio.soundOptions, audio.applicationList, audio.routeControls, audio.mediaKeys, audio.introduction, demo, tabs, media, editor, windows, settings, scheduler,
                                                    PanelBundle{"com.kovrin.corvexa.dev", std::nullopt}});
    // The mode is switched on after the model exists but before a picker is built, so both schemes
    // are drawn with it on.
    settings.set("storeDemoMode", SettingsValue(true));
    PanelSectionContext context{model, windows, settings, scheduler, [] { return true; }, std::nullopt};
    renderSheets("picker-demo", 170, [&](QVBoxLayout* column) {
        auto* picker = new OutputDevicePicker(context);
        OutputPickerArguments arguments;
        arguments.isExpanded = true;
        arguments.showBluetoothConnections = false;
        picker->setArguments(arguments);
        column->addWidget(onCard(picker));
    });
}

}  // namespace
}  // namespace tessaly
