/*
 * Answers the panel's questions from the live components gathered in `services_` and passes its
 * commands on to them. The logic of its own lies in combining their readings: which application
 * rows show, which output a row belongs to, and which outputs get a card. These steps build on one
 * another, as outputGroups() runs routedTo() over visibleApplications(). Routes name outputs by
 * uid while the current output is known by its numeric id, so the two are brought together through
 * the list of output devices. The inline equaliser's state is held apart, in
 * `equalizerPanelState_`.
 */
#include "panel/LiveDisplayedAudio.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/keys/PermissionIntroductionControls.h"
#include "controller/components/outputs/IndependentOutputControls.h"
#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/outputs/OutputSwitchControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/sound/SoundOptionControls.h"
#include "engine/dsp/VolumeBoostProcessor.h"
#include "model/applications/AudioApplicationSortPolicy.h"
#include "model/applications/BrowserKindRow.h"
#include "panel/BrowserTabSource.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelServices.h"
#include "panel/PanelSettings.h"
#include "panel/QuickPanelEqualizerState.h"
#include "panel/SettingsKeys.h"

#include <algorithm>
#include <set>

namespace tessaly {

bool LiveDisplayedAudio::controlsActive() const { return services_.outputs.isControlEnabled(); }

bool LiveDisplayedAudio::supportsVolume() const {
    // One of the two kinds of volume is enough; the answer is false when the output has neither.
    return services_.outputs.supportsSoftwareVolume() || services_.outputs.supportsNativeVolume();
}

std::optional<float> LiveDisplayedAudio::maximumVolume() const {
    const SoundOptionControls& options = services_.soundOptions;
    if (!options.maximumVolumeEnabled()) return std::nullopt;
    // The limit does not read above the setting's upper bound: a limit of 1.5 under a bound of 1.0
    // gives 1.0.
    return std::min(options.maximumVolume(), options.maximumVolumeSettingUpperBound());
}

bool LiveDisplayedAudio::introductionCompleted() const {
    return services_.introduction.hasCompletedPermissionIntroduction();
}

bool LiveDisplayedAudio::mediaKeyHintVisible(bool dismissed) const {
    return !services_.mediaKeys.mediaKeyPermissionGranted() && !dismissed;
}

// Only the presence of a notice counts here, not its `simulated` flag. ControllerPanelAudioSource
// drops the other notices beforehand, and another implementation of the source has to do the same.
bool LiveDisplayedAudio::simulatedSoundSystem() const { return services_.audio.simulatedSoundSystem().has_value(); }

// --- Applications

std::vector<AudioApplication> LiveDisplayedAudio::applications() const {
    return services_.applications.audioApplications();
}

// Filters the known applications down to the rows shown, keeping their order, and then applies the
// playback priority. An application in the hidden list gets no row. Any other needs a reason to be
// shown: it is the system sound server, a running browser, one whose signal was observed, or the
// one the media snapshot names. Automatic hiding is checked last.
std::vector<AudioApplication> LiveDisplayedAudio::visibleApplications() const {
    const auto applications = services_.applications.audioApplications();
    const auto snapshot = services_.mediaPlayback.snapshot();
    std::optional<std::string> snapshotID;
    // Playback is credited to the parent application when the snapshot names one, else to the
    // reporting bundle itself. Without a snapshot the identifier stays empty, and no row is kept
    // or moved on account of playback.
    if (snapshot) snapshotID = snapshot->parentApplicationBundleIdentifier ? snapshot->parentApplicationBundleIdentifier
                                                                           : snapshot->bundleIdentifier;
    std::set<std::string> playbackIDs;
    if (services_.mediaPlayback.isEnabled() && snapshotID) playbackIDs.insert(*snapshotID);

    const auto running = services_.browserTabs.runningBrowsers();
    std::set<std::string> browserRowIDs;
    for (const auto& application : applications) {
        // The browser is recognised by the classifying identifier, but recorded under the
        // application's own bundle identifier, because the filter below looks rows up by the
        // latter.
        auto browser = BrowserKind::application(application.classifyingBundleID());
        if (browser && running.contains(*browser)) browserRowIDs.insert(application.bundleID());
    }

    const auto hidden = services_.applications.hiddenApplicationBundleIDs();
    const auto observed = services_.applications.signalObservedApplicationBundleIDs();
    const auto automaticallyHidden = services_.applications.automaticallyHiddenApplicationBundleIDs();
    std::vector<AudioApplication> kept;
    for (const auto& application : applications) {
        const std::string& b = application.bundleID();
        const bool system = AudioApplicationSortPolicy::isSystemSoundServer(b);
        const bool playback = playbackIDs.contains(b);
        if (hidden.contains(b)) continue;
        if (!(system || browserRowIDs.contains(b) || observed.contains(b) || playback)) continue;
        // Automatic hiding gives way to the system sound server and to current playback. A running
        // browser that is automatically hidden therefore has no row until the media snapshot names
        // it, and then it returns.
        if (!(system || playback || !automaticallyHidden.contains(b))) continue;
        kept.push_back(application);
    }

    // A custom order is returned as it stands; the playback priority below could move rows out of
    // it.
    if (services_.applications.applicationSortMode() == ApplicationSortMode::custom) return kept;
    std::set<std::string> playingIDs;
    // Priority needs a snapshot marked as playing. A paused application can keep its row through
    // `playbackIDs`, but is not moved ahead for it.
    if (snapshot && snapshot->playing && snapshotID) playingIDs.insert(*snapshotID);
    return AudioApplicationSortPolicy::prioritizingPlayback(std::move(kept), playingIDs,
                                                            services_.applications.pinnedApplicationBundleIDs());
}

std::set<std::string> LiveDisplayedAudio::hiddenApplications() const {
    // Declared by value, so that the insertion below extends a copy and leaves the component's own
    // set alone. An identifier in both sets appears once in the result.
    auto hidden = services_.applications.hiddenApplicationBundleIDs();
    const auto& automaticallyHidden = services_.applications.automaticallyHiddenApplicationBundleIDs();
    hidden.insert(automaticallyHidden.begin(), automaticallyHidden.end());
    return hidden;
}

std::set<std::string> LiveDisplayedAudio::pinnedApplications() const {
    return services_.applications.pinnedApplicationBundleIDs();
}

std::optional<BrowserKind> LiveDisplayedAudio::rowBrowserAmong(const AudioApplication& application,
                                                               const std::vector<AudioApplication>* visible) const {
    // A caller that asks for many rows passes its list, which spares building the visible list
    // again for each browser row.
    if (visible) return BrowserKindRow::row(application, *visible);
    // Only a browser's row can carry its tabs; the list is read for those alone.
    if (!BrowserKind::application(application.classifyingBundleID())) return std::nullopt;
    return BrowserKindRow::row(application, visibleApplications());
}

ApplicationSortMode LiveDisplayedAudio::sortMode(const std::optional<std::string>& outputUID) const {
    return services_.applications.outputApplicationSortMode(outputUID);
}

void LiveDisplayedAudio::setSortMode(ApplicationSortMode mode, const std::optional<std::string>& outputUID) {
    services_.applications.setOutputApplicationSortMode(mode, outputUID);
}

std::vector<AudioApplication> LiveDisplayedAudio::sorted(const std::vector<AudioApplication>& items,
                                                         const std::optional<std::string>& outputUID) const {
    return services_.applications.sortedApplications(items, outputUID);
}

// Works on its own copy of the rows and erases those that belong elsewhere, so the rest keep their
// order. A route to an output that is not listed, or to the current one, counts as no route, and
// its row stays with those following the system output. Say output 5 is current and a row is
// routed to listed output 8: asked for output 8, the row stays; asked for none, it goes. Rows of
// the current output must be asked for with none, since passing that output itself matches no row.
std::vector<AudioApplication> LiveDisplayedAudio::routedTo(std::vector<AudioApplication> rows,
                                                           const std::optional<AudioOutputDeviceInfo>& output) const {
    const auto routes = services_.routes.applicationOutputRoutes();
    const auto& listed = services_.outputs.outputDevices();
    const std::uint32_t current = services_.outputs.deviceID();
    const bool currentListed =
        std::any_of(listed.begin(), listed.end(), [&](const AudioOutputDeviceInfo& d) { return d.id == current; });
    // 0 stands for a current output that is not in the list.
    const std::uint32_t defaultDeviceID = currentListed ? current : 0;
    std::erase_if(rows, [&](const AudioApplication& a) {
        // A route names the listed output the application plays on, other than the current one: a
        // virtual output too, where only the desktop sends applications.
        std::optional<std::uint32_t> resolved;
        if (auto route = routes.find(a.bundleID()); route != routes.end()) {
            auto device = std::ranges::find(listed, route->second, &AudioOutputDeviceInfo::uid);
            if (device != listed.end() && device->id != defaultDeviceID) resolved = device->id;
        }
        // True means erase: without an output, the rows with a resolved route go and the others
        // stay.
        if (!output) return resolved.has_value();
        return !resolved || *resolved != output->id;
    });
    return rows;
}

void LiveDisplayedAudio::setApplicationVolume(const std::string& bundleID, float volume) {
    services_.applications.setApplicationVolume(bundleID, volume);
}

void LiveDisplayedAudio::toggleApplicationMute(const std::string& bundleID) {
    services_.applications.toggleApplicationMute(bundleID);
}

void LiveDisplayedAudio::togglePinned(const std::string& bundleID) {
    services_.applications.toggleApplicationPinned(bundleID);
}

void LiveDisplayedAudio::hideApplication(const std::string& bundleID) {
    services_.applications.setApplicationHidden(bundleID, true);
}

void LiveDisplayedAudio::muteAndHideApplication(const std::string& bundleID) {
    // One call does both. Going through toggleApplicationMute() instead would unmute an
    // application that is already muted.
    services_.applications.muteAndHideApplication(bundleID);
}

void LiveDisplayedAudio::setApplicationOutput(const std::string& bundleID, const std::optional<std::string>& uid) {
    services_.routes.setApplicationOutputDevice(bundleID, uid);
}

std::vector<AudioOutputDeviceInfo> LiveDisplayedAudio::menuOutputs(const std::string& bundleID) const {
    const ApplicationRouteControls& routing = services_.routes;
    // While application routing is off the menu offers nothing, even if a route is still stored.
    if (!routing.applicationOutputEnabled()) return {};
    auto offered = services_.outputs.applicationOutputDevices();
    // The desktop may send an application to an output the panel offers none (a virtual one, such
    // as an effects sink): listed beside the others, checked, as where it plays.
    if (auto route = applicationRoute(bundleID);
        route && std::ranges::none_of(offered, [&](const AudioOutputDeviceInfo& output) { return output.uid == *route; })) {
        // The search runs over all listed outputs, because `offered` was just found to lack this
        // uid. A route to an output that is not listed adds no entry.
        const auto& listed = services_.outputs.outputDevices();
        const auto chosen = std::ranges::find(listed, *route, &AudioOutputDeviceInfo::uid);
        if (chosen != listed.end()) offered.push_back(*chosen);
    }
    return offered;
}

// Returns the stored uid as it is, without checking that the output is listed or differs from the
// current one. routedTo() and menuOutputs() make their own checks, and a new caller may need to as
// well.
std::optional<std::string> LiveDisplayedAudio::applicationRoute(const std::string& bundleID) const {
    // The routes are held in a local so that the iterator stays valid until the uid has been
    // copied out.
    const auto routes = services_.routes.applicationOutputRoutes();
    if (auto route = routes.find(bundleID); route != routes.end()) return route->second;
    return std::nullopt;
}

void LiveDisplayedAudio::showTabSettings() { services_.windows.showSettings(true, std::nullopt); }

// --- Outputs

std::vector<AudioOutputDeviceInfo> LiveDisplayedAudio::outputDevices() const { return services_.outputs.outputDevices(); }

std::optional<AudioOutputDeviceInfo> LiveDisplayedAudio::currentOutput() const {
    const std::uint32_t current = services_.outputs.deviceID();
    for (const auto& device : services_.outputs.outputDevices()) {
        if (device.id == current) return device;
    }
    // A current id that matches no listed device reads as no output, so callers must handle none
    // even while the component reports an id.
    return std::nullopt;
}

std::vector<AudioOutputDeviceInfo> LiveDisplayedAudio::independentOutputs() const {
    return services_.outputs.independentOutputDevices();
}

// Starts from the independent outputs and adds the virtual ones that a visible application is
// routed to. When there is such a virtual output, the result is rebuilt by walking the device
// list, which puts its card in list order and not at the end. With devices A, V and B, where A is
// current, V is virtual with a visible row routed to it and B is independent, the result is V, B.
std::vector<AudioOutputDeviceInfo> LiveDisplayedAudio::outputGroups() const {
    std::vector<AudioOutputDeviceInfo> independent = independentOutputs();
    if (!services_.routes.applicationOutputEnabled()) return independent;
    const OutputStateReadings& outputs = services_.outputs;
    std::set<std::string> routedUIDs;
    // Several applications routed to one output leave a single uid here, which makes the test for
    // each device a plain lookup.
    for (const auto& [bundleID, uid] : services_.routes.applicationOutputRoutes()) routedUIDs.insert(uid);
    // The rows are looked at only for a virtual output some route names.
    const auto playsOnVirtualOutput = [&](const AudioOutputDeviceInfo& device) {
        // A route held only by an application without a visible row passes the uid test but gives
        // no card, because routedTo() then returns nothing.
        return device.isSoftwareOutput && device.id != outputs.deviceID() && routedUIDs.contains(device.uid) &&
               !routedTo(visibleApplications(), device).empty();
    };
    std::vector<AudioOutputDeviceInfo> groups;
    bool showsVirtualOutput = false;
    for (const AudioOutputDeviceInfo& device : outputs.outputDevices()) {
        // Evaluated once for each device and kept, since the check can build the whole visible
        // list and its result is used twice.
        const bool isVirtual = playsOnVirtualOutput(device);
        showsVirtualOutput = showsVirtualOutput || isVirtual;
        if (isVirtual || std::any_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& o) {
                return o.id == device.id && o.uid == device.uid;
            })) {
            groups.push_back(device);
        }
    }
    // Without a virtual output the independent list is returned untouched, in the order the
    // component gave it.
    return showsVirtualOutput ? groups : independent;
}

