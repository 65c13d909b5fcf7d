#pragma once

#include "model/applications/BrowserKind.h"
#include "media/core/MediaPlaybackSnapshot.h"
#include "model/applications/AudioApplication.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tessaly {

class ToneEqualizerStore;

// What an equaliser editor edits and shows where the live controller and the demonstration's
// sample state answer differently. The live answers come with the editor; the panel hands in the
// demonstration's. Main thread only.
class EqualizerEditorState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~EqualizerEditorState() override = default;
    // The store edited: the output's (its own while settings memory is on, else the global one),
    // or the global one.
    virtual ToneEqualizerStore& store(const std::optional<AudioOutputDeviceInfo>& output) = 0;
    // Each output keeps its own audio settings, its equaliser among them.
    virtual bool settingsMemoryEnabled() const = 0;
    // The equaliser can act now on the output (while it stays routed), or on the current output.
    virtual bool supportsProcessing(const std::optional<AudioOutputDeviceInfo>& output) const = 0;
    // The rate the band curves are drawn at; always finite and above zero.
    virtual double sampleRate(const std::optional<AudioOutputDeviceInfo>& output) const = 0;
    // The spectrum shows a moving sample wave instead of the measured levels.
    virtual bool showsSampleWave() const = 0;

Q_SIGNALS:
    // Some answer changed, beyond what the controller announces.
    void changed();
};

// The preset-name window's request: it saves only while `canSave` holds and the trimmed name is not
// empty; `onSave` gets the name as typed and answers whether it was taken (false keeps the window
// open and shows `failureMessage`). Title and message are source texts, looked up by the window.
struct PresetNameRequest {
    std::string title{};
    std::string initialName{};
    bool canSave = false;
    std::string failureMessage{};
    std::function<bool(const std::string& name)> onSave{};
};

// The equaliser editor's arguments as the panel builds them.
struct ToneEqualizerViewArguments {
    bool compact = true;
    bool isAnalysisActive = false;
    // What the editor reads where the demonstration differs; none: the live controller.
    EqualizerEditorState* state = nullptr;
    std::optional<AudioOutputDeviceInfo> outputDevice{};
    std::optional<std::string> applicationBundleID{};
    std::optional<std::string> applicationName{};
    ApplicationIconPtr applicationIcon{};
    std::vector<AudioApplication> targetApplications{};
    // Absent: the editor offers no target menu. Called with the chosen target, none for global.
    std::function<void(const std::optional<AudioApplication>&)> onSelectApplication{};
    std::function<void()> onCreatePreset{};
    std::function<void()> onClose{};
    std::function<void()> onRequestStandardRange{};
    std::function<void()> onConfigureApplications{};
    // The editor is built anew (its local state dropped) when this changes.
    std::string identity{};
};

// The equaliser editor and the preset-name window, which sit above the panel. The equaliser work
// implements it.
class EqualizerEditorServices {
public:
    virtual ~EqualizerEditorServices() = default;
    virtual void presentPresetName(PresetNameRequest request) = 0;
    virtual QWidget* makeToneEqualizerView(const ToneEqualizerViewArguments& arguments, QWidget* parent) = 0;
    // Gives a view that makeToneEqualizerView() made new arguments: the same identity keeps the
    // editor and its state, another one replaces the editor. False (nothing done) for any other
    // widget.
    virtual bool updateToneEqualizerView(QWidget* view, const ToneEqualizerViewArguments& arguments) = 0;
};

// The now-playing controller as the panel reads it. The media work implements it.
class PanelMediaPlayback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PanelMediaPlayback() override = default;
    // Media controls are enabled.
    virtual bool isEnabled() const = 0;
    // The session shown, or nothing.
    virtual std::optional<MediaPlaybackSnapshot> snapshot() const = 0;
    // The text of the last failure, and an identifier renewed at every failure, so that a view can
    // show the same text again.
    virtual const std::optional<std::string>& errorMessage() const = 0;
    virtual const std::string& feedbackID() const = 0;
    // Starts following what plays, when enabled and not following yet.
    virtual void start() = 0;
    // Stops following and clears the session.
    virtual void stop() = 0;

Q_SIGNALS:
    void changed();
};

// Makes the now-playing card of `player` under `parent` (the media work makes the real one); null
// for no card.
using MediaPlaybackCardFactory = std::function<QWidget*(PanelMediaPlayback& player, QWidget* parent)>;

// The windows the panel opens through the shell, and the shell's quit.
class PanelWindowServices {
public:
    virtual ~PanelWindowServices() = default;
    // Brings the app to the front and opens or fronts the settings window; with `browserTabs` or
    // a guide, at its browser-tab section.
    virtual void showSettings(bool browserTabs, std::optional<BrowserKind> browserGuide) = 0;
    // Opens the first-time setup; an open one is closed and built again when `restartFromBeginning`.
    virtual void showOnboarding(bool restartFromBeginning) = 0;
    // The app's normal quit (the tray's quit, which asks first while sound is muted).
    virtual void requestQuit() = 0;
};

// Stand-ins until the equaliser, media and shell work land: nothing opens, nothing plays.
class InertEqualizerEditorServices final : public EqualizerEditorServices {
public:
    void presentPresetName(PresetNameRequest) override {}
    QWidget* makeToneEqualizerView(const ToneEqualizerViewArguments& arguments, QWidget* parent) override;
    bool updateToneEqualizerView(QWidget*, const ToneEqualizerViewArguments&) override { return false; }
};

class InertMediaPlayback final : public PanelMediaPlayback {
    Q_OBJECT

public:
    using PanelMediaPlayback::PanelMediaPlayback;
    bool isEnabled() const override { return false; }
    std::optional<MediaPlaybackSnapshot> snapshot() const override { return std::nullopt; }
    const std::optional<std::string>& errorMessage() const override { return noError_; }
    const std::string& feedbackID() const override { return noFeedback_; }
    void start() override {}
    void stop() override {}

private:
    std::optional<std::string> noError_;
    std::string noFeedback_;
};

class InertWindowServices final : public PanelWindowServices {
public:
    void showSettings(bool, std::optional<BrowserKind>) override {}
    void showOnboarding(bool) override {}
    void requestQuit() override {}
};

}  // namespace tessaly
