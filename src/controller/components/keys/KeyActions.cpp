/*
 * Turns key presses into audio changes. Media keys arrive through a signal of KeyControls, global
 * hot keys through performGlobalHotKeyAction, and the master volume and mute actions of both meet
 * in stepMasterVolume, which ends on the overlay. The other hot keys ask GlobalHotKeyPolicy for a
 * target, apply the change through the matching controls and report the outcome as feedback text.
 * Both entry points drop the press while control is disabled, so the private steps do not check
 * again.
 */
#include "controller/components/keys/KeyActions.h"

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/keys/HotKeyCycleChoice.h"
#include "controller/components/keys/KeyControls.h"
#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/outputs/OutputSwitchControls.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "media/core/GlobalHotKeyPolicy.h"
#include "media/core/VolumeHUDControlling.h"
#include "telemetry/core/AppAnalytics.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

KeyActions::KeyActions(Services services)
    : services_(services), logger_(identity::logSubsystem, "AudioController") {
    // KeyActions is no QObject, so subscriptions_ serves as the context: its destruction ends the
    // connection, and no later key press reaches the captured this.
    QObject::connect(&services_.keys, &KeyControls::mediaKeyPressed, &subscriptions_,
                     [this](MediaKeyAction action) { handleMediaKey(action); });
}

void KeyActions::handleMediaKey(MediaKeyAction action) {
    if (!services_.outputs.isControlEnabled()) return;
    logger_.info("System media key received");
    stepMasterVolume(action);
}

void KeyActions::performGlobalHotKeyAction(GlobalHotKeyAction action) {
    // Checked before the analytics calls, so a press that is ignored is not counted either.
    if (!services_.outputs.isControlEnabled()) return;
    AppAnalytics& analytics = services_.analytics;
    switch (action) {
        case GlobalHotKeyAction::masterVolumeUp:
            analytics.interaction(AnalyticsControl::shortcutMasterVolumeUp, AnalyticsInteraction::adjust);
            // Goes straight to the shared step rather than through handleMediaKey, so the shortcut
            // moves the volume exactly as the media key does but leaves no media-key line in the
            // log.
            stepMasterVolume(MediaKeyAction::volumeUp);
            break;
        case GlobalHotKeyAction::masterVolumeDown:
            analytics.interaction(AnalyticsControl::shortcutMasterVolumeDown, AnalyticsInteraction::adjust);
            stepMasterVolume(MediaKeyAction::volumeDown);
            break;
        case GlobalHotKeyAction::masterMute:
            analytics.interaction(AnalyticsControl::shortcutMasterMute, AnalyticsInteraction::click);
            stepMasterVolume(MediaKeyAction::toggleMute);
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

void KeyActions::stepMasterVolume(MediaKeyAction action) {
    MasterVolumeControls& master = services_.masterVolume;
    // From the level already asked for: a second press before the first write landed steps on.
    switch (action) {
        // The sum is handed on without a clamp: from 0.98 a step up asks for 1.03, and from 0.02 a
        // step down asks for -0.03.
        case MediaKeyAction::volumeUp: master.setVolume(master.requestedVolume() + keyVolumeStep); break;
        case MediaKeyAction::volumeDown: master.setVolume(master.requestedVolume() - keyVolumeStep); break;
        case MediaKeyAction::toggleMute: master.toggleMute(); break;
    }
    // The write may still be under way: the overlay shows where it lands, and follows the
    // output's answer (followLevel) from there.
    services_.volumeHUD.show(master.requestedVolume(), master.requestedMuted());
}

void KeyActions::adjustForegroundApplicationVolume(float step) {
    const std::vector<AudioApplication>& rows = services_.applications.audioApplications();
    std::vector<std::string> listed;
    for (const AudioApplication& application : rows) listed.push_back(application.bundleID());
    // The policy sees the remembered application and the identifiers of the current rows; an empty
    // answer means there is nothing to adjust.
    const std::optional<std::string> target =
        GlobalHotKeyPolicy::foregroundTargetBundleID(services_.keys.lastForegroundApplicationBundleID(), listed);
    // The test of target comes first in the predicate because it also runs when the policy gave no
    // answer.
    const auto application = std::find_if(rows.begin(), rows.end(),
                                          [&](const AudioApplication& row) { return target && row.bundleID() == *target; });
    if (!target || application == rows.end()) {
        services_.keys.showHotKeyFeedback(L10n::text("当前操作的应用没有可调节的音频"));
        return;
    }
    // The iterator points into a list the controls own, so the identifier and name are copied
    // before the volume change can touch that list.
    const std::string bundleID = application->bundleID();
    const std::string name = application->name();
    // Held within 0 and 1: 0.98 plus a step becomes 1, and 0.03 minus a step becomes 0.
    const float volume = std::clamp(application->volume() + step, 0.0f, 1.0f);
    services_.applications.setApplicationVolume(bundleID, volume);
    // The percentage is cut off, not rounded: 0.559 is shown as 55%.
    services_.keys.showHotKeyFeedback(
        L10n::formatted("%@ 音量 %d%%", {name, static_cast<std::int64_t>(std::trunc(volume * 100.0f))}));
}

void KeyActions::cycleOutputDevice(int offset) {
    const OutputStateReadings& outputs = services_.outputs;
    // Pointers into the published list, in its order, which is therefore the order of the cycle;
    // they hold only while that list is unchanged.
    std::vector<const AudioOutputDeviceInfo*> candidates;
    for (const AudioOutputDeviceInfo& device : outputs.outputDevices()) {
        if (!services_.cycle.excludedHotKeyOutputDeviceUIDs().contains(device.uid)) candidates.push_back(&device);
    }
    // Only a listed current output is in the candidates; an excluded one has no place in the cycle.
    std::optional<std::int64_t> currentIndex;
    const auto current = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const AudioOutputDeviceInfo* device) { return device->id == outputs.deviceID(); });
    // The index counts candidates, not listed outputs: with A, B and C listed, B excluded and C
    // current, it is 1, not 2.
    if (current != candidates.end()) currentIndex = current - candidates.begin();
    const std::optional<std::int64_t> target = GlobalHotKeyPolicy::deviceTargetIndex(
        currentIndex, static_cast<std::int64_t>(candidates.size()), offset);
    // Without a target the output stays as it is and only the feedback is shown.
    if (!target) {
        services_.keys.showHotKeyFeedback(L10n::text("没有其他可切换的输出设备"));
        return;
    }
    // A copy: the selection republishes the list the candidate points into.
    const AudioOutputDeviceInfo chosen = *candidates[static_cast<std::size_t>(*target)];
    services_.outputSwitch.selectOutputDevice(chosen, true, "output_cycle_shortcut");
    services_.keys.showHotKeyFeedback(L10n::formatted("已切换到 %@", {chosen.name}));
}

}  // namespace tessaly
