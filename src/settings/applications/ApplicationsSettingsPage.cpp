/*
 * Builds the Applications settings tab as four cards and keeps its application rows in step with
 * the current source. A change announced by the outputs, the list controls, the routing controls
 * or the demonstration model leads to showSource(), which refreshes the bound controls, may drop
 * the search text and ends in showList(). Typing in the search field goes straight to showList(),
 * which computes the wanted row states and then does nothing, updates buttons in place or calls
 * rebuildRows(). The search text and the scroll request are references to state held outside the
 * page, so writes here outlive it. After a rebuild, rows_ and shownRows_ match index by index.
 */
#include "settings/applications/ApplicationsSettingsPage.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ApplicationSearchField.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "equalizer/controls/ApplicationTonePicker.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/demo/DevelopmentAudioDemo.h"
#include "panel/rows/ApplicationVolumeRow.h"
#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/outputs/PublishedOutputState.h"
#include "settings/kit/SettingsBindingAdapters.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsMenuPicker.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tessaly {

namespace Rules = ApplicationsSettingsRules;

// ---- Symbol button

ApplicationRowButton::ApplicationRowButton(QWidget* parent) : ProductSymbolButton({}, {18, 18}, 14, parent) {
    // The size is fixed once, before a symbol is set, so swapping symbols later cannot shift the
    // row.
    setFixedSize(sizeHint());
    // Reachable with Tab, while a click leaves the keyboard focus where it was, for instance in
    // the search field.
    setFocusPolicy(Qt::TabFocus);
    // The colour is a function that reads orange_ when called, so show() only has to flip the flag
    // and repaint.
    setColor([this](const QWidget*) {
        return orange_ ? ProductPalette::systemOrange().resolve(this) : ProductPalette::label().resolve(this);
    });
}

// Applies a computed look in place. This overload hides QWidget::show() for the type: calling
// show() without an argument needs a QWidget pointer or a qualified name.
void ApplicationRowButton::show(const Rules::RowButtons::Button& look) {
    setSymbol(look.symbol);
    orange_ = look.orange;
    setEnabled(look.enabled);
    setToolTip(look.toolTip);
    setAccessibleName(look.accessibleName);
    update();
}

// ---- Page

namespace {

// Called without a parent, the label has no owner until the card or layout it is handed to adopts
// it.
ProductLabel* secondaryText(const QString& text, int size, QWidget* parent = nullptr) {
    auto* label = new ProductLabel(text, ProductFont::system(size), parent);
    label->setTextStyle(ProductTextStyle::secondary);
    label->setWordWrap(true);
    return label;
}

// A picker row: the title over its description, at least 16 points of space, the menu.
QWidget* pickerRow(std::string_view title, std::string_view description, QWidget* menu) {
    // Created without a parent; adding the row to a layout that belongs to a widget gives it its
    // owner, and the menu becomes a child of the row in the same way.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* heading = new ProductLabel(L10n::qtext(title), ProductFont::system(13, QFont::Medium), row);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    texts->addWidget(secondaryText(L10n::qtext(description), 12, row));
    // The stretch of 1 gives the texts all spare width, which keeps the menu at the right edge.
    line->addLayout(texts, 1);
    // Qt's box layout applies its own spacing once across a spacer, so 16 - 12 = 4 points are
    // added here and 4 + 12 gives 16. A line spacing above 16 would make this negative.
    line->addSpacing(16 - line->spacing());
    line->addWidget(menu, 0, Qt::AlignVCenter);
    return row;
}

// The application's icon in a 24-point box.
class RowIcon final : public QWidget {
public:
    RowIcon(ApplicationIconPtr icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The label colour is resolved at each paint, not stored, so a repaint picks up the
        // appearance of that moment.
        paintApplicationIcon(painter, icon_, QRectF(rect()), ProductPalette::label().resolve(this));
    }

private:
    ApplicationIconPtr icon_;
};

}  // namespace

