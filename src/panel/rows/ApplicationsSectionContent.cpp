/*
 * Builds the list part of a panel's applications section: a header with a sort menu above a column
 * of rows whose order comes from an ordering object. Layout values arrive from the section and are
 * stored, the ordering turns their items into a row sequence, and the column is filled from that
 * sequence. The ordering can later signal a new sequence by itself, which refills the column
 * without new layout values. A sort choice is written through the panel's displayed model, not to
 * the header or list, so both show it when the next layout values come in.
 */
#include "panel/rows/ApplicationsSectionContent.h"

#include "controller/components/applications/ApplicationListControls.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/VolumeMenuModel.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

namespace {
// Returns the lookup key, not the translated title: callers pass it through L10n. The return after
// the switch covers a value outside the three enumerators.
const char* sortTitle(ApplicationSortMode mode) {
    switch (mode) {
        case ApplicationSortMode::name: return "名称";
        case ApplicationSortMode::volume: return "音量";
        case ApplicationSortMode::custom: return "自定义";
    }
    return "名称";
}
}  // namespace

std::vector<SortMenuOption> sortMenuOptions(ApplicationSortMode current) {
    std::vector<SortMenuOption> options;
    for (ApplicationSortMode mode : ApplicationSortModes::allCases) {
        // Custom can be kept here but not picked anew: once name or volume is current, the next
        // menu built has no custom entry to go back to.
        if (mode == ApplicationSortMode::custom && current != ApplicationSortMode::custom) continue;
        options.push_back({mode, L10n::text(sortTitle(mode)), mode == current});
    }
    return options;
}

void chooseSortMode(PanelContext& panel, ApplicationSortMode mode, const std::optional<std::string>& outputUID) {
    // Both closures call displayed() when they run and hold their own copy of the output's UID, so
    // the caller's string need not outlive them. The panel is held by reference and must.
    auto read = [&panel, outputUID] { return panel.displayed().sortMode(outputUID); };
    auto write = [&panel, outputUID](const ApplicationSortMode& chosen) { panel.displayed().setSortMode(chosen, outputUID); };
    // tracking() returns a setter wrapped around the read and write pair, and the trailing (mode)
    // calls it at once with the choice.
    AnalyticsUI::tracking<ApplicationSortMode>(AnalyticsControl::settingsApplicationsPanePicker2,
                                               AnalyticsInteraction::select, read, write)(mode);
}

bool showsSearchField(bool showsControls, bool showsSearch, std::size_t visibleCount) {
    return showsControls && showsSearch && visibleCount >= VolumeMenuModel::searchableRowCount;
}

// --- Sort menu

