/*
 * Builds a StatusBarController on real window, dialog and quit controllers, while the test itself
 * drives the audio state, permissions, process checks, cursor and clock. FakeShellAudio holds most
 * of that state: the same object is passed for four of the controller's services, and its two
 * helper fakes refer back to its own base structs, so a field set once is read alike through each
 * interface. Writing a field directly is silent; set() also emits a signal. A test changes fields,
 * calls ShellHarness::turn() to let queued Qt events and due scheduled work run, then reads the
 * counters, windows and breadcrumbs.
 */
#pragma once

#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/keys/KeyStateControls.h"
#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/keys/PermissionIntroductionControls.h"
#include "controller/components/maintenance/ReviewRequestControls.h"
#include "design/appearance/MenuBarVisibilityStore.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "platform/processes/ProcessLiveness.h"
#include "settings/core/SettingsNavigation.h"
#include "shell/status/FallbackStatusWindow.h"
#include "shell/ShellAudio.h"
#include "shell/SettingsCommand.h"
#include "shell/status/StatusBarController.h"
#include "shell/status/StatusPanel.h"
#include "shell/WindowControllers.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::test {

// Panel content of a fixed height that keeps to the viewport's limit and reports its size like
// the real content.
class FakePanelContent final : public QWidget {
public:
    static constexpr int preferredHeight = 240;