// Decides whether showList() may leave the rows alone. Anything a row newly displays has to be
// compared here, and in showList()'s own field comparison if it lies outside the buttons;
// otherwise a change in that value alone leaves the old row on screen.
bool ApplicationsSettingsPage::RowState::operator==(const RowState& other) const {
    return application.bundleID == other.application.bundleID && application.name == other.application.name &&
           application.isActive == other.application.isActive && application.icon == other.application.icon &&
           buttons == other.buttons;
}

// Creates the cards from top to bottom, then connects the sources, then fills in the values. The
// controls, the scheduler and the strings behind state are held by reference, so they must outlive
// the page.
ApplicationsSettingsPage::ApplicationsSettingsPage(const PublishedOutputState& outputs, ApplicationListControls& applications,
                                                   ApplicationRouteControls& routes,
                                                   EqualizerStoreControls& equalizers, ApplicationsDemonstration demonstration, ApplicationsPageState state,
                                                   Scheduler& scheduler, const SettingsKit& kit, QWidget* parent)
    : SettingsScroll(parent),
      applications_(applications),
      sources_(outputs, applications, equalizers, demonstration),
      state_(state),
      scheduler_(scheduler) {
    using Routes = ApplicationRouteControls;
    using List = ApplicationListControls;
    // Measured widths are fractional; rounding up keeps the cast from cutting off part of a point,
    // so 118.2 becomes 119. Both pickers get this width and therefore line up.
    const int pickerWidth = static_cast<int>(std::ceil(Rules::pickerWidth(Rules::measureInStandardFont)));

    // 1. Routing: the header switch and its description.
    SettingsSectionHeader routing;
    routing.headerToggle = controllerBinding(routes, &Routes::applicationOutputEnabled, &Routes::setApplicationOutputEnabled);
    routing.headerToggleAnalytics = AnalyticsControl::settingsApplicationOutputEnabled;
    routing_ = kit.settingsSection("按应用分配输出设备", "speaker.wave.2", std::move(routing),
                                   {secondaryText(L10n::qtext("为不同应用指定输出设备，并分别控制各设备的音量和均衡器。"), 12)});
    addContent(routing_);

    // 2. "预设声音规则".
    SettingsSliderOptions firstVolume;
    firstVolume.control = AnalyticsControl::settingsApplicationsPanevolumeSlider3;
    firstVolume.title = "首次音量";
    // The capture refers to the controls object itself, not to the constructor's parameter, so it
    // stays valid after construction as long as that object lives.
    firstVolume.value = [&applications] { return Rules::shownFirstVolume(applications.defaultApplicationVolume()); };
    firstVolume.lower = 0;
    firstVolume.upper = 1;
    firstVolume.set = [&applications](float volume) { applications.setDefaultApplicationVolume(volume); };
    firstVolume_ = kit.volumeSlider(std::move(firstVolume));
    addContent(kit.settingsSection(
        "预设声音规则", "wand.and.stars", {},
        {firstVolume_, new ProductDivider(Qt::Horizontal),
         kit.settingToggle(AnalyticsControl::settingsApplicationsPanesettingToggle12, "新启动应用自动静音",
                           "应用本次启动后首次输出声音时自动静音",
                           controllerBinding(applications, &List::muteNewApplications, &List::setMuteNewApplications))}));

    // 3. Hiding silent applications.
    std::vector<SettingsMenuPicker<InactiveApplicationTimeout>::Choice> timeouts;
    for (auto timeout : kInactiveApplicationTimeouts) timeouts.emplace_back(timeout, Rules::timeoutLabel(timeout));
    auto* timeoutPicker = new SettingsMenuPicker<InactiveApplicationTimeout>(
        std::move(timeouts),
        controllerBinding(applications, &List::inactiveApplicationTimeout, &List::setInactiveApplicationTimeout),
        AnalyticsControl::settingsApplicationsPanePicker1, L10n::qtext("未发声时长"), pickerWidth);
    auto* exitPicker = new SettingsMenuPicker<bool>(
        {{true, Rules::exitConditionLabel(true)}, {false, Rules::exitConditionLabel(false)}},
        controllerBinding(applications, &List::hideInactiveOnlyAfterExit, &List::setHideInactiveOnlyAfterExit),
        AnalyticsControl::settingsInactiveAppState, L10n::qtext("运行状态条件"), pickerWidth);
    // Kept so that showSource() can enable or disable this picker along with the timeout.
    exitCondition_ = exitPicker;
    auto* hiding = new QWidget;
    auto* hidingColumn = new QVBoxLayout(hiding);
    hidingColumn->setContentsMargins(0, 0, 0, 0);
    hidingColumn->setSpacing(10);
    hidingColumn->addWidget(pickerRow("未发声时长", "未发声达到指定时长后，从快捷面板隐藏。", timeoutPicker));
    hidingColumn->addWidget(new ProductDivider(Qt::Horizontal));
    hidingColumn->addWidget(
        pickerRow("运行状态条件", "此条件适用于普通应用和托盘应用；后台服务只按未发声时长隐藏。", exitPicker));
    addContent(kit.settingsSection("无声音的 App 自动从快捷面板隐藏", "eye.slash", {}, {hiding}));

    // 4. "应用管理": the anchor first, whatever the list holds; it takes no room (nor the card's
    // spacing between rows), sitting at the content's top edge.
    auto* management = new QWidget;
    auto* managementColumn = new QVBoxLayout(management);
    managementColumn->setContentsMargins(0, 0, 0, 0);
    managementColumn->setSpacing(SettingsSection::rowSpacing);
    // A child of the card's content but deliberately not added to managementColumn: the layout
    // would otherwise give it a row and spacing of its own.
    anchor_ = new QWidget(management);
    anchor_->setObjectName(QString::fromLatin1(Rules::toneListAnchor));
    anchor_->setGeometry(0, 0, 0, 0);
    searchField_ = new ApplicationSearchField;
    // Only the list depends on the search text, so typing skips the refresh of the bound controls
    // and the count check in showSource().
    connect(searchField_, &ApplicationSearchField::textChanged, this, [this](const QString& text) {
        state_.search = text.toStdString();
        showList();
    });
    listArea_ = new QWidget;
    list_ = new QVBoxLayout(listArea_);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    managementColumn->addWidget(searchField_);
    managementColumn->addWidget(listArea_);
    addContent(kit.settingsSection("应用管理", "square.grid.3x3", {}, {management}));

    connect(&outputs, &PublishedOutputState::isControlEnabledChanged, this, &ApplicationsSettingsPage::showSource);
    connect(&applications, &ApplicationListControls::changed, this, &ApplicationsSettingsPage::showSource);
    connect(&routes, &ApplicationRouteControls::changed, this, &ApplicationsSettingsPage::showSource);
    // The model is optional; without one there is no demonstration source to listen to.
    if (demonstration.model) {
        connect(demonstration.model, &DemoAudioSource::changed, this, &ApplicationsSettingsPage::showSource);
    }
    // Has to come last: showSource() uses exitCondition_, searchField_ and list_, which have no
    // value until the cards above are built.
    showSource();
}

