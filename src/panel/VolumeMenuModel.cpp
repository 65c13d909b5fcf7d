/*
 * Answers the panel's questions by reading the selected DisplayedAudio, live or demonstration, and
 * adding the view state held here: search, edited output, toast and so on. Results are worked out
 * on request, so a listener re-reads them after a signal. Changes travel one path: a source
 * signal, a stored flag or a setter reaches markChanged(), which asks pendingChange_ for a later
 * emitChanged(), or just sets stale_ while the content is hidden. Row updates go round that path.
 * Preset requests check their conditions twice, once before asking for a name and again when the
 * name is saved, because the state can change in between.
 */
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

// The first two are source texts that showToast() looks up through L10n::text, so rewording one
// changes what is looked up. The last two are put into a PresetNameRequest as they stand.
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
    // Trimming comes before cutting, so leading spaces don't use up the limit: three spaces
    // followed by 64 letters keep all 64. Input of white space alone becomes empty, which the
    // onSave callbacks refuse.
    const std::string trimmed = QString::fromStdString(typed).trimmed().toStdString();
    return text::leadingCharacters(trimmed, ToneEqualizerStore::maximumNameLength);
}

// Appends a new user preset named `name` with `tone`; its id.
std::string appendPreset(ToneEqualizerStore& store, const std::string& name, const ToneParameters& tone) {
    // The list is copied, extended and handed back whole. The new preset is neither selected nor
    // assigned here; callers do that with the returned id, and they check canCreateSound()
    // beforehand.
    std::string id = uuid::makeV4();
    auto presets = store.presets();
    presets.push_back(TonePreset{id, name, tone, false});
    store.setPresets(std::move(presets));
    return id;
}

}  // namespace

// The members are initialised in the order the class declares them, which matters here: live_ is
// given equalizerPanelState_, and both it and demonstration_ are built from services_, so those
// must stay declared first.
VolumeMenuModel::VolumeMenuModel(Services services, double maximumMenuHeight, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      equalizerPanelState_(services_.defaults),
      live_(services_, equalizerPanelState_),
      demonstration_(services_.demo),
      outputSelectionRequestID_(uuid::makeV4()),
      maximumMenuHeight_(maximumMenuHeight) {
    // Live and demonstration sources are both followed, whichever is displayed, so switching
    // between them needs no reconnecting here. With `this` as context the connections end with the
    // model.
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
    // The first value is recorded without touching the player; followDemonstrationSetting() acts
    // on later differences from it.
    demonstrationRequested_ = demoEnabled();
    // displayed_ is null until this runs, and followDisplayedEqualizer() below dereferences it, so
    // this call must stay ahead of that one.
    selectDisplayed();
    // The stored flags may be written from any thread; the model hears of them on its own.
    settingsObserver_ = services_.defaults.addObserver([this](const std::string& key) {
        if (key == keys::storeDemoMode.name) {
            // With AutoConnection a write on the model's own thread is handled before the observer
            // returns, and a write from another thread is queued. A queued call is dropped if the
            // model is destroyed first, since `this` is its context.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    followDemonstrationSetting();
                    markChanged();
                },
                Qt::AutoConnection);
            return;
        }
        for (auto name : {keys::browserExtensionPromptDismissed.name, keys::scrollApplicationVolumeList.name,
                          keys::dismissedMediaKeyPermissionHint.name}) {
            if (key == name) {
                QMetaObject::invokeMethod(this, &VolumeMenuModel::markChanged, Qt::AutoConnection);
                return;
            }
        }
    });
    followDisplayedEqualizer();
}

// The panel's player follows the demonstration setting: on, it stops; off again, it starts again.
void VolumeMenuModel::followDemonstrationSetting() {
    const bool requested = demoEnabled();
    if (requested != demonstrationRequested_) {
        demonstrationRequested_ = requested;
        // Both directions stop the player: turning the demonstration on leaves it stopped, turning
        // it off stops and then starts it. Writing the same value again doesn't get here, so
        // playback isn't interrupted.
        services_.mediaPlayback.stop();
        if (!requested) services_.mediaPlayback.start();
    }
    // Runs even when the flag kept its value, because the choice goes by DemonstrationMode::isOn,
    // which takes the bundle identifier into account as well as the settings.
    selectDisplayed();
}

