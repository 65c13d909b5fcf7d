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

// Unlike the helper of the same name in the test namespace, this one takes the connection and the
// icon too, so the rendered rows can differ in both.
AudioOutputDeviceInfo output(std::uint32_t id, std::string uid, std::string name, std::string connection, std::string image) {
    AudioOutputDeviceInfo info;
    info.id = id;
    info.uid = std::move(uid);
    info.name = std::move(name);
    info.connection = std::move(connection);
    info.systemImage = std::move(image);
    return info;
}

// Paints the window colour behind a page. The colour is resolved at paint time from the widget's
// own scheme, so the same class serves the light and the dark picture.
class WindowBackdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }
};

// The outputs' node names, as PipeWire names an ALSA card's sinks.
constexpr const char* builtIn = "alsa_output.pci-0000_00_1f.3.analog-stereo";
// These names are the outputs' uids and, with "output:" in front, their ids in device memory.
// Using one constant for both keeps the two lists in step.
constexpr const char* usb = "alsa_output.usb-Generic_USB_Audio-00.analog-stereo";
constexpr const char* hdmi = "alsa_output.pci-0000_01_00.1.hdmi-stereo";

// Everything a rendered page needs, kept alive for the page's lifetime.
// The scenes render no Bluetooth reload: it never ends.
void noBluetooth(std::function<void()>) {}

// The order of the members matters. The kit takes its clock from the scheduler, and the fakes and
// the visibility store refer to the settings store, so both sources are declared first and, as
// members are destroyed in reverse, go last.
struct Scene {
    ManualScheduler scheduler;
    SettingsKit kit{scheduler.clock()};
    SettingsStore defaults;
    FakeSettingsDeviceAudio audio{defaults};
    test::FakeDeviceMemory memory{defaults};
    test::FakeOutputPreferences preferences;
    test::FakeHotKeyCycle hotKeyCycle;
    OutputDeviceVisibilityStore visibility{&defaults};

    // Fills the fields before a pane exists, so the pane finds the values on its first read and no
    // change has to be announced.
    Scene() {
        // Names as PipeWire gives them; the engine's texts are worded through the tables as the
        // engine does.
        const std::string builtInMemory = std::string("output:") + builtIn;
        const std::string usbMemory = std::string("output:") + usb;
        audio.outputs = {output(1, builtIn, "Built-in Audio Analog Stereo", L10n::text("内置"), "laptopcomputer"),
                         output(2, usb, "USB Audio Analog Stereo", "USB", "cable.connector"),
                         output(3, hdmi, "HDMI / DisplayPort", "HDMI", "display")};
        // Id 1 is the built-in output in the list above.
        audio.currentID = 1;
        hotKeyCycle.excluded = {hdmi};
        preferences.defaultVolume = 0.75f;
        // The preferred output is one of the present ones, so its label is its plain name. The
        // fake does not derive the label from the uid, so the two are set together.
        preferences.preferred = usb;
        audio.preferredLabel = "USB Audio Analog Stereo";
        preferences.arrival = OutputArrivalBehavior::defaultDevice;
        // The USB entry has no saved volume, the case in which the volume rows fall back to the
        // default device volume, 0.75 here.
        audio.memory = {{.id = builtInMemory, .name = "Built-in Audio Analog Stereo", .systemImage = "laptopcomputer",
                         .connected = true, .connectionKind = DeviceMemoryConnectionKind::builtIn, .savedVolume = 0.45f,
                         .customApplicationCount = 3},
                        {.id = usbMemory, .name = "USB Audio Analog Stereo", .systemImage = "cable.connector",
                         .connected = true, .connectionKind = DeviceMemoryConnectionKind::wired, .customApplicationCount = 0},
                        {.id = "bluetooth:a4c3f0123456", .name = "WH-1000XM5", .systemImage = "headphones", .connected = false,
                         .connectionKind = DeviceMemoryConnectionKind::bluetooth, .savedVolume = 0.3f, .customApplicationCount = 1}};
        // The two ids that can be reset are the entries with a saved volume. The USB entry is the
        // other way round: it cannot be reset but has customised settings, so both states appear
        // in the picture.
        audio.resettable = {builtInMemory, "bluetooth:a4c3f0123456"};
        memory.customized = {usbMemory};
        // Written straight to the store that the memory fake reads from, so both switches are on
        // before the pane is built. The fake controller's setters would write the same keys but
        // also record calls.
        write(defaults, keys::deviceMemoryMasterEnabled, true);
        write(defaults, keys::audioSettingsMemoryEnabled, true);
        // Neither hidden device is among the outputs or the memory entries above.
        visibility.setHiddenNames({{"output:alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo", "Scarlett 2i2 USB"},
                                   {"bluetooth:001122334455", "Jabra Elite 85t"}});

        // The name is a field of its own and is not looked up by the current id, so it has to
        // repeat the name of output 1.
        audio.name = "Built-in Audio Analog Stereo";
        audio.memoryEnabled = true;
        audio.currentRemembered = true;
        audio.diagnosticValues = {.soundSystem = "PipeWire 1.4.2",
                                  .processingMode = L10n::text("应用声音软件处理"),
                                  .sampleRate = 48000,
                                  .channelCount = 2,
                                  .bufferFrameCount = 512,
                                  .processingLatencyMilliseconds = 10.666,
                                  .protectedTransitionCount = 3,
                                  .processTapRunning = true,
                                  .recoveryStatus = L10n::text("正常")};
    }

