/*
 * Checks the output picker at three levels: the functions that turn plain state into rows, menus
 * and footer text, the widget inside its output section over fakes, and the same widget over the
 * real controller. A tap first records its usage and collapses the list, and its step runs only
 * when the collapse has ended. The widget tests therefore click, advance the scheduler by hand and
 * then look at the calls the fakes recorded. A Bluetooth output and a paired device with the same
 * address count as one device throughout, and hidden devices are kept by key in a visibility
 * store.
 */
#include "PanelSectionFixture.h"

#include "controller/DefaultWorldController.h"
#include "design/controls/ProductLabel.h"
#include "panel/ControllerPanelAudioSource.h"
#include "panel/picker/OutputDevicePicker.h"
#include "panel/sections/OutputSection.h"

#include <QAbstractButton>
#include <QApplication>

#include <algorithm>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

AudioOutputDeviceInfo bluetoothOutput(std::uint32_t id, const std::string& uid, const std::string& name) {
    AudioOutputDeviceInfo device = output(id, uid, name);
    device.isBluetooth = true;
    device.systemImage = "headphones";
    return device;
}

// The picker's sources over plain values: outputs X (current), Y and Z (Bluetooth, address
// AA-BB-CC-DD-EE-FF); paired P1 (Z's address, connected), P2 (not connected), P3 (connected).
struct PickerWorld {
    // Members initialise in this order and the later ones copy the earlier: bluetooth copies p1 to
    // p3, current copies x, and outputs copies x, y and z. Changing w.p1 afterwards does not
    // change the paired list, so a test edits w.bluetooth or w.outputs instead.
    OutputDeviceVisibilityStore visibility{nullptr};
    AudioOutputDeviceInfo x = output(1, "x", "X"), y = output(2, "y", "Y"),
                          z = bluetoothOutput(3, "AA-BB-CC-DD-EE-FF:output", "Z");
    BluetoothAudioDevice p1{"aa:bb:cc:dd:ee:ff", "P1", true}, p2{"00:11:22:33:44:55", "P2", false},
        p3{"22:33:44:55:66:77", "P3", true};
    // The starting point is permission granted, radio on and no operation pending, so a test has
    // to set just the one condition it is about.
    PickerBluetoothState bluetooth{{p1, p2, p3}, BluetoothAuthorization::allowedAlways, false, std::nullopt, false, false};
    bool showBluetooth = true;
    bool controlEnabled = true;
    std::optional<AudioOutputDeviceInfo> current = x;
    std::vector<AudioOutputDeviceInfo> outputs{x, y, z};

    // Built anew at each call, so a test changes a field and calls again to see its effect.
    OutputPickerSources sources() const {
        return {outputs, current, controlEnabled, showBluetooth, bluetooth, visibility};
    }
};

// One line per row: the name, "*" when selected, then a Bluetooth row's status and "(off)".
Names describe(const OutputPickerValues& values) {
    Names lines;
    for (const auto& row : values.rows) {
        if (row.bluetooth) {
            // A Bluetooth row that has an output also ends in "@" and the output's name: "P1 已连接
            // @Z" shows that P1's row stands for Z as well.
            lines.push_back(row.bluetooth->device.name + (row.bluetooth->isSelected ? "*" : "") + " " +
                            row.bluetooth->status + (row.bluetooth->disabled ? " (off)" : "") +
                            (row.bluetooth->output ? " @" + row.bluetooth->output->name : ""));
        } else {
            lines.push_back(row.output->name + (row.isSelected ? "*" : ""));
        }
    }
    return lines;
}

