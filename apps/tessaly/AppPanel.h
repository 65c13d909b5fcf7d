#pragma once

#include "panel/ControllerPanelAudioSource.h"
#include "panel/PanelServices.h"
#include "panel/VolumeMenuModel.h"
#include "panel/demo/DevelopmentAudioDemo.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tessaly {

class AudioDeviceController;
class BrowserLocalBridge;
class BrowserTabController;
class BrowserTabViews;
class MediaPlaybackController;
class QuickPanelDialogCoordinator;
class Scheduler;
class SettingsStore;
class StatusPanelViewport;
class UrlOpener;
class Workspace;

// The windows the quick panel opens, through the shell's own controllers and quit.
struct AppPanelWindows final : PanelWindowServices {
    std::function<void(bool browserTabs, std::optional<BrowserKind> guide)> settings;
    std::function<void(bool restartFromBeginning)> onboarding;
    std::function<void()> quit;

    void showSettings(bool browserTabs, std::optional<BrowserKind> guide) override {
        if (settings) settings(browserTabs, guide);
    }
    void showOnboarding(bool restartFromBeginning) override {
        if (onboarding) onboarding(restartFromBeginning);
    }
    void requestQuit() override {
        if (quit) quit();
    }
};

// The quick panel of the running app: the panel's model over the live controller (through its
// panel adapter), the demonstration model of a development build, the panel's own browser-tab
// controller, the now-playing controller, the equaliser editor and the shell's windows; makeContent() builds the panel's content for the shell's panel window and keeps
// its height limit following the shell's viewport. Main thread.
class AppPanel {
public:
    struct Services {
        AudioDeviceController& controller;
        SettingsStore& settings;
        Scheduler& scheduler;
        UrlOpener& urls;
        const Workspace& workspace;
        std::unique_ptr<BrowserTabController> browserTabs;
        // Its failures reach the panel's toast through the tab rows; may be null.
        BrowserLocalBridge* browserBridge;
        EqualizerEditorServices& equalizerEditor;
        PanelWindowServices& windows;
        // Keeps the panel's own windows (the detached equaliser) above it.
        QuickPanelDialogCoordinator& dialogs;
        PanelBundle bundle;
        std::string installedIdentity;
        // The update check whose offer the panel shows; may be null.
        SoftwareUpdateController* updates = nullptr;
        // The demonstration model's Bluetooth stacks: the same kind as the live controller's.
        std::function<std::unique_ptr<BluetoothAudioTransport>()> makeBluetoothTransport{};
    };

    explicit AppPanel(Services services);
    ~AppPanel();
    AppPanel(const AppPanel&) = delete;
    AppPanel& operator=(const AppPanel&) = delete;

    QWidget* makeContent(StatusPanelViewport& viewport, QWidget* parent);

    VolumeMenuModel& model() { return *model_; }
    PanelAudioSource& audio() { return audio_; }
    DevelopmentAudioDemo& demo() { return *demo_; }
    // The app's one now-playing controller; the settings window starts it too.
    MediaPlaybackController& mediaPlayback() { return *media_; }

private:
    Services services_;
    ControllerPanelAudioSource audio_;
    std::unique_ptr<DevelopmentAudioDemo> demo_;
    std::unique_ptr<MediaPlaybackController> media_;
    std::unique_ptr<BrowserTabViews> browserViews_;
    std::unique_ptr<VolumeMenuModel> model_;
};

}  // namespace tessaly