void LiveDisplayedAudio::selectOutput(const AudioOutputDeviceInfo& output, const char* source) {
    services_.outputSwitch.selectOutputDevice(output, true, source);
}

void LiveDisplayedAudio::connectBluetooth(const BluetoothAudioDevice& device, const std::optional<AudioOutputDeviceInfo>&) {
    // The known output is ignored here: the Bluetooth controller gets the device alone and does
    // both the connecting and the selecting.
    services_.bluetooth.connectAndSelect(device);
}

// --- Master volume

std::string LiveDisplayedAudio::deviceName() const { return services_.outputs.deviceName(); }
float LiveDisplayedAudio::masterVolume() const { return services_.masterVolume.volume(); }
int LiveDisplayedAudio::masterPercent() const { return services_.masterVolume.displayedPercent(); }
bool LiveDisplayedAudio::masterMuted() const { return services_.masterVolume.isMuted(); }
std::string LiveDisplayedAudio::masterSymbol() const { return services_.masterVolume.menuBarIcon(); }

double LiveDisplayedAudio::masterSliderUpperEnd() const {
    return static_cast<double>(services_.masterVolume.maximumAllowedVolume());
}

bool LiveDisplayedAudio::volumeBoostEnabled() const { return services_.soundOptions.volumeBoostEnabled(); }
void LiveDisplayedAudio::setMasterVolume(float volume) { services_.masterVolume.setVolume(volume); }
void LiveDisplayedAudio::toggleMasterMute() { services_.masterVolume.toggleMute(); }
void LiveDisplayedAudio::setVolumeBoostEnabled(bool enabled) { services_.soundOptions.setVolumeBoostEnabled(enabled); }