TEST(OutputPickerValues, ListsOutputsThenPairedDevicesWithoutOutput) {
    // Hidden names are keyed "output:" plus the uid, or "bluetooth:" plus the address in lower
    // case without its separators, so P3's 22:33:44:55:66:77 is hidden as
    // "bluetooth:223344556677".
    PickerWorld w;
    // X was hidden earlier: listed while it is the current output.
    w.visibility.setHiddenNames({{"output:x", "X"}, {"output:y", "Y"}, {"bluetooth:223344556677", "P3"}});

    w.showBluetooth = false;
    // Y and P3 are hidden. Z gets no row of its own, because its uid holds P1's address once case
    // and separators are ignored. P1 stays even with Bluetooth devices switched off, since it has
    // an output; P2 has none and appears only when they are switched on.
    auto values = outputPickerValues(w.sources());
    EXPECT_EQ(describe(values), (Names{"X*", "P1 已连接 @Z"}));
    EXPECT_FALSE(values.showsFooter);

    w.showBluetooth = true;
    values = outputPickerValues(w.sources());
    EXPECT_EQ(describe(values), (Names{"X*", "P1 已连接 @Z", "P2 未连接"}));
    EXPECT_TRUE(values.showsFooter);
    EXPECT_EQ(values.footerText, "蓝牙设置");

    // Empty: nothing listed and nothing hidden, or everything hidden.
    w.outputs.clear();
    // The current output is listed even when hidden, so it has to be cleared before either empty
    // text can appear.
    w.current.reset();
    w.bluetooth.devices.clear();
    w.visibility.setHiddenNames({});
    EXPECT_EQ(outputPickerValues(w.sources()).emptyText, std::optional<std::string>("没有发现可用的输出设备"));
    w.outputs = {w.y};
    w.visibility.setHiddenNames({{"output:y", "Y"}});
    EXPECT_EQ(outputPickerValues(w.sources()).emptyText, std::optional<std::string>("设备已全部隐藏"));
}

TEST(OutputPickerValues, BluetoothRowStatesAndActions) {
    PickerWorld w;
    // Each case sets up one status; pending names the device being worked on, and withOutput and
    // current decide whether the row gets Z and whether Z is in use.
    struct Case {
        const char* name;
        std::optional<std::string> pending;
        bool disconnecting, waiting;
        bool withOutput, current;
        bool connected;
        const char* status;
        bool busy;
    };
    // The first two cases are connected and yet show the running operation, so a pending operation
    // takes precedence over the connection. Without one, being in use comes before having an
    // output, and that before a bare connection.
    const Case cases[] = {
        {"disconnecting", w.p2.id, true, false, false, false, true, "正在断开…", true},
        {"waiting", w.p2.id, false, true, false, false, true, "等待音频就绪…", true},
        {"connecting", w.p2.id, false, false, false, false, false, "正在连接…", true},
        {"in use", std::nullopt, false, false, true, true, true, "正在使用", false},
        {"with output", std::nullopt, false, false, true, false, true, "已连接", false},
        {"connected without audio", std::nullopt, false, false, false, false, true, "已连接，音频未就绪", false},
        {"not connected", std::nullopt, false, false, false, false, false, "未连接", false},
    };
    for (const auto& c : cases) {
        w.bluetooth.pendingAddress = c.pending;
        w.bluetooth.isDisconnecting = c.disconnecting;
        w.bluetooth.waitingForAudio = c.waiting;
        // A copy, so the connection of one case does not carry over to the next; the row is worked
        // out from the device passed in, while w.bluetooth supplies the pending operation.
        BluetoothAudioDevice device = w.p2;
        device.isConnected = c.connected;
        std::optional<AudioOutputDeviceInfo> out;
        if (c.withOutput) out = w.z;
        w.current = c.current ? std::optional(w.z) : std::optional(w.x);
        const auto row = bluetoothRowValues(w.sources(), device, out);
        EXPECT_EQ(row.status, c.status) << c.name;
        EXPECT_EQ(row.busy, c.busy) << c.name;
    }

    // While one device connects, rows without output are off, rows with output stay usable; a
    // selected row stays on even with controls off.
    w.current = w.x;
    // P2 is the pending device. P3 has no output and would need a connection of its own, so it is
    // off; P1 can simply switch to Z, so it stays on.
    w.bluetooth.pendingAddress = w.p2.id;
    w.bluetooth.isDisconnecting = w.bluetooth.waitingForAudio = false;
    EXPECT_TRUE(bluetoothRowValues(w.sources(), w.p3, std::nullopt).disabled);
    EXPECT_FALSE(bluetoothRowValues(w.sources(), w.p1, w.z).disabled);
    w.bluetooth.pendingAddress.reset();
    EXPECT_FALSE(bluetoothRowValues(w.sources(), w.p3, std::nullopt).disabled);
    for (auto change : std::vector<std::function<void(PickerWorld&)>>{
             [](PickerWorld& v) { v.controlEnabled = false; },
             [](PickerWorld& v) { v.bluetooth.authorization = BluetoothAuthorization::denied; },
             [](PickerWorld& v) { v.bluetooth.poweredOff = true; }}) {
        // A fresh world for each change, so that controls off, permission denied and radio off are
        // each shown to disable the row alone.
        PickerWorld v;
        change(v);
        EXPECT_TRUE(bluetoothRowValues(v.sources(), v.p3, std::nullopt).disabled);
    }
    w.controlEnabled = false;
    EXPECT_TRUE(bluetoothRowValues(w.sources(), w.p1, w.z).disabled);
    // From here on Z is the current output, which the menu checks below rely on: P1 cannot be
    // hidden because its output Z is in use.
    w.current = w.z;
    EXPECT_FALSE(bluetoothRowValues(w.sources(), w.p1, w.z).disabled);

    // Actions: no "断开连接" for a device not connected; off while any operation runs; hiding is off
    // for the device being worked on and for the current output.
    w.controlEnabled = true;
    using Kind = PickerMenuEntry::Kind;
    EXPECT_EQ(bluetoothActions(w.sources(), w.p2), (std::vector<PickerMenuEntry>{{Kind::hide, "隐藏设备", true}}));
    EXPECT_EQ(bluetoothActions(w.sources(), w.p1),
              (std::vector<PickerMenuEntry>{{Kind::disconnect, "断开连接", true}, {Kind::hide, "隐藏设备", false}}));
    // P3 is now the device being worked on, so both its entries are off, though it is not the
    // current output.
    w.bluetooth.pendingAddress = w.p3.id;
    EXPECT_EQ(bluetoothActions(w.sources(), w.p3),
              (std::vector<PickerMenuEntry>{{Kind::disconnect, "断开连接", false}, {Kind::hide, "隐藏设备", false}}));
    EXPECT_EQ(outputRowMenu(w.sources(), w.z).front().enabled, false);
    EXPECT_EQ(outputRowMenu(w.sources(), w.y).front().enabled, true);

    // The footer follows the permission and the radio.
    EXPECT_EQ(bluetoothFooter(BluetoothAuthorization::notDetermined, true),
              std::make_pair(std::string("显示已配对的蓝牙设备"), BluetoothFooterAction::requestAccess));
    EXPECT_EQ(bluetoothFooter(BluetoothAuthorization::denied, false).first, "允许蓝牙访问");
    EXPECT_EQ(bluetoothFooter(BluetoothAuthorization::restricted, false).first, "允许蓝牙访问");
    EXPECT_EQ(bluetoothFooter(BluetoothAuthorization::allowedAlways, true).first, "蓝牙已关闭，前往设置");
}

