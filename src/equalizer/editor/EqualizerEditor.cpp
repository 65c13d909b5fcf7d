/*
 * Decides what the equaliser editor shows and follows the objects it reads from. followState() and
 * followStore() each move one connection to the object now in use, and followSpectrum() starts or
 * ends the live spectrum to suit the store, the arguments and the visibility. Notices from the
 * audio source, the state or the store first bring these up to date and then go out as changed(),
 * upon which the widgets read the derived values again. Spectrum levels travel on a signal of
 * their own.
 */
#include "equalizer/editor/EqualizerEditor.h"

#include "design/controls/AnalyticsUI.h"
#include "equalizer/editor/EqualizerEditorAudio.h"
#include "foundation/text/Uuid.h"
#include "model/tone/ToneEqualizerStore.h"

#include <algorithm>

namespace tessaly {

EqualizerEditor::EqualizerEditor(EqualizerEditorSources sources, ToneEqualizerViewArguments arguments, QObject* parent)
    : QObject(parent),
      sources_(sources),
      arguments_(std::move(arguments)),
      live_(sources_.equalizers, sources_.spectrum, sources_.memory, sources_.outputs),
      analysisConsumer_(uuid::makeV4()) {
    connect(&sources_.audio, &EqualizerEditorAudio::changed, this, [this] {
        // The store may have been replaced, so the new one is followed before listeners are told
        // to read.
        followStore();
        Q_EMIT changed();
    });
    followState();
    followStore();
}

EqualizerEditor::~EqualizerEditor() {
    // The run ends here too (withdrawing the consumer); nobody listens any more.
    blockSignals(true);
    observation_.reset();
}

void EqualizerEditor::update(ToneEqualizerViewArguments arguments) {
    arguments_ = std::move(arguments);
    followState();
    followStore();
    // Needed besides followStore(), which returns early when the store is the same and would miss
    // a change of `isAnalysisActive`.
    followSpectrum();
    Q_EMIT changed();
}

// --- Store and caption

EqualizerEditorState& EqualizerEditor::state() const {
    // `live_` is mutable because this const method returns it as a non-const reference.
    return arguments_.state != nullptr ? *arguments_.state : live_;
}

ToneEqualizerStore& EqualizerEditor::store() { return state().store(arguments_.outputDevice); }

bool EqualizerEditor::showsMemoryCaption() const {
    return arguments_.outputDevice.has_value() && !state().settingsMemoryEnabled();
}

// --- Derived values

bool EqualizerEditor::supportsProcessing() const { return state().supportsProcessing(arguments_.outputDevice); }

double EqualizerEditor::sampleRate() const { return state().sampleRate(arguments_.outputDevice); }

// An application's assigned preset comes first, if overrides are on. An application without an
// assignment, or one whose assigned id is no longer among the options, gets the store's selected
// preset. Returned by value, as the options are a local list.
TonePreset EqualizerEditor::selected() {
    ToneEqualizerStore& edited = store();
    if (const auto& bundleID = arguments_.applicationBundleID; bundleID && edited.applicationOverridesEnabled()) {
        const auto& assignments = edited.assignments();
        if (const auto assigned = assignments.find(*bundleID); assigned != assignments.end()) {
            const auto options = edited.soundOptions();
            const auto preset = std::find_if(options.begin(), options.end(),
                                             [&](const TonePreset& p) { return p.id == assigned->second; });
            if (preset != options.end()) return *preset;
        }
    }
    return edited.selectedPreset();
}

bool EqualizerEditor::canEditTone() {
    ToneEqualizerStore& edited = store();
    if (arguments_.applicationBundleID) return edited.canEditApplicationTone(*arguments_.applicationBundleID);
    // Editing a built-in preset takes room for a new sound: with a built-in one selected at the
    // limit this is false, while a user preset stays editable there.
    return !edited.selectedPreset().isBuiltIn() || edited.canCreateSound();
}

EqualizerEditorSections EqualizerEditor::sections() {
    const bool on = store().enabled();
    const bool full = !arguments_.compact;
    const bool processing = supportsProcessing();
    const bool editable = canEditTone();

    EqualizerEditorSections s;
    // Only a routed output disables everything. Without one, missing processing disables the
    // preset row and the card, while the header and the option rows stay usable; the notice shows
    // in both cases if the store is on.
    s.editorDisabled = arguments_.outputDevice.has_value() && !processing;
    const bool whole = s.editorDisabled;
    s.outputLabel = {arguments_.outputDevice.has_value(), whole};
    s.header = {true, whole};
    s.presetRow = {on && full, whole || !processing};
    s.card = {on, whole || !processing};
    s.presetActions = {on && full, s.card.disabled};
    s.bandControls = {on, s.card.disabled || !editable};
    // Shown under the same condition that disables the band controls, so the two appear together.
    s.presetLimitCaption = {on && !editable, s.card.disabled};
    s.optionRows = {on && full, whole};
    s.unsupportedNotice = {on && !processing, whole};
    return s;
}

// --- View state

void EqualizerEditor::setNaming(bool naming) {
    // Equal values end here, as in the setters below, so a widget that writes a value back while
    // handling changed() does not start a loop.
    if (isNaming_ == naming) return;
    isNaming_ = naming;
    Q_EMIT changed();
}

void EqualizerEditor::setHoveredGainIndex(std::optional<int> index) {
    if (hoveredGainIndex_ == index) return;
    hoveredGainIndex_ = index;
    Q_EMIT changed();
}

void EqualizerEditor::setSoundName(std::string name) {
    if (soundName_ == name) return;
    soundName_ = std::move(name);
    Q_EMIT changed();
}

void EqualizerEditor::setRenamingID(std::optional<std::string> id) {
    if (renamingID_ == id) return;
    renamingID_ = std::move(id);
    Q_EMIT changed();
}

void EqualizerEditor::setNameFocused(bool focused) {
    if (nameFocused_ == focused) return;
    nameFocused_ = focused;
    Q_EMIT changed();
}

// --- Spectrum

void EqualizerEditor::setVisible(bool visible) {
    // No changed() here: no section depends on the visibility, only the spectrum does.
    if (visible_ == visible) return;
    visible_ = visible;
    followSpectrum();
}

void EqualizerEditor::followSpectrum() {
    // The band block is on screen while the editor is and its store is on.
    const bool onScreen = visible_ && store().enabled();
    const bool wanted = onScreen && arguments_.isAnalysisActive;
    // A change of `isAnalysisActive` ends the run even when the new value wants one again.
    if (observation_ && (!wanted || observedAnalysisActive_ != arguments_.isAnalysisActive)) observation_.reset();
    // Calling this again under unchanged conditions leaves the current run alone, so callers need
    // not check first.
    if (!wanted || observation_) return;
    observedAnalysisActive_ = arguments_.isAnalysisActive;
    SpectrumObservation::Target target{state().showsSampleWave(),
                                       arguments_.outputDevice ? std::optional(arguments_.outputDevice->id) : std::nullopt,
                                       analysisConsumer_};
    observation_ = std::make_unique<SpectrumObservation>(sources_.outputs, sources_.spectrum, sources_.scheduler,
                                                         std::move(target),
                                                         spectrumLevels_,
                                                         [this](const SpectrumLevels& levels) { publishLevels(levels); });
}

void EqualizerEditor::publishLevels(const SpectrumLevels& levels) {
    // Equal levels cause no repaint. The separate signal keeps the frequent level updates from
    // making the view refresh all its sections.
    if (spectrumLevels_ == levels) return;
    spectrumLevels_ = levels;
    Q_EMIT spectrumLevelsChanged();
}

void EqualizerEditor::followState() {
    EqualizerEditorState* current = &state();
    // A QPointer turns null when its object is destroyed, so a new state at the same address is
    // not taken for the old one.
    if (followedState_ == current) return;
    disconnect(followedStateConnection_);
    followedState_ = current;
    followedStateConnection_ = connect(current, &EqualizerEditorState::changed, this, [this] {
        // A change of the state can change the store: with settings memory turned off, a routed
        // output moves from its own store to the global one.
        followStore();
        Q_EMIT changed();
    });
}

void EqualizerEditor::followStore() {
    ToneEqualizerStore* current = &store();
    if (followedStore_ == current) return;
    disconnect(followedStoreConnection_);
    followedStore_ = current;
    followedStoreConnection_ = connect(current, &ToneEqualizerStore::configurationChanged, this, [this] {
        // The store may have been switched on or off, which decides whether the spectrum runs.
        followSpectrum();
        Q_EMIT changed();
    });
    // The new store may be on where the former was off, or the other way round.
    followSpectrum();
}

// --- Option rows

void EqualizerEditor::setApplicationOverridesEnabled(bool enabled) {
    // tracking() takes a reader and a writer and returns a function, called at once with
    // `enabled`. Both lambdas look the store up when they run, so they act on the current one.
    AnalyticsUI::tracking<bool>(
        AnalyticsControl::toneApplicationOverridesEnabled, AnalyticsInteraction::change,
        [this] { return store().applicationOverridesEnabled(); },
        [this](const bool& value) { store().setApplicationOverridesEnabled(value); })(enabled);
}

void EqualizerEditor::setExtendedRangeEnabled(bool enabled) {
    AnalyticsUI::tracking<bool>(AnalyticsControl::toneExtendedRange, AnalyticsInteraction::change,
                                [this] { return store().extendedRangeEnabled(); },
                                [this](const bool& value) {
                                    // A false result counts as a refusal and is left to the host,
                                    // if it gave a callback. Turning the range off with a band at
                                    // +15 dB, beyond 12, is such a case.
                                    if (!store().setExtendedRangeEnabled(value, false) && arguments_.onRequestStandardRange) {
                                        arguments_.onRequestStandardRange();
                                    }
                                })(enabled);
}

void EqualizerEditor::configureApplications() {
    AnalyticsUI::action(AnalyticsControl::toneConfigureApplications, false, [this] {
        // The callback is optional, and calling an empty std::function would throw.
        if (arguments_.onConfigureApplications) arguments_.onConfigureApplications();
    })();
}

}  // namespace tessaly
