#include "panel/VolumeMenuModel.h"

#include "browser/core/BrowserSupplementalRowPolicy.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Text.h"
#include "foundation/text/Uuid.h"
#include "model/applications/AudioApplicationSortPolicy.h"
#include "model/applications/BrowserKindRow.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "panel/DemoAudioSource.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelServices.h"
#include "panel/PanelSettings.h"
#include "panel/SettingsKeys.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tessaly {
namespace {

// The demonstration model's Safari row and the placeholder of "no output selected".
constexpr const char* demoSafariBundleID = "demo.brivane.safari";
constexpr const char* demoNoOutputUID = "demo.none";

constexpr const char* equalizerUnsupportedMessage = "当前输出设备暂不支持均衡器。";
constexpr const char* equalizerEnabledMessage = "均衡器已开启";
constexpr const char* newPresetTitle = "新建方案…";
constexpr const char* presetFailureMessage = "无法创建方案，请确认设备支持均衡器且方案数量未达上限。";

bool containsBundleID(const std::vector<AudioApplication>& applications, const std::string& bundleID) {
    return std::any_of(applications.begin(), applications.end(),
                       [&](const AudioApplication& a) { return a.bundleID() == bundleID; });
}

// A typed preset name: white space and line breaks trimmed from both ends, then at most its first
// 64 user-perceived characters.
std::string presetName(const std::string& typed) {
    const std::string trimmed = QString::fromStdString(typed).trimmed().toStdString();
    return text::leadingCharacters(trimmed, ToneEqualizerStore::maximumNameLength);
}

// Appends a new user preset named `name` with `tone`; its id.
std::string appendPreset(ToneEqualizerStore& store, const std::string& name, const ToneParameters& tone) {
    std::string id = uuid::makeV4();
    auto presets = store.presets();
    presets.push_back(TonePreset{id, name, tone, false});
    store.setPresets(std::move(presets));
    return id;
}

}  // namespace

