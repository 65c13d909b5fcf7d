/*
 * Builds the services the controller needs from the desktop and gathers them in one
 * ControllerDesktop. The constructor asks once whether the session is Wayland, and each branch
 * fills the same three slots: the hot-key registrar, the trust pointer and the media-key pointer.
 * What follows the branch works through those slots and doesn't ask about the session again.
 * Services owns the objects and desktop_ is assembled from them at the end, so a new service has
 * to exist before that last statement.
 */
#include "AppDesktop.h"
#include "foundation/Identity.h"

#include "platform/audio/AudioSystem.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "foundation/Log.h"
#include "media/MediaKeyMonitor.h"
#include "media/core/GlobalHotKeyManager.h"
#include "media/core/PortalGlobalHotKeyRegistrar.h"
#include "media/core/PortalMediaKeys.h"
#include "media/core/X11GlobalHotKeyRegistrar.h"
#include "media/hud/VolumeHUDController.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/portal/GlobalShortcutsPortal.h"
#include "platform/desktop/workspace/Workspace.h"
#include "platform/desktop/x11/X11KeyPressObserver.h"
#include "platform/processes/QtChildProcess.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSysInfo>

#include <functional>

namespace tessaly {
namespace {

// The clipboard belongs to QGuiApplication. With no application object, or a plain
// QCoreApplication, the cast gives null and the text is dropped without an error.
class QtPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override {
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            application->clipboard()->setText(QString::fromStdString(text));
        }
    }
};

// Both dialogs block the caller until the user answers, while Qt goes on handling events, so other
// main-thread code can run before they return. Filters are in Qt's own form, such as "Text
// (*.txt)".
class QtFilePanels final : public FilePanels {
public:
    std::optional<std::filesystem::path> chooseSaveFile(const std::string& proposedName, const std::string& filter) override {
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, {}, QString::fromStdString(proposedName), QString::fromStdString(filter));
        // Qt reports a cancelled dialog as an empty string; nullopt keeps that apart from a real
        // path.
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    }
    std::optional<std::filesystem::path> chooseOpenFile(const std::string& filter) override {
        const QString chosen = QFileDialog::getOpenFileName(nullptr, {}, {}, QString::fromStdString(filter));
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    }
};

// The media-key agent travels in "Helpers/" beside the program.
std::string helperExecutablePath() {
    // A program in /opt/app gives /opt/app/Helpers/ followed by the agent's name. Qt knows the
    // program's folder only once the application object exists.
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/Helpers/") + QString::fromUtf8(identity::mediaKeyAgentName)).toStdString();
}

}  // namespace

// Members are built from top to bottom and destroyed from bottom to top. The portal is therefore
// declared above the registrar that refers to it, and the registrar above the hot-key manager that
// uses it.
struct AppDesktop::Services {
    std::function<std::unique_ptr<BluetoothAudioTransport>()> makeBluetooth;
    BundleInfo bundle = BundleInfo::running();
    // Reads bundle, so it must stay declared below it.
    XdgAutostartLoginItem loginItem{bundle.identifier, QCoreApplication::applicationFilePath().toStdString()};
    DesktopUrlOpener urls;
    QtPasteboard pasteboard;
    QtFilePanels filePanels;
    // Under X11: key grabs, the media-key agent and its passive observer.
    X11AccessibilityTrust x11Trust;
    // A plain member like the trust above, so it is constructed under Wayland too, although just
    // the X11 branch hands it on.
    X11KeyPressObserver keyObserver;
    // Stays null under Wayland, as portal and portalMediaKeys do under X11.
    std::unique_ptr<MediaKeyMonitor> agentMediaKeys;
    // Under Wayland: one portal session for the hot keys and the volume keys.
    std::unique_ptr<GlobalShortcutsPortal> portal;
    std::unique_ptr<PortalMediaKeys> portalMediaKeys;
    std::unique_ptr<GlobalHotKeyRegistering> hotKeyRegistrar;
    // Not owned: points at x11Trust or at portalMediaKeys. Null until the constructor's branch has
    // run, and dereferenced right after it.
    AccessibilityTrust* trust = nullptr;
    MediaKeyMonitoring* mediaKeys = nullptr;
    std::unique_ptr<GlobalHotKeyManager> hotKeys;
    std::unique_ptr<VolumeHUDController> hud;
    std::unique_ptr<BluetoothAudioTransport> bluetooth;
};

AppDesktop::AppDesktop(AudioSystem& audio, Scheduler& scheduler,
                       const Workspace& workspace, SettingsStore& settings)
    : services_(std::make_unique<Services>()) {
    // Keeps references to audio and scheduler, so both must outlive this object and any copy of
    // the function. The first call makes the controller's own stack; later calls come through
    // makeBluetoothTransport().
    services_->makeBluetooth = [&audio, &scheduler] { return audio.makeBluetoothTransport(scheduler); };
    services_->bluetooth = services_->makeBluetooth();
    Services& s = *services_;
    if (DesktopSession::isWayland()) {
        // No X11 grab sees a key here: the desktop binds them, when its portal offers that.
        Logger("AppDesktop").info("Wayland session: keys through the desktop portal's global shortcuts");
        s.portal = std::make_unique<GlobalShortcutsPortal>();
        auto registrar = std::make_unique<PortalGlobalHotKeyRegistrar>(*s.portal);
        s.portalMediaKeys = std::make_unique<PortalMediaKeys>(*registrar);
        // The move changes the owner and not the object's address, so the reference
        // PortalMediaKeys took just before remains valid. Taking it after the move would
        // dereference a null pointer.
        s.hotKeyRegistrar = std::move(registrar);
        // One object fills both roles here: it answers whether keys may be used and it delivers
        // the media keys.
        s.trust = s.portalMediaKeys.get();
        s.mediaKeys = s.portalMediaKeys.get();
    } else {
        s.hotKeyRegistrar = std::make_unique<X11GlobalHotKeyRegistrar>();
        s.agentMediaKeys = std::make_unique<MediaKeyMonitor>(MediaKeyMonitor::Services{
            scheduler, s.x11Trust,
            [&workspace]() -> std::optional<std::string> {
                // The result is empty in two cases: no application is in front, or the one in
                // front has no identifier.
                const std::optional<RunningApplication> front = workspace.frontmostApplication();
                return front ? front->bundleID : std::nullopt;
            },
            &QtChildProcess::make, s.keyObserver, helperExecutablePath(), currentEnvironment()});
        s.trust = &s.x11Trust;
        s.mediaKeys = s.agentMediaKeys.get();
    }
    s.hotKeys = std::make_unique<GlobalHotKeyManager>(settings, *s.hotKeyRegistrar);
    s.hud = std::make_unique<VolumeHUDController>(scheduler);
    // Must come last, because it dereferences trust, mediaKeys and the pointers filled above.
    desktop_ = std::make_unique<ControllerDesktop>(ControllerDesktop{
        s.loginItem, *s.trust, s.urls, s.pasteboard, s.filePanels, *s.mediaKeys, *s.hotKeys, *s.hud, *s.bluetooth,
        s.bundle, QSysInfo::prettyProductName().toStdString()});
}

// Defaulted here and not in the header, since destroying services_ needs the full definition of
// Services.
AppDesktop::~AppDesktop() = default;

std::unique_ptr<BluetoothAudioTransport> AppDesktop::makeBluetoothTransport() const { return services_->makeBluetooth(); }

}  // namespace tessaly