    // The audio fake is passed three times because it fills several of the roles by itself. The
    // arguments go by position, so a change to the context's order must be followed here.
    DevicesPaneContext devicesContext() {
        return {kit, audio, audio, memory, audio, preferences, hotKeyCycle, noBluetooth, defaults, visibility, scheduler, {}};
    }
};

// Keeps the scene until the page's last child, added after the content, goes.
class SceneHolder : public QObject {
public:
    SceneHolder(std::shared_ptr<Scene> scene, QObject* parent) : QObject(parent), scene_(std::move(scene)) {}

private:
    // The creating lambda's own reference ends when it returns, which leaves this one to keep the
    // scene alive.
    std::shared_ptr<Scene> scene_;
};

// A window-coloured page holding `content`; the scene outlives it.
QWidget* page(std::shared_ptr<Scene> scene, QWidget* content) {
    auto* view = new WindowBackdrop;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 12, 0, 0);
    // Adding the content to the layout makes it a child of the view, so the view deletes it.
    layout->addWidget(content);
    // Must come after the content is added. Qt deletes children in the order they were added, so a
    // holder added earlier could release the scene while the content still refers to it. The view
    // owns the holder, so the pointer is not kept.
    new SceneHolder(std::move(scene), view);
    return view;
}

TEST(SettingsDevicesRender, TheWholeTab) {
    test::renderBothSchemes("settings-devices-tab", {560, 1780}, [] {
        // Made inside the lambda, so each page gets a scene of its own and no state passes from
        // one picture to the next.
        auto scene = std::make_shared<Scene>();
        auto* pane = new DevicesPane(scene->devicesContext());
        return page(scene, pane);
    });
}

TEST(SettingsDevicesRender, TheConfigurationDialog) {
    test::renderBothSchemes("settings-devices-dialog", {560, 620}, [] {
        auto scene = std::make_shared<Scene>();
        auto* pane = new DevicesPane(scene->devicesContext());
        // The host wraps the pane, so the host and not the pane is handed to the page.
        auto* host = new ProductInfoDialogHost(pane, {});
        // The dialog is put up directly and not through a switch, as both memory switches are
        // already on in this scene.
        host->presentation().setItem(DevicesPanePresentation::deviceSettingsDialog());
        return page(scene, host);
    });
}

TEST(SettingsDiagnosticsRender, RunningAndWithARecoveryError) {
    test::renderBothSchemes("settings-diagnostics-running", {560, 840}, [] {
        auto scene = std::make_shared<Scene>();
        return page(scene, new DiagnosticsPane(scene->kit, scene->audio, scene->audio, scene->audio, scene->audio));
    });
    // The page is 40 taller than the running one; an error adds a row to the processing values.
    test::renderBothSchemes("settings-diagnostics-error", {560, 880}, [] {
        auto scene = std::make_shared<Scene>();
        // The values are changed before the pane is built, so its first reading already shows the
        // failure.
        scene->audio.diagnosticValues.processTapRunning = false;
        // What the recovery reports after the sound server refused the app's audio path.
        scene->audio.diagnosticValues.recoveryStatus = L10n::formatted("%d 秒后自动恢复", {std::int64_t{4}});
        // The arguments follow the placeholders in order: the translated step name for the text,
        // then the error code -2 for the number.
        scene->audio.diagnosticValues.lastRecoveryError =
            L10n::formatted("%@失败（声音服务器错误 %d）", {L10n::text("创建应用音频通道"), std::int64_t{-2}});
        // Device memory itself stays enabled, so the section is still there but shows the output
        // as not yet remembered, with its reset disabled.
        scene->audio.currentRemembered = false;
        return page(scene, new DiagnosticsPane(scene->kit, scene->audio, scene->audio, scene->audio, scene->audio));
    });
}

}  // namespace
}  // namespace tessaly