// --- Independent outputs

float LiveDisplayedAudio::outputVolume(const AudioOutputDeviceInfo& device) const {
    return services_.independentOutputs.outputVolume(device);
}

int LiveDisplayedAudio::outputPercent(const AudioOutputDeviceInfo& device) const {
    // A gain can be present while boost is off and must not count then. A gain of 2 is passed on
    // as 2 with boost on, and as 1 with boost off.
    const auto boost = services_.independentOutputs.boostSettings(device);
    return VolumeBoostScale::displayedPercent(services_.independentOutputs.outputVolume(device),
                                              boost.enabled ? boost.gain : 1.0f, true);
}

bool LiveDisplayedAudio::outputMuted(const AudioOutputDeviceInfo& device) const {
    return services_.independentOutputs.isMuted(device.uid);
}

double LiveDisplayedAudio::outputSliderUpperEnd(const AudioOutputDeviceInfo& device) const {
    return static_cast<double>(services_.independentOutputs.volumeSliderMaximum(device));
}

bool LiveDisplayedAudio::outputBoostEnabled(const AudioOutputDeviceInfo& device) const {
    const CodableSetting value = services_.independentOutputs.soundSettings(device).value(DeviceAudioSetting::volumeBoostEnabled);
    const bool* flag = value.ifBool();
    // Boost reads as on only for a stored true. A null pointer, meaning the setting holds no Bool,
    // reads as off just like a stored false.
    return flag && *flag;
}

