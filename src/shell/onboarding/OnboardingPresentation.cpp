/*
 * Turns the setup step and the audio and keyboard state into plain values for the views. The
 * functions keep no state and have no side effects, so equal input gives equal output. audioCard()
 * combines audioStatus() and audioPermissionActions(), which test the same flags separately, so a
 * new state has to be handled in both.
 */
#include "shell/onboarding/OnboardingPresentation.h"

namespace tessaly::OnboardingPresentation {

Parts parts(int step) {
    // Zero and negative steps give the welcome page; any higher step gives the permission page.
    if (step <= 0) return {.welcome = true};
    return {.header = true, .permissionPage = true, .navigationBar = true};
}

std::vector<StepCapsule> stepCapsules(int step) {
    std::vector<StepCapsule> capsules;
    for (int index = 0; index < stepCount; ++index) {
        // Step 0 gives widths 24 and 8 with only the first capsule reached; step 1 gives 8 and 24
        // with both reached.
        capsules.push_back({.reached = step >= index, .width = index == step ? 24 : 8});
    }
    return capsules;
}

std::string stepCounter(int step) { return std::to_string(step + 1) + "/" + std::to_string(stepCount); }

NavigationBar navigationBar(int step, bool isFinishing, bool hasStartedPermissionSetup) {
    return {.showsBack = step >= 1,
            .showsProgress = isFinishing,
            .finishEnabled = !isFinishing && hasStartedPermissionSetup};
}

QColor grantedColor() { return QColor::fromRgbF(0, 190.0 / 255, 115.0 / 255, 1); }

AudioStatus audioStatus(const AudioPermissionState& state) {
    // The order of the tests is their priority: software volume wins over native volume when both
    // are set, and an error shows only when neither works.
    if (!state.hasStartedPermissionSetup) {
        return {"waveform.badge.plus", std::string("等待检测"), "状态会自动更新。", StatusColor::blue};
    }
    if (state.isAudioPermissionSetupInProgress) return {"hourglass", std::nullopt, "状态会自动更新。", StatusColor::blue};
    if (state.supportsSoftwareVolume) {
        return {"waveform.circle.fill", std::string("音频通道已启动"),
                "音频通道已连接，现在可以控制当前外接设备的音量。", StatusColor::granted};
    }
    if (state.supportsNativeVolume) {
        return {"checkmark.circle.fill", std::string("无需授权"),
                "当前设备可直接调节音量。", StatusColor::granted};
    }
    if (state.errorMessage) {
        return {"exclamationmark.triangle.fill", std::nullopt, *state.errorMessage, StatusColor::orange};
    }
    // Started, with neither a result nor an error yet: it looks like a set-up in progress and
    // matches the progress action.
    return {"hourglass", std::nullopt, "状态会自动更新。", StatusColor::blue};
}

AudioPermissionAction audioPermissionActions(const AudioPermissionState& state) {
    if (state.isAudioPermissionSetupInProgress) return AudioPermissionAction::progress;
    if (state.supportsNativeVolume || state.supportsSoftwareVolume) return AudioPermissionAction::statusTitle;
    if (state.errorMessage) return AudioPermissionAction::openSettings;
    return AudioPermissionAction::progress;
}

AudioCard audioCard(const AudioPermissionState& state) {
    const AudioStatus status = audioStatus(state);
    AudioCard card;
    // Does not look at the progress flag, so a device that already supports volume shows the check
    // mark even while the action is still the spinner.
    card.granted = state.supportsNativeVolume || state.supportsSoftwareVolume;
    card.icon = card.granted ? "checkmark.circle.fill" : status.icon;
    card.iconColor = card.granted ? StatusColor::granted : status.color;
    card.title = "PipeWire 音频访问";
    card.detail = state.hasStartedPermissionSetup ? status.detail
                                                  : "检测会连接 PipeWire，以便控制固定音量的显示器或外接音响。";
    card.action = audioPermissionActions(state);
    if (card.action == AudioPermissionAction::statusTitle) card.statusTitle = status.title;
    // No permission is needed and none granted: there is no sound server, only the simulated world.
    if (state.simulatedSoundSystem) {
        // Applied last so that it replaces the icon, colour and status chosen above; granted and
        // action stay as computed.
        card.simulated = state.simulatedSoundSystem;
        card.icon = "exclamationmark.triangle.fill";
        card.iconColor = StatusColor::orange;
        if (card.action == AudioPermissionAction::statusTitle) card.statusTitle = "模拟";
    }
    return card;
}

KeyboardCard keyboardCard(std::optional<bool> keyboardAuthorized, bool isControlEnabled, bool requestPending) {
    KeyboardCard card;
    // An unknown authorization counts as not granted, so the button is offered.
    card.granted = keyboardAuthorized.value_or(false);
    card.icon = card.granted ? "checkmark.circle.fill" : "keyboard";
    card.showsButton = !card.granted;
    card.buttonEnabled = isControlEnabled && !requestPending;
    card.showsPausedNote = !card.granted && !isControlEnabled;
    return card;
}

}  // namespace tessaly::OnboardingPresentation
