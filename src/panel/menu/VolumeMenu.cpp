/*
 * Builds the quick panel's column of sections once and keeps it in step with the model. A change
 * reported by the model leads to refresh(), which works out the plan, shows, dims or hides the
 * section widgets by it, then updates the equaliser and the toast. Each refresh ends by asking for
 * a measurement, whose results go back into the model as region limits and equaliser placement.
 * The next refresh hands those limits to the regions, until a measurement finds nothing to change.
 * Showing the widget starts the browser tab and Safari timers, and hiding it stops them.
 */
#include "panel/menu/VolumeMenu.h"

#include "design/controls/ProductGlassSurface.h"
#include "design/controls/ProductToast.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelServices.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/QuickPanelOverflowEqualizer.h"
#include "panel/VolumeMenuModel.h"
#include "panel/picker/OutputDevicePicker.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationVolumeRow.h"
#include "panel/rows/ApplicationsSectionContent.h"
#include "panel/sections/MasterVolumeSection.h"
#include "panel/sections/PanelFooter.h"
#include "panel/sections/PanelHeader.h"
#include "panel/sections/OutputGroupsSection.h"
#include "panel/sections/PanelHints.h"
#include "panel/sections/PanelPlayersSection.h"
#include "panel/sections/UpdateNoticeSection.h"
#include "panel/sound/OutputSoundWindow.h"
#include "panel/visual/PanelDisclosure.h"
#include "panel/visual/PanelGlassCard.h"
#include "panel/visual/QuickPanelListRegion.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tessaly {