void LiveDisplayedAudio::setOutputVolume(const AudioOutputDeviceInfo& device, float volume) {
    services_.independentOutputs.changeVolume(device.uid, volume);
}

void LiveDisplayedAudio::toggleOutputMute(const AudioOutputDeviceInfo& device) {
    services_.independentOutputs.toggleMute(device.uid);
}

void LiveDisplayedAudio::setOutputBoostEnabled(const AudioOutputDeviceInfo& device, bool enabled) {
    // Writes the same setting that outputBoostEnabled() reads, and as a Bool, because that reader
    // takes any other kind of value for off.
    services_.independentOutputs.setSoundSetting(DeviceAudioSetting::volumeBoostEnabled, CodableSetting::ofBool(enabled), device);
}

void LiveDisplayedAudio::closeOutput(const AudioOutputDeviceInfo& device) {
    // Closing goes to the route controls and not to the independent output's own, since it is the
    // applications' routes that have to change.
    services_.routes.closeIndependentOutput(device.uid);
}

// --- Equaliser

ToneEqualizerStore& LiveDisplayedAudio::equalizer() { return services_.equalizers.toneEqualizer(); }

ToneEqualizerStore& LiveDisplayedAudio::equalizer(const AudioOutputDeviceInfo& output) {
    return services_.equalizers.independentEqualizer(output);
}