VolumeMenuModel::VolumeMenuModel(Services services, double maximumMenuHeight, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      equalizerPanelState_(services_.defaults),
      outputSelectionRequestID_(uuid::makeV4()),
      maximumMenuHeight_(maximumMenuHeight) {
    auto follow = [this](auto* source, auto signal) { connect(source, signal, this, &VolumeMenuModel::markChanged); };
    follow(&services_.audio, &PanelAudioSource::changed);
    follow(&services_.demo, &DemoAudioSource::changed);
    if (services_.updates) follow(services_.updates, &SoftwareUpdateController::changed);
    follow(&services_.browserTabs, &BrowserTabSource::changed);
    follow(&services_.demo.browserTabs(), &BrowserTabSource::changed);
    follow(&services_.mediaPlayback, &PanelMediaPlayback::changed);
    follow(&equalizerPanelState_, &QuickPanelEqualizerState::changed);
    follow(&services_.equalizers.toneEqualizer(), &ToneEqualizerStore::configurationChanged);
    follow(&services_.demo.equalizer(), &ToneEqualizerStore::configurationChanged);
    connect(&services_.applications, &ApplicationListControls::applicationUpdated, this,
            &VolumeMenuModel::followApplicationUpdate);
    // The stored flags may be written from any thread; the model hears of them on its own.
    settingsObserver_ = services_.defaults.addObserver([this](const std::string& key) {
        for (auto name : {keys::browserExtensionPromptDismissed.name, keys::storeDemoMode.name,
                          keys::scrollApplicationVolumeList.name, keys::dismissedMediaKeyPermissionHint.name}) {
            if (key == name) {
                QMetaObject::invokeMethod(this, &VolumeMenuModel::markChanged, Qt::AutoConnection);
                return;
            }
        }
    });
    followDisplayedEqualizer();
}

VolumeMenuModel::~VolumeMenuModel() {
    services_.defaults.removeObserver(settingsObserver_);
}

// --- Change coalescing

void VolumeMenuModel::markChanged() {
    if (!contentShown_) {
        stale_ = true;
        return;
    }
    pendingChange_.request();
}

void VolumeMenuModel::emitChanged() {
    // A change requested just before the content was hidden waits with the others.
    if (!contentShown_) {
        stale_ = true;
        return;
    }
    stale_ = false;
    followDisplayedEqualizer();
    Q_EMIT changed();
}

void VolumeMenuModel::followApplicationUpdate(const AudioApplication& row) {
    // The demonstration shows rows of its own.
    if (demoMode()) return;
    if (!contentShown_) {
        stale_ = true;
        return;
    }
    Q_EMIT applicationUpdated(row);
}

void VolumeMenuModel::setContentShown(bool shown) {
    if (shown == contentShown_) return;
    contentShown_ = shown;
    if (shown && stale_) emitChanged();
}

// The displayed store may be an output's own; its changes (turning it off hides the editor) must
// reach the panel too.
void VolumeMenuModel::followDisplayedEqualizer() {
    ToneEqualizerStore& store = displayedEqualizer();
    if (followedEqualizer_ == &store) return;
    disconnect(followedEqualizerConnection_);
    followedEqualizer_ = &store;
    followedEqualizerConnection_ =
        connect(&store, &ToneEqualizerStore::configurationChanged, this, &VolumeMenuModel::markChanged);
}

// --- Stored flags

bool VolumeMenuModel::browserExtensionPromptDismissed() const {
    return panel_settings::read(services_.defaults, keys::browserExtensionPromptDismissed);
}
bool VolumeMenuModel::demoEnabled() const { return panel_settings::read(services_.defaults, keys::storeDemoMode); }
bool VolumeMenuModel::scrollApplicationVolumeList() const {
    return panel_settings::read(services_.defaults, keys::scrollApplicationVolumeList);
}
bool VolumeMenuModel::dismissedMediaKeyPermissionHint() const {
    return panel_settings::read(services_.defaults, keys::dismissedMediaKeyPermissionHint);
}

// --- Derived values

bool VolumeMenuModel::demoMode() const { return DemonstrationMode::isOn(services_.bundle.identifier, services_.defaults); }
bool VolumeMenuModel::isDemoMode() const { return demoMode(); }

bool VolumeMenuModel::controlsActive() const {
    return demoMode() ? services_.demo.controlEnabled() : services_.outputs.isControlEnabled();
}

bool VolumeMenuModel::supportsVolume() const {
    if (demoMode()) return services_.demo.supportsVolume();
    return services_.outputs.supportsSoftwareVolume() || services_.outputs.supportsNativeVolume();
}

std::optional<float> VolumeMenuModel::displayMaximumVolume() const {
    if (demoMode()) return services_.demo.maximumVolume();
    if (!services_.soundOptions.maximumVolumeEnabled()) return std::nullopt;
    return std::min(services_.soundOptions.maximumVolume(), services_.soundOptions.maximumVolumeSettingUpperBound());
}

bool VolumeMenuModel::showsEqualizer() const {
    return demoMode() ? services_.demo.equalizerExpanded() : equalizerPanelState_.isExpanded();
}

void VolumeMenuModel::setShowsEqualizer(bool shows) {
    if (demoMode()) {
        services_.demo.setEqualizerExpanded(shows);
        return;
    }
    equalizerPanelState_.setExpanded(shows);
    write(equalizerPanelState_.defaults(), keys::quickPanelEqualizerExpanded, shows);
}

std::optional<AudioApplication> VolumeMenuModel::equalizerApplication() const {
    const bool demo = demoMode();
    const auto& bundleID = demo ? services_.demo.equalizerApplicationID() : equalizerPanelState_.applicationBundleID();
    if (!bundleID) return std::nullopt;
    // A remembered application that is not listed gives none, and applies again when it returns.
    for (const auto& application : demo ? services_.demo.applications() : services_.applications.audioApplications()) {
        if (application.bundleID() == *bundleID) return application;
    }
    return std::nullopt;
}

void VolumeMenuModel::setEqualizerApplication(const std::optional<AudioApplication>& application) {
    std::optional<std::string> bundleID;
    if (application) bundleID = application->bundleID();
    if (demoMode()) {
        services_.demo.setEqualizerApplicationID(bundleID);
    } else {
        equalizerPanelState_.selectApplication(bundleID);
    }
}

std::vector<AudioOutputDeviceInfo> VolumeMenuModel::independentOutputs() const {
    return demoMode() ? services_.demo.independentOutputs() : services_.outputs.independentOutputDevices();
}

std::optional<AudioOutputDeviceInfo> VolumeMenuModel::independentEqualizerDevice() const {
    if (!independentEqualizerUID_) return std::nullopt;
    for (const auto& output : independentOutputs()) {
        if (output.uid == *independentEqualizerUID_) return output;
    }
    return std::nullopt;
}

ToneEqualizerStore& VolumeMenuModel::displayedEqualizer() {
    const bool demo = demoMode();
    if (auto device = independentEqualizerDevice()) {
        return demo ? services_.demo.equalizer(*device) : services_.equalizers.independentEqualizer(*device);
    }
    return demo ? services_.demo.equalizer() : services_.equalizers.toneEqualizer();
}

ToneEqualizerStore& VolumeMenuModel::equalizerStore() {
    return demoMode() ? services_.demo.equalizer() : services_.equalizers.toneEqualizer();
}

BrowserTabSource& VolumeMenuModel::displayedBrowserTabs() {
    return demoMode() ? services_.demo.browserTabs() : services_.browserTabs;
}

std::string VolumeMenuModel::displayedDeviceName() const {
    if (!demoMode()) return services_.outputs.deviceName();
    auto selected = services_.demo.selectedOutput();
    return selected ? selected->name : L10n::text("没有输出设备");
}

float VolumeMenuModel::displayedMasterVolume() const {
    if (!demoMode()) return services_.masterVolume.volume();
    auto selected = services_.demo.selectedOutput();
    return services_.demo.volume(selected ? selected->uid : std::string(demoNoOutputUID));
}

int VolumeMenuModel::displayedMasterPercent() const {
    if (!demoMode()) return services_.masterVolume.displayedPercent();
    const double percent = static_cast<double>(displayedMasterVolume()) * 100.0;
    return std::isfinite(percent) ? static_cast<int>(std::lround(percent)) : 0;
}

std::optional<BrowserKind> VolumeMenuModel::rowBrowser(const AudioApplication& application) const {
    if (demoMode()) {
        if (application.bundleID() == demoSafariBundleID) return BrowserKind::safari;
        return std::nullopt;
    }
    // Only a browser's row can carry its tabs; the list is read for those alone, since every row
    // asks at every update.
    if (!BrowserKind::application(application.classifyingBundleID())) return std::nullopt;
    return BrowserKindRow::row(application, visibleApplications());
}

std::vector<AudioApplication> VolumeMenuModel::visibleApplications() const {
    if (demoMode()) return services_.demo.visibleApplications();

    const auto applications = services_.applications.audioApplications();
    const auto snapshot = services_.mediaPlayback.snapshot();
    std::optional<std::string> snapshotID;
    if (snapshot) snapshotID = snapshot->parentApplicationBundleIdentifier ? snapshot->parentApplicationBundleIdentifier
                                                                           : snapshot->bundleIdentifier;
    std::set<std::string> playbackIDs;
    if (services_.mediaPlayback.isEnabled() && snapshotID) playbackIDs.insert(*snapshotID);

    const auto running = services_.browserTabs.runningBrowsers();
    std::set<std::string> browserRowIDs;
    for (const auto& application : applications) {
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
        if (!(system || playback || !automaticallyHidden.contains(b))) continue;
        kept.push_back(application);
    }

    if (services_.applications.applicationSortMode() == ApplicationSortMode::custom) return kept;
    std::set<std::string> playingIDs;
    if (snapshot && snapshot->playing && snapshotID) playingIDs.insert(*snapshotID);
    return AudioApplicationSortPolicy::prioritizingPlayback(std::move(kept), playingIDs,
                                                            services_.applications.pinnedApplicationBundleIDs());
}

std::vector<AudioApplication> VolumeMenuModel::filteredApplications() const {
    auto visible = visibleApplications();
    if (visible.size() < searchableRowCount || applicationSearch_.empty()) return visible;
    std::erase_if(visible, [&](const AudioApplication& a) {
        return !text::containsIgnoringCase(a.name(), applicationSearch_) &&
               !text::containsIgnoringCase(a.bundleID(), applicationSearch_);
    });
    return visible;
}

std::vector<AudioApplication> VolumeMenuModel::applications(const std::optional<AudioOutputDeviceInfo>& output) const {
    return routedTo(filteredApplications(), output);
}

std::vector<AudioApplication> VolumeMenuModel::unfilteredApplications(
    const std::optional<AudioOutputDeviceInfo>& output) const {
    return routedTo(visibleApplications(), output);
}

std::vector<AudioApplication> VolumeMenuModel::routedTo(std::vector<AudioApplication> result,
                                                        const std::optional<AudioOutputDeviceInfo>& output) const {
    if (demoMode()) {
        const auto routes = services_.demo.outputRoutes();
        std::erase_if(result, [&](const AudioApplication& a) {
            auto route = routes.find(a.bundleID());
            if (!output) return route != routes.end();
            return route == routes.end() || route->second != output->uid;
        });
        return result;
    }
    const auto routes = services_.routes.applicationOutputRoutes();
    const auto& listed = services_.outputs.outputDevices();
    const std::uint32_t current = services_.outputs.deviceID();
    const bool currentListed =
        std::any_of(listed.begin(), listed.end(), [&](const AudioOutputDeviceInfo& d) { return d.id == current; });
    const std::uint32_t defaultDeviceID = currentListed ? current : 0;
    std::erase_if(result, [&](const AudioApplication& a) {
        // A route names the listed output the application plays on, other than the current one: a
        // virtual output too, where only the desktop sends applications.
        std::optional<std::uint32_t> resolved;
        if (auto route = routes.find(a.bundleID()); route != routes.end()) {
            auto device = std::ranges::find(listed, route->second, &AudioOutputDeviceInfo::uid);
            if (device != listed.end() && device->id != defaultDeviceID) resolved = device->id;
        }
        if (!output) return resolved.has_value();
        return !resolved || *resolved != output->id;
    });
    return result;
}

std::string VolumeMenuModel::appDisplayName() const {
    return DemonstrationMode::appDisplayName(services_.bundle, services_.defaults);
}

std::vector<AudioApplication> VolumeMenuModel::equalizerTargetApplications() const {
    // The rows in the order the default output's list shows them, then the remembered application
    // when it is not among them.
    auto targets = visibleApplications();
    if (!demoMode()) targets = services_.applications.sortedApplications(targets, std::nullopt);
    if (auto application = equalizerApplication(); application && !containsBundleID(targets, application->bundleID())) {
        targets.push_back(*application);
    }
    return targets;
}

std::vector<BrowserKind> VolumeMenuModel::supplementalBrowsers() const {
    const bool demo = demoMode();
    std::set<std::string> hidden;
    if (demo) {
        hidden = services_.demo.hidden();
    } else {
        hidden = services_.applications.hiddenApplicationBundleIDs();
        const auto& automaticallyHidden = services_.applications.automaticallyHiddenApplicationBundleIDs();
        hidden.insert(automaticallyHidden.begin(), automaticallyHidden.end());
    }
    std::set<std::string> hiddenBundleIDs = hidden;
    for (const auto& application : services_.applications.audioApplications()) {
        if (!hidden.contains(application.bundleID())) continue;
        const std::string& key = application.classifyingBundleID();
        if (BrowserKind::application(key)) hiddenBundleIDs.insert(key);
    }

    const auto visible = visibleApplications();
    std::set<BrowserKind> represented;
    for (const auto& application : visible) {
        if (demo) {
            if (application.bundleID() == demoSafariBundleID) represented.insert(BrowserKind::safari);
        } else if (auto browser = BrowserKindRow::row(application, visible)) {
            represented.insert(*browser);
        }
    }

    const auto eligible = (demo ? services_.demo.browserTabs() : services_.browserTabs).listedBrowsers();
    return BrowserSupplementalRowPolicy::browsers(represented, hiddenBundleIDs, eligible, applicationSearch_);
}

// --- View state

void VolumeMenuModel::setApplicationSearch(const std::string& search) {
    if (search == applicationSearch_) return;
    applicationSearch_ = search;
    markChanged();
}

void VolumeMenuModel::setBrowserCollapsed(BrowserKind browser, bool collapsed) {
    const bool changedSet = collapsed ? collapsedBrowsers_.insert(browser).second : collapsedBrowsers_.erase(browser) > 0;
    if (changedSet) markChanged();
}

bool VolumeMenuModel::browserPromptDismissed() const {
    return demoMode() ? services_.demo.browserPromptDismissed() : browserExtensionPromptDismissed();
}

void VolumeMenuModel::dismissBrowserPrompt() {
    // The demonstration keeps its own flag, so that trying the prompt there leaves the user's
    // stored choice alone.
    if (demoMode()) {
        services_.demo.setBrowserPromptDismissed(true);
    } else {
        write(services_.defaults, keys::browserExtensionPromptDismissed, true);
    }
    markChanged();
}

void VolumeMenuModel::setIndependentEqualizerUID(std::optional<std::string> uid) {
    if (uid == independentEqualizerUID_) return;
    independentEqualizerUID_ = std::move(uid);
    markChanged();
}

void VolumeMenuModel::setRegionHeights(std::map<std::string, double> heights) {
    if (heights == regionHeights_) return;
    regionHeights_ = std::move(heights);
    markChanged();
}

void VolumeMenuModel::setDetachedEqualizer(bool detached) {
    if (detached == detachedEqualizer_) return;
    detachedEqualizer_ = detached;
    markChanged();
}

void VolumeMenuModel::setShowsOutputDevices(bool shows) {
    if (shows == showsOutputDevices_) return;
    showsOutputDevices_ = shows;
    markChanged();
}

const std::string& VolumeMenuModel::renewOutputSelectionRequestID() {
    outputSelectionRequestID_ = uuid::makeV4();
    return outputSelectionRequestID_;
}

void VolumeMenuModel::showToast(const std::string& sourceText) {
    deviceHiddenToast_ = L10n::text(sourceText);
    deviceHiddenToastID_ = uuid::makeV4();
    markChanged();
}

void VolumeMenuModel::showFeedback(const std::optional<std::string>& sourceText) {
    if (sourceText && !sourceText->empty()) return showToast(*sourceText);
    deviceHiddenToast_.reset();
    deviceHiddenToastID_ = uuid::makeV4();
    markChanged();
}

void VolumeMenuModel::showMediaFeedback(std::optional<std::string> message, std::string feedbackID) {
    deviceHiddenToast_ = std::move(message);
    deviceHiddenToastID_ = std::move(feedbackID);
    markChanged();
}

void VolumeMenuModel::clearToast() {
    if (!deviceHiddenToast_ && !deviceHiddenToastID_) return;
    deviceHiddenToast_.reset();
    deviceHiddenToastID_.reset();
    markChanged();
}

void VolumeMenuModel::clearToastMessage() {
    if (!deviceHiddenToast_) return;
    deviceHiddenToast_.reset();
    markChanged();
}

void VolumeMenuModel::setMaximumMenuHeight(double height) {
    if (height == maximumMenuHeight_) return;
    maximumMenuHeight_ = height;
    markChanged();
}

// --- Equaliser requests

bool VolumeMenuModel::enableEqualizer() {
    setIndependentEqualizerUID(std::nullopt);
    if (!supportsVolume()) {
        showToast(equalizerUnsupportedMessage);
        return false;
    }
    ToneEqualizerStore& store = equalizerStore();
    if (store.enabled()) return true;
    store.setEnabled(true);
    showToast(equalizerEnabledMessage);
    return true;
}

void VolumeMenuModel::requestPresetCreation(const std::optional<AudioApplication>& application) {
    if (!supportsVolume()) return;
    ToneEqualizerStore& store = equalizerStore();
    if (!store.canCreateSound()) return;

    std::optional<std::string> assigned;
    if (application && store.applicationOverridesEnabled()) {
        auto found = store.assignments().find(application->bundleID());
        if (found != store.assignments().end()) assigned = found->second;
    }
    std::optional<TonePreset> base;
    if (assigned) {
        for (const auto& option : store.soundOptions()) {
            if (option.id == *assigned) {
                base = option;
                break;
            }
        }
    }
    const ToneParameters tone = base ? base->tone : store.selectedPreset().tone;

    const bool demo = demoMode();
    std::optional<std::string> bundleID;
    if (application) bundleID = application->bundleID();
    QPointer<ToneEqualizerStore> target(&store);
    const OutputStateReadings* outputs = &services_.outputs;
    PresetNameRequest request{newPresetTitle, "", store.canCreateSound(), presetFailureMessage, {}};
    request.onSave = [demo, outputs, target, bundleID, tone](const std::string& typed) {
        if (!target) return false;
        if (!demo && !outputs->supportsSoftwareVolume() && !outputs->supportsNativeVolume()) return false;
        const std::string name = presetName(typed);
        if (name.empty() || !target->canCreateSound()) return false;
        const std::string id = appendPreset(*target, name, tone);
        if (bundleID) {
            auto assignments = target->assignments();
            assignments[*bundleID] = id;
            target->setAssignments(std::move(assignments));
            target->setApplicationOverridesEnabled(true);
        } else {
            target->setSelectedPresetID(id);
        }
        if (!target->enabled()) target->setEnabled(true);
        return true;
    };
    services_.equalizerEditor.presentPresetName(std::move(request));
}

void VolumeMenuModel::requestIndependentPresetCreation(const AudioOutputDeviceInfo& device) {
    auto stillIndependent = [](const std::vector<AudioOutputDeviceInfo>& outputs, const std::string& uid) {
        return std::any_of(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& o) { return o.uid == uid; });
    };
    if (!controlsActive() || !stillIndependent(independentOutputs(), device.uid)) return;
    const bool demo = demoMode();
    ToneEqualizerStore& store = demo ? services_.demo.equalizer(device) : services_.equalizers.independentEqualizer(device);
    if (!store.canCreateSound()) return;
    const ToneParameters tone = store.selectedPreset().tone;

    QPointer<ToneEqualizerStore> target(&store);
    QPointer<VolumeMenuModel> model(this);
    const std::string uid = device.uid;
    PresetNameRequest request{newPresetTitle, "", store.canCreateSound(), presetFailureMessage, {}};
    request.onSave = [demo, model, target, uid, tone, stillIndependent](const std::string& typed) {
        if (!model || !target || !model->controlsActive()) return false;
        if (!demo && !stillIndependent(model->services_.outputs.independentOutputDevices(), uid)) return false;
        const std::string name = presetName(typed);
        if (name.empty() || !target->canCreateSound()) return false;
        target->setSelectedPresetID(appendPreset(*target, name, tone));
        if (!target->enabled()) target->setEnabled(true);
        return true;
    };
    services_.equalizerEditor.presentPresetName(std::move(request));
}

