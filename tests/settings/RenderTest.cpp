// Renders the settings kit in the light and the dark scheme to PNG files under the build's
// test-output folder ("settings-kit-*.png"), for a person to look at.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductToast.h"
#include "foundation/l10n/L10n.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsMenuPicker.h"
#include "settings/kit/SettingsTabPicker.h"

#include "support/RenderSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace tessaly {
namespace {

// A function-local static is built on first use, so it is ready when the kit below is initialised
// and stays for the toasts built later.
ManualScheduler& scheduler() {
    static ManualScheduler instance;
    return instance;
}

// Initialised before main, when there is no QApplication yet, so building the kit must not create
// a widget.
const SettingsKit kit{scheduler().clock()};

class WindowBackdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is resolved at each paint from the scheme the widget has then, so nothing
        // needs updating when the scheme changes.
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }
};

// A window-coloured view holding `content` with the page's side margins.
QWidget* framed(QWidget* content, QMargins margins = {18, 18, 18, 18}) {
    // The caller owns the view. Adding the content to its layout makes it a child of the view, so
    // deleting the view deletes both.
    auto* view = new WindowBackdrop;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(margins);
    layout->addWidget(content);
    // The stretch takes up the spare height, which keeps the content at the top instead of
    // spreading it over the picture.
    layout->addStretch(1);
    return view;
}

void renderBothSchemes(const std::string& name, QSize size, const std::function<QWidget*()>& build) {
    // The namespace has to be spelled out: without it this function would call itself.
    test::renderBothSchemes("settings-kit-" + name, size, build);
}

TEST(SettingsKitRender, CardWithHeaderSwitchStatusAndButton) {
    renderBothSchemes("card", {560, 240}, [] {
        // Static, because the view is drawn after the builder has returned and its bindings still
        // read these variables. The same goes for the other builders in this file. A static also
        // keeps its value from one call of the builder to the next.
        static bool memory = true;
        static bool routing = false;
        // The action is empty because the picture needs the button but nothing presses it.
        SettingsSectionHeader header{.headerAction = SettingsSectionHeader::Action{"重置", [] {}},
                                     .headerToggle = Binding<bool>::over(memory),
                                     .headerToggleAnalytics = AnalyticsControl::settingsDeviceMemoryMaster,
                                     .headerStatus = "已开启"};
        auto* card = kit.settingsSection(
            "设备音量记忆", "speaker.wave.2", header,
            {kit.settingToggle(AnalyticsControl::settingsBluetoothConnections, "切换设备时恢复应用音量",
                               "每个输出设备会记住自己的应用音量，切换回来时自动恢复。", Binding<bool>::over(routing))});
        return framed(card);
    });
}

TEST(SettingsKitRender, SwitchRows) {
    renderBothSchemes("switch-row", {560, 250}, [] {
        // One switch of each state, so the two can be compared in a single picture.
        static bool on = true;
        static bool off = false;
        auto* card = kit.settingsSection(
            "界面与显示", "gearshape", {},
            {kit.settingToggle(AnalyticsControl::settingsBluetoothConnections, "隐藏状态栏图标",
                               "隐藏后可点击 App 图标打开音量面板，快捷键仍可正常使用。", Binding<bool>::over(on)),
             kit.settingToggle(AnalyticsControl::settingsBluetoothConnections, "滚动显示应用音量列表",
                               "开启后最多显示四行；关闭时优先展开全部应用，超出屏幕高度时自动滚动。",
                               Binding<bool>::over(off))});
        return framed(card);
    });
}

TEST(SettingsKitRender, TheFourSliderRowsOneDisabled) {
    renderBothSchemes("sliders", {560, 250}, [] {
        // The value and set functions below capture nothing, which works only because these
        // variables are static.
        static float deviceVolume = 0.75f;
        static float boost = 1.25f;
        static float maximum = 0.85f;
        static float firstVolume = 0.5f;
        // The rows differ in what they show. The first has an icon in place of its title. The
        // second runs from 1 to 4 and reads 1.25 instead of a percentage, with its knob at a
        // twelfth of the track. The third starts at 0.1 and is disabled, so 0.85 stands at 0.75 /
        // 0.9, about 83% of the track. The last keeps the default range.
        auto* card = kit.settingsSection(
            "声音", "speaker.wave.2", {},
            {kit.volumeSlider({.control = AnalyticsControl::settingsDefaultDeviceVolume,
                               .title = "设备默认音量",
                               .value = [] { return deviceVolume; },
                               .showsTitle = false,
                               .leadingIcon = "speaker.wave.2",
                               .set = [](float value) { deviceVolume = value; }}),
             kit.volumeSlider({.control = AnalyticsControl::settingsVolumeBoostGain,
                               .title = "放大强度",
                               .value = [] { return boost; },
                               .lower = 1,
                               .upper = 4,
                               .showsIntensity = true,
                               .set = [](float value) { boost = value; }}),
             kit.volumeSlider({.control = AnalyticsControl::settingsSoundQualityAndSafetySectionsvolumeSlider1,
                               .title = "最大音量",
                               .value = [] { return maximum; },
                               .lower = 0.1,
                               .enabled = false,
                               .set = [](float value) { maximum = value; }}),
             kit.volumeSlider({.control = AnalyticsControl::settingsApplicationsPanevolumeSlider3,
                               .title = "首次音量",
                               .value = [] { return firstVolume; },
                               .set = [](float value) { firstVolume = value; }})});
        return framed(card);
    });
}