bool LiveDisplayedAudio::equalizerExpanded() const { return equalizerPanelState_.isExpanded(); }

// Updates both places that hold the flag: the panel state, which equalizerExpanded() reads, and
// the stored setting. The write goes to the store the panel state holds, not to
// `services_.defaults`, so the two stay paired. Dropping the first call would leave the getter on
// the old value.
void LiveDisplayedAudio::setEqualizerExpanded(bool expanded) {
    equalizerPanelState_.setExpanded(expanded);
    write(equalizerPanelState_.defaults(), keys::quickPanelEqualizerExpanded, expanded);
}

std::optional<std::string> LiveDisplayedAudio::equalizerApplicationID() const {
    return equalizerPanelState_.applicationBundleID();
}

void LiveDisplayedAudio::setEqualizerApplicationID(const std::optional<std::string>& bundleID) {
    // Unlike the expanded flag, the chosen application is not written to settings here; it is only
    // handed to the panel state.
    equalizerPanelState_.selectApplication(bundleID);
}

// --- Browser tabs, players

bool LiveDisplayedAudio::browserPromptDismissed() const {
    return panel_settings::read(services_.defaults, keys::browserExtensionPromptDismissed);
}

// Works one way: nothing here sets the flag back to false. browserPromptDismissed() reads the same
// key from the same store.
void LiveDisplayedAudio::dismissBrowserPrompt() { write(services_.defaults, keys::browserExtensionPromptDismissed, true); }

bool LiveDisplayedAudio::showsPlayer(const PanelMediaPlayback& player) const {
    // Both conditions are needed: a player without a snapshot has nothing to show, and a disabled
    // one stays out even while it has a snapshot.
    return player.snapshot() && player.isEnabled();
}

}  // namespace tessaly