// A pending turn holds a pointer to this page, so it must not fire once the page is gone.
ApplicationsSettingsPage::~ApplicationsSettingsPage() { scrollTurn_.cancel(); }

// Computed from the source and the search text at each call, by the same rule showList() uses, not
// read back from the rows on screen.
std::vector<KnownAudioApplication> ApplicationsSettingsPage::managedApplications() const {
    const ManagedApplicationSource& source = sources_.current();
    return Rules::managedApplications(source.known(), state_.search, source.alwaysSearchable());
}

// The order matters: the search text must be dropped before showList() filters by it and copies it
// into the field.
void ApplicationsSettingsPage::showSource() {
    SettingsBoundView::refreshAll(column());
    exitCondition_->setEnabled(applications_.inactiveApplicationTimeout() != InactiveApplicationTimeout::never);

    // The count handler: not for the first count.
    const ManagedApplicationSource& source = sources_.current();
    const std::size_t count = source.known().size();
    // The first pass only records the count, so a search text kept from an earlier visit survives
    // opening the tab. Later the text goes only when the count has changed and the new count no
    // longer earns a search field.
    if (lastSourceCount_ && *lastSourceCount_ != count && Rules::clearsSearch(count, source.alwaysSearchable())) {
        state_.search.clear();
    }
    lastSourceCount_ = count;
    showList();
}