// The picker inside the output section, over the fake controller with outputs X (current) and Y,
// in a development build; usage is recorded while it lives.
struct PickerHarness : PanelHarness {
    PanelSectionContext context{*model, windows, settings, scheduler, [] { return false; }, std::nullopt};
    // The callback gives the recorder the number of calls made so far on the real and
    // demonstration sides. It captures this, so the recorder must not be used after the harness is
    // gone.
    std::shared_ptr<OrderedAnalytics> analytics =
        std::make_shared<OrderedAnalytics>([this] { return audio.calls.size() + demo.calls.size(); });
    // Declared after analytics because it installs it while being initialised; install hands back
    // the recorder that was active before, kept for the destructor.
    std::shared_ptr<AppAnalytics> previous = AppAnalytics::install(analytics);
    std::unique_ptr<OutputSection> section;
    OutputDevicePicker* picker = nullptr;

    PickerHarness() : PanelHarness("com.kovrin.corvexa.dev") {
        // The real and demonstration outputs have different uids, so a recorded call shows which
        // side a tap reached.
        audio.devices = {output(1, "x", "X"), output(2, "y", "Y")};
        audio.currentDeviceID = 1;
        demo.outputs = {output(900001, "demo.display", "4K Display"), output(900002, "demo.dac", "USB DAC")};
        demo.selected = demo.outputs[0];
    }
    ~PickerHarness() {
        // The section goes first, while this harness's recorder is still installed and the context
        // it was built from still exists. Putting the former recorder back keeps later tests from
        // recording here.
        section.reset();
        AppAnalytics::install(previous);
    }
    void open() {
        // The list is expanded before the section is built, so the picker starts out open. The
        // picker belongs to the section, and the pointer is valid only as long as that lives.
        model->setShowsOutputDevices(true);
        section = std::make_unique<OutputSection>(context);
        picker = static_cast<OutputDevicePicker*>(section->picker());
        section->resize(380, 500);
        section->show();
        QApplication::processEvents();
    }
    // An unchecked cast meant for output rows; a Bluetooth row is clicked through its mainButton()
    // instead. An index out of range throws.
    QAbstractButton* row(std::size_t index) { return static_cast<QAbstractButton*>(picker->rows().at(index)); }
    void reopen() {
        model->setShowsOutputDevices(true);
        // The section exists already, so work that the model change has made due must run before
        // the rows are used; the clock does not move.
        scheduler.runDue();
    }
    // Lets the collapse run to its end.
    void collapse() { scheduler.advance(1s); }
};