ToneEqualizerViewArguments VolumeMenuModel::equalizerContent() {
    const bool demo = demoMode();
    const auto device = independentEqualizerDevice();
    ToneEqualizerStore& store = displayedEqualizer();
    ToneEqualizerViewArguments arguments;
    arguments.store = &store;
    arguments.compact = true;
    arguments.isAnalysisActive = showsEqualizer() && store.enabled();
    arguments.isDemo = demo;
    arguments.outputDevice = device;
    if (!device) {
        if (auto application = equalizerApplication()) {
            arguments.applicationBundleID = application->bundleID();
            arguments.applicationName = application->name();
            arguments.applicationIcon = application->icon();
        }
    }
    arguments.targetApplications = equalizerTargetApplications();
    QPointer<VolumeMenuModel> self(this);
    if (!device) {
        arguments.onSelectApplication = [self](const std::optional<AudioApplication>& application) {
            if (self) self->setEqualizerApplication(application);
        };
        arguments.onCreatePreset = [self] {
            if (self) self->requestPresetCreation(self->equalizerApplication());
        };
    } else {
        arguments.onCreatePreset = [self, device = *device] {
            if (self) self->requestIndependentPresetCreation(device);
        };
    }
    arguments.onClose = [self] {
        if (self) self->setShowsEqualizer(false);
    };
    arguments.onRequestStandardRange = [] {};
    arguments.onConfigureApplications = [] {};
    arguments.identity = std::string(demo ? "true" : "false") + "-" + std::to_string(device ? device->id : 0);
    return arguments;
}

