/*
 * Answers the panel's questions and carries out its commands by forwarding them to the
 * demonstration model, with no copy of the model's state kept here. Where the two interfaces
 * differ, it reorders arguments, drops parameters the model has no use for, or reduces a device to
 * its uid. Applications are looked up by bundle ID and outputs by uid. Master volume and mute are
 * the per-output operations applied to whatever uid masterUID returns at the time of the call, so
 * a change of selection redirects them at once.
 */
#include "panel/demo/DemoDisplayedAudio.h"

#include "foundation/l10n/L10n.h"
#include "panel/DemoAudioSource.h"
#include "panel/demo/DevelopmentAudioDemo.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

bool DemoDisplayedAudio::controlsActive() const { return demo_.controlEnabled(); }
bool DemoDisplayedAudio::supportsVolume() const { return demo_.supportsVolume(); }
std::optional<float> DemoDisplayedAudio::maximumVolume() const { return demo_.maximumVolume(); }
bool DemoDisplayedAudio::introductionCompleted() const { return demo_.introductionCompleted(); }
// The sample state decides alone; the user's dismissal is theirs for the live hint.
bool DemoDisplayedAudio::mediaKeyHintVisible(bool) const { return demo_.mediaKeysNeedAuthorization(); }

// --- Applications

std::vector<AudioApplication> DemoDisplayedAudio::applications() const { return demo_.applications(); }
// The model decides which rows are visible; nothing here subtracts the hidden set from
// applications.
std::vector<AudioApplication> DemoDisplayedAudio::visibleApplications() const { return demo_.visibleApplications(); }
std::set<std::string> DemoDisplayedAudio::hiddenApplications() const { return demo_.hidden(); }
std::set<std::string> DemoDisplayedAudio::pinnedApplications() const { return demo_.pinned(); }

// The sample browser's row carries the sample tabs, whichever rows show.
std::optional<BrowserKind> DemoDisplayedAudio::rowBrowserAmong(const AudioApplication& application,
                                                               const std::vector<AudioApplication>*) const {
    // The match is on the exact bundle ID, so any other application, another browser included,
    // gets no browser kind.
    if (application.bundleID() == DevelopmentAudioDemo::safariBundleID) return BrowserKind::safari;
    return std::nullopt;
}

// One order stands for every output's list.
ApplicationSortMode DemoDisplayedAudio::sortMode(const std::optional<std::string>&) const { return demo_.sortMode(); }
void DemoDisplayedAudio::setSortMode(ApplicationSortMode mode, const std::optional<std::string>&) { demo_.setSortMode(mode); }

// The sample rows come in the demonstration's order already.
std::vector<AudioApplication> DemoDisplayedAudio::sorted(const std::vector<AudioApplication>& items,
                                                         const std::optional<std::string>&) const {
    return items;
}

// Filters its own copy of the rows and keeps their order. Without an output it keeps the rows that
// have no route; with one it keeps the rows routed to that uid. If application A is routed to x
// and B has no route, no output yields B, x yields A and y yields nothing. An unrouted application
// is thus absent from the list of any specific output.
std::vector<AudioApplication> DemoDisplayedAudio::routedTo(std::vector<AudioApplication> rows,
                                                           const std::optional<AudioOutputDeviceInfo>& output) const {
    const auto routes = demo_.outputRoutes();
    std::erase_if(rows, [&](const AudioApplication& a) {
        auto route = routes.find(a.bundleID());
        if (!output) return route != routes.end();
        // The end test comes first, since route may be dereferenced only when it was found.
        return route == routes.end() || route->second != output->uid;
    });
    return rows;
}

// The model takes the new value before the ID, the reverse of this interface.
void DemoDisplayedAudio::setApplicationVolume(const std::string& bundleID, float volume) { demo_.setVolume(volume, bundleID); }
void DemoDisplayedAudio::toggleApplicationMute(const std::string& bundleID) { demo_.toggleMute(bundleID); }
void DemoDisplayedAudio::togglePinned(const std::string& bundleID) { demo_.togglePin(bundleID); }
void DemoDisplayedAudio::hideApplication(const std::string& bundleID) { demo_.setHidden(true, bundleID); }
void DemoDisplayedAudio::muteAndHideApplication(const std::string& bundleID) { demo_.hide(bundleID, true); }

// An empty uid is handed on as it is, and the model gives it its meaning.
void DemoDisplayedAudio::setApplicationOutput(const std::string& bundleID, const std::optional<std::string>& uid) {
    demo_.setOutput(uid, bundleID);
}

// Each application is offered the same list, the one outputDevices returns.
std::vector<AudioOutputDeviceInfo> DemoDisplayedAudio::menuOutputs(const std::string&) const { return demo_.outputDevices(); }

std::optional<std::string> DemoDisplayedAudio::applicationRoute(const std::string& bundleID) const {
    // The named local keeps the map alive while the iterator points into it.
    const auto routes = demo_.outputRoutes();
    if (auto route = routes.find(bundleID); route != routes.end()) return route->second;
    return std::nullopt;
}

// --- Outputs

std::vector<AudioOutputDeviceInfo> DemoDisplayedAudio::outputDevices() const { return demo_.outputDevices(); }
std::optional<AudioOutputDeviceInfo> DemoDisplayedAudio::currentOutput() const { return demo_.selectedOutput(); }
std::vector<AudioOutputDeviceInfo> DemoDisplayedAudio::independentOutputs() const { return demo_.independentOutputs(); }
void DemoDisplayedAudio::selectOutput(const AudioOutputDeviceInfo& output, const char*) { demo_.selectDefaultOutput(output.uid); }