TEST(OutputDevicePicker, ATapRunsItsStepAfterTheCollapseAndDecidesThen) {
    PickerHarness h;
    h.open();
    ASSERT_EQ(h.picker->rows().size(), 2u);

    // The current output only collapses; the usage is recorded first.
    h.row(0)->click();
    ASSERT_EQ(h.analytics->entries.size(), 1u);
    EXPECT_EQ(h.analytics->entries[0].control, AnalyticsControl::menuBodyButton3);
    h.collapse();
    EXPECT_TRUE(h.audio.calls.empty());
    EXPECT_FALSE(h.model->showsOutputDevices());

    // The first tap collapsed the list although it selected nothing, so it has to be expanded
    // again for the second.
    h.reopen();
    h.row(1)->click();
    EXPECT_TRUE(h.audio.calls.empty()) << "nothing before the collapse has ended";
    h.collapse();
    EXPECT_EQ(h.audio.calls, Names{"selectOutputDevice y quick_panel_device_picker"});

}

TEST(OutputDevicePicker, DemonstrationTapsGoToTheModelUntilTheModeIsOff) {
    PickerHarness h;
    // Set before opening, so the rows are the demonstration outputs. Both sides have two, so the
    // count cannot tell them apart; the recorded call does.
    h.setDemoMode(true);
    h.open();
    ASSERT_EQ(h.picker->rows().size(), 2u);
    h.row(1)->click();
    h.collapse();
    EXPECT_EQ(h.demo.calls, Names{"selectDefaultOutput demo.dac"});
    EXPECT_TRUE(h.audio.calls.empty());

    // With the mode off, row 1 means Y again and the tap reaches the audio side, while the
    // demonstration side keeps its single earlier call.
    h.setDemoMode(false);
    h.reopen();
    h.row(1)->click();
    h.collapse();
    EXPECT_EQ(h.audio.calls, Names{"selectOutputDevice y quick_panel_device_picker"});
    EXPECT_EQ(h.demo.calls.size(), 1u);
}

TEST(OutputDevicePicker, RefreshesBluetoothWhileExpandedAndOnScreenOnly) {
    PickerHarness h;
    FakeBluetoothTransport& stack = h.audio.bluetoothTransport;
    // Each listing stays open until answer(), so the test decides when a refresh ends. That shows
    // the 2 s wait counting from the end of a refresh: 5 s with the first one open start no
    // second.
    stack.holdsListings = true;
    h.open();
    EXPECT_EQ(stack.listings, 1) << "at once on expanding";
    h.scheduler.advance(5s);
    EXPECT_EQ(stack.listings, 1) << "the next waits for this one to end";
    stack.answer();
    h.scheduler.advance(1999ms);
    EXPECT_EQ(stack.listings, 1);
    h.scheduler.advance(1ms);
    EXPECT_EQ(stack.listings, 2) << "2 s after the refresh ended";
    stack.answer();
    h.scheduler.advance(2s);
    EXPECT_EQ(stack.listings, 3);

    // The third listing is still open when the list collapses, which makes its late answer the
    // case to check.
    h.model->setShowsOutputDevices(false);
    h.scheduler.runDue();
    stack.answer();  // a refresh that ends after the collapse starts no other
    h.scheduler.advance(10s);
    EXPECT_EQ(stack.listings, 3) << "never after collapsing";

    h.model->setShowsOutputDevices(true);
    h.scheduler.runDue();
    EXPECT_EQ(stack.listings, 4);

    // The panel going away stops it too, even with the list left expanded; it comes back with it.
    h.section->hide();
    EXPECT_FALSE(h.picker->refreshesBluetooth());
    stack.answer();
    h.scheduler.advance(10s);
    EXPECT_EQ(stack.listings, 4) << "never while the panel is away";
    h.section->show();
    EXPECT_EQ(stack.listings, 5) << "at once when the panel is back";
}