// --- Application menu actions

void VolumeMenuModel::performApplicationMenuAction(const ApplicationMenuAction& action, const AudioApplication& application) {
    using Kind = ApplicationMenuAction::Kind;
    const bool demo = demoMode();
    const std::string& bundleID = application.bundleID();

    switch (action.kind()) {
    case Kind::setVolumeBoost:
    case Kind::closeIndependentOutput:
    case Kind::editOutputSound:
        return;  // the global and independent-output menus carry these out
    case Kind::assignPreset: {
        if (!enableEqualizer()) return;
        ToneEqualizerStore& store = equalizerStore();
        store.assign(action.presetID(), bundleID);
        if (action.presetID()) store.setApplicationOverridesEnabled(true);
        return;
    }
    case Kind::selectOutputDevice:
        if (demo) {
            services_.demo.setOutput(action.outputDeviceUID(), bundleID);
        } else {
            services_.routes.setApplicationOutputDevice(bundleID, action.outputDeviceUID());
        }
        return;
    case Kind::tabSettings:
        if (!demo) services_.windows.showSettings(true, std::nullopt);
        return;
    case Kind::togglePin:
        if (demo) {
            services_.demo.togglePin(bundleID);
        } else {
            services_.applications.toggleApplicationPinned(bundleID);
        }
        return;
    case Kind::hide:
        if (demo) {
            services_.demo.setHidden(true, bundleID);
        } else {
            services_.applications.setApplicationHidden(bundleID, true);
        }
        return;
    case Kind::muteAndHide:
        if (!controlsActive()) return;
        if (demo) {
            services_.demo.hide(bundleID, true);
        } else {
            services_.applications.muteAndHideApplication(bundleID);
        }
        return;
    case Kind::editEqualizer:
        if (!enableEqualizer()) return;
        setEqualizerApplication(application);
        setShowsEqualizer(true);
        return;
    case Kind::createPreset:
        requestPresetCreation(application);
        return;
    }
}

}  // namespace tessaly