// The sample stack connects nothing: the device's output, when it has one, becomes the default.
void DemoDisplayedAudio::connectBluetooth(const BluetoothAudioDevice&, const std::optional<AudioOutputDeviceInfo>& output) {
    if (output) demo_.selectDefaultOutput(output->uid);
}

BluetoothAudioController& DemoDisplayedAudio::bluetooth() { return demo_.bluetooth(); }
OutputDeviceVisibilityStore& DemoDisplayedAudio::outputVisibility() { return demo_.outputVisibility(); }

// --- Master volume

std::string DemoDisplayedAudio::masterUID() const {
    // Volume and mute both use this uid as their key. With nothing selected, reads and writes
    // therefore still agree on one key, noOutputUID, and their callers need no separate case.
    auto selected = demo_.selectedOutput();
    return selected ? selected->uid : std::string(DevelopmentAudioDemo::noOutputUID);
}

// The slider uses the same unit as the volume: 1.0 reads as 100 percent and the boosted end, 1.5,
// as 150.
double DemoDisplayedAudio::sliderUpperEnd() const { return demo_.boostEnabled() ? 1.5 : 1.0; }

std::string DemoDisplayedAudio::deviceName() const {
    auto selected = demo_.selectedOutput();
    return selected ? selected->name : L10n::text("没有输出设备");
}

float DemoDisplayedAudio::masterVolume() const { return demo_.volume(masterUID()); }

// Rounds to the nearest whole percent, so 0.376 gives 38. A NaN or infinite volume gives 0,
// because lround has no meaningful result for it.
int DemoDisplayedAudio::masterPercent() const {
    const double percent = static_cast<double>(masterVolume()) * 100.0;
    return std::isfinite(percent) ? static_cast<int>(std::lround(percent)) : 0;
}

// Mutes are kept as a collection of uids, so absence means unmuted.
bool DemoDisplayedAudio::masterMuted() const { return demo_.mutedDevices().contains(masterUID()); }
bool DemoDisplayedAudio::volumeBoostEnabled() const { return demo_.boostEnabled(); }
void DemoDisplayedAudio::setMasterVolume(float volume) { demo_.setDeviceVolume(volume, masterUID()); }
void DemoDisplayedAudio::toggleMasterMute() { demo_.toggleDeviceMute(masterUID()); }
void DemoDisplayedAudio::setVolumeBoostEnabled(bool enabled) { demo_.setVolumeBoostEnabled(enabled); }

// --- Independent outputs

float DemoDisplayedAudio::outputVolume(const AudioOutputDeviceInfo& device) const { return demo_.volume(device.uid); }

// Rounds first, then limits the result to a million either way so that it fits an int: 0.376 gives
// 38, and 20000 gives 1000000 instead of 2000000. The finite test is still needed, as clamp lets
// NaN through and casting NaN to an int is undefined.
int DemoDisplayedAudio::outputPercent(const AudioOutputDeviceInfo& device) const {
    const double scaled = std::round(static_cast<double>(demo_.volume(device.uid)) * 100.0);
    return std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -1e6, 1e6)) : 0;
}

bool DemoDisplayedAudio::outputMuted(const AudioOutputDeviceInfo& device) const {
    return demo_.mutedDevices().contains(device.uid);
}

void DemoDisplayedAudio::setOutputVolume(const AudioOutputDeviceInfo& device, float volume) {
    demo_.setDeviceVolume(volume, device.uid);
}

void DemoDisplayedAudio::toggleOutputMute(const AudioOutputDeviceInfo& device) { demo_.toggleDeviceMute(device.uid); }
void DemoDisplayedAudio::closeOutput(const AudioOutputDeviceInfo& device) { demo_.closeOutput(device.uid); }

// --- Equaliser

ToneEqualizerStore& DemoDisplayedAudio::equalizer() { return demo_.equalizer(); }
// This overload asks for the equaliser of one output; the one above names none and leaves the
// choice to the model.
ToneEqualizerStore& DemoDisplayedAudio::equalizer(const AudioOutputDeviceInfo& output) { return demo_.equalizer(output); }
bool DemoDisplayedAudio::equalizerExpanded() const { return demo_.equalizerExpanded(); }
void DemoDisplayedAudio::setEqualizerExpanded(bool expanded) { demo_.setEqualizerExpanded(expanded); }
std::optional<std::string> DemoDisplayedAudio::equalizerApplicationID() const { return demo_.equalizerApplicationID(); }

void DemoDisplayedAudio::setEqualizerApplicationID(const std::optional<std::string>& bundleID) {
    demo_.setEqualizerApplicationID(bundleID);
}

// --- Browser tabs, players, updates

BrowserTabSource& DemoDisplayedAudio::browserTabs() { return demo_.browserTabs(); }
bool DemoDisplayedAudio::browserPromptDismissed() const { return demo_.browserPromptDismissed(); }
// The demonstration keeps its own flag, so that trying the prompt there leaves the user's stored
// choice alone.
void DemoDisplayedAudio::dismissBrowserPrompt() { demo_.setBrowserPromptDismissed(true); }
// The returned vector holds plain pointers, so it keeps no player alive.
std::vector<PanelMediaPlayback*> DemoDisplayedAudio::players() const { return demo_.players(); }
SoftwareUpdateController* DemoDisplayedAudio::updates() { return demo_.updates(); }

}  // namespace tessaly
