#include "AppDesktop.h"
#include "foundation/Identity.h"

#include "platform/audio/AudioSystem.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "foundation/Log.h"
#include "media/MediaKeyMonitor.h"
#include "media/core/GlobalHotKeyManager.h"
#include "media/core/X11GlobalHotKeyRegistrar.h"
#include "media/hud/VolumeHUDController.h"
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

class QtPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override {
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            application->clipboard()->setText(QString::fromStdString(text));
        }
    }
};

class QtFilePanels final : public FilePanels {
public:
    std::optional<std::filesystem::path> chooseSaveFile(const std::string& proposedName, const std::string& filter) override {
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, {}, QString::fromStdString(proposedName), QString::fromStdString(filter));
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
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/Helpers/") + QString::fromUtf8(identity::mediaKeyAgentName)).toStdString();
}

}  // namespace

struct AppDesktop::Services {
    std::function<std::unique_ptr<BluetoothAudioTransport>()> makeBluetooth;
    BundleInfo bundle = BundleInfo::running();
    XdgAutostartLoginItem loginItem{bundle.identifier, QCoreApplication::applicationFilePath().toStdString()};
    X11AccessibilityTrust trust;
    DesktopUrlOpener urls;
    QtPasteboard pasteboard;
    QtFilePanels filePanels;
    X11KeyPressObserver keyObserver;
    std::unique_ptr<MediaKeyMonitor> mediaKeys;
    X11GlobalHotKeyRegistrar hotKeyRegistrar;
    std::unique_ptr<GlobalHotKeyManager> hotKeys;
    std::unique_ptr<VolumeHUDController> hud;
    std::unique_ptr<BluetoothAudioTransport> bluetooth;
};

AppDesktop::AppDesktop(AudioSystem& audio, Scheduler& scheduler,
                       const Workspace& workspace, SettingsStore& settings)
    : services_(std::make_unique<Services>()) {
    services_->makeBluetooth = [&audio, &scheduler] { return audio.makeBluetoothTransport(scheduler); };
    services_->bluetooth = services_->makeBluetooth();
    Services& s = *services_;
    s.hotKeys = std::make_unique<GlobalHotKeyManager>(settings, s.hotKeyRegistrar);
    s.hud = std::make_unique<VolumeHUDController>(scheduler);
    s.mediaKeys = std::make_unique<MediaKeyMonitor>(MediaKeyMonitor::Services{
        scheduler, s.trust,
        [&workspace]() -> std::optional<std::string> {
            const std::optional<RunningApplication> front = workspace.frontmostApplication();
            return front ? front->bundleID : std::nullopt;
        },
        &QtChildProcess::make, s.keyObserver, helperExecutablePath(), currentEnvironment()});
    desktop_ = std::make_unique<ControllerDesktop>(ControllerDesktop{
        s.loginItem, s.trust, s.urls, s.pasteboard, s.filePanels, *s.mediaKeys, *s.hotKeys, *s.hud, *s.bluetooth, s.bundle,
        QSysInfo::prettyProductName().toStdString()});
}

AppDesktop::~AppDesktop() = default;

std::unique_ptr<BluetoothAudioTransport> AppDesktop::makeBluetoothTransport() const { return services_->makeBluetooth(); }

}  // namespace tessaly