namespace {

// Around the column of sections on the panel's glass.
constexpr int columnMargin = 10;

// `section` on the panel's card, the card keeping room for its shadow.
PanelGlassCard* onCard(QWidget* section, QMargins padding = {}) {
    // The card starts without a parent; adding it to the column in addCard() gives it one. The
    // padding comes on top of the shadow margins, so the section never lies on the shadow.
    auto* card = new PanelGlassCard();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(PanelGlassCard::shadowMargins() + padding);
    layout->setSpacing(0);
    layout->addWidget(section);
    return card;
}

// Draws `widget` at `opacity`; an opaque widget carries no effect.
void setOpacity(QWidget* widget, double opacity) {
    // The cast gives null for a widget without an effect as well as for one with another kind of
    // effect. The widget owns its effect, so setting null deletes it, and a later dimming has to
    // create a new one.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1.0) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// Keeps the order of the devices, so refresh() sees a mere reordering as a change too; it then
// only repeats its search for the shown output.
std::vector<std::string> uidsOf(const std::vector<AudioOutputDeviceInfo>& outputs) {
    std::vector<std::string> uids;
    uids.reserve(outputs.size());
    for (const auto& output : outputs) uids.push_back(output.uid);
    return uids;
}

}  // namespace

// Fills in the parts left unset, builds each section in column order, and takes its starting
// values from the model before the first refresh. The order in which sections join the column is
// their order on screen; the plan does not move them.
VolumeMenu::VolumeMenu(VolumeMenuModel& model, PanelSectionContext context, Parts parts, QWidget* parent)
    : QWidget(parent), model_(model), context_(std::move(context)), parts_(std::move(parts)) {
    setObjectName(QStringLiteral("volumeMenu"));
    // Made before the lists, because the default list factory below is given a reference to this
    // session.
    dragSession_ = std::make_unique<ApplicationOutputDragSession>(context_.scheduler,
                                                                  [this] { return context_.reducesMotion(); });
    if (!parts_.dragLauncher) {
        // The launcher must be in place before the next step, which dereferences
        // parts_.dragLauncher. ownLauncher_ holds only a launcher made here; one passed in stays
        // with its owner.
        ownLauncher_ = std::make_unique<QtApplicationDragLauncher>();
        parts_.dragLauncher = ownLauncher_.get();
    }
    if (!parts_.applicationList) parts_.applicationList = ApplicationVolumeList::factory(*dragSession_, *parts_.dragLauncher);
    if (!parts_.outputPicker)
        parts_.outputPicker = [](PanelSectionContext& c, QWidget* p) -> OutputPickerView* { return new OutputDevicePicker(c, p); };
    if (!parts_.showOutputSound) {
        // The window controller exists only when no function was passed in. The function captures
        // this and reads the model's stores at the moment of the call.
        soundWindows_ = std::make_unique<OutputSoundWindowController>(parts_.dialogs);
        parts_.showOutputSound = [this](const AudioOutputDeviceInfo& device) { soundWindows_->show(model_.audio(), model_.outputs(), model_.deviceMemory(), model_.independentOutputControls(), device); };
    }
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    introduction_ = new PermissionIntroduction(context_, this);
    body->addWidget(introduction_);

    mainMenu_ = new ProductGlassSurface(GlassSurfaceOptions{false, true, 0.16, 24}, this);
    mainMenu_->setObjectName(QStringLiteral("mainMenu"));
    mainMenu_->setFixedWidth(width);
    body->addWidget(mainMenu_);
    column_ = new QVBoxLayout(mainMenu_);
    column_->setContentsMargins(columnMargin, columnMargin, columnMargin, columnMargin);
    column_->setSpacing(8);

    header_ = new PanelHeader(context_);
    sections_[PanelSectionKind::header] = header_;
    column_->addWidget(header_);

    simulatedSound_ = new SimulatedSoundSection(context_);
    addCard(onCard(simulatedSound_), PanelSectionKind::simulatedSoundNotice);

    output_ = new OutputSection(context_, parts_.outputPicker);
    addCard(onCard(output_), PanelSectionKind::outputCard);

    // The groups of independent outputs stand here in their own region.
    auto* groups = new QuickPanelListRegion(QuickPanelRegion::groups);
    // The region itself is registered at once, but its content is made later by
    // placeOutputGroups(), when the plan first asks for groups.
    sections_[PanelSectionKind::groups] = groups;
    column_->addWidget(groups);

    master_ = new MasterVolumeSection(context_);
    addCard(onCard(master_), PanelSectionKind::masterCard);
    applications_ = new ApplicationsSection(
        context_, [this] { return model_.filteredApplications(); }, true, true, std::nullopt, parts_.applicationList);
    addCard(onCard(applications_), PanelSectionKind::applicationsCard);
    addCard(onCard(new UnsupportedSection(context_)), PanelSectionKind::unsupportedCard);

    equalizer_ = new PanelDisclosure(context_.scheduler, [this] { return context_.reducesMotion(); });
    equalizer_->setObjectName(QStringLiteral("inlineEqualizer"));
    sections_[PanelSectionKind::equalizer] = equalizer_;
    column_->addWidget(equalizer_);

    mediaKeyHint_ = new MediaKeyPermissionSection(context_);
    // The hint draws its own card.
    addCard(mediaKeyHint_, PanelSectionKind::mediaKeyHint);

    players_ = new QuickPanelListRegion(QuickPanelRegion::players);
    sections_[PanelSectionKind::players] = players_;
    column_->addWidget(players_);
    playersSection_ = new PanelPlayersSection(model_, context_.scheduler, parts_.mediaCards);
    players_->setContent(playersSection_);
    // Later, not inside the refresh that showed or hid a card.
    connect(playersSection_, &PanelPlayersSection::shownCardsChanged, this, [this] { applyPlan(); }, Qt::QueuedConnection);

    updateNotice_ = new UpdateNoticeSection(context_);
    addCard(onCard(updateNotice_), PanelSectionKind::updateNotice);

    footer_ = new PanelFooter(context_);
    sections_[PanelSectionKind::footer] = footer_;
    column_->addWidget(footer_);

    toast_ = new ProductToast(mainMenu_, context_.scheduler);
    // The panel grows under its footer for the capsule, so that it covers no control.
    toast_->reserveRoomIn(column_);
    overflow_ = std::make_unique<QuickPanelOverflowEqualizer>(context_.scheduler, parts_.dialogs);
    // This and the three values read before refresh() are the starting points that later refreshes
    // compare with. Without them the first refresh would take the model's existing state for news,
    // for instance clearing a section's message over an error that was already there.
    presentationRevision_ = model_.presentationRevision();

    mainMenu_->installEventFilter(this);
    connect(&model_, &VolumeMenuModel::changed, this, &VolumeMenu::refresh);
    lastControllerError_ = model_.audio().errorMessage();
    lastMediaFeedbackID_ = model_.mediaPlayback().feedbackID();
    lastIndependentUIDs_ = uidsOf(model_.outputs().independentOutputDevices());
    refresh();
    // Built out of sight: the sections follow the model from the first showing on.
    model_.setContentShown(isVisible());
}

VolumeMenu::~VolumeMenu() {
    // The timers call back into this object, so they are cancelled before anything is taken down.
    // The equaliser window goes next, since its callbacks use the model and the editor through
    // this.
    pendingMeasurement_.cancel();
    stopTasks();
    overflow_.reset();
    // The rows use the drag session and launcher to the end of their lives.
    mainMenu_->removeEventFilter(this);
    // Left to the QWidget destructor, this child would be deleted only after the members, and so
    // after the drag session and the launcher were gone.
    delete mainMenu_;
}

// For a carded section the map holds the card and not the section inside, so hiding, dimming and
// disabling reach the shadow and glass as well.
QWidget* VolumeMenu::addCard(QWidget* section, PanelSectionKind kind) {
    sections_[kind] = section;
    column_->addWidget(section);
    return section;
}

QWidget* VolumeMenu::section(PanelSectionKind kind) const {
    auto found = sections_.find(kind);
    return found == sections_.end() ? nullptr : found->second;
}

bool VolumeMenu::showsIntroduction() const {
    return !model_.displayed().introductionCompleted();
}

void VolumeMenu::refresh() {
    const bool introduction = showsIntroduction();
    introduction_->setVisible(introduction);
    mainMenu_->setVisible(!introduction);

    // A list that shrank below the searchable length drops its search.
    const std::size_t visibleCount = model_.visibleApplications().size();
    // The first refresh has no earlier count and leaves the search alone. After that, a count that
    // changes and ends below the searchable length clears it, while an unchanged short list does
    // not clear it again.
    if (lastVisibleCount_ && *lastVisibleCount_ != visibleCount && visibleCount < VolumeMenuModel::searchableRowCount)
        model_.setApplicationSearch({});
    lastVisibleCount_ = visibleCount;

    // The controller's new error shows in place of a section's message.
    const auto error = model_.audio().errorMessage();
    // An error that goes away counts as a change as well as one that appears. The new value is
    // stored before the message is cleared, so a refresh caused by the clearing would not find it
    // new again.
    if (error != lastControllerError_) {
        lastControllerError_ = error;
        model_.clearToastMessage();
    }
    followMediaFeedback();

    // An independent output whose equaliser is shown went away: the equaliser closes rather
    // than going on with the global store.
    auto uids = uidsOf(model_.outputs().independentOutputDevices());
    // The list is stored first and then searched, so an equaliser stays open when some other
    // output leaves. With outputs A and B and the equaliser on A, losing B changes nothing here,
    // while losing A closes it.
    if (uids != lastIndependentUIDs_) {
        lastIndependentUIDs_ = std::move(uids);
        const auto& shown = model_.independentEqualizerUID();
        if (shown && std::find(lastIndependentUIDs_.begin(), lastIndependentUIDs_.end(), *shown) == lastIndependentUIDs_.end()) {
            model_.setIndependentEqualizerUID(std::nullopt);
            model_.setShowsEqualizer(false);
        }
    }

    // The order of these steps matters. A new presentation resets view state that the plan reads,
    // the players' refresh settles the number of cards the plan is given, and both equaliser steps
    // use the plan just made. The regions are watched last, because the earlier steps may have
    // created new ones.
    followPresentation();
    playersSection_->refresh();
    applyPlan();
    refreshEqualizer();
    refreshOverflowEqualizer();
    refreshToast();
    watchRegions();
    scheduleMeasurement();
}

// Computes the plan afresh and applies it to the existing widgets. It also runs by itself when the
// number of player cards changes, without the rest of refresh().
void VolumeMenu::applyPlan() {
    const bool showsUpdateNotice = updateNoticeValues(model_).has_value();
    plan_ = panelSectionPlan(planInputs(model_, playersSection_->shownCards(), showsUpdateNotice));
    // The notice and the simulated sound section are brought up to date before they are shown, so
    // they do not appear with old values.
    if (showsUpdateNotice) updateNotice_->refresh();
    if (plan_.has(PanelSectionKind::simulatedSoundNotice)) simulatedSound_->refresh();
    for (const auto& [kind, widget] : sections_) {
        // The plan lists only the sections that are present, so a widget with no entry is hidden
        // and keeps its last opacity and enabled state until it returns.
        auto planned = std::find_if(plan_.sections.begin(), plan_.sections.end(),
                                    [kind = kind](const PlannedSection& s) { return s.kind == kind; });
        const bool present = planned != plan_.sections.end();
        widget->setVisible(present);
        if (!present) continue;
        setOpacity(widget, planned->opacity);
        widget->setEnabled(planned->enabled);
    }
    // Without a card the players region takes no room.
    players_->setVisible(playersSection_->shownCards() > 0);
    placeOutputGroups(plan_.has(PanelSectionKind::groups));
    // The groups' and players' regions take their limits from the height loop.
    auto* groups = static_cast<QuickPanelListRegion*>(sections_[PanelSectionKind::groups]);
    const auto& heights = model_.regionHeights();
    for (auto* region : {groups, players_}) {
        auto limit = heights.find(region->id());
        // A region without an entry in the model's heights gets no limit and may take its full
        // height.
        region->setMaximumHeight(limit == heights.end() ? std::nullopt : std::optional<double>(limit->second));
    }
}

// Unlike the other sections, the groups exist only while the plan has them. Most refreshes stop at
// the comparison below, because what is wanted already matches what is built.
void VolumeMenu::placeOutputGroups(bool present) {
    auto* region = static_cast<QuickPanelListRegion*>(sections_[PanelSectionKind::groups]);
    if (present == (groups_ != nullptr)) return;
    if (present) {
        groups_ = new OutputGroupsSection(
            context_, OutputGroupsSection::Parts{*dragSession_, parts_.outputPicker, parts_.applicationList,
                                                 parts_.showOutputSound});
        region->setContent(groups_);
        region->setReportsSize(true);
    } else {
        // takeContent() gives the widget back to the caller, so it is deleted here. The pointer is
        // cleared afterwards, since outputGroups() and the comparison above both rely on null
        // meaning that no section is built.
        delete region->takeContent();
        groups_ = nullptr;
    }
}

// Keeps the inline equaliser in line with the plan. The editor view is made at the first opening
// and then kept through closings, so that it can be updated instead of built again.
void VolumeMenu::refreshEqualizer() {
    const bool open = plan_.equalizerOpen;
    // The equaliser that closes comes back inline at its next opening.
    if (lastEqualizerOpen_ && !open && model_.detachedEqualizer()) model_.setDetachedEqualizer(false);
    lastEqualizerOpen_ = open;
    // Without an editor, or when the plan has no place for the equaliser, the disclosure is
    // collapsed and the view is left as it is.
    if (!parts_.equalizerEditor || !plan_.has(PanelSectionKind::equalizer)) {
        equalizer_->setExpanded(false, false);
        return;
    }
    if (open) {
        const auto arguments = model_.equalizerContent();
        // The null test comes first, so the editor is never asked to update a view that was not
        // made. When the editor answers that it cannot take the new content, a fresh view replaces
        // the old one.
        if (!equalizerView_ || !parts_.equalizerEditor->updateToneEqualizerView(equalizerView_, arguments)) {
            auto* padded = new QWidget();
            auto* layout = new QVBoxLayout(padded);
            // The gap of 8 belongs to the disclosed content, so it opens and closes with the
            // equaliser and leaves no space behind when collapsed.
            layout->setContentsMargins(0, 8, 0, 0);
            equalizerView_ = parts_.equalizerEditor->makeToneEqualizerView(arguments, padded);
            layout->addWidget(equalizerView_);
            equalizer_->setChild(padded);
        }
    }
    // While closed, clicks pass through the equaliser, even though its view may still be there.
    equalizer_->setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    // Refreshes are frequent, so the disclosure is told only when its state really differs.
    if (equalizer_->isExpanded() != open) equalizer_->setExpanded(open);
}

// The revision is stored before the model is changed, so a refresh set off by one of these calls
// would return early and not reset everything again.
void VolumeMenu::followPresentation() {
    auto revision = model_.presentationRevision();
    if (revision == presentationRevision_) return;
    presentationRevision_ = std::move(revision);
    // The loop runs over a copy, because each call may change the very set the model returned.
    for (auto browser : std::set<BrowserKind>(model_.collapsedBrowsers())) model_.setBrowserCollapsed(browser, false);
    model_.setDetachedEqualizer(false);
    model_.setIndependentEqualizerUID(std::nullopt);
    model_.setShowsOutputDevices(false);
}

// Tells the window host only when the wish to show the window changes. Closing the window merely
// turns the equaliser off in the model; the following refresh then plans it closed,
// refreshEqualizer() clears the detached state, and this method sends the wish to hide.
void VolumeMenu::refreshOverflowEqualizer() {
    const bool presented = plan_.equalizerOpen && model_.detachedEqualizer() && parts_.equalizerEditor;
    if (presented == overflowPresented_) return;
    overflowPresented_ = presented;
    QuickPanelOverflowEqualizer::Wish wish;
    wish.isPresented = presented;
    wish.onClose = [this] { model_.setShowsEqualizer(false); };
    // The host asks for the content when it needs it, so the editor is made from the model's
    // equaliser content of that moment. It is a second view, separate from the inline one.
    wish.content = [this](QWidget* parent) -> QWidget* {
        auto* padded = new QWidget(parent);
        padded->setFixedWidth(QuickPanelOverflowEqualizer::width);
        auto* layout = new QVBoxLayout(padded);
        const int inset = QuickPanelOverflowEqualizer::contentInset;
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->addWidget(parts_.equalizerEditor->makeToneEqualizerView(model_.equalizerContent(), padded));
        return padded;
    };
    overflow_->update(std::move(wish));
}

// A section's message goes before the controller's error. The toast is given its state at every
// refresh, and the identifier tells a repeated message from the same one still showing.
void VolumeMenu::refreshToast() {
    const auto& section = model_.deviceHiddenToast();
    std::optional<QString> message;
    if (section) message = QString::fromStdString(*section);
    else if (lastControllerError_) message = QString::fromStdString(*lastControllerError_);
    std::optional<QUuid> id;
    if (const auto& raw = model_.deviceHiddenToastID()) {
        // Identifiers are UUIDs; anything else still gets a presentation of its own.
        const QString text = QString::fromStdString(*raw);
        id = QUuid::fromString(text);
        // A version 5 identifier is computed from the text, so the same unreadable text gives the
        // same identifier at each refresh. A random one would look like a new message every time.
        if (id->isNull()) id = QUuid::createUuidV5(QUuid(), text);
    }
    toast_->present(message, false, id);
}

// A failed player command renews its feedback identifier, so the toast starts again even for the
// text it already shows. A failure while the panel is away is not kept for its next opening.
void VolumeMenu::followMediaFeedback() {
    PanelMediaPlayback& player = model_.mediaPlayback();
    if (player.feedbackID() == lastMediaFeedbackID_) return;
    lastMediaFeedbackID_ = player.feedbackID();
    if (isVisible()) model_.showMediaFeedback(player.errorMessage(), lastMediaFeedbackID_);
}

void VolumeMenu::watchRegions() {
    // The search goes through all levels, so it also finds regions inside sections and ones
    // created since the last refresh. The unique connection keeps the repeated calls from adding a
    // second signal to a region already watched.
    for (auto* region : mainMenu_->findChildren<QuickPanelListRegion*>())
        connect(region, &QuickPanelListRegion::measurementChanged, this, &VolumeMenu::scheduleMeasurement,
                Qt::UniqueConnection);
}

bool VolumeMenu::event(QEvent* event) {
    bool menuKey = false;
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must match exactly: Shift+F10 opens the menu, Ctrl+Shift+F10 does not.
        menuKey = (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier) ||
                  (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
    } else if (event->type() == QEvent::ContextMenu) {
        // X11 sends the Menu key as a key press and as a context-menu request: either opens it once.
        menuKey = static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    }
    if (menuKey) {
        // With a popup already open the request is still accepted but opens nothing, which is how
        // the second of the two events for one key press ends. A focus outside the rows also opens
        // nothing.
        if (!QApplication::activePopupWidget()) {
            if (auto* button = ApplicationMenuButton::ofRowHolding(QApplication::focusWidget())) button->openMenu();
        }
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Only listens: the event goes on to the menu as usual. A layout request tells that some section
// wants another size, a resize that the menu has got one.
bool VolumeMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainMenu_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        scheduleMeasurement();
    return QWidget::eventFilter(watched, event);
}

void VolumeMenu::scheduleMeasurement() {
    // A refresh, several regions and the event filter may all ask within one turn. The first
    // request sets the timer and the others find it active, so a single pass serves them all.
    if (pendingMeasurement_.isActive()) return;
    pendingMeasurement_ = context_.scheduler.after(Duration::zero(), [this] { measure(); });
}

// Asks whether the menu would show if the panel did, so a hidden panel can be measured but one
// showing the introduction is not. Room kept for a toast is taken off below: when it raises the
// bottom margin from 10 to 50, a total of 640 counts as 600.
void VolumeMenu::measure() {
    if (!mainMenu_->isVisibleTo(this)) return;
    ++measurementPasses_;
    // Applies pending layout changes first, so that the regions' reports and the total describe
    // the same state.
    if (auto* layout = mainMenu_->layout()) layout->activate();
    QuickPanelMeasurements measurements = QuickPanelListRegion::collect(mainMenu_);
    measurements.total = mainMenu_->hasHeightForWidth() ? mainMenu_->heightForWidth(width) : mainMenu_->sizeHint().height();
    // The room kept for a toast passes with it: it neither moves the editor out nor shortens a list.
    measurements.total -= column_->contentsMargins().bottom() - columnMargin;
    lastMeasurements_ = measurements;
    // With a maximum of 600, a fixed height of 480 and two lists with rows, 480 + 2 × 72 = 624 is
    // too much and the attached equaliser moves out; a fixed height of 440 gives 584 and it stays.
    const auto decision = decideMeasurements(measurements, model_.maximumMenuHeight(), plan_.equalizerOpen,
                                             model_.detachedEqualizer(), model_.regionHeights());
    if (decision.detachEqualizer) model_.setDetachedEqualizer(true);
    // Nothing is written when the limits stay as they are. That lets the loop between measuring
    // and refreshing come to rest.
    if (decision.regionHeights) model_.setRegionHeights(*decision.regionHeights);
}

// Hidden, the content does no work for the model's changes; shown again, it catches up in one
// refresh before its first paint.
void VolumeMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A player's failure while the panel was away is not shown at its opening.
    lastMediaFeedbackID_ = model_.mediaPlayback().feedbackID();
    // The feedback identifier has to be noted before this call, because the refresh that catches
    // up compares with it and would otherwise show the old failure.
    model_.setContentShown(true);
    startTasks();
}

void VolumeMenu::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopTasks();
    model_.clearToast();
    model_.setContentShown(false);
}