void ApplicationsSettingsPage::showList() {
    const ManagedApplicationSource& source = sources_.current();
    // Read once, so that the field's visibility and the filtering below judge the same list.
    const auto all = source.known();
    const bool searchable = Rules::showsSearchField(all.size(), source.alwaysSearchable());
    searchField_->setVisible(searchable);
    const QString search = QString::fromStdString(state_.search);
    // Written only when the text differs, so a refresh while the user types leaves the field
    // untouched.
    if (searchField_->text() != search) searchField_->setText(search);

    const auto shown = Rules::managedApplications(all, state_.search, source.alwaysSearchable());
    // The running, pinned and hidden sets are read once before the loop, so the rows are all
    // judged against the same moment. A listed application without a running entry still gets a
    // row, with its mute button disabled.
    const auto live = source.running();
    const auto pinnedIDs = source.pinned();
    const auto hiddenIDs = source.hidden();
    const bool muteAllowed = source.muteAllowed();
    std::vector<RowState> states;
    states.reserve(shown.size());
    for (const auto& application : shown) {
        states.push_back({application, Rules::rowButtons(application, Rules::runningEntry(live, application.bundleID),
                                                         pinnedIDs.contains(application.bundleID),
                                                         hiddenIDs.contains(application.bundleID), muteAllowed)});
    }
    // A rebuild is needed only when no empty line exists yet, as on the first pass, or when rows
    // must go. Otherwise the line stays and just its text follows the search. rebuildRows() sets
    // emptyLine_ for an empty list, so it is not null at setText().
    if (states.empty()) {
        if (!emptyLine_ || !shownRows_.empty()) rebuildRows(states);
        emptyLine_->setText(Rules::emptyListText(state_.search));
        return;
    }
    if (states == shownRows_) return;
    // Only the buttons changed: show them in place.
    bool sameRows = states.size() == shownRows_.size() && !emptyLine_;
    // Compares position by position, so a mere change of order, such as after a pin, counts as
    // different rows and leads to a rebuild.
    for (std::size_t i = 0; sameRows && i < states.size(); ++i) {
        const auto& a = states[i].application;
        const auto& b = shownRows_[i].application;
        sameRows = a.bundleID == b.bundleID && a.name == b.name && a.isActive == b.isActive && a.icon == b.icon;
    }
    if (!sameRows) return rebuildRows(states);
    // rows_[i] belongs to states[i] because rebuildRows() adds one Row per state in the same
    // order. The widgets survive, so a button updated under its own click stays alive.
    for (std::size_t i = 0; i < states.size(); ++i) {
        rows_[i].mute->show(states[i].buttons.mute);
        rows_[i].pin->show(states[i].buttons.pin);
        rows_[i].hide->show(states[i].buttons.hide);
    }
    shownRows_ = states;
}