    FakePanelContent(StatusPanelViewport& viewport, QWidget* parent = nullptr) : QWidget(parent), viewport_(viewport) {
        // sizeHint() depends on the viewport's limit, which Qt cannot know, so each change of the
        // limit has to invalidate the cached hint. With `this` as context, the connection ends
        // with the widget.
        QObject::connect(&viewport_, &StatusPanelViewport::maximumHeightChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override {
        // With a limit of 600 the height is 240, with a limit of 180 it is 180. The cast drops a
        // fraction, so 180.6 also gives 180 and the content never asks for a point too many.
        return {static_cast<int>(StatusBarController::panelWidth),
                std::min(preferredHeight, static_cast<int>(viewport_.maximumHeight()))};
    }

private:
    // Not owned: the viewport must outlive this widget, since each sizeHint() reads it.
    StatusPanelViewport& viewport_;
};

// The keys' permission as the onboarding reads it, as plain fields.
struct ShellKeyFields {
    bool keyPermission = false;
    int keyPermissionSetups = 0;
};

class FakeShellMediaKeys final : public MediaKeyPermission {
public:
    explicit FakeShellMediaKeys(ShellKeyFields& fields) : f_(fields) {}
    bool mediaKeyPermissionGranted() const override { return f_.keyPermission; }
    // Only counts the request. The permission stays as it was until the test changes
    // keyPermission.
    void beginMediaKeyPermissionSetup() override { ++f_.keyPermissionSetups; }

private:
    ShellKeyFields& f_;
};

// The introduction's state and the requests it got, as plain fields.
struct ShellIntroductionFields {
    // ShellHarness overwrites this with its constructor argument before it builds the controller.
    bool introductionComplete = true;
    bool setupStarted = false;
    bool setupInProgress = false;
    int audioSetups = 0;
    int completions = 0;
};

class FakeShellIntroduction final : public PermissionIntroductionControls {
public:
    explicit FakeShellIntroduction(ShellIntroductionFields& fields) : f_(fields) {}
    bool hasCompletedPermissionIntroduction() const override { return f_.introductionComplete; }
    bool hasStartedPermissionSetup() const override { return f_.setupStarted; }
    bool isAudioPermissionSetupInProgress() const override { return f_.setupInProgress; }
    void beginAudioPermissionSetup() override {
        ++f_.audioSetups;
        // A repeated request is counted above but changes nothing else: two calls on fresh fields
        // give audioSetups 2 and one signal. setupInProgress is not touched here; a test sets it.
        if (f_.setupInProgress || f_.setupStarted) return;
        f_.setupStarted = true;
        Q_EMIT hasStartedPermissionSetupChanged(true);
    }
    void completePermissionIntroduction() override {
        ++f_.completions;
        // No signal goes out here; the new value is seen at the next
        // hasCompletedPermissionIntroduction().
        f_.introductionComplete = true;
    }

private:
    ShellIntroductionFields& f_;
};

// The shell's controller with plain fields; the key permission and the introduction beside it
// read the same fields.
class FakeShellAudio final : public ShellAudio,
                             public MasterVolumeControls,
                             public OutputStateReadings,
                             public ReviewRequestControls,
                             public KeyStateControls,
                             public ShellKeyFields,
                             public ShellIntroductionFields {
public:
    // Base classes are constructed before members, so the field structs already exist when the two
    // helpers bind to them, and they are still there when the helpers are destroyed.
    FakeShellMediaKeys mediaKeys{*this};
    FakeShellIntroduction introduction{*this};
    std::string icon = "speaker.wave.2.fill";
    bool panelVisible = false;
    int reviewRequests = 0;
    int reviewCancels = 0;
    std::vector<std::optional<std::string>> activated;
    // Backs the master volume as well as quitState(), so setting its volume to 0 changes both the
    // level shown and what the quit decision sees.
    QuitAudioState state;
    int stops = 0;

    std::optional<SoundSystemNotice> simulated;
    // The master volume: the symbol is `icon`, the level and mute those of the quit state.
    std::string menuBarIcon() const override { return icon; }
    float volume() const override { return state.volume; }
    bool isMuted() const override { return state.isMuted; }
    // Rounds to the nearest percent: 0.996 shows 100, where a plain cast would give 99.
    int displayedPercent() const override { return static_cast<int>(std::lround(state.volume * 100)); }
    float maximumAllowedVolume() const override { return 1; }
    // Stored as given, with no clamping to maximumAllowedVolume() and no signal.
    void setVolume(float value) override { state.volume = value; }
    void toggleMute() override { state.isMuted = !state.isMuted; }
    std::optional<SoundSystemNotice> simulatedSoundSystem() const override { return simulated; }
    void setQuickPanelVisible(bool visible) override { panelVisible = visible; }
    void noteActivatedApplication(const std::optional<std::string>& bundleID) override { activated.push_back(bundleID); }
    bool launchAtLoginEnabled() const override { return false; }
    const std::optional<std::string>& hotKeyFeedback() const override { return noFeedback; }
    const std::string& hotKeyFeedbackID() const override { return noFeedbackID; }
    // Drops the window pointer and only counts, so no prompt appears in a test.
    void schedule(std::weak_ptr<ReviewPromptWindow>) override { ++reviewRequests; }
    void cancel() override { ++reviewCancels; }
    void openRatingPage() override {}
    QuitAudioState quitState() const override { return state; }
    void stop() override { ++stops; }

    // The permission steps' values; set() changes one and announces it like the controller.
    bool controlEnabled = true;
    bool nativeVolume = false;
    bool softwareVolume = false;
    std::optional<std::string> error;
    int refreshes = 0;

    // The output readings: the three flags above, no outputs.
    const std::string& deviceName() const override { return outputName; }
    std::uint32_t deviceID() const override { return 0; }
    const std::optional<std::string>& currentDeviceUID() const override { return noOutputUID; }
    const std::vector<AudioOutputDeviceInfo>& outputDevices() const override { return noOutputs; }
    std::vector<AudioOutputDeviceInfo> independentOutputDevices() const override { return {}; }
    // Separate from state.isControlEnabled, which the quit decision reads through quitState();
    // changing one leaves the other as it was. The same holds for softwareVolume and
    // state.supportsSoftwareVolume.
    bool isControlEnabled() const override { return controlEnabled; }
    bool supportsNativeVolume() const override { return nativeVolume; }
    bool supportsSoftwareVolume() const override { return softwareVolume; }
    std::optional<std::string> errorMessage() const override { return error; }
    void refresh(bool) override { ++refreshes; }

    // T is deduced from both arguments, so their types must match exactly: for `error`, pass a
    // std::optional<std::string>, as a bare string literal does not compile.
    template <typename T>
    void set(T& field, T value) {
        // An equal value sends no signal, so this cannot be used to announce an unchanged state
        // again.
        if (field == value) return;
        field = std::move(value);
        // The addresses tell which flag was passed, as two bools may hold the same value.
        // Comparing them compiles only for a bool field, hence the compile-time branch.
        if constexpr (std::is_same_v<T, bool>) {
            // The introduction's own values are announced by the introduction.
            if (&field == &setupStarted) return void(Q_EMIT introduction.hasStartedPermissionSetupChanged(value));
            // Returning here keeps permissionStateChanged from going out as well.
            if (&field == &setupInProgress) return void(Q_EMIT introduction.isAudioPermissionSetupInProgressChanged(value));
        }
        // An error text sends two signals, its own first. An icon changed through set() sends only
        // permissionStateChanged, so a test of the symbol emits iconStateChanged itself.
        if constexpr (std::is_same_v<T, std::optional<std::string>>) Q_EMIT errorMessageChanged();
        Q_EMIT permissionStateChanged();
    }

private:
    // Kept as members because the getters above return references, which need an object that
    // outlives the call.
    std::string outputName = "Speakers";
    std::optional<std::string> noOutputUID;
    std::vector<AudioOutputDeviceInfo> noOutputs;
    std::optional<std::string> noFeedback;
    std::string noFeedbackID;
};

// Every pid counts as exited, even the fixed one that ownPid() returns, so no application in a
// quit state has a running process here.
class NoProcesses final : public ProcessLiveness {
public:
    pid_t ownPid() const override { return 1; }
    bool isAlive(pid_t) const override { return false; }
    std::optional<std::string> executablePath(pid_t) const override { return std::nullopt; }
};

// The shell over fakes: the fallback window as the status item, the placeholder panel content,
// a manual scheduler (turned with turn()), the onboarding and settings windows with labels.
struct ShellHarness {
    // Members are constructed in the order they are declared, and later ones take earlier ones:
    // visibility takes settings, dialogs takes dialogWindows, quit takes scheduler, and the window
    // controllers take navigation, dialogs and breadcrumb. Keep that order when adding or moving
    // one.
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();
    ManualScheduler scheduler;
    FakeShellAudio audio;
    MenuBarVisibilityStore visibility{settings};
    QtDialogWindows dialogWindows;
    QuickPanelDialogCoordinator dialogs{dialogWindows};
    QuitConfirmationController quit{scheduler};
    SettingsNavigation navigation;
    // The windows' breadcrumbs so far, as "<window>.<action>".
    std::vector<std::string> breadcrumbs;
    // Shared by both window controllers and the status bar, so entries from different windows stay
    // in the order they happened.
    WindowBreadcrumb breadcrumb = [this](DiagnosticWindow window, DiagnosticWindowAction action) {
        breadcrumbs.push_back(std::string(rawValue(window)) + "." + std::string(rawValue(action)));
    };
    SettingsWindowController settingsWindows{
        navigation, [](QWidget* parent) { return new QLabel("settings", parent); }, breadcrumb};
    OnboardingWindowController onboardingWindows{*settings, dialogs,
                                                 [](int step, std::function<void()>, QWidget* parent) {
                                                     return new QLabel(QString("step %1").arg(step), parent);
                                                 },
                                                 breadcrumb};
    NoProcesses processes;
    // Starts away from the fallback window's button; a test that clicks there moves it first.
    QPoint cursor{-100, -100};
    // Not owned. Null until the default factory runs, and it stays null when a test passes its own
    // makeItem.
    FallbackStatusWindow* fallback = nullptr;
    std::unique_ptr<StatusBarController> statusBar;

    explicit ShellHarness(LaunchOptions launch = {}, bool introductionComplete = true,
                          StatusBarController::StatusItemFactory makeItem = {},
                          std::function<bool()> trayAvailable = {}) {
        audio.introductionComplete = introductionComplete;
        // The coordinator was constructed with dialogWindows, so the link back can only be made
        // once both exist.
        dialogWindows.attach(dialogs);
        if (!makeItem)
            makeItem = [this]() -> std::unique_ptr<StatusItem> {
                auto item = std::make_unique<FallbackStatusWindow>();
                // Taken before ownership passes to the caller; each further call of the factory
                // replaces it.
                fallback = item.get();
                return item;
            };
        // Designated initialisers must follow the order in which Services declares its fields.
        statusBar = std::make_unique<StatusBarController>(StatusBarController::Services{
            .audio = audio,
            .masterVolume = audio,
            .reviews = audio,
            .keys = audio,
            .introduction = audio.introduction,
            .visibility = visibility,
            .dialogs = dialogs,
            .quit = quit,
            .settingsWindows = settingsWindows,
            .onboardingWindows = onboardingWindows,
            .scheduler = scheduler,
            .processes = processes,
            .makeStatusItem = std::move(makeItem),
            .trayAvailable = std::move(trayAvailable),
            .makePanelContent = [](StatusPanelViewport& viewport, QWidget* parent) -> QWidget* {
                return new FakePanelContent(viewport, parent);
            },
            .exitWatchdog = nullptr,
            .transition = {},
            .frontmostApplication = {},
            .ownBundleID = std::string("local.tessaly.app"),
            .cursorPosition = [this] { return cursor; },
            .launch = launch,
            .windowBreadcrumb = breadcrumb,
        });
    }
    ~ShellHarness() {
        // The controller goes first, while everything it was handed still exists and before the
        // windows are closed.
        statusBar.reset();
        // Closes every top-level widget of the application, not just the harness's, because tests
        // find and count windows through this same list.
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        QApplication::processEvents();
    }

    // One turn of the event loop and of the manual scheduler's due work.
    void turn(Duration advance = Duration::zero()) {
        // Qt events run before the clock moves, so a 100 ms delay they request is due within
        // turn(100 ms). The second round delivers what the advance posted, and runDue() then takes
        // work that round made due. Qt events posted by that last step wait for the next turn, so
        // some tests need two. With the default of zero, time stands still.
        QApplication::processEvents();
        scheduler.advance(advance);
        QApplication::processEvents();
        scheduler.runDue();
    }
    StatusPanel& panel() { return statusBar->panel(); }
};

}  // namespace tessaly::test