// The one place that decides which audio state the panel shows: at construction and whenever
// "storeDemoMode" is written. The demonstration shows rows of its own, so the live list's row
// updates are followed only while the live state shows.
void VolumeMenuModel::selectDisplayed() {
    const bool demonstration = DemonstrationMode::isOn(services_.bundle.identifier, services_.defaults);
    // Both candidates are members of this model, so displayed_ owns nothing and stays valid for
    // the model's lifetime. The cast gives the two branches a common pointer type.
    DisplayedAudio* selected = demonstration ? static_cast<DisplayedAudio*>(&demonstration_) : &live_;
    if (selected != displayed_) {
        displayed_ = selected;
        // Dropping the old connection first keeps a return to the live state from delivering a row
        // twice. On the first call the connection is empty and this does nothing.
        disconnect(applicationUpdates_);
        if (selected == &live_) {
            applicationUpdates_ = connect(&services_.applications, &ApplicationListControls::applicationUpdated, this,
                                          &VolumeMenuModel::followApplicationUpdate);
        }
    }
}

VolumeMenuModel::~VolumeMenuModel() {
    // The observer captures `this` and is no Qt connection, so it must be removed by hand or a
    // later settings write would call into a destroyed model.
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
    // Cleared before the signal goes out, so that a listener which hides the content and then
    // causes a change leaves the mark standing for the next showing.
    stale_ = false;
    // The displayed store may have changed along with the state, for instance through a new edited
    // output, so the connection is moved before listeners read the new store.
    followDisplayedEqualizer();
    Q_EMIT changed();
}

void VolumeMenuModel::followApplicationUpdate(const AudioApplication& row) {
    if (!contentShown_) {
        stale_ = true;
        return;
    }
    Q_EMIT applicationUpdated(row);
}

void VolumeMenuModel::setContentShown(bool shown) {
    if (shown == contentShown_) return;
    // The flag must be set before emitChanged(), which looks at it: with the old value it would
    // just mark the content stale again and send nothing.
    contentShown_ = shown;
    if (shown && stale_) emitChanged();
}

