/*
 * Fills the services of the development audio demo with factories, so no player, tab source or
 * Bluetooth transport is built here; each comes into being when its factory is called.
 */
#include "AppDemonstration.h"

#include "browser/BrowserTabController.h"
#include "media/nowplaying/MediaPlaybackController.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "platform/processes/QtChildProcess.h"

namespace tessaly {

DevelopmentAudioDemo::Services demonstrationServices(SettingsStore& settings, Scheduler& scheduler, UrlOpener& urls,
                                                     const Workspace& workspace,
                                                     std::function<std::unique_ptr<BluetoothAudioTransport>()> makeBluetoothTransport,
                                                     std::string installedIdentity) {
    DevelopmentAudioDemo::Services services{settings, scheduler, urls};
    services.makeBluetoothTransport = std::move(makeBluetoothTransport);
    // The captures are references, so the settings, scheduler and workspace must outlive each copy
    // of this factory, not just this call.
    services.makeSamplePlayer = [&settings, &scheduler, &workspace]() -> std::unique_ptr<PanelMediaPlayback> {
        auto player = std::make_unique<MediaPlaybackController>(
            settings, true,
            MediaPlaybackController::Services{scheduler, &QtChildProcess::make, workspace, MediaPlaybackAdapter::standard()});
        // Demo mode and the sample track are set before the player is returned, so a caller never
        // receives one without them.
        player->setDemoPlayer(true);
        player->setDemoTrack(0, true, 42);
        return player;
    };
    // Captures nothing: the tabs are exactly the entries passed in, moved into the controller.
    services.makeBrowserTabs = [](std::vector<BrowserTabEntry> entries) -> std::unique_ptr<BrowserTabSource> {
        return std::make_unique<BrowserTabController>(std::move(entries), std::set<BrowserKind>{}, std::nullopt);
    };
    services.installedIdentity = std::move(installedIdentity);
    return services;
}

}  // namespace tessaly
