/*
 * Shows one browser's tabs as rows of title button, volume slider and percentage, and carries the
 * user's clicks and drags back to the tab source. Each change of the source runs a refresh that
 * filters its entries, adds or removes row widgets where the set of tabs differs, and hands each
 * listed row its new entry. The row widgets, their display order and the entries last shown are
 * kept side by side, and layout, height and painting all work from them. While any slider is down
 * the set of rows is frozen and only their values change. Input handlers hold a tab's ID and look
 * up its entry when they run.
 */
#include "browser/views/BrowserTabVolumeView.h"

#include "browser/BrowserLocalBridge.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "panel/BrowserTabSource.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "panel/visual/QuickPanelNameHelp.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <unordered_map>

namespace tessaly {

namespace {

// The title and the gutter before it as one plain button: it draws only the crossed-out speaker
// of a muted tab in the gutter; its child draws the title.
class TabTitleButton final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // Repaints only when the symbol really changes, since a refresh sets it again on every row.
    void setSymbol(std::optional<std::string> symbol) {
        if (symbol == symbol_) return;
        symbol_ = std::move(symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!symbol_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 10-point symbol 9 points in from the leading edge, centred on the row.
        const QRectF box(9, height() / 2.0 - 5.5, 11, 11);
        SystemSymbol::paint(painter, *symbol_, box, PanelTextStyles::resolve(PanelTextStyle::secondary, this));
    }

private:
    std::optional<std::string> symbol_;
};

}  // namespace

// --- Row

BrowserTabRow::BrowserTabRow(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), titleButton_(new TabTitleButton(this)),
      title_(new PanelElidedLabel(ProductFont::system(11))), slider_(new PanelVolumeSlider(this)),
      percent_(new PanelDigitsLabel(ProductFont::system(12), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The button is 24 + 82 = 106 points wide. Its layout's left margin of `gutter` puts the title
    // at x = 24 and leaves the space before it for the symbol the button paints.
    titleButton_->setFixedWidth(gutter + titleWidth);
    titleButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    titleButton_->setCursor(Qt::PointingHandCursor);
    titleButton_->setFocusPolicy(Qt::TabFocus);
    auto* titleLayout = new QHBoxLayout(titleButton_);
    titleLayout->setContentsMargins(gutter, 0, 0, 0);
    titleLayout->setSpacing(0);
    // The label was constructed without a parent; from here on the button owns it and deletes it.
    title_->setParent(titleButton_);
    title_->setFixedWidth(titleWidth);
    // Clicks on the title are the button's; hovering it still reaches the name help.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    titleLayout->addWidget(title_);
    nameHelp_ = quickPanelNameHelp(scheduler_, title_, {}, {});

    percent_->setFixedWidth(34);
    percent_->setTrailing(true);
    percent_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));

    layout->addWidget(titleButton_);
    layout->addWidget(slider_, 1);
    layout->addWidget(percent_);
    // Where an application row has its menu button, so that the percentages line up.
    layout->addSpacing(24);

    connect(titleButton_, &QAbstractButton::clicked, this, &BrowserTabRow::muteClicked);
    connect(slider_, &PanelVolumeSlider::valueEdited, this, &BrowserTabRow::volumeEdited);
    // Press and release are passed on as a pair, so that the list learns when a drag begins and
    // when it ends.
    connect(slider_, &QAbstractSlider::sliderPressed, this, [this] { Q_EMIT editingChanged(true); });
    connect(slider_, &QAbstractSlider::sliderReleased, this, [this] { Q_EMIT editingChanged(false); });
}

// Derives the shown values once and spreads them over the child widgets, so title, symbol, slider,
// percentage and accessible names always come from the same entry. The entry is kept as well: the
// list reads it back for a row whose tab is gone while a slider is held.
void BrowserTabRow::setEntry(const BrowserTabEntry& entry) {
    entry_ = entry;
    values_ = BrowserTabVolumeValues::row(entry);
    const QString title = QString::fromStdString(values_.title);
    title_->setFullText(title);
    title_->setColor(PanelTextStyles::color(values_.secondaryTitle ? PanelTextStyle::secondary : PanelTextStyle::primary));
    // The cast holds because the constructor makes a TabTitleButton; the member has the base type
    // since that class is local to this source file.
    static_cast<TabTitleButton*>(titleButton_)->setSymbol(values_.symbol);
    titleButton_->setAccessibleName(QString::fromStdString(values_.titleButtonLabel));
    slider_->setShownValue(values_.sliderValue);
    slider_->setAccessibleName(QString::fromStdString(values_.sliderLabel));
    percent_->setText(QString::fromStdString(values_.percentText));
    nameHelp_->setTexts(QString::fromStdString(values_.helpText), title);
}

