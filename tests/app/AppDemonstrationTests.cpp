// The demonstration model as the app makes it: its tabs, player and Bluetooth come from the app's
// own controllers, and making it starts nothing.

#include "AppDemonstration.h"

#include "browser/BrowserTabController.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "media/nowplaying/MediaPlaybackController.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/desktop/UrlOpener.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Refuses each address, so nothing the demonstration opens through it can start a browser during a
// test.
struct NoUrls final : UrlOpener {
    bool open(const std::string&) override { return false; }
};

struct SilentBluetooth final : BluetoothAudioTransport {
    int listings = 0;
    void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override {
        ++listings;
        // Answers inside the call with an empty list, so no event loop is needed before the count
        // is read.
        done({});
    }
    void setConnected(bool, const std::string&, std::function<void(std::int32_t)> done) override { done(kIOReturnNotFound); }
    BluetoothAuthorization authorization() const override { return BluetoothAuthorization::allowedAlways; }
    bool isPoweredOff() const override { return false; }
    // Drops the callback, so work that waited for access would never go on; authorization()
    // already answers allowedAlways.
    void requestAccess(std::function<void()>) override {}
};

TEST(AppDemonstration, SampleTabsPlayerAndBluetoothFromTheAppsOwnControllers) {
    InMemorySettingsStore settings;
    ManualScheduler scheduler;
    NoUrls urls;
    ScriptedWorkspace workspace;
    SilentBluetooth* stack = nullptr;
    // The factory gives ownership to its caller and keeps only a raw pointer for counting, so
    // `stack` is valid just as long as the demonstration keeps the transport. It stays null if the
    // factory is not called.
    DevelopmentAudioDemo demo(demonstrationServices(settings, scheduler, urls, workspace, [&] {
        auto made = std::make_unique<SilentBluetooth>();
        stack = made.get();
        return made;
    }, "1.0 (1)"));

    // This cast and the player's below show that the demonstration holds the concrete controllers;
    // a null result stops the test before the pointer is used.
    auto* tabs = dynamic_cast<BrowserTabController*>(&demo.browserTabs());
    ASSERT_TRUE(tabs);
    EXPECT_TRUE(tabs->presentationOnly());
    ASSERT_EQ(tabs->entries().size(), 2u);
    EXPECT_EQ(tabs->entries()[0].tab.title, "Lo-fi Radio");
    EXPECT_EQ(tabs->listedBrowsers(), std::set<BrowserKind>{BrowserKind::safari});

    ASSERT_EQ(demo.players().size(), 1u);
    auto* player = dynamic_cast<MediaPlaybackController*>(demo.players().front());
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isDemoPlayer());
    ASSERT_TRUE(player->snapshot());
    EXPECT_TRUE(player->snapshot()->playing);
    EXPECT_EQ(player->snapshot()->elapsedTime, std::optional<double>(42));

    // The Bluetooth stack is asked nothing until a view refreshes it; nothing was stored.
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->listings, 0);
    // The manual scheduler is never advanced, so the listing counted next must come from within
    // this call.
    demo.bluetooth().refresh();
    EXPECT_EQ(stack->listings, 1);
    EXPECT_TRUE(settings.keys().empty());
}

}  // namespace
}  // namespace tessaly
