// The keyboard's volume keys and the global hot keys: master volume and mute, the volume of the
// application in front, the output cycle, and the feedback they show.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerDesktop.h"
#include "foundation/l10n/L10n.h"
#include "media/core/GlobalHotKeyPolicy.h"
#include "telemetry/core/AppAnalytics.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// Twenty presses cover the range from 0 to 1. The media keys, the master hot keys and the hot keys
// for the application in front share this step.
constexpr float keyVolumeStep = 0.05f;

}  // namespace

// The sum or difference is passed on without limiting it, so a volume of 0.98 asks for 1.03;
// bringing that into range is left to masterVolume_.
void AudioDeviceController::handleMediaKey(MediaKeyAction action) {
    if (!outputState_.isControlEnabled()) return;
    logger_.info("System media key received");
    switch (action) {
        case MediaKeyAction::volumeUp: masterVolume_.setVolume(masterVolume_.volume() + keyVolumeStep); break;
        case MediaKeyAction::volumeDown: masterVolume_.setVolume(masterVolume_.volume() - keyVolumeStep); break;
        case MediaKeyAction::toggleMute: masterVolume_.toggleMute(); break;
    }
    // Volume and mute are read again after the change, so the display shows what masterVolume_
    // holds now and not what the key asked for.
    desktop_.volumeHUD.show(masterVolume_.volume(), masterVolume_.isMuted());
}

// Each action is reported to the analytics before it is carried out, and none is reported while
// control is off. Master actions show the volume display, whereas the application and output
// actions show their own text, including when there is nothing to act on.
void AudioDeviceController::performGlobalHotKeyAction(GlobalHotKeyAction action) {
    if (!outputState_.isControlEnabled()) return;
    AppAnalytics& analytics = AppAnalytics::shared();
    switch (action) {
        case GlobalHotKeyAction::masterVolumeUp:
            analytics.interaction(AnalyticsControl::shortcutMasterVolumeUp, AnalyticsInteraction::adjust);
            masterVolume_.setVolume(masterVolume_.volume() + keyVolumeStep);
            desktop_.volumeHUD.show(masterVolume_.volume(), masterVolume_.isMuted());
            break;
        case GlobalHotKeyAction::masterVolumeDown:
            analytics.interaction(AnalyticsControl::shortcutMasterVolumeDown, AnalyticsInteraction::adjust);
            masterVolume_.setVolume(masterVolume_.volume() - keyVolumeStep);
            desktop_.volumeHUD.show(masterVolume_.volume(), masterVolume_.isMuted());
            break;
        case GlobalHotKeyAction::masterMute:
            analytics.interaction(AnalyticsControl::shortcutMasterMute, AnalyticsInteraction::click);
            masterVolume_.toggleMute();
            desktop_.volumeHUD.show(masterVolume_.volume(), masterVolume_.isMuted());
            break;
        case GlobalHotKeyAction::foregroundApplicationVolumeUp:
            analytics.interaction(AnalyticsControl::shortcutApplicationVolumeUp, AnalyticsInteraction::adjust);
            adjustForegroundApplicationVolume(keyVolumeStep);
            break;
        case GlobalHotKeyAction::foregroundApplicationVolumeDown:
            analytics.interaction(AnalyticsControl::shortcutApplicationVolumeDown, AnalyticsInteraction::adjust);
            adjustForegroundApplicationVolume(-keyVolumeStep);
            break;
        case GlobalHotKeyAction::previousOutputDevice:
            analytics.interaction(AnalyticsControl::shortcutPreviousOutput, AnalyticsInteraction::select);
            cycleOutputDevice(-1);
            break;
        case GlobalHotKeyAction::nextOutputDevice:
            analytics.interaction(AnalyticsControl::shortcutNextOutput, AnalyticsInteraction::select);
            cycleOutputDevice(1);
            break;
    }
}

void AudioDeviceController::adjustForegroundApplicationVolume(float step) {
    const std::vector<AudioApplication>& rows = applications_.audioApplications();
    std::vector<std::string> listed;
    for (const AudioApplication& application : rows) listed.push_back(application.bundleID());
    // The application in front may play no sound and so have no row. The policy gets both the last
    // foreground application and the listed rows, and its answer is looked up again below before
    // it is used.
    const std::optional<std::string> target =
        GlobalHotKeyPolicy::foregroundTargetBundleID(keys_.lastForegroundApplicationBundleID(), listed);
    const auto application = std::find_if(rows.begin(), rows.end(),
                                          [&](const AudioApplication& row) { return target && row.bundleID() == *target; });
    if (!target || application == rows.end()) {
        keys_.showHotKeyFeedback(L10n::text("当前操作的应用没有可调节的音频"));
        return;
    }
    // Identifier and name are copied before the volume is set: the row belongs to the list that
    // the call below changes, and the name is still needed for the feedback.
    const std::string bundleID = application->bundleID();
    const std::string name = application->name();
    // An application's volume stays between 0 and 1 here, so 0.98 goes up to 1 and 0.03 goes down
    // to 0.
    const float volume = std::clamp(application->volume() + step, 0.0f, 1.0f);
    applications_.setApplicationVolume(bundleID, volume);
    // The percentage is cut off, not rounded: 0.999 shows as 99, so that 100 stands for full
    // volume.
    keys_.showHotKeyFeedback(L10n::formatted("%@ 音量 %d%%", {name, static_cast<std::int64_t>(std::trunc(volume * 100.0f))}));
}

void AudioDeviceController::cycleOutputDevice(int offset) {
    // Pointers into the published list, in its order and without the outputs the user excluded.
    // They hold only as long as that list is not replaced.
    std::vector<const AudioOutputDeviceInfo*> candidates;
    for (const AudioOutputDeviceInfo& device : outputState_.outputDevices()) {
        if (!hotKeyCycle_.excludedHotKeyOutputDeviceUIDs().contains(device.uid)) candidates.push_back(&device);
    }
    // Stays empty when the current output is not listed or is itself excluded from the cycle. The
    // policy then has to choose without a starting point.
    std::optional<std::int64_t> currentIndex;
    if (outputState_.listedOutput(outputState_.deviceID())) {
        const auto current = std::find_if(candidates.begin(), candidates.end(),
                                          [&](const AudioOutputDeviceInfo* device) { return device->id == outputState_.deviceID(); });
        if (current != candidates.end()) currentIndex = current - candidates.begin();
    }
    // The offset is -1 or 1, and the index refers to the candidates, not to the full list. With
    // outputs A, B and C and B excluded, C has index 1.
    const std::optional<std::int64_t> target = GlobalHotKeyPolicy::deviceTargetIndex(
        currentIndex, static_cast<std::int64_t>(candidates.size()), offset);
    if (!target) {
        keys_.showHotKeyFeedback(L10n::text("没有其他可切换的输出设备"));
        return;
    }
    // A copy: the selection republishes the list the candidate points into.
    const AudioOutputDeviceInfo chosen = *candidates[static_cast<std::size_t>(*target)];
    outputSwitch_.selectOutputDevice(chosen, true, "output_cycle_shortcut");
    keys_.showHotKeyFeedback(L10n::formatted("已切换到 %@", {chosen.name}));
}

}  // namespace tessaly