// --- List

BrowserTabVolumeView::BrowserTabVolumeView(BrowserTabListArguments arguments, BrowserLocalBridge* bridge,
                                           QWidget* parent)
    : BrowserTabListView(parent), arguments_(std::move(arguments)), bridge_(bridge) {
    setAttribute(Qt::WA_TranslucentBackground);
    // What is present now was there before the view: only later failures are passed on.
    lastErrorID_ = arguments_.tabs.errorID();
    if (bridge_) lastBridgeError_ = bridge_->errorMessage();
    connect(&arguments_.tabs, &BrowserTabSource::changed, this, [this] {
        refresh();
        observeFailures();
    });
    if (bridge_) {
        connect(bridge_, &BrowserLocalBridge::errorMessageChanged, this, [this] {
            // The bridge is the sender of this signal, so the pointer is not null while the
            // handler runs.
            const std::optional<std::string> message = bridge_->errorMessage();
            if (message && message != lastBridgeError_ && arguments_.feedback) arguments_.feedback(message);
            // Stored even when the message was cleared, so the same text counts as new when it
            // comes back after a clear.
            lastBridgeError_ = message;
        });
    }
    refresh();
}

BrowserTabVolumeView::~BrowserTabVolumeView() = default;

// Compares the IDs of failures, not their texts: a second failure with the same message but
// another ID is passed on again.
void BrowserTabVolumeView::observeFailures() {
    const std::string id = arguments_.tabs.errorID();
    if (id == lastErrorID_) return;
    // Recorded before the callback runs, so a change announced from within the callback does not
    // report the same failure twice.
    lastErrorID_ = id;
    if (arguments_.feedback) arguments_.feedback(arguments_.tabs.errorMessage());
}

bool BrowserTabVolumeView::isHeld() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row.second->slider()->isSliderDown(); });
}

// Reads the source afresh instead of the entries last shown, so a click or drag acts on the tab's
// present state. Once the tab is gone it gives nullopt, and the handlers then command nothing.
std::optional<BrowserTabEntry> BrowserTabVolumeView::current(const std::string& id) const {
    for (const auto& entry : arguments_.tabs.entries()) {
        if (entry.id() == id) return entry;
    }
    return std::nullopt;
}

// Works in two steps: first the set of rows is brought in line with the listed IDs, unless a held
// slider forbids it, then the rows get their values, places and elbow lines. The second step runs
// every time, so volumes stay current even while the structure waits.
void BrowserTabVolumeView::refresh() {
    const std::vector<BrowserTabEntry> listed = BrowserTabVolumeValues::entries(arguments_.tabs.entries(), arguments_.browser);
    std::vector<std::string> ids;
    // Rows are found by their tab's ID, never by a search through the list: a refresh stays
    // linear with thousands of tabs.
    std::unordered_map<std::string, const BrowserTabEntry*> listedByID;
    ids.reserve(listed.size());
    listedByID.reserve(listed.size());
    for (const auto& entry : listed) {
        ids.push_back(entry.id());
        // The map points into `listed`, which is not changed after this loop and lives until the
        // method returns.
        listedByID.emplace(ids.back(), &entry);
    }

    // While a slider is held the rows keep their places; the list takes its new shape on release.
    structureWaiting_ = ids != order_ && isHeld();
    if (ids != order_ && !structureWaiting_) {
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (!listedByID.contains(it->first)) {
                delete it->second;
                it = rows_.erase(it);
            } else {
                ++it;
            }
        }
        // Rows that already exist are left alone, so a tab that only changes its place keeps its
        // widget and its connections.
        for (const auto& id : ids) {
            if (rows_.contains(id)) continue;
            auto* row = new BrowserTabRow(arguments_.scheduler, this);
            // The enabled state may have been set before this row existed, so a new row has to
            // take it over here.
            row->setEnabled(controlsEnabled_);
            connect(row, &BrowserTabRow::muteClicked, this,
                    AnalyticsUI::action(AnalyticsControl::browserTabMute, false, [this, id] {
                        if (auto entry = current(id)) arguments_.tabs.toggleMute(*entry);
                    }));
            // The first function reads the slider value as shown, which is 0 for a muted tab and
            // also for one that is gone; the second carries out the change.
            const auto write = AnalyticsUI::tracking<double>(
                AnalyticsControl::browserTabVolume, AnalyticsInteraction::adjust,
                [this, id] { return current(id) ? BrowserTabVolumeValues::row(*current(id)).sliderValue : 0.0; },
                [this, id](const double& value) {
                    if (arguments_.volumeChanged) arguments_.volumeChanged();
                    // A drag to 0 sends volume 0 as muted; a drag to 0.3 sends 0.3 as not muted,
                    // so raising the slider also lifts a mute.
                    if (auto entry = current(id)) arguments_.tabs.set(*entry, value, value == 0, false);
                });
            connect(row, &BrowserTabRow::volumeEdited, this, [write](double value) { write(value); });
            connect(row, &BrowserTabRow::editingChanged, this, [this](bool editing) {
                if (arguments_.editingChanged) arguments_.editingChanged(editing);
                if (!editing && structureWaiting_) refresh();
            });
            // Qt leaves a child hidden when it is added to a parent that is already visible, until
            // it is shown explicitly.
            row->show();
            rows_.emplace(id, row);
        }
        // Must be read before `order_` is replaced. It is true for any change in the number of
        // rows, fewer as well as more; a swap of one tab for another leaves the height as it was
        // and needs no new geometry.
        const bool grew = ids.size() != order_.size();
        order_ = ids;
        if (grew) updateGeometry();
    }

    // Rebuilt index for index with `order_`: the elbow path places its lines by position in this
    // list, so a gap would shift every line below it.
    shown_.clear();
    shown_.reserve(order_.size());
    for (const auto& id : order_) {
        const auto match = listedByID.find(id);
        BrowserTabRow* row = rows_.at(id);
        // A row kept while its slider is held shows its last values until the list is reshaped.
        if (match != listedByID.end()) row->setEntry(*match->second);
        shown_.push_back(match != listedByID.end() ? *match->second : row->entry());
    }
    placeRows();
    // The elbow lines depend on which tabs are audible, so they may change even when no row moved.
    update();
}

