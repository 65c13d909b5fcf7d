/*
 * Assembles the quick panel: an adapter over the live controller, the demonstration model, the
 * now-playing controller and the menu model that ties them together. The constructor builds these
 * in the order they depend on each other, and makeContent() later creates the widget over them.
 * The widget, its cards and its section context work on objects owned here or referred to by
 * services_, so the content must be gone before this object is.
 */
#include "AppPanel.h"

#include "AppDemonstration.h"

#include "browser/BrowserTabController.h"
#include "controller/AudioDeviceController.h"
#include "browser/views/BrowserTabViews.h"
#include "media/nowplaying/MediaPlaybackCard.h"
#include "media/nowplaying/MediaPlaybackController.h"
#include "panel/menu/VolumeMenu.h"
#include "platform/processes/QtChildProcess.h"
#include "shell/status/StatusBarController.h"

namespace tessaly {

// The parameter is empty after the move, so everything below reads services_. That member is
// declared first, which lets audio_ use it in the same initialiser list.
AppPanel::AppPanel(Services services)
    : services_(std::move(services)), audio_(services_.controller, services_.scheduler) {
    DevelopmentAudioDemo::Services demonstration =
        demonstrationServices(services_.settings, services_.scheduler, services_.urls, services_.workspace,
                              services_.makeBluetoothTransport, services_.installedIdentity);
    // The demonstration's Bluetooth disconnects act on the live outputs, as the live Bluetooth's do.
    if (const auto& live = services_.controller.bluetoothAudio().audioSide()) demonstration.bluetoothAudio.emplace(*live);
    // The model takes the services over, so the live Bluetooth side has to be set on them before
    // this line.
    demo_ = std::make_unique<DevelopmentAudioDemo>(std::move(demonstration));
    media_ = std::make_unique<MediaPlaybackController>(
        services_.settings, false,
        MediaPlaybackController::Services{services_.scheduler, &QtChildProcess::make, services_.workspace,
                                          MediaPlaybackAdapter::standard()});
    // Built after demo_ and media_, which it dereferences, as it does browserTabs; that pointer
    // must not be null. The class declares model_ last, so it is destroyed before the things it
    // was given.
    model_ = std::make_unique<VolumeMenuModel>(VolumeMenuModel::Services{
        audio_, services_.controller.outputState(), services_.controller.masterVolume(), services_.controller.outputSwitch(),
        services_.controller.equalizers(), services_.controller.independentOutputs(),
        services_.controller.deviceMemory(), services_.controller.outputDeviceVisibility(), services_.controller.bluetoothAudio(),
        services_.controller.soundOptions(), services_.controller.applications(), services_.controller.routes(),
        services_.controller.keys(), services_.controller.permissionIntroduction(), *demo_, *services_.browserTabs, *media_,
        services_.equalizerEditor, services_.windows, services_.settings, services_.scheduler, services_.bundle,
        services_.updates});
    browserViews_ = std::make_unique<BrowserTabViews>(services_.browserBridge);
}

AppPanel::~AppPanel() = default;

QWidget* AppPanel::makeContent(StatusPanelViewport& viewport, QWidget* parent) {
    // The signal reports later changes only, so the present limit is set by hand first. With the
    // model as the connection's context, the connection ends when the model is destroyed.
    model_->setMaximumMenuHeight(viewport.maximumHeight());
    QObject::connect(&viewport, &StatusPanelViewport::maximumHeightChanged, model_.get(),
                     [model = model_.get()](double height) { model->setMaximumMenuHeight(height); });
    VolumeMenu::Parts parts;
    parts.equalizerEditor = &services_.equalizerEditor;
    parts.dialogs = &services_.dialogs;
    // Every player of the app, the demonstration's included, is a now-playing controller.
    parts.mediaCards = [this](PanelMediaPlayback& player, QWidget* cardParent) -> QWidget* {
        auto* controller = qobject_cast<MediaPlaybackController*>(&player);
        // A player of another kind gets no card, so the caller must accept null.
        if (!controller) return nullptr;
        return new MediaPlaybackCard(*controller, audio_, services_.controller.outputState(), services_.controller.applications(), demo_.get(), services_.scheduler, cardParent);
    };
    PanelSectionContext context{*model_, services_.windows, services_.settings, services_.scheduler};
    context.browserTabViews = browserViews_.get();
    // The card factory in parts captures this, one more reason why the menu may not outlive the
    // panel object.
    return new VolumeMenu(*model_, std::move(context), std::move(parts), parent);
}

}  // namespace tessaly
