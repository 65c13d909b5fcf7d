#pragma once

#include "model/backend/SoundSystemNotice.h"
#include "platform/desktop/UrlOpener.h"
#include <QColor>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the first-time setup's views show, derived from the step and the controller's state apart
// from any widget. Texts are the Chinese source texts; the views look them up through L10n (the
// controller's error message too).
namespace OnboardingPresentation {

inline constexpr int stepCount = 2;
inline constexpr int lastStep = stepCount - 1;

// --- The window's parts

struct Parts {
    bool welcome = false;         // the welcome page alone, filling the window
    bool header = false;          // header, permission page and navigation bar
    bool permissionPage = false;
    bool navigationBar = false;
    friend bool operator==(const Parts&, const Parts&) = default;
};
Parts parts(int step);

// One capsule of the header's step indicator.
struct StepCapsule {
    bool reached = false;  // filled with the accent colour, else a faint secondary fill
    int width = 8;         // 24 for the current step
    friend bool operator==(const StepCapsule&, const StepCapsule&) = default;
};
std::vector<StepCapsule> stepCapsules(int step);
// The step counted from 1, as the header's subtitle shows it after "首次设置 · ".
std::string stepCounter(int step);

struct NavigationBar {
    bool showsBack = false;      // "上一步"
    bool showsProgress = false;  // the spinner beside the finish button
    bool finishEnabled = false;  // "开始使用"
    friend bool operator==(const NavigationBar&, const NavigationBar&) = default;
};
NavigationBar navigationBar(int step, bool isFinishing, bool hasStartedPermissionSetup);

// --- The audio card

// The colour of a status: the granted green, the system blue or the system orange.
enum class StatusColor { blue, granted, orange };
// sRGB 0, 190/255, 115/255: everything granted or running.
QColor grantedColor();

struct AudioPermissionState {
    bool hasStartedPermissionSetup = false;
    bool isAudioPermissionSetupInProgress = false;
    bool supportsNativeVolume = false;
    bool supportsSoftwareVolume = false;
    std::optional<std::string> errorMessage{};
    // Over the simulated world: what the user is told of it (translated texts).
    std::optional<SoundSystemNotice> simulatedSoundSystem{};
};

struct AudioStatus {
    std::string icon;
    std::optional<std::string> title;
    std::string detail;  // a source text, or the controller's error message
    StatusColor color = StatusColor::blue;
    friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};
AudioStatus audioStatus(const AudioPermissionState& state);

// What the card's action column shows.
enum class AudioPermissionAction { progress, statusTitle, openSettings };
AudioPermissionAction audioPermissionActions(const AudioPermissionState& state);

struct AudioCard {
    bool granted = false;
    std::string icon;
    StatusColor iconColor = StatusColor::blue;
    std::string title;   // "PipeWire 音频访问"
    std::string detail;
    // Over the simulated world the card says so instead: the notice's title and detail (already
    // translated) replace `title` and `detail`, and the status reads "模拟" in orange.
    std::optional<SoundSystemNotice> simulated;
    AudioPermissionAction action = AudioPermissionAction::progress;
    std::optional<std::string> statusTitle;  // shown when the action is statusTitle
    friend bool operator==(const AudioCard&, const AudioCard&) = default;
};
AudioCard audioCard(const AudioPermissionState& state);

// The desktop page the button of a failed audio start opens: the desktop's sound settings, where
// the sound server's outputs are set up. The button shows only where the desktop has the page.
inline constexpr const char* soundSettingsAddress = DesktopSettingsPage::sound;

// --- The keyboard card

struct KeyboardCard {
    bool granted = false;
    std::string icon;            // "checkmark.circle.fill" when granted, else "keyboard"
    bool showsButton = false;    // "设置"
    bool buttonEnabled = false;
    bool showsPausedNote = false;  // "音量控制已暂停"
    friend bool operator==(const KeyboardCard&, const KeyboardCard&) = default;
};
KeyboardCard keyboardCard(std::optional<bool> keyboardAuthorized, bool isControlEnabled, bool requestPending);

}  // namespace OnboardingPresentation

}  // namespace tessaly
