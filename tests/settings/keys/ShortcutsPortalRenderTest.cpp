// Renders the Keys tab of a Wayland desktop in the light and the dark scheme
// ("settings-keys-wayland*.png"): the desktop's triggers read back from a stand-in portal, and the
// message where the desktop offers no global shortcuts.

#include "KeysFixture.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "foundation/concurrency/Scheduler.h"
#include "media/core/PortalGlobalHotKeyRegistrar.h"
#include "support/RenderSupport.h"
#include "support/ScopedEnvironment.h"
#include "support/StandInShortcutsPortal.h"
#include "support/TestSupport.h"

#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly::test {
namespace {

using Action = GlobalHotKeyAction;

constexpr int patience = 30000;

const ManualClock& clock() {
    static ManualClock instance;
    return instance;
}
const SettingsKit kit{clock()};

// The app's side of one render: its bus connection, the portal keys and the Keys tab over them.
class PortalKeysPage final : public QWidget {
public:
    PortalKeysPage(const QString& address, const QString& connection, bool openGuide)
        : connection_(connection),
          bus_(QDBusConnection::connectToBus(address, connection)),
          portal_(bus_),
          registrar_(portal_),
          hotKeys_(defaults_, registrar_) {
        // Set before start(), so the manager already holds a shortcut when it starts and the
        // portal has something to bind.
        hotKeys_.setShortcut({0xFF52, {HotKeyModifiers::control | HotKeyModifiers::option}, "↑"},
                             Action::masterVolumeUp);
        hotKeys_.start([](GlobalHotKeyAction) {});
        audio_.enabled = false;
        audio_.grant(false);
        auto* pane = new KeysPane(KeysPaneServices{.kit = kit,
                                                   .defaults = defaults_,
                                                   .mediaKeys = &audio_,
                                                   .outputs = &audio_.outputs,
                                                   .hotKeys = &hotKeys_,
                                                   .capture = &capture_,
                                                   .supportDialog = dialog_});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 12, 0, 0);
        // With the guide, the host takes the pane's place in the layout. It is built on the same
        // dialog_ that the pane was given, which is how the opened guide gets into the picture.
        if (openGuide) {
            layout->addWidget(new ProductInfoDialogHost(pane, dialog_));
            pane->openGuide();
        } else {
            layout->addWidget(pane);
        }
    }
    // The child widgets have to go in this body. QWidget deletes its children only after the
    // members of this class are gone, and the pane would then outlive hotKeys_, capture_ and
    // dialog_, which it was given to use. Deleting the layout does not delete the widgets it
    // arranged.
    ~PortalKeysPage() override {
        delete layout();
        qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        // Gives up the connection's name. The connection itself closes once the last
        // QDBusConnection object for it, such as bus_, is gone.
        QDBusConnection::disconnectFromBus(connection_);
    }
    const PortalGlobalHotKeyRegistrar& registrar() const { return registrar_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }

private:
    // The order of these members matters: bus_, portal_ and registrar_ are each built from the one
    // before, hotKeys_ needs defaults_ and registrar_, and audio_ needs log_. Destruction runs in
    // reverse, so hotKeys_ goes before the things it was built on.
    QString connection_;
    QDBusConnection bus_;
    GlobalShortcutsPortal portal_;
    PortalGlobalHotKeyRegistrar registrar_;
    SettingsStore defaults_;
    GlobalHotKeyManager hotKeys_;
    std::vector<std::string> log_;
    FakeKeyAudio audio_{log_};
    ShortcutCaptureSession capture_{std::make_unique<SilentMonitor>()};
    ProductInfoDialogPresentation dialog_;
};

void renderOverPortal(const std::string& stem, QSize size, bool offersShortcuts, bool openGuide = false) {
    ScopedEnvironment wayland("WAYLAND_DISPLAY", std::string("wayland-tessaly-test"));
    PrivateBusDaemon daemon;
    ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
    StandInShortcutsPortal desktop(daemon.address(), offersShortcuts);
    // Assigned before a page connects, and for an action that the page itself sets no shortcut
    // for.
    desktop.assignTrigger("nextOutputDevice", "Meta+N");
    int renders = 0;
    renderBothSchemes(stem, size, [&]() -> QWidget* {
        // Qt looks up bus connections by name across the process, and connecting under a name in
        // use returns the existing connection. Counting up to "render 1", "render 2" gives each
        // page its own.
        auto* page = new PortalKeysPage(daemon.address(), QString("render %1").arg(++renders), openGuide);
        const auto settled = offersShortcuts ? GlobalShortcutsPortal::State::bound : GlobalShortcutsPortal::State::unavailable;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda must
        // return a widget. After a timeout the page is still rendered.
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                // Where shortcuts are offered, the bound state alone is not enough: the trigger
                // for masterVolumeUp must also have been read back, or the picture could be taken
                // without it.
                return page->registrar().state() == settled &&
                       (!offersShortcuts || page->registrar().desktopTrigger(Action::masterVolumeUp));
            },
            patience))
            << "the stand-in portal did not answer";
        return page;
    });
}

TEST(SettingsKeysRender, WaylandTheDesktopsTriggers) { renderOverPortal("settings-keys-wayland", {560, 1000}, true); }

TEST(SettingsKeysRender, WaylandWithoutGlobalShortcuts) {
    renderOverPortal("settings-keys-wayland-unavailable", {560, 1000}, false);
}

TEST(SettingsKeysRender, WaylandTheGuideOpen) {
    renderOverPortal("settings-keys-wayland-guide", {560, 760}, false, true);
}

}  // namespace
}  // namespace tessaly::test