// Remembers the state besides applying it, for the rows that a later refresh creates.
void BrowserTabVolumeView::setControlsEnabled(bool enabled) {
    controlsEnabled_ = enabled;
    for (auto& [id, row] : rows_) row->setEnabled(enabled);
}

std::vector<BrowserTabRow*> BrowserTabVolumeView::rows() const {
    std::vector<BrowserTabRow*> result;
    // The map is sorted by ID, so the display order has to come from `order_`.
    for (const auto& id : order_) result.push_back(rows_.at(id));
    return result;
}

void BrowserTabVolumeView::placeRows() {
    const double step = arguments_.tabRowHeight + arguments_.tabRowSpacing;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        // Each place is rounded from its exact value, so errors do not add up: with no top spacing
        // and a step of 30.5 the rows start at 0, 31, 61 and 92.
        const int y = static_cast<int>(std::lround(arguments_.topSpacing + step * static_cast<double>(i)));
        rows_.at(order_[i])->setGeometry(0, y, width(), static_cast<int>(std::lround(arguments_.tabRowHeight)));
    }
}

// The height does not depend on the width. Spacing counts only between rows, and 4 points follow
// the last one: top spacing 2, row height 28, spacing 4 and three rows give 2 + 84 + 8 + 4 = 98.
// Without rows the view asks for no height at all, not even the top spacing.
int BrowserTabVolumeView::heightForWidth(int) const {
    if (order_.empty()) return 0;
    const double n = static_cast<double>(order_.size());
    const double rows = arguments_.tabRowHeight * n + arguments_.tabRowSpacing * (n - 1);
    return static_cast<int>(std::ceil(arguments_.topSpacing + rows + 4));
}

QSize BrowserTabVolumeView::sizeHint() const { return {320, heightForWidth(320)}; }

void BrowserTabVolumeView::resizeEvent(QResizeEvent* event) {
    BrowserTabListView::resizeEvent(event);
    // The rows are in no layout, so they follow a new width only through this call.
    placeRows();
}

void BrowserTabVolumeView::paintEvent(QPaintEvent*) {
    if (shown_.empty()) return;
    const QPainterPath path =
        BrowserTabVolumeValues::elbows(shown_, arguments_.tabRowHeight, arguments_.tabRowSpacing);
    if (path.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the title's leading edge at the top of the first row. The path's x from
    // −13 to −4 then falls at 11 to 20, inside the 24-point gutter.
    painter.translate(BrowserTabRow::gutter, arguments_.topSpacing);
    painter.setOpacity(BrowserTabVolumeValues::elbowOpacity(AppearanceEnvironment::shared().increasedContrast()));
    QPen pen(PanelTextStyles::resolve(PanelTextStyle::primary, this),
             BrowserTabVolumeValues::elbowWidth(devicePixelRatioF()));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace tessaly