// Replaces everything in the list area. Afterwards there is either an empty line and no rows, or
// one Row per state and a null emptyLine_; showList() relies on this.
void ApplicationsSettingsPage::rebuildRows(const std::vector<RowState>& states) {
    // A row may be going away under its own button's click (a pin reorders the list): removed
    // widgets are deleted once the click has returned.
    while (auto* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so without hiding them the old widgets would stay
            // visible among the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item; deleting it does not delete the widget it refers
        // to.
        delete item;
    }
    // These pointers refer to widgets already due for deletion and must be dropped before anything
    // uses them again.
    rows_.clear();
    emptyLine_ = nullptr;
    shownRows_ = states;
    if (states.empty()) {
        auto* line = secondaryText(Rules::emptyListText(state_.search), 12, listArea_);
        line->setAlignment(Qt::AlignCenter);
        line->setContentsMargins(0, 16, 0, 16);
        list_->addWidget(line);
        emptyLine_ = line;
        return;
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto& application = states[i].application;
        // Dividers stand only between rows: three applications give five layout items, so a
        // position in list_ is not an index into rows_.
        if (i > 0) list_->addWidget(new ProductDivider(Qt::Horizontal, listArea_));
        auto* row = new QWidget(listArea_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 3, 0, 3);
        line->setSpacing(10);
        line->addWidget(new RowIcon(application.icon, row), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new ProductLabel(QString::fromStdString(application.name), ProductFont::system(13, QFont::Medium), row));
        auto* status = new ProductLabel(L10n::qtext(application.isActive ? "当前活动" : "最近使用"), ProductFont::system(11), row);
        if (application.isActive) {
            status->setColor(ProductPalette::successText());
        } else {
            status->setTextStyle(ProductTextStyle::secondary);
        }
        texts->addWidget(status);
        line->addLayout(texts);
        // Pushes the tone picker and the three buttons to the right edge, whatever the length of
        // the name.
        line->addStretch(1);
        auto* picker = new ApplicationTonePicker(sources_.current().toneStore(), application.bundleID, row);
        picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        line->addWidget(picker, 0, Qt::AlignVCenter);

        Row shown{application.bundleID, row, new ApplicationRowButton(row), new ApplicationRowButton(row),
                  new ApplicationRowButton(row)};
        // A copy for the click handlers: application refers into the caller's vector, which is
        // gone by the time a button is pressed.
        const std::string id = application.bundleID;
        // The handlers ask for the current source at the press instead of keeping the one the row
        // was built from.
        connect(shown.mute, &QAbstractButton::clicked, this,
                AnalyticsUI::action(AnalyticsControl::settingsApplicationsPaneButton1, false,
                                    [this, id] { sources_.current().toggleMute(id); }));
        connect(shown.pin, &QAbstractButton::clicked, this,
                AnalyticsUI::action(AnalyticsControl::settingsApplicationsPaneButton2, false,
                                    [this, id] { sources_.current().togglePinned(id); }));
        connect(shown.hide, &QAbstractButton::clicked, this,
                AnalyticsUI::action(AnalyticsControl::settingsApplicationsPaneButton3, false, [this, id] {
                    // The hidden set is read again at the press.
                    ManagedApplicationSource& source = sources_.current();
                    source.setHidden(id, !source.hidden().contains(id));
                }));
        // A new button has no symbol, tooltip or accessible name until its first look is applied.
        shown.mute->show(states[i].buttons.mute);
        shown.pin->show(states[i].buttons.pin);
        shown.hide->show(states[i].buttons.hide);
        line->addWidget(shown.mute, 0, Qt::AlignVCenter);
        line->addWidget(shown.pin, 0, Qt::AlignVCenter);
        line->addWidget(shown.hide, 0, Qt::AlignVCenter);
        list_->addWidget(row);
        rows_.push_back(shown);
    }
}

void ApplicationsSettingsPage::showEvent(QShowEvent* event) {
    SettingsScroll::showEvent(event);
    if (!state_.scrollToToneList) return;
    // Showing the page again before the turn has run replaces the pending scroll, so just one is
    // left.
    scrollTurn_.cancel();
    scrollTurn_ = scheduler_.after(Duration::zero(), [this] { scrollToToneList(); });
}

void ApplicationsSettingsPage::scrollToToneList() {
    // The request is checked again because it lives outside the page and may have been cleared
    // while the turn was pending.
    if (!state_.scrollToToneList) return;
    // Forces any outstanding layout now, so that the anchor's position is the final one when it is
    // measured.
    if (auto* layout = column()->layout()) layout->activate();
    const int top = anchor_->mapTo(column(), QPoint(0, 0)).y();
    // The scroll bar clamps the value to its range: with the anchor at 900 and a maximum of 700
    // the page stops at 700, its end, and the anchor stays below the top edge.
    verticalScrollBar()->setValue(top);
    state_.scrollToToneList = false;
}

}  // namespace tessaly