TEST(OutputDevicePicker, HidingAndBluetoothActionsGoThroughTheirStores) {
    PickerHarness h;
    h.open();
    // A copy of the rows, so rows[1] can still be used after the picker has changed its list.
    const auto rows = h.picker->values().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(h.picker->menuEntries(rows[0]).front().enabled) << "the current output cannot be hidden";
    h.picker->chooseMenuEntry(rows[1], PickerMenuEntry::Kind::hide);
    EXPECT_TRUE(h.audio.visibility.hiddenNames().contains("output:y"));
    EXPECT_EQ(h.model->deviceHiddenToast(), std::optional<std::string>("设备已隐藏，可在“设置 → 设备”中恢复。"));
    EXPECT_EQ(h.picker->values().rows.size(), 1u);
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuBodyButton1);

    // A connected paired device without output: disconnect through the live Bluetooth. The rows
    // already shown keep their widgets.
    QWidget* current = h.picker->rows().front();
    // No audio output has this address, so the device gets a row of its own after X, and its
    // status says that audio is not ready.
    h.audio.bluetoothTransport.paired = {{"aa:bb:cc:dd:ee:ff", "Phones", true}};
    h.audio.bluetooth.refresh();
    ASSERT_EQ(h.picker->rows().size(), 2u);
    EXPECT_EQ(h.picker->rows().front(), current);
    const auto phones = h.picker->values().rows.back();
    ASSERT_TRUE(phones.bluetooth);
    EXPECT_EQ(phones.bluetooth->status, "已连接，音频未就绪");
    h.picker->chooseMenuEntry(phones, PickerMenuEntry::Kind::disconnect);
    EXPECT_EQ(h.audio.bluetoothTransport.calls.back(), "disconnect aa:bb:cc:dd:ee:ff");
    // The stack confirms the disconnect at the next look.
    h.audio.bluetoothTransport.paired[0].isConnected = false;
    h.audio.bluetoothScheduler.advance(std::chrono::seconds(1));
    // The operation must have ended before the next step, since a device being worked on cannot be
    // hidden.
    ASSERT_EQ(h.audio.bluetooth.pendingAddress(), std::nullopt);
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuBluetoothActionsButton1);
    // phones is the copy taken while it was connected; hiding it still works, under the address
    // without its colons.
    h.picker->chooseMenuEntry(phones, PickerMenuEntry::Kind::hide);
    EXPECT_TRUE(h.audio.visibility.hiddenNames().contains("bluetooth:aabbccddeeff"));
    EXPECT_EQ(h.picker->values().rows.size(), 1u);

    // Its main button connects after the collapse.
    h.audio.visibility.setHiddenNames({});
    h.picker->refresh();
    static_cast<BluetoothDeviceRow*>(h.picker->rows().back())->mainButton()->click();
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuBluetoothRowButton1);
    h.collapse();
    EXPECT_EQ(h.audio.bluetoothTransport.calls.back(), "connect aa:bb:cc:dd:ee:ff");

    // The footer asks for access while it is undecided.
    h.audio.bluetoothTransport.access = BluetoothAuthorization::notDetermined;
    h.audio.bluetooth.refresh();
    EXPECT_EQ(h.picker->footer()->text(), "显示已配对的蓝牙设备");
    h.picker->footer()->click();
    // The stack is asked once, at the first refresh; the footer's request adds none.
    EXPECT_EQ(std::ranges::count(h.audio.bluetoothTransport.calls, "requestAccess"), 1);
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuBodyButton2);
}

