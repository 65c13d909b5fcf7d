/*
 * Starts the program, connects its parts and runs the event loop. Helper roles and a second launch
 * leave early, before the application object exists. After that the services, the sound system,
 * the restart safety, the quit road, the windows, the quick panel and the status bar are built in
 * turn, each from references to earlier ones. Those references and the many lambdas capturing
 * locals make the order of declarations part of the design: locals are destroyed in reverse, so a
 * user goes before what it uses. Requests to quit or restart meet in the delegate, whose exit call
 * ends the loop.
 */
#include "AppAudio.h"
#include "AppBrowserTabs.h"
#include "AppPanel.h"
#include "AppRestartSafety.h"
#include "browser/ChromiumLocalExtension.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "AppServices.h"

#include "design/controls/KeyboardFocusRing.h"
#include "design/controls/ProductAccessibility.h"
#include "design/controls/ProductControlStyle.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"
#include "equalizer/editor/EqualizerEditorHost.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/editor/EqualizerPresetNameWindowController.h"

#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "handoff/core/restart/AppRelauncher.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/roles/HelperRoles.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "settings/ControllerSettingsAudio.h"
#include "settings/SettingsGeneralServices.h"
#include "settings/SettingsPaneContext.h"
#include "settings/SettingsView.h"
#include "telemetry/TelemetryEndpoints.h"
#include "telemetry/analytics/AppAnalyticsClient.h"
#include "settings/core/SettingsNavigation.h"
#include "media/core/GlobalHotKeyManager.h"
#include "settings/keys/ShortcutCaptureSession.h"
#include "panel/BrowserTabSource.h"
#include "browser/BrowserTabController.h"
#include "shell/status/DesktopStatusItem.h"
#include "shell/LaunchOptions.h"
#include "shell/ShellAudio.h"
#include "shell/SettingsCommand.h"
#include "shell/SettingsFileAlert.h"
#include "shell/SingleInstance.h"
#include "shell/status/StatusBarController.h"
#include "shell/status/StatusPanel.h"
#include "shell/status/StatusSymbolIcon.h"
#include "shell/VolumeApplicationDelegate.h"
#include "shell/WindowControllers.h"
#include "shell/onboarding/PermissionOnboardingView.h"
#include "platform/desktop/x11/X11ActiveWindowObserver.h"
#include "telemetry/BundleInfo.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Leaves out the program's own name: a call with argv {"app", "-a", "b"} gives {"-a", "b"}, and
// one without arguments gives an empty list.
std::vector<std::string> argumentsOf(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    return arguments;
}