// The displayed store may be an output's own; its changes (turning it off hides the editor) must
// reach the panel too.
void VolumeMenuModel::followDisplayedEqualizer() {
    ToneEqualizerStore& store = displayedEqualizer();
    // The QPointer becomes null when the followed store is destroyed, so a new store at the same
    // address doesn't pass for the old one and still gets connected.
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
// What the user asked for, which may differ from what is shown: selectDisplayed() decides that
// through DemonstrationMode::isOn.
bool VolumeMenuModel::demoEnabled() const { return panel_settings::read(services_.defaults, keys::storeDemoMode); }
bool VolumeMenuModel::scrollApplicationVolumeList() const {
    return panel_settings::read(services_.defaults, keys::scrollApplicationVolumeList);
}
bool VolumeMenuModel::dismissedMediaKeyPermissionHint() const {
    return panel_settings::read(services_.defaults, keys::dismissedMediaKeyPermissionHint);
}

// --- Derived values

std::string VolumeMenuModel::presentationRevision() const { return services_.demo.presentationRevision(); }

bool VolumeMenuModel::controlsActive() const { return displayed_->controlsActive(); }
bool VolumeMenuModel::supportsVolume() const { return displayed_->supportsVolume(); }
std::optional<float> VolumeMenuModel::displayMaximumVolume() const { return displayed_->maximumVolume(); }
bool VolumeMenuModel::showsEqualizer() const { return displayed_->equalizerExpanded(); }
void VolumeMenuModel::setShowsEqualizer(bool shows) { displayed_->setEqualizerExpanded(shows); }

std::optional<AudioApplication> VolumeMenuModel::equalizerApplication() const {
    const auto bundleID = displayed_->equalizerApplicationID();
    if (!bundleID) return std::nullopt;
    // A remembered application that is not listed gives none, and applies again when it returns.
    for (const auto& application : displayed_->applications()) {
        if (application.bundleID() == *bundleID) return application;
    }
    return std::nullopt;
}

void VolumeMenuModel::setEqualizerApplication(const std::optional<AudioApplication>& application) {
    // Just the bundle ID is handed over, and equalizerApplication() looks up the row anew on each
    // read. An empty optional clears the target.
    std::optional<std::string> bundleID;
    if (application) bundleID = application->bundleID();
    displayed_->setEqualizerApplicationID(bundleID);
}

std::optional<AudioOutputDeviceInfo> VolumeMenuModel::independentEqualizerDevice() const {
    // The UID is kept when its output is no longer listed. Until it is listed again this gives
    // none, and displayedEqualizer() falls back to the displayed state's shared store.
    if (!independentEqualizerUID_) return std::nullopt;
    for (const auto& output : displayed_->independentOutputs()) {
        if (output.uid == *independentEqualizerUID_) return output;
    }
    return std::nullopt;
}

ToneEqualizerStore& VolumeMenuModel::displayedEqualizer() {
    if (auto device = independentEqualizerDevice()) return displayed_->equalizer(*device);
    return displayed_->equalizer();
}

BrowserTabSource& VolumeMenuModel::displayedBrowserTabs() { return displayed_->browserTabs(); }
std::string VolumeMenuModel::displayedDeviceName() const { return displayed_->deviceName(); }
float VolumeMenuModel::displayedMasterVolume() const { return displayed_->masterVolume(); }
int VolumeMenuModel::displayedMasterPercent() const { return displayed_->masterPercent(); }

std::optional<BrowserKind> VolumeMenuModel::rowBrowser(const AudioApplication& application) const {
    return displayed_->rowBrowser(application);
}

std::vector<AudioApplication> VolumeMenuModel::visibleApplications() const { return displayed_->visibleApplications(); }

std::vector<AudioApplication> VolumeMenuModel::filteredApplications() const {
    auto visible = visibleApplications();
    // The count is taken before filtering: with 10 visible rows a search text is ignored, with 11
    // it applies. Narrowing the list to a few rows therefore doesn't switch the search off.
    if (visible.size() < searchableRowCount || applicationSearch_.empty()) return visible;
    // A row goes only when neither its name nor its bundle ID contains the search text, so a match
    // in either one keeps it.
    std::erase_if(visible, [&](const AudioApplication& a) {
        return !text::containsIgnoringCase(a.name(), applicationSearch_) &&
               !text::containsIgnoringCase(a.bundleID(), applicationSearch_);
    });
    return visible;
}

std::vector<AudioApplication> VolumeMenuModel::applications(const std::optional<AudioOutputDeviceInfo>& output) const {
    return displayed_->routedTo(filteredApplications(), output);
}

std::vector<AudioApplication> VolumeMenuModel::unfilteredApplications(
    const std::optional<AudioOutputDeviceInfo>& output) const {
    return displayed_->routedTo(visibleApplications(), output);
}

std::string VolumeMenuModel::appDisplayName() const {
    return DemonstrationMode::appDisplayName(services_.bundle, services_.defaults);
}

std::vector<AudioApplication> VolumeMenuModel::equalizerTargetApplications() const {
    // The rows in the order the default output's list shows them, then the remembered application
    // when it is not among them.
    auto targets = displayed_->sorted(visibleApplications(), std::nullopt);
    // The remembered application is looked up among applications(), while the targets start from
    // visibleApplications(), so it can be missing from them. The bundle ID check keeps it from
    // being listed twice.
    if (auto application = equalizerApplication(); application && !containsBundleID(targets, application->bundleID())) {
        targets.push_back(*application);
    }
    return targets;
}

std::vector<BrowserKind> VolumeMenuModel::supplementalBrowsers() const {
    const std::set<std::string> hidden = displayed_->hiddenApplications();
    std::set<std::string> hiddenBundleIDs = hidden;
    for (const auto& application : services_.applications.audioApplications()) {
        // Tested against the untouched `hidden` set while hiddenBundleIDs grows. A hidden row with
        // bundle ID A that is classified under browser B adds B too, so hiding the row also counts
        // as hiding its browser.
        if (!hidden.contains(application.bundleID())) continue;
        const std::string& key = application.classifyingBundleID();
        if (BrowserKind::application(key)) hiddenBundleIDs.insert(key);
    }

    const auto visible = visibleApplications();
    // Built from the visible rows before the search is applied, so a browser whose row the search
    // filters out still counts as represented.
    std::set<BrowserKind> represented;
    for (const auto& application : visible) {
        if (auto browser = displayed_->rowBrowser(application, visible)) represented.insert(*browser);
    }

    const auto eligible = displayed_->browserTabs().listedBrowsers();
    return BrowserSupplementalRowPolicy::browsers(represented, hiddenBundleIDs, eligible, applicationSearch_);
}

// --- View state

void VolumeMenuModel::setApplicationSearch(const std::string& search) {
    // As in the setters below, an equal value returns early. A panel that writes the same value
    // back while handling changed() therefore doesn't set off another round.
    if (search == applicationSearch_) return;
    applicationSearch_ = search;
    markChanged();
}

void VolumeMenuModel::setBrowserCollapsed(BrowserKind browser, bool collapsed) {
    // insert().second and the erase count tell whether the set really changed, so collapsing a
    // browser that is already collapsed sends nothing.
    const bool changedSet = collapsed ? collapsedBrowsers_.insert(browser).second : collapsedBrowsers_.erase(browser) > 0;
    if (changedSet) markChanged();
}

bool VolumeMenuModel::browserPromptDismissed() const { return displayed_->browserPromptDismissed(); }

void VolumeMenuModel::dismissBrowserPrompt() {
    displayed_->dismissBrowserPrompt();
    markChanged();
}

void VolumeMenuModel::setIndependentEqualizerUID(std::optional<std::string> uid) {
    if (uid == independentEqualizerUID_) return;
    // This can change which store is displayed. The connection to the store isn't moved here but
    // in emitChanged(), just before the signal.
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
    // Nothing is marked changed; the caller gets the new identity as the result. The reference is
    // to the member, so the next renewal changes what it reads.
    outputSelectionRequestID_ = uuid::makeV4();
    return outputSelectionRequestID_;
}

void VolumeMenuModel::showToast(const std::string& sourceText) {
    deviceHiddenToast_ = L10n::text(sourceText);
    // A fresh identity marks each request as a new toast, even when the text is the same as the
    // last one.
    deviceHiddenToastID_ = uuid::makeV4();
    markChanged();
}

void VolumeMenuModel::showFeedback(const std::optional<std::string>& sourceText) {
    if (sourceText && !sourceText->empty()) return showToast(*sourceText);
    deviceHiddenToast_.reset();
    // With no text the message is dropped but the identity is still renewed, so an identity can
    // stand without a message.
    deviceHiddenToastID_ = uuid::makeV4();
    markChanged();
}

void VolumeMenuModel::showMediaFeedback(std::optional<std::string> message, std::string feedbackID) {
    deviceHiddenToast_ = std::move(message);
    deviceHiddenToastID_ = std::move(feedbackID);
    markChanged();
}

void VolumeMenuModel::clearToast() {
    // Both must be absent to skip the work, because showFeedback() without text leaves an identity
    // alone, which is still to be cleared here.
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
    // The edited output is dropped first, so displayedEqualizer() gives the shared store that is
    // switched on below. This happens even when the method then returns false.
    setIndependentEqualizerUID(std::nullopt);
    if (!supportsVolume()) {
        showToast(equalizerUnsupportedMessage);
        return false;
    }
    ToneEqualizerStore& store = displayed_->equalizer();
    // Already on counts as success but shows no toast; the message is for the change from off to
    // on.
    if (store.enabled()) return true;
    store.setEnabled(true);
    showToast(equalizerEnabledMessage);
    return true;
}

void VolumeMenuModel::requestPresetCreation(const std::optional<AudioApplication>& application) {
    if (!supportsVolume()) return;
    ToneEqualizerStore& store = displayed_->equalizer();
    if (!store.canCreateSound()) return;

    std::optional<std::string> assigned;
    // An application's assigned preset serves as the starting point just while overrides are
    // enabled. Otherwise, or when the assigned ID matches none of the sound options, the tone
    // comes from the selected preset.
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
    // Copied now and captured by value, so the new preset gets the tone as it was when the request
    // was made, whatever is edited while the name is typed.
    const ToneParameters tone = base ? base->tone : store.selectedPreset().tone;

    std::optional<std::string> bundleID;
    if (application) bundleID = application->bundleID();
    QPointer<ToneEqualizerStore> target(&store);
    QPointer<VolumeMenuModel> model(this);
    DisplayedAudio* source = displayed_;
    PresetNameRequest request{newPresetTitle, "", store.canCreateSound(), presetFailureMessage, {}};
    request.onSave = [model, source, target, bundleID, tone](const std::string& typed) {
        // The order matters: `source` is a plain pointer to a member of the model, so it may be
        // used only after `model` is known to be alive.
        if (!model || !target || !source->supportsVolume()) return false;
        const std::string name = presetName(typed);
        if (name.empty() || !target->canCreateSound()) return false;
        // The preset is added before anything refers to its id. With an application the id becomes
        // that application's assignment, replacing an earlier one, and the selected preset stays
        // as it was; without one it becomes the selected preset.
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
    if (!controlsActive() || !stillIndependent(displayed_->independentOutputs(), device.uid)) return;
    ToneEqualizerStore& store = displayed_->equalizer(device);
    if (!store.canCreateSound()) return;
    const ToneParameters tone = store.selectedPreset().tone;

    QPointer<ToneEqualizerStore> target(&store);
    QPointer<VolumeMenuModel> model(this);
    const std::string uid = device.uid;
    PresetNameRequest request{newPresetTitle, "", store.canCreateSound(), presetFailureMessage, {}};
    request.onSave = [model, target, uid, tone, stillIndependent](const std::string& typed) {
        // Unlike the shared case, the displayed state is read at saving time, so the output must
        // be independent in whichever state is showing then. The output is found by its UID, as
        // the device passed in may be gone by now.
        if (!model || !target || !model->controlsActive()) return false;
        if (!stillIndependent(model->displayed_->independentOutputs(), uid)) return false;
        const std::string name = presetName(typed);
        if (name.empty() || !target->canCreateSound()) return false;
        target->setSelectedPresetID(appendPreset(*target, name, tone));
        if (!target->enabled()) target->setEnabled(true);
        return true;
    };
    services_.equalizerEditor.presentPresetName(std::move(request));
}

ToneEqualizerViewArguments VolumeMenuModel::equalizerContent() {
    const auto device = independentEqualizerDevice();
    ToneEqualizerStore& store = displayedEqualizer();
    ToneEqualizerViewArguments arguments;
    arguments.compact = true;
    // Analysis is asked for only while the editor is expanded and the store is on.
    arguments.isAnalysisActive = showsEqualizer() && store.enabled();
    arguments.state = displayed_->equalizerEditorState();
    arguments.outputDevice = device;
    // An application target goes with the shared store alone. While an output's own store is
    // edited, the arguments carry the output and no application.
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
            // The target is read when the callback runs, so a selection made after these arguments
            // were built is honoured. The output in the other branch is a copy from building time,
            // which requestIndependentPresetCreation() checks again.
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
    // Zero stands for no edited output: a state named "x" gives "x-0", and "x-42" while it edits
    // the output with id 42. The application target is not part of it.
    arguments.identity = std::string(displayed_->name()) + "-" + std::to_string(device ? device->id : 0);
    return arguments;
}

// --- Application menu actions

void VolumeMenuModel::performApplicationMenuAction(const ApplicationMenuAction& action, const AudioApplication& application) {
    using Kind = ApplicationMenuAction::Kind;
    const std::string& bundleID = application.bundleID();

    switch (action.kind()) {
    case Kind::setVolumeBoost:
    case Kind::closeIndependentOutput:
    case Kind::editOutputSound:
        return;  // the global and independent-output menus carry these out
    case Kind::assignPreset: {
        // Runs before the assignment, so nothing is assigned when the output doesn't support the
        // equaliser. An action without a preset ID is still passed to assign(), but leaves the
        // overrides switch alone.
        if (!enableEqualizer()) return;
        ToneEqualizerStore& store = displayed_->equalizer();
        store.assign(action.presetID(), bundleID);
        if (action.presetID()) store.setApplicationOverridesEnabled(true);
        return;
    }
    case Kind::selectOutputDevice: displayed_->setApplicationOutput(bundleID, action.outputDeviceUID()); return;
    case Kind::tabSettings: displayed_->showTabSettings(); return;
    case Kind::togglePin: displayed_->togglePinned(bundleID); return;
    case Kind::hide: displayed_->hideApplication(bundleID); return;
    case Kind::muteAndHide:
        if (!controlsActive()) return;
        displayed_->muteAndHideApplication(bundleID);
        return;
    case Kind::editEqualizer:
        // Also clears the edited output; otherwise equalizerContent() would go on showing that
        // output and leave out the application chosen next.
        if (!enableEqualizer()) return;
        setEqualizerApplication(application);
        setShowsEqualizer(true);
        return;
    case Kind::createPreset:
        // The equaliser isn't switched on here. That happens in onSave, so a request abandoned
        // without saving leaves it as it was.
        requestPresetCreation(application);
        return;
    }
}

}  // namespace tessaly