// The Bluetooth tap's step, decided when it runs: nothing for the device in use; in
// demonstration mode the output becomes the default (nothing without one); else connect.
TEST(OutputDevicePicker, TheBluetoothStepDecidesWhenItRuns) {
    // No widget is involved: the step is called directly with the same arguments, and only the
    // state it reads when it runs differs.
    PanelHarness h("com.kovrin.corvexa.dev");
    const BluetoothAudioDevice phones{"aa:bb:cc:dd:ee:ff", "Phones", true};
    AudioOutputDeviceInfo phonesOutput = bluetoothOutput(7, "AA-BB-CC-DD-EE-FF:output", "Phones");
    h.audio.devices = {output(1, "x", "X"), phonesOutput};

    h.audio.currentDeviceID = 7;
    connectBluetoothStep(*h.model, phones, phonesOutput);
    EXPECT_TRUE(h.audio.calls.empty()) << "already in use";
    // With X current the same call now acts. The phones have a listed output, so it is selected
    // and no connection is asked for.
    h.audio.currentDeviceID = 1;
    connectBluetoothStep(*h.model, phones, phonesOutput);
    EXPECT_EQ(h.audio.calls, Names{"selectOutputDevice AA-BB-CC-DD-EE-FF:output connectAndSelect(_:audio:)"})
        << "its listed output is selected at once";

    h.setDemoMode(true);
    h.demo.outputs = {output(900002, "demo.dac", "USB DAC")};
    connectBluetoothStep(*h.model, phones, std::nullopt);
    EXPECT_TRUE(h.demo.calls.empty());
    connectBluetoothStep(*h.model, phones, h.demo.outputs[0]);
    EXPECT_EQ(h.demo.calls, Names{"selectDefaultOutput demo.dac"});
    // Still the one call from before the mode was switched on, so neither demonstration step
    // reached the real audio.
    EXPECT_EQ(h.audio.calls.size(), 1u);
}

// Over the real controller on the default world: the picker lists its outputs and a tap selects
// one through the controller.
TEST(OutputDevicePicker, SelectsThroughTheRealController) {
    // Declared in order of dependence: controller, source, model, context and section each use
    // earlier ones, and destruction in reverse keeps those alive long enough. SectionHarness
    // supplies fakes for the services outside the controller.
    DefaultWorldController world;
    AudioDeviceController& controller = world.started();
    ControllerPanelAudioSource source(controller, world.scheduler);
    SectionHarness h;
    VolumeMenuModel model(VolumeMenuModel::Services{source, controller.outputState(), controller.masterVolume(), controller.outputSwitch(), controller.equalizers(), controller.independentOutputs(), controller.deviceMemory(), controller.outputDeviceVisibility(), controller.bluetoothAudio(), controller.soundOptions(), controller.applications(), controller.routes(), controller.keys(), controller.permissionIntroduction(), h.demo, h.tabs, h.media, h.editor, h.windows, h.settings,
                                                    world.scheduler, PanelBundle{}});
    PanelSectionContext context{model, h.windows, h.settings, world.scheduler, [] { return true; }, std::nullopt};
    model.setShowsOutputDevices(true);
    OutputSection section(context);
    section.show();
    auto* picker = static_cast<OutputDevicePicker*>(section.picker());
    // A copy taken before the tap, so the uid looked up at the end is the one that was clicked.
    // Rows and outputs are matched by index, hence the check that their counts agree.
    const auto outputs = controller.outputState().outputDevices();
    ASSERT_GE(outputs.size(), 2u);
    ASSERT_EQ(picker->rows().size(), outputs.size());
    // Looks for the first output that is not current: 1 when the first is current, otherwise 0.
    // The check for at least two outputs is what lets the search end inside the list.
    std::size_t other = 0;
    while (outputs[other].id == controller.outputState().deviceID()) ++other;
    static_cast<QAbstractButton*>(picker->rows()[other])->click();
    // The section shares the world's scheduler, so this second runs the collapse and then the
    // selection; settle() lets the controller finish before its current device is read.
    world.scheduler.advance(1s);
    world.settle();
    EXPECT_EQ(controller.outputState().deviceID(), outputs[other].id);
}

}  // namespace
}  // namespace tessaly