void VolumeMenu::startTasks() {
    // Stops whatever still runs, so that a repeated start does not leave two chains of timers side
    // by side.
    stopTasks();
    // The players hear of the showing in either case; only the browser timers depend on the check
    // below.
    playersSection_->panelShown();
    if (!model_.displayed().followsRunningBrowsers()) return;
    refreshTabs();
    readSafari();
}

void VolumeMenu::stopTasks() {
    // Cancelling a timer cannot call back a Safari read already under way, so the number changes
    // instead. A read started at 4 finds 5 when its answer arrives, and the answer is dropped.
    ++taskGeneration_;
    tabRefresh_.cancel();
    safariRead_.cancel();
}

void VolumeMenu::refreshTabs() {
    model_.browserTabs().refresh();
    // The timer is set again after each refresh, so the interval is the pause between refreshes
    // and a slow one does not pile up others.
    tabRefresh_ = context_.scheduler.after(tabRefreshInterval, [this] { refreshTabs(); });
}

// The next read is scheduled only when the answer to this one has come, so two reads of one chain
// never overlap. The 3 seconds are counted from the answer.
void VolumeMenu::readSafari() {
    auto& tabs = model_.browserTabs();
    auto next = [this] { safariRead_ = context_.scheduler.after(safariReadInterval, [this] { readSafari(); }); };
    // In this mode nothing is read, but the timer goes on, so reading begins within one interval
    // once the mode ends.
    if (tabs.presentationOnly()) {
        next();
        return;
    }
    const int generation = taskGeneration_;
    QPointer<VolumeMenu> self(this);
    tabs.readSafariExtensionEnabled([self, generation, next](std::optional<bool> enabled) {
        // The widget may be gone when the answer comes, so the pointer is tested before anything
        // else of it is used, including the call to next, which captures this.
        if (!self || self->taskGeneration_ != generation) return;
        auto& source = self->model_.browserTabs();
        // An unknown state, none, differs from a known false, and each change between them is
        // stored. Equal values are not written again.
        if (source.safariExtensionEnabled() != enabled) source.setSafariExtensionEnabled(enabled);
        next();
    });
}

}  // namespace tessaly