// An error the user should see, without a nested event loop.
void showCriticalError(const std::string& message) {
    // Allocated on the heap because open() returns at once, while the box is still on the screen.
    // Delete-on-close then frees it, as nothing else keeps the pointer.
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(),
                                QString::fromStdString(message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace

// Returns 0 after a helper role or a hand-over to the running app, 1 when no sound system opens,
// and otherwise the event loop's status.
int main(int argc, char** argv) {
    using namespace tessaly;
    // The helper roles (the quit-transition service and the others of HelperRoles) run before
    // anything of the app exists, and end the process themselves.
    if (HelperRoles::runIfRequested(argc, argv)) return 0;
    // Called this early so that it covers the whole start-up. The delegate that acts on the
    // signals is made much later and begins with watchSignals().
    VolumeApplicationDelegate::catchTerminationSignals();
#if TESSALY_KILL_POINTS
    VolumeApplicationDelegate::catchTestControlSignals();
#endif

    // One app per user. A later launch hands over to the running one before it touches anything
    // the running one owns (protection folders, crash marker).
    std::unique_ptr<SingleInstance> instance;
    // Without a usable runtime folder instance stays null and the app starts without the check for
    // another one. Later uses must therefore test the pointer first.
    if (auto folder = SingleInstance::ownRuntimeFolder(paths::runtime())) {
        instance = std::make_unique<SingleInstance>(*folder);
        if (instance->claim() == SingleInstance::Role::secondary) return 0;
    }

    // Must exist before any widget, icon or palette is made, and before AppServices. It is
    // declared ahead of them, so it also outlives them.
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaly");
    // The app id, which the desktop matches its windows and launcher icon by: its desktop entry
    // is installed as "tessaly.desktop".
    QGuiApplication::setDesktopFileName(QString::fromUtf8(identity::executableName));
    QApplication::setWindowIcon(StatusSymbolIcon::applicationIcon());
    // The app goes on running with no window open. With Qt's default, closing the last window, the
    // settings for instance, would end it.
    QApplication::setQuitOnLastWindowClosed(false);
    ProductControlStyle::installOnApplication();

    // Its own folders are the user's alone, however they were found.
    for (const auto& folder : {paths::config(), paths::applicationSupport()}) {
        // A fresh error for each folder. A failure is not reported here and start-up goes on. Mode
        // 0700 gives the owner full access, and the group and others none.
        std::error_code error;
        files::ensureDirectory(folder, error, 0700);
    }

    AppServices services;
    // Applied before the first window is made, so that none is drawn in another theme first.
    services.theme.apply();
    KeyboardFocusRing::install();
    ProductAccessibility::install();
    services.telemetry.start();

    Logger log("App");
    log.notice("Tessaly started");
    // A sound system that cannot be opened at all (an unknown or unbuilt $TESSALY_AUDIO) ends the
    // app with its reason rather than a crash.
    std::optional<AppAudio> openedAudio;
    // The optional lets construction happen inside the try block while the object lives on to the
    // end of main. Only AudioSystemUnavailable is handled; another exception would pass through.
    try {
        openedAudio.emplace(*services.settings, services.scheduler, services.executors, services.diagnostics,
                            services.sessions, services.health, services.telemetry.analytics(), services.routeLog, services.updates.get(), true);
    } catch (const AudioSystemUnavailable& unavailable) {
        // The reason goes to the log and to standard error, so a start from a terminal shows it as
        // well. Returning from here still destroys the services and the application object in
        // order.
        log.error(std::string("No sound system: ") + unavailable.what());
        std::fprintf(stderr, "tessaly: %s\n", unavailable.what());
        return 1;
    }
    AppAudio& audio = *openedAudio;
    // Helper processes started from here reach the same sound system.
    for (const auto& [name, value] : audio.helperEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);

    // Serves the protected-restart requester and takes over from a restart guardian left running.
    AppRestartSafety restartSafety(AppRestartSafety::Services{services.scheduler, services.mainThread, services.queues.files,
                                                              services.sessions, audio.protection(),
                                                              [&audio] { audio.finishProtectionCleanup(); },
                                                              audio.controller()});

    // The quick panel and the settings window take their browser-tab controllers from here, the
    // quick panel its browser connection (browserTabs.connection()).
    AppBrowserTabs browserTabs(services.clock, *services.settings, services.mainThread, services.telemetry.analytics());
    ChromiumLocalExtension::refreshInstalled();
    browserTabs.bridge().resume();

    ControllerShellAudio shellAudio(audio.controller());
    QuitConfirmationController quit(services.scheduler);
    TerminalAudioProtection& protection = audio.protection();
    quit.abandonAudioProtection = [&protection, &services](TerminalAudioDeadline::Done done) {
        // abandon() calls back without an argument while Done takes one, hence the small lambda
        // that passes null. The callback arrives on the main thread through the executor given
        // here.
        protection.abandon(services.mainThread, [done] { done(nullptr); });
    };
    // Quitting hands processed audio to a quit-transition service instead of letting it jump.
    quit.prepareAsyncTermination = [&restartSafety](TerminalAudioDeadline::Done done) {
        // Completion comes through done, so the quit waits for the hand-over without blocking the
        // event loop. The quit audio is looked up at the time of the call, through restartSafety,
        // which is declared earlier and so outlives quit.
        restartSafety.quitAudio().prepareNormalQuit(std::move(done));
    };
    // The delegate's last step is exit(0). That makes app.exec() return 0 at the end of main, so
    // the settings flush and the destructors still run, which a direct process exit would skip.
    VolumeApplicationDelegate delegate(quit, [] { QCoreApplication::exit(0); });
    // With an error code, read_symlink gives an empty path on failure instead of throwing. The
    // link is read once, here at start, so the relauncher keeps the path the program had then,
    // even if the file is replaced during the run.
    std::error_code selfError;
    // Ties a restart to three partners: the safety prepares or cancels it, quit and the watchdog
    // see to the ending, and the delegate ends the process the same way an ordinary quit does.
    AppRelauncher relauncher(AppRelauncher::Services{
        .prepareForRestart =
            [&restartSafety](bool fullReset, std::function<void(Outcome<bool>)> completion) {
                restartSafety.safety().prepareForRestart(fullReset, RestartRelaunch::byApp, std::move(completion));
            },
        .cancelRestart = [&restartSafety](std::function<void()> done) { restartSafety.safety().cancelRestart(std::move(done)); },
        .noteRelaunchScheduled = [&restartSafety] { restartSafety.safety().noteRelaunchScheduled(); },
        .quit = quit,
        .exitWatchdog = TerminalExitWatchdog::shared(),
        .terminate = [&delegate] { delegate.requestTermination(); },
        .presentError = [](const std::string& message) { showCriticalError(message); },
        .executable = std::filesystem::read_symlink("/proc/self/exe", selfError),
        .ownPid = ::getpid(),
    });
    // The delegate only announces that a restart is wanted; the relauncher carries it out. This
    // way the delegate, which the relauncher needs for termination, can be built first.
    QObject::connect(&delegate, &VolumeApplicationDelegate::restartRequested, &delegate, [&relauncher] { relauncher.restart(); });
    QObject::connect(&delegate, &VolumeApplicationDelegate::terminating, &delegate,
                     [&restartSafety] { restartSafety.finishForExit(); });
    delegate.watchSignals();
    delegate.watchSystemShutdown();
    // Tests for null before listening. When listen() fails the app runs on, but launches that
    // follow cannot reach this one through the connection made here.
    if (instance && instance->listen()) {
        QObject::connect(instance.get(), &SingleInstance::reopenRequested, &delegate,
                         &VolumeApplicationDelegate::handleReopen);
        // Tells the instance as soon as termination begins, while this process is still alive and
        // still holds its claim.
        QObject::connect(&delegate, &VolumeApplicationDelegate::terminating, instance.get(),
                         [&instance] { instance->setQuitting(); });
    }

    // The equaliser editor and the preset-name dialog, for the quick panel's content and the
    // settings window's Sound tab.
    ControllerEqualizerEditorAudio equalizerAudio(audio.controller(), services.scheduler);
    // Handed to the editor host by the line below, so it has to stay a local of main and be
    // declared before the host.
    EqualizerControlParts equalizerParts;
    EqualizerPresetNameWindowController presetNames(services.dialogCoordinator, services.scheduler);
    EqualizerEditorHost equalizerEditor(
        EqualizerEditorSources{equalizerAudio, audio.controller().equalizers(), audio.controller().equalizerAnalysis(), audio.controller().deviceMemory(),
                               audio.controller().outputState(), services.scheduler},
        equalizerParts, presetNames);

    SettingsNavigation navigation;
    // The windows shown and closed, for crash reports.
    const WindowBreadcrumb windowBreadcrumb = [&services](DiagnosticWindow window, DiagnosticWindowAction action) {
        services.telemetry.firebase().window(window, action);
    };
    // The settings window's content is made below, once the quick panel's now-playing controller
    // exists.
    SettingsWindowController::ContentFactory settingsContent;
    // Breaks a circle: the settings content needs the quick panel, the panel needs panelWindows,
    // and those open this window. The controller gets a lambda that looks at settingsContent by
    // reference each time it is called. Until that function is filled further down, a request for
    // content yields null.
    SettingsWindowController settingsWindows(
        navigation,
        [&settingsContent](QWidget* parent) -> QWidget* { return settingsContent ? settingsContent(parent) : nullptr; },
        windowBreadcrumb);
    OnboardingWindowController onboardingWindows(
        *services.settings, services.dialogCoordinator,
        [&](int startStep, std::function<void()> close, QWidget* parent) -> QWidget* {
            // Runs when the window asks for its content, not here, so the references are resolved
            // at that time. The window supplies the step to start on and the function that closes
            // it.
            return new PermissionOnboardingView({.audio = shellAudio,
                                                 .introduction = audio.controller().permissionIntroduction(),
                                                 .outputs = audio.controller().outputState(),
                                                 .mediaKeys = audio.controller().keys(),
                                                 .defaults = *services.settings,
                                                 .scheduler = services.scheduler,
                                                 .urls = audio.desktop().urls,
                                                 .telemetry = services.telemetry.firebase()},
                                                startStep, std::move(close), StatusSymbolIcon::applicationIcon(), parent);
        },
        windowBreadcrumb);

    const BundleInfo bundle = BundleInfo::running();
    const std::string bundleIdentifier = bundle.identifier;
    const Workspace& workspace = audio.workspace();

    // The quick panel's content, over the live controller; its windows are the shell's.
    AppPanelWindows panelWindows;
    // These functions are optional in AppPanelWindows, where a missing one makes the request do
    // nothing. Filling all three here is what makes the panel's buttons work.
    panelWindows.settings = [&settingsWindows](bool browserTabs, std::optional<BrowserKind> guide) {
        settingsWindows.show(browserTabs, guide);
    };
    panelWindows.onboarding = [&onboardingWindows](bool restart) { onboardingWindows.show(restart); };
    // Goes through the delegate like every other way out, so that the audio is handed over before
    // the process ends.
    panelWindows.quit = [&delegate] { delegate.requestTermination(); };
    // The initialisers must follow the order of the members in AppPanel::Services, as C++20
    // demands. The browser-tab controller is handed over for good, while the bridge and the update
    // controller are plain pointers whose owners were declared earlier.
    AppPanel quickPanel(AppPanel::Services{
        .controller = audio.controller(),
        .settings = *services.settings,
        .scheduler = services.scheduler,
        .urls = audio.desktop().urls,
        .workspace = workspace,
        .browserTabs = browserTabs.makeController(),
        .browserBridge = &browserTabs.bridge(),
        .equalizerEditor = equalizerEditor,
        .windows = panelWindows,
        .dialogs = services.dialogCoordinator,
        .bundle = PanelBundle{bundleIdentifier, std::nullopt},
        .installedIdentity = SoftwareUpdateController::installedIdentity(bundle),
        .updates = services.updates.get(),
        .makeBluetoothTransport = [&audio] { return audio.makeBluetoothTransport(); },
    });
    ControllerSettingsAudio settingsAudio(audio.controller().keys());
    // Wraps the panel's now-playing controller instead of making a second one, so both windows
    // show and change the same player. It can therefore not be built before quickPanel.
    MediaPlaybackSettings settingsMedia(quickPanel.mediaPlayback());
    // Kept as a local of main because the settings panes receive its address. A temporary would be
    // gone by the time a pane used it; the same holds for settingsGeneral.
    const SettingsAudioComponents settingsAudioComponents = controllerSettingsComponents(audio.controller());
    SettingsGeneralServices settingsGeneral{
        .theme = services.theme,
        .menuBarVisibility = services.menuBarVisibility,
        .reopenOnboarding = [&onboardingWindows] { onboardingWindows.show(true); },
        .bundle = bundle,
        .webHost = TelemetryEndpoints::kWebHostName,
    };
    // Fills the function the settings window has been looking at since it was made. It captures
    // main's locals by reference, which is sound because it runs from the event loop, while main
    // is still in progress.
    settingsContent = [&](QWidget* parent) -> QWidget* {
        // The copyText function below keeps using this after the lambda has returned, so it must
        // refer to an object that lives as long as the view.
        const ControllerDesktop& desktop = audio.desktop();
        SettingsViewServices viewServices{
            .audio = settingsAudio,
            .keys = audio.controller().keys(),
            .maintenance = audio.controller().maintenance(),
            .equalizers = audio.controller().equalizers(),
            .deviceMemory = audio.controller().deviceMemoryActions(),
            .reviews = audio.controller().reviews(),
            .navigation = navigation,
            .defaults = *services.settings,
            .scheduler = services.scheduler,
            .media = &settingsMedia,
            .updates = audio.controller().updates(),
            .copyText = [&desktop](const std::string& text) { desktop.pasteboard.setString(text); },
            .preparedExtensionFolder = [](BrowserKind browser) { return ChromiumLocalExtension::preparedFolder(browser); },
            .makeBrowserTabs = [&browserTabs] { return SettingsBrowserTabs::over(browserTabs.makeController()); },
            .restart = [&relauncher] { relauncher.restart(); },
            .makeShortcutCapture = []() -> std::unique_ptr<SettingsShortcutCapture> {
                // Each capture gets a key monitor of its own and owns it, so ending the session
                // releases the monitor too.
                return std::make_unique<ShortcutCaptureSession>(std::make_unique<ApplicationShortcutKeyMonitor>());
            },
            .mediaKeys = &audio.controller().keys(),
        };
        // The cast for hotKeys gives null if the desktop's hot keys are of another class, so a
        // pane must allow for that. The browser tabs are not listed here; they reach the view
        // through makeBrowserTabs above.
        SettingsPaneServices paneServices{
            .defaults = *services.settings,
            .scheduler = services.scheduler,
            .audio = &settingsAudioComponents,
            .urls = &audio.desktop().urls,
            .workspace = &workspace,
            .equalizerEditor = &equalizerEditor,
            .hotKeys = dynamic_cast<GlobalHotKeyManager*>(&desktop.globalHotKeys),
            .dialogs = &services.dialogCoordinator,
            .general = &settingsGeneral,
            .bundleIdentifier = bundleIdentifier,
            .demonstration = &quickPanel.demo(),
        };
        // The new view is handed to the caller together with the parent it asked for, and main
        // keeps no pointer to it.
        return new SettingsView(std::move(viewServices), paneServices, parent);
    };
    // The application in front, followed for the whole run (the hot keys act on it).
    X11ActiveWindowObserver activations(workspace);
    // The last of the large objects, since it refers to nearly everything above: both window
    // controllers, the quit controller, the panel and the protection. For the same reason it is
    // the first to be destroyed when main returns.
    StatusBarController statusBar(StatusBarController::Services{
        .audio = shellAudio,
        .masterVolume = audio.controller().masterVolume(),
        .reviews = audio.controller().reviews(),
        .keys = audio.controller().keys(),
        .introduction = audio.controller().permissionIntroduction(),
        .visibility = services.menuBarVisibility,
        .dialogs = services.dialogCoordinator,
        .quit = quit,
        .settingsWindows = settingsWindows,
        .onboardingWindows = onboardingWindows,
        .scheduler = services.scheduler,
        .processes = audio.processLiveness(),
        .makeStatusItem = [] { return DesktopStatusItem::make(); },
        .trayAvailable = [] { return DesktopStatusItem::trayHostRuns(); },
        .makePanelContent = [&quickPanel](StatusPanelViewport& viewport, QWidget* parent) -> QWidget* {
            // Called when the status bar needs the panel's widget; the viewport passed in brings
            // the height limit that makeContent() follows.
            return quickPanel.makeContent(viewport, parent);
        },
        .exitWatchdog = &TerminalExitWatchdog::shared(),
        .transition = {.noteSystemTermination = [&protection] { protection.noteSystemTermination(); },
                       .activeToken = [] { return QuitAudioTransition::active(); },
                       .root = RestartAudioFiles::root(),
                       .ownPid = ::getpid(),
                       .requestProtection =
                           [&services](const std::string& token, bool systemTermination) {
                               QuitAudioTransition::requestProtection(token, systemTermination, services.clock);
                           }},
        .frontmostApplication = [&workspace]() -> std::optional<std::string> {
            // Empty when nothing is in front or when the application there has no identifier, so
            // the two cases look alike to the status bar.
            auto frontmost = workspace.frontmostApplication();
            return frontmost ? frontmost->bundleID : std::nullopt;
        },
        .activations = &activations,
        .ownBundleID = bundleIdentifier,
        .cursorPosition = {},
        .launch = LaunchOptions::parse(argumentsOf(argc, argv), bundleIdentifier),
        .windowBreadcrumb = windowBreadcrumb,
    });
    // The far end of a repeated launch: the single instance signals the delegate, and the
    // delegate's own signal brings the request to the status bar. The delegate could be connected
    // early because it doesn't know the status bar.
    QObject::connect(&delegate, &VolumeApplicationDelegate::reopenRequested, &statusBar,
                     &StatusBarController::reopenApplication);
    installSettingsCommand(statusBar.panel(), settingsWindows);
    // Settings that start on their defaults for a reason the user must know of (a file kept aside,
    // a link not followed) are named once, so that the run does not pass for a first one.
    SettingsFileAlert::presentIfNeeded(*services.settings);
    // Last of start-up: the daily update check (the demonstration panel's checker never runs one).
    audio.startAutomaticUpdateChecks();

    // Blocks for the whole run. Callbacks queued during start-up are delivered from here on,
    // unless something ran an event loop earlier.
    const int status = app.exec();
    // The loop has ended, so the scheduler's timers no longer fire and a write still waiting for
    // one would be lost. Settings changed after this line, in a destructor for example, are not
    // covered by this flush.
    services.settings->flush();
    log.notice("Tessaly quit");
    // Now the locals go, in reverse: the status bar first, then the windows and the panel, the
    // sound system and the services, and at the end the application object and the claim on being
    // the one instance.
    return status;
}
