// Renders the Devices and Diagnostics tabs in the light and the dark scheme to PNG files under
// the build's test-output folder ("settings-devices-*.png", "settings-diagnostics-*.png").

#include "FakeSettingsDeviceAudio.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "foundation/l10n/L10n.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "settings/devices/DevicesPane.h"
#include "settings/devices/DevicesPanePresentation.h"
#include "settings/devices/DiagnosticsPane.h"

#include "support/RenderSupport.h"

#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::FakeSettingsDeviceAudio;

AudioOutputDeviceInfo output(std::uint32_t id, std::string uid, std::string name, std::string connection, std::string image) {
    AudioOutputDeviceInfo info;
    info.id = id;
    info.uid = std::move(uid);
    info.name = std::move(name);
    info.connection = std::move(connection);
    info.systemImage = std::move(image);
    return info;
}

class WindowBackdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }
};

// Everything a rendered page needs, kept alive for the page's lifetime.
struct Scene {
    ManualScheduler scheduler;
    SettingsKit kit{scheduler.clock()};
    SettingsStore defaults;
    FakeSettingsDeviceAudio audio{defaults};
    OutputDeviceVisibilityStore visibility{&defaults};

    Scene() {
        // The devices' own names, and the texts the engine reports as it words them, stay as
        // they are in every language; the app's texts are looked up as the controller does.
        test::chineseNames() << "扬声器" << "客厅" << "Process Tap 混音" << "正在重试（第 2 次）"
                             << "无法创建聚合设备（错误 -10851），将在 4 秒后重试";
        audio.outputs = {output(1, "builtin", "MacBook Pro 扬声器", L10n::text("内置"), "laptopcomputer"),
                         output(2, "usb", "USB Audio DAC", "USB", "cable.connector"),
                         output(3, "hdmi", "LG UltraFine", "HDMI", "display")};
        audio.currentID = 1;
        audio.excluded = {"hdmi"};
        audio.defaultVolume = 0.75f;
        audio.preferred = "usb";
        audio.preferredLabel = "USB Audio DAC";
        audio.arrival = OutputArrivalBehavior::defaultDevice;
        audio.memory = {{.id = "output:builtin", .name = "MacBook Pro 扬声器", .systemImage = "laptopcomputer", .connected = true,
                         .connectionKind = DeviceMemoryConnectionKind::builtIn, .savedVolume = 0.45f, .customApplicationCount = 3},
                        {.id = "output:usb", .name = "USB Audio DAC", .systemImage = "cable.connector", .connected = true,
                         .connectionKind = DeviceMemoryConnectionKind::wired, .customApplicationCount = 0},
                        {.id = "bluetooth:a4c3f0123456", .name = "WH-1000XM5", .systemImage = "headphones", .connected = false,
                         .connectionKind = DeviceMemoryConnectionKind::bluetooth, .savedVolume = 0.3f, .customApplicationCount = 1}};
        audio.resettable = {"output:builtin", "bluetooth:a4c3f0123456"};
        audio.customized = {"output:usb"};
        write(defaults, keys::deviceMemoryMasterEnabled, true);
        write(defaults, keys::audioSettingsMemoryEnabled, true);
        visibility.setHiddenNames({{"output:airplay", "客厅 Apple TV"}, {"bluetooth:001122334455", "AirPods Pro"}});

        audio.name = "MacBook Pro 扬声器";
        audio.memoryEnabled = true;
        audio.currentRemembered = true;
        audio.diagnosticValues = {.processingMode = "Process Tap 混音",
                                  .sampleRate = 48000,
                                  .channelCount = 2,
                                  .bufferFrameCount = 512,
                                  .processingLatencyMilliseconds = 10.666,
                                  .protectedTransitionCount = 3,
                                  .processTapRunning = true,
                                  .recoveryStatus = L10n::text("正常")};
    }
};

// Keeps the scene until the page's last child, added after the content, goes.
class SceneHolder : public QObject {
public:
    SceneHolder(std::shared_ptr<Scene> scene, QObject* parent) : QObject(parent), scene_(std::move(scene)) {}

private:
    std::shared_ptr<Scene> scene_;
};

// A window-coloured page holding `content`; the scene outlives it.
QWidget* page(std::shared_ptr<Scene> scene, QWidget* content) {
    auto* view = new WindowBackdrop;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(content);
    new SceneHolder(std::move(scene), view);
    return view;
}

TEST(SettingsDevicesRender, TheWholeTab) {
    test::renderBothSchemes("settings-devices-tab", {560, 1780}, [] {
        auto scene = std::make_shared<Scene>();
        auto* pane = new DevicesPane({scene->kit, scene->audio, scene->defaults, scene->visibility, scene->scheduler, {}});
        return page(scene, pane);
    });
}

TEST(SettingsDevicesRender, TheConfigurationDialog) {
    test::renderBothSchemes("settings-devices-dialog", {560, 620}, [] {
        auto scene = std::make_shared<Scene>();
        auto* pane = new DevicesPane({scene->kit, scene->audio, scene->defaults, scene->visibility, scene->scheduler, {}});
        auto* host = new ProductInfoDialogHost(pane, {});
        host->presentation().setItem(DevicesPanePresentation::deviceSettingsDialog());
        return page(scene, host);
    });
}

TEST(SettingsDiagnosticsRender, RunningAndWithARecoveryError) {
    test::renderBothSchemes("settings-diagnostics-running", {560, 840}, [] {
        auto scene = std::make_shared<Scene>();
        return page(scene, new DiagnosticsPane(scene->kit, scene->audio));
    });
    test::renderBothSchemes("settings-diagnostics-error", {560, 880}, [] {
        auto scene = std::make_shared<Scene>();
        scene->audio.diagnosticValues.processTapRunning = false;
        scene->audio.diagnosticValues.recoveryStatus = "正在重试（第 2 次）";
        scene->audio.diagnosticValues.lastRecoveryError = "无法创建聚合设备（错误 -10851），将在 4 秒后重试";
        scene->audio.currentRemembered = false;
        return page(scene, new DiagnosticsPane(scene->kit, scene->audio));
    });
}

}  // namespace
}  // namespace tessaly