TEST(SettingsKitRender, MenuLabels) {
    renderBothSchemes("menu-label", {560, 150}, [] {
        // Entry 1 is the long one, so the picker is drawn with a text that strains its width of
        // 132; the plain label beside it has the same width and a short text.
        static int language = 1;
        auto* card = kit.settingsSection("界面与显示", "gearshape", {}, {});
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        // No margins of its own, so that the row lines up with the card's other content.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel("语言"));
        layout->addStretch(1);
        layout->addWidget(new SettingsMenuPicker<int>({{0, "跟随系统"}, {1, "Português (Brasil) e mais"}},
                                                      Binding<int>::over(language),
                                                      AnalyticsControl::settingsOutputArrival, "语言", 132));
        layout->addWidget(SettingsKit::settingsMenuLabel("深色", 132));
        card->addRow(row);
        return framed(card);
    });
}

TEST(SettingsKitRender, DiagnosticRowsInBothLayouts) {
    renderBothSchemes("diagnostics", {420, 270}, [] {
        // The first value is short enough to stay beside its label, while the device name is far
        // too long for a picture 420 wide and moves under it. The error text is put together from
        // a translated pattern and a translated operation name; its number is given as a 64-bit
        // integer to fix the argument's type.
        auto* card = kit.settingsSection(
            "诊断", "gearshape", {},
            {SettingsKit::diagnosticRow("软件音量", L10n::qtext("运行中"), ProductPalette::successText()),
             SettingsKit::diagnosticRow("当前输出",
                                        "Built-in Audio Analog Stereo (alsa_output.pci-0000_00_1f.3.analog-stereo)",
                                        ProductPalette::secondaryLabel()),
             SettingsKit::diagnosticRow("最近错误",
                                        QString::fromStdString(L10n::formatted(
                                            "%@失败（声音服务器错误 %d）", {L10n::text("创建应用音频通道"), std::int64_t{-2}})),
                                        ProductPalette::warningText())});
        return framed(card);
    });
}

TEST(SettingsKitRender, SixTabPicker) {
    enum class Pane { general, devices, sound, applications, keys, diagnostics };
    renderBothSchemes("tab-picker", {540, 60}, [] {
        static Pane pane = Pane::sound;
        auto* view = new WindowBackdrop;
        // The picker is not itself the widget that is shown: it hands that out through widget(),
        // and so needs the explicit deletion below.
        auto* picker = new SettingsTabPicker<Pane>(
            Binding<Pane>::over(pane),
            {{Pane::general, "通用"}, {Pane::devices, "设备"}, {Pane::sound, "声音"},
             {Pane::applications, "应用"}, {Pane::keys, "快捷键"}, {Pane::diagnostics, "诊断"}},
            view);
        // The view has no layout, so the picker is placed by hand.
        picker->widget()->move(20, 18);
        // The picker lives as long as the view it is drawn in.
        QObject::connect(view, &QObject::destroyed, [picker] { delete picker; });
        return view;
    });
}

QWidget* toastOverPage(const QString& message, bool inProgress) {
    static bool on = true;
    auto* page = kit.settingsScroll(
        {kit.settingsSection("配置", "gearshape", {},
                             {kit.settingToggle(AnalyticsControl::settingsBluetoothConnections, "登录时启动",
                                                "开机后自动在菜单栏中启动。", Binding<bool>::over(on))})});
    // Only the top margin is kept, so the page reaches the other three edges of the view.
    auto* view = framed(page, {0, 18, 0, 0});
    // A child of the view and deleted with it. Nothing in these tests moves the manual scheduler
    // on, so whatever the toast schedules there stays pending while the picture is taken.
    auto* toast = new ProductToast(view, scheduler());
    // The room is reserved before the message is presented, so the page already allows for the
    // toast when it appears.
    toast->reserveRoomIn(view->layout());
    toast->present(message, inProgress, QUuid::createUuid());
    return view;
}

TEST(SettingsKitRender, ToastPlainAndInProgress) {
    renderBothSchemes("toast", {560, 260},
                      [] { return toastOverPage(L10n::qtext("配置已导出"), false); });
    renderBothSchemes("toast-progress", {560, 260}, [] { return toastOverPage("正在检查更新…", true); });
}

TEST(SettingsKitRender, OwnApplicationPictures) {
    renderBothSchemes("icons", {330, 90}, [] {
        auto* view = new WindowBackdrop;
        auto* layout = new QHBoxLayout(view);
        for (const char* id : {"com.apple.Music", "com.spotify.client", "com.apple.Safari", "com.google.Chrome",
                               "com.microsoft.edgemac"}) {
            auto* icon = new QLabel;
            // The look-up's result is used without a check, so each identifier in this list must
            // have a picture of its own. KitLogicTest asks for the same five.
            icon->setPixmap(QIcon(*settingsApplicationIconResource(id)).pixmap(48, 48));
            layout->addWidget(icon);
        }
        return view;
    });
}

}  // namespace
}  // namespace tessaly