ApplicationSortMenuButton::ApplicationSortMenuButton(PanelContext& panel, QWidget* parent)
    : QAbstractButton(parent), panel_(panel) {
    setText(L10n::qtext("排序"));
    setFont(ProductFont::system(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // With a fixed policy the layout gives the button exactly its sizeHint, which paintEvent's
    // offsets rely on.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(L10n::qtext("应用排序"));
    setAccessibleName(L10n::qtext("应用排序"));
    connect(this, &QAbstractButton::clicked, this, &ApplicationSortMenuButton::openMenu);
}

// No repaint is needed, as the button's text stays the same in each mode. The mode shows in the
// accessible description and in the check mark of the next menu; a menu already open keeps the
// output it was made for.
void ApplicationSortMenuButton::setList(ApplicationSortMode mode, std::optional<std::string> outputUID) {
    mode_ = mode;
    outputUID_ = std::move(outputUID);
    setAccessibleDescription(L10n::qtext(sortTitle(mode)));
}

QSize ApplicationSortMenuButton::sizeHint() const {
    // 6 leading, the text, 6, the 8-point chevron, 8 trailing; 3 above and below.
    const QFontMetrics metrics(font());
    // For a text 24 wide in a font 14 high this gives 6 + 24 + 6 + 8 + 8 = 52 by 20. Keep it in
    // step with the positions in paintEvent.
    return {6 + metrics.horizontalAdvance(text()) + 6 + 8 + 8, metrics.height() + 6};
}

void ApplicationSortMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that text and chevron dim together while the button is
    // pressed.
    if (isDown()) painter.setOpacity(0.8);
    const QColor color = PanelTextStyles::resolve(PanelTextStyle::secondary, this);
    const QFontMetrics metrics(font());
    painter.setFont(font());
    painter.setPen(color);
    const int textWidth = metrics.horizontalAdvance(text());
    painter.drawText(QRect(6, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The chevron starts 6 after the text and is centred by height: for a text 24 wide in a button
    // 20 high, its box is at x 36, y 5.5.
    SystemSymbol::paint(painter, "chevron.up.chevron.down", QRectF(6 + textWidth + 6, (height() - 9) / 2.0, 8, 9), color);
}

QMenu* ApplicationSortMenuButton::makeMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu is a window of its own: it takes the button's appearance, not the desktop style's.
    menu->setPalette(ProductPalette::widgetPalette(colorScheme(this)));
    menu->addSection(L10n::qtext("应用排序"));
    // The group is a child of the menu and goes away with it. Exclusive keeps one action checked
    // at a time.
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const SortMenuOption& option : sortMenuOptions(mode_)) {
        QAction* action = menu->addAction(QString::fromStdString(option.title));
        action->setCheckable(true);
        action->setChecked(option.checked);
        group->addAction(action);
        const ApplicationSortMode mode = option.mode;
        // The list's output is resolved when the menu is made; demonstration mode when chosen.
        connect(action, &QAction::triggered, this, [this, mode, uid = outputUID_] { chooseSortMode(panel_, mode, uid); });
    }
    return menu;
}

void ApplicationSortMenuButton::openMenu() {
    if (!isEnabled() || !window()) return;
    QMenu* menu = makeMenu(this);
    // Emitted before popup() so that a listener has the menu before it is on screen. popup()
    // returns at once, unlike exec(), and the menu deletes itself on closing, so a kept pointer
    // does not stay valid.
    Q_EMIT menuOpened(menu);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

// --- Header

ApplicationsSectionHeader::ApplicationsSectionHeader(PanelContext& panel, QWidget* parent)
    : QWidget(parent), symbol_(new PanelSymbolView("slider.horizontal.3", 14, {18, 18}, this)),
      title_(new ProductLabel(QString(), ProductFont::system(14, QFont::DemiBold), this)),
      sortMenu_(new ApplicationSortMenuButton(panel, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(ApplicationRowsColumn::leadingInset, 0, 10, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(sortMenu_, 0, Qt::AlignVCenter);
    title_->setWordWrap(false);
}

void ApplicationsSectionHeader::setValues(const ApplicationsSectionLayout& layout) {
    // Beside other outputs' cards the title steps back: smaller, regular, secondary.
    const bool quiet = layout.independentOutputsPresent;
    title_->setText(L10n::qtext(quiet ? "应用控制" : "应用音量"));
    title_->setFont(quiet ? ProductFont::system(11) : ProductFont::system(14, QFont::DemiBold));
    const AdaptiveColor color = PanelTextStyles::color(quiet ? PanelTextStyle::secondary : PanelTextStyle::primary);
    title_->setColor(color);
    symbol_->setColor(color);
    // The view's box shrinks with the title, from 18 to 14 points, so the symbol does not outweigh
    // the quiet text.
    symbol_->setFixedSize(quiet ? QSize(14, 14) : QSize(18, 18));
    // The menu gets mode and output from the same layout as the title, so a choice is written for
    // the output this section shows.
    sortMenu_->setList(layout.sortMode, layout.outputUID);
}

QString ApplicationsSectionHeader::title() const { return title_->text(); }

// --- List

ApplicationVolumeList::ApplicationVolumeList(PanelSectionContext& section, ApplicationOutputDragSession& session,
                                             ApplicationDragLauncher& launcher, QWidget* parent)
    : ApplicationListView(parent), section_(section),
      context_{section.model, section.windows, section.scheduler, [&section] { return section.reducesMotion(); },
               session, launcher},
      ordering_(section.scheduler), column_(nullptr), emptyText_(nullptr) {
    // The context is filled in before the column is built from it below. These closures capture
    // the list itself and read ordering_ at the time of the call, so they see the current sequence
    // and not the one at construction.
    context_.editingChanged = [this](bool editing) { ordering_.editingChanged(editing); };
    context_.volumeChanged = [this] { ordering_.volumeChanged(); };
    context_.listed = [this] {
        std::vector<std::string> ids;
        for (const auto& application : ordering_.rows()) ids.push_back(application.bundleID());
        return ids;
    };
    context_.visibleOrder = [this] { return visibleOrder(); };
    context_.browserTabViews = section.browserTabViews;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column_ = new ApplicationRowsColumn(context_, this);
    layout->addWidget(column_);
    emptyText_ = new ProductLabel(L10n::qtext("没有匹配的应用"), ProductFont::system(12), this);
    emptyText_->setTextStyle(ProductTextStyle::secondary);
    emptyText_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setContentsMargins(ApplicationRowsColumn::leadingInset, 8, 0, 8);
    // Starts hidden; from the first setLayoutValues on, either this text or the column is visible,
    // not both.
    emptyText_->hide();
    layout->addWidget(emptyText_);

    // Covers changes of order that come from the ordering itself, after an edit ends for example,
    // when no new layout values arrive.
    connect(&ordering_, &ApplicationVolumeOrderingGroup::orderChanged, this, &ApplicationVolumeList::showRows);
    connect(&session, &ApplicationOutputDragSession::changed, column_, &ApplicationRowsColumn::refresh);
}

// Done in the body, while layout_ and the column still exist, since an orderChanged raised here
// would still run showRows.
ApplicationVolumeList::~ApplicationVolumeList() { ordering_.disappear(); }

void ApplicationVolumeList::setLayoutValues(const ApplicationsSectionLayout& layout) {
    // Compared before layout_ is overwritten. The first layout does not count as a new output;
    // going from no UID (the default output's list) to some UID does.
    const bool newOutput = layout_ && layout_->outputUID != layout.outputUID;
    layout_ = layout;
    emptyText_->setVisible(layout.showsEmptyText);
    column_->setVisible(!layout.showsEmptyText);
    if (layout.showsEmptyText) {
        // The ordering ends with the rows, so when items return the list is ordered afresh.
        // layout_ is already the empty one, so an orderChanged from here makes showRows return
        // early.
        ordering_.disappear();
        column_->setRows({}, false);
        return;
    }
    // Each output's list has an ordering of its own.
    if (newOutput) ordering_.disappear();
    // The old ordering has to end before these inputs go in, or the new output's items would join
    // the sequence of the previous one.
    ordering_.setInputs(layout.items, layout.sortMode, section_.model.applicationList().pinnedApplicationBundleIDs());
    // Called directly so that the column gets the new values and browser flag even when the order,
    // and so orderChanged, did not change.
    showRows();
}

// Changes one entry in the stored layout, so the next use of layout_ has the new value. An
// application not in the list is ignored; adding or removing rows takes a full setLayoutValues.
void ApplicationVolumeList::updateRow(const AudioApplication& row) {
    if (!layout_ || layout_->showsEmptyText) return;
    auto& items = layout_->items;
    auto listed = std::find_if(items.begin(), items.end(),
                               [&](const AudioApplication& item) { return item.bundleID() == row.bundleID(); });
    if (listed == items.end()) return;
    *listed = row;
    ordering_.setInputs(items, layout_->sortMode, section_.model.applicationList().pinnedApplicationBundleIDs());
    // One row is updated instead of the column being refilled; if the new value moves it,
    // orderChanged leads to showRows.
    column_->updateRow(row);
}

// orderChanged can arrive before the first layout or while the empty text shows; the column is
// then left as it is.
void ApplicationVolumeList::showRows() {
    if (!layout_ || layout_->showsEmptyText) return;
    column_->setRows(ordering_.rows(), layout_->includesUnlistedBrowsers);
}

std::vector<std::string> ApplicationVolumeList::visibleOrder() const {
    std::vector<std::string> shown;
    for (const auto& application : ordering_.rows()) {
        shown.push_back(application.bundleID());
    }
    PanelContext& panel = section_.model;
    const OutputStateReadings& outputs = panel.outputs();
    // The list's output: none for the default output's list.
    std::optional<AudioOutputDeviceInfo> output;
    const std::optional<std::string> uid = layout_ ? layout_->outputUID : std::nullopt;
    if (uid) {
        for (const auto& device : outputs.outputDevices()) {
            // A UID that belongs to the current default device, or to no device in the list,
            // leaves output empty, and the applications are then read as for the default output's
            // list.
            if (device.uid == *uid && device.id != outputs.deviceID()) output = device;
        }
    }
    std::vector<std::string> unfiltered;
    // Sorted with the list's own UID, even where output stayed empty, so the order is that of the
    // mode stored for this list.
    for (const auto& application : panel.applicationList().sortedApplications(panel.unfilteredApplications(output), uid)) {
        unfiltered.push_back(application.bundleID());
    }
    // Both sequences are needed: the shown one has the order the user sees, the unfiltered one
    // also has applications that the rows leave out.
    return ApplicationRowsBuilder::visibleOrder(shown, unfiltered);
}

ApplicationListFactory ApplicationVolumeList::factory(ApplicationOutputDragSession& session,
                                                      ApplicationDragLauncher& launcher) {
    // The factory holds references, so session and launcher must outlive it and the lists it
    // makes. The new list belongs to the parent widget passed in.
    return [&session, &launcher](PanelSectionContext& context, QWidget* parent) -> ApplicationListView* {
        return new ApplicationVolumeList(context, session, launcher, parent);
    };
}

}  // namespace tessaly
