/*
 * Draws and drives a list of audio outputs and Bluetooth devices, with a Bluetooth footer below
 * it. New arguments and signals from the followed controller and store lead to refresh(), which
 * takes a snapshot of plain values and rebuilds rows when it differs from the one shown. A click
 * hands a deferred step to the owner's callback, while a row's menu works out its entries when it
 * opens and again when one is chosen. Rows hold copies of their values and are replaced, not
 * updated, when those change. The Bluetooth refresh runs while the picker is both expanded and
 * visible.
 */
#include "panel/picker/OutputDevicePicker.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "panel/VolumeMenuModel.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/QuickPanelListRegion.h"
#include "telemetry/core/AppAnalytics.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {
namespace {

// Callers record before they act, so a choice is counted even when nothing follows it, as in tap()
// without a `selectAfterCollapse`.
void record(AnalyticsControl control) { AppAnalytics::shared().interaction(control, AnalyticsInteraction::click); }

// Modifiers held along with Control make no difference: Control-Shift-left asks for the menu too,
// and a right press needs no modifier.
bool asksForMenu(const QMouseEvent* event) {
    return event->button() == Qt::RightButton ||
           (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier));
}

// The label of an output or Bluetooth row: symbol (24 wide), name over a secondary line, and a
// trailing mark (24 wide); the current output's row on its selection fill.
struct RowLabel {
    // Both kinds of row fill these fields by position, so a field added or moved here must be
    // matched in their initialisers.
    std::string symbol;
    QString name;
    QString detail;
    // Gives the accent-coloured symbol, the heavier name and, with `fillsSelection`, the fill. It
    // does not bring the check mark, which the row picks through `trailing`.
    bool selected = false;
    enum class Trailing { none, checkmark, spinner } trailing = Trailing::none;
    // The selection fill behind the label (a Bluetooth row draws it behind the whole row instead).
    bool fillsSelection = true;
};

// Leaves the painter without a pen and with the fill as its brush; whatever draws text or lines
// afterwards must set its own pen.
void paintSelectionFill(QPainter& painter, const QRectF& bounds, ColorScheme scheme) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PanelTextStyles::resolve(PanelTextStyle::selectionFill, scheme));
    painter.drawRoundedRect(bounds, 6, 6);
}

// Lays everything out from `bounds` and inherits the painter's opacity, so a caller that dims the
// row sets the opacity first and the fill, symbols and text fade together.
void paintRowLabel(QPainter& painter, const QRectF& bounds, const RowLabel& label, ColorScheme scheme) {
    painter.setRenderHint(QPainter::Antialiasing);
    if (label.selected && label.fillsSelection) paintSelectionFill(painter, bounds, scheme);
    const QRectF inner = bounds.adjusted(8, 6, -8, -6);
    const QColor accent = PanelTextStyles::resolve(PanelTextStyle::selectionAccent, scheme);
    const QColor secondary = PanelTextStyles::resolve(PanelTextStyle::secondary, scheme);
    const QColor primary = PanelTextStyles::resolve(PanelTextStyle::primary, scheme);
    SystemSymbol::paint(painter, label.symbol, QRectF(inner.left() + 4, inner.center().y() - 8, 16, 16),
                        label.selected ? accent : secondary);

    // With bounds 200 wide, `inner` runs from 8 to 192 and the text starts at 8 + 24 + 9 = 41. A
    // trailing mark takes 30, leaving 192 - 30 - 41 = 121 for the text; without one it gets 151.
    const qreal textLeft = inner.left() + 24 + 9;
    const qreal trailingWidth = label.trailing == RowLabel::Trailing::none ? 0 : 24 + 6;
    // The clamp matters while a row is very narrow: at 70 wide with a mark, 62 - 30 - 41 gives -9,
    // which becomes 0 instead of a rectangle of negative width.
    const qreal textWidth = std::max<qreal>(0, inner.right() - trailingWidth - textLeft);
    const QFont nameFont = ProductFont::system(13, label.selected ? QFont::DemiBold : QFont::Normal);
    const QFont detailFont = ProductFont::system(12);
    const QFontMetricsF nameMetrics(nameFont), detailMetrics(detailFont);
    // Both lines and the 1-point gap are centred as one block. With line heights of 16 and 15 the
    // total is 32, so the name starts 16 above the centre and the detail 17 below the name's top.
    const qreal total = nameMetrics.height() + 1 + detailMetrics.height();
    const qreal top = inner.center().y() - total / 2;
    painter.setFont(nameFont);
    painter.setPen(primary);
    // The width is already kept by the elision, so TextDontClip only spares glyph parts that reach
    // beyond the tight line box.
    painter.drawText(QRectF(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                     nameMetrics.elidedText(label.name, Qt::ElideRight, textWidth));
    painter.setFont(detailFont);
    painter.setPen(secondary);
    painter.drawText(QRectF(textLeft, top + nameMetrics.height() + 1, textWidth, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, detailMetrics.elidedText(label.detail, Qt::ElideRight, textWidth));

    // Sits at the right end of the 30 points reserved above, so the elided text ends at least 6
    // points before it.
    const QRectF mark(inner.right() - 24, inner.center().y() - 8, 24, 16);
    if (label.trailing == RowLabel::Trailing::checkmark) {
        // The inset leaves 14 by 12 of the 24 by 16 box for the symbol.
        SystemSymbol::paint(painter, "checkmark", mark.adjusted(5, 2, -5, -2), accent);
    } else if (label.trailing == RowLabel::Trailing::spinner) {
        // A small indeterminate progress mark.
        QPen pen(secondary, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF ring(mark.center().x() - 6, mark.center().y() - 6, 12, 12);
        // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise: from
        // twelve o'clock through three and six to nine, leaving the upper left quarter open. The
        // arc is fixed; nothing here animates it.
        painter.drawArc(ring, 90 * 16, -270 * 16);
    }
}

// The Bluetooth row's main button: it draws its label.
class BluetoothMainButton final : public QAbstractButton {
public:
    // The label is passed in whole and has no setter, so a changed name, status or selection needs
    // a new button, which rebuildRows() gets by making a new row.
    BluetoothMainButton(RowLabel label, bool selected, QWidget* parent)
        : QAbstractButton(parent), label_(std::move(label)), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {200, OutputDeviceRow::rowHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ColorScheme scheme = colorScheme(this);
        // Set before the label is drawn, so the pressed and disabled looks apply to symbol, text
        // and mark alike. The selection fill is not affected, as the row behind paints it.
        painter.setOpacity(OutputDeviceButtonStyle::opacity(selected_, isEnabled(), isDown(), scheme));
        paintRowLabel(painter, QRectF(rect()), label_, scheme);
    }

private:
    RowLabel label_;
    bool selected_;
};

// The Bluetooth footer: headphones and the state's text, full width, in the secondary colour.
class BluetoothFooterButton final : public QAbstractButton {
public:
    // Unlike the row's main button, it draws the button's own text(), which rebuildRows() sets
    // from the current values.
    explicit BluetoothFooterButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {200, 36}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = PanelTextStyles::resolve(PanelTextStyle::secondary, colorScheme(this));
        if (isDown()) painter.setOpacity(0.8);
        // At the hinted height of 36 this leaves a band 16 high, on which the 14-point symbol and
        // the text are centred.
        const QRectF inner = QRectF(rect()).adjusted(16, 10, -16, -10);
        SystemSymbol::paint(painter, "headphones", QRectF(inner.left(), inner.center().y() - 7, 14, 14), ink);
        painter.setPen(ink);
        painter.setFont(ProductFont::system(12));
        // Starts 20 in from the symbol's left edge: 14 for the symbol and a gap of 6. The 4 points
        // added above and below give the text line more height than the symbol's band.
        const QRectF textRect = inner.adjusted(20, -4, 0, 4);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(painter.font()).elidedText(text(), Qt::ElideRight, textRect.width()));
    }
};

// Used for both the drawn second line and the accessible description, so the two read the same.
QString status(const BluetoothRowValues& values) { return L10n::qtext(values.status); }

}  // namespace

// --- OutputDeviceRow

OutputDeviceRow::OutputDeviceRow(const AudioOutputDeviceInfo& device, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), device_(device), selected_(isSelected) {
    // paintEvent() draws this text as the row's name, and it serves as the accessible name too.
    setText(QString::fromStdString(device.name));
    setAccessibleName(text());
    setAccessibleDescription(QString::fromStdString(device.detailText()));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OutputDeviceRow::mousePressEvent(QMouseEvent* event) {
    if (asksForMenu(event)) {
        // The press does not reach QAbstractButton, so the row never goes down and the release
        // makes no click: Control-left opens the menu without also choosing the output.
        event->accept();
        // Sent in screen coordinates, which QMenu::popup() expects.
        Q_EMIT menuRequested(event->globalPosition().toPoint());
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void OutputDeviceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ColorScheme scheme = colorScheme(this);
    painter.setOpacity(OutputDeviceButtonStyle::opacity(selected_, isEnabled(), isDown(), scheme));
    // `fillsSelection` keeps its default here, so the label paints the fill itself: this row is a
    // single widget, with no button beside the label to cover.
    RowLabel label{outputIconName(device_), text(), QString::fromStdString(device_.detailText()), selected_,
                   selected_ ? RowLabel::Trailing::checkmark : RowLabel::Trailing::none};
    paintRowLabel(painter, QRectF(rect()), label, scheme);
}

// --- BluetoothDeviceRow

BluetoothDeviceRow::BluetoothDeviceRow(const BluetoothRowValues& values, QWidget* parent)
    : QWidget(parent), values_(values), main_(nullptr), actions_(new ApplicationMenuButton(this)) {
    // Busy wins over selected for the mark: a selected device that is busy shows the spinner, yet
    // keeps its accent symbol, heavier name and fill. The last value turns the label's own fill
    // off, since paintEvent() of the row draws one.
    RowLabel label{"headphones", QString::fromStdString(values.device.name), status(values), values.isSelected,
                   values.busy         ? RowLabel::Trailing::spinner
                   : values.isSelected ? RowLabel::Trailing::checkmark
                                       : RowLabel::Trailing::none,
                   false};
    main_ = new BluetoothMainButton(std::move(label), values.isSelected, this);
    // Disables the main button alone; the actions button stays usable, so the device's menu can
    // still be opened.
    main_->setEnabled(!values.disabled);
    main_->setAccessibleName(QString::fromStdString(values.device.name));
    main_->setAccessibleDescription(status(values));
    actions_->setAccessibleName(L10n::qtext("设备操作"));

    auto* layout = new QHBoxLayout(this);
    // The right margin of 8 equals the inset of a row label, so the 24-wide actions button stands
    // where an output row has its check mark.
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(main_, 1);
    layout->addWidget(actions_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row's own menu: a right press or Control-left anywhere on it (the main button included,
    // even while disabled).
    installEventFilter(this);
    main_->installEventFilter(this);
}

void BluetoothDeviceRow::paintEvent(QPaintEvent*) {
    // Painted on the row so that one fill runs under both the main button and the actions button.
    if (!values_.isSelected) return;
    QPainter painter(this);
    paintSelectionFill(painter, QRectF(rect()), colorScheme(this));
}

// A filter sees the press before the widget does. Returning true keeps it from the main button, so
// no click follows; every other event passes through untouched.
bool BluetoothDeviceRow::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!asksForMenu(mouse)) return false;
    Q_EMIT menuRequested(mouse->globalPosition().toPoint());
    return true;
}

// --- OutputDevicePicker

OutputDevicePicker::OutputDevicePicker(PanelSectionContext& context, QWidget* parent)
    : OutputPickerView(parent), context_(context), region_(new QuickPanelListRegion(QuickPanelRegion::devices, this)),
      rowsBox_(new QWidget()), empty_(new ProductLabel({}, ProductFont::system(12), this)), footerBox_(new QWidget(this)),
      footer_(new BluetoothFooterButton(footerBox_)),
      // The controller is looked up at every refresh: it changes with demonstration mode.
      bluetoothRefresh_(context.scheduler,
                        [this](std::function<void()> done) { pickerBluetooth(context_.model).refresh(std::move(done)); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(region_);
    auto* rowsLayout = new QVBoxLayout(rowsBox_);
    constexpr int rowsTop = 6, rowSpacing = 2;
    // The 2-point spacing and the top margin also enter the preferred height below, so they are
    // named once for both.
    rowsLayout->setContentsMargins(8, rowsTop, 8, 12);
    rowsLayout->setSpacing(rowSpacing);
    // Four rows and half of a fifth: a row cut at its middle says there is more to scroll to,
    // a sliver of one only looks broken.
    region_->setPreferredHeight(rowsTop + 4.5 * (OutputDeviceRow::rowHeight + rowSpacing));
    region_->setContent(rowsBox_);

    empty_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(empty_);

    auto* footerLayout = new QVBoxLayout(footerBox_);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(16, 0, 16, 0);
    dividerRow->addWidget(new ProductDivider(Qt::Horizontal, footerBox_));
    footerLayout->addLayout(dividerRow);
    footerLayout->addWidget(footer_);
    layout->addWidget(footerBox_);
    connect(footer_, &QAbstractButton::clicked, this, &OutputDevicePicker::footerClicked);
}

// The refresh's callback holds `this`, so it is stopped before the members it reads are destroyed.
OutputDevicePicker::~OutputDevicePicker() { bluetoothRefresh_.stop(); }

void OutputDevicePicker::setArguments(const OutputPickerArguments& arguments) {
    // Compared before the arguments are replaced; afterwards the two would always be equal.
    const bool expansionChanged = arguments.isExpanded != arguments_.isExpanded;
    arguments_ = arguments;
    region_->setMaximumHeight(arguments.maximumHeight);
    region_->setReportsSize(arguments.reportsSize);
    // Comes after the assignment because the snapshot depends on `showBluetoothConnections`.
    refresh();
    // The refresh starts over at each expansion.
    if (expansionChanged) bluetoothRefresh_.stop();
    followBluetoothRefresh();
}

void OutputDevicePicker::refresh() {
    // Runs first, so that the picker is already listening to the controller and store that belong
    // to the current model when the values are read.
    followSources();
    OutputPickerValues values = outputPickerValues(outputPickerSources(context_.model, arguments_.showBluetoothConnections));
    // `shown_` lets the first refresh through even if its values equal the default ones; without
    // it the empty text, the footer and their visibility would never be set up.
    if (shown_ && values == values_) return;
    shown_ = true;
    values_ = std::move(values);
    rebuildRows();
}

// The Bluetooth controller and the store change with demonstration mode (and with the sample
// state); their own announcements redraw the picker.
void OutputDevicePicker::followSources() {
    BluetoothAudioController* bluetooth = &pickerBluetooth(context_.model);
    OutputDeviceVisibilityStore* visibility = &pickerVisibility(context_.model);
    if (followedBluetooth_ == bluetooth && followedVisibility_ == visibility) return;
    // Worked out before the pointer is overwritten. A change of the store alone leaves a running
    // Bluetooth refresh undisturbed.
    const bool bluetoothChanged = followedBluetooth_ != bluetooth;
    // Old connections go before new ones are made; otherwise a source that stayed the same would
    // be connected twice and redraw twice for each signal.
    for (const auto& connection : followers_) disconnect(connection);
    followers_.clear();
    followedBluetooth_ = bluetooth;
    followedVisibility_ = visibility;
    // refresh() calls back into this method, which then returns at the pointer comparison, so an
    // announcement does not reconnect anything unless a source has changed.
    auto redraw = [this] { refresh(); };
    followers_.push_back(connect(bluetooth, &BluetoothAudioController::devicesChanged, this, redraw));
    followers_.push_back(connect(bluetooth, &BluetoothAudioController::authorizationChanged, this, redraw));
    followers_.push_back(connect(bluetooth, &BluetoothAudioController::isPoweredOffChanged, this, redraw));
    followers_.push_back(connect(bluetooth, &BluetoothAudioController::pendingAddressChanged, this, redraw));
    followers_.push_back(connect(bluetooth, &BluetoothAudioController::isDisconnectingChanged, this, redraw));
    followers_.push_back(connect(bluetooth, &BluetoothAudioController::waitingForAudioChanged, this, redraw));
    followers_.push_back(connect(visibility, &OutputDeviceVisibilityStore::hiddenNamesChanged, this, redraw));
    // A refresh waiting on a controller that has gone would never end: start over on the new one.
    if (bluetoothChanged && bluetoothRefresh_.isRunning()) {
        bluetoothRefresh_.stop();
        bluetoothRefresh_.start();
    }
}

// In display order. The pointers hold until a rebuild replaces their rows.
std::vector<QWidget*> OutputDevicePicker::rows() const { return rowWidgets_; }

// A row's identity across refreshes: its output, or its paired device.
std::string OutputDevicePicker::rowKey(const PickerRowValues& row) {
    // The prefix keeps the two kinds apart: an output and a device that share the identifier "A"
    // become "output:A" and "bluetooth:A". Keys must be unique within a list, since the map of
    // shown rows has one place for each.
    if (row.bluetooth) return "bluetooth:" + row.bluetooth->device.id;
    return "output:" + row.output->uid;
}

QWidget* OutputDevicePicker::makeRow(const PickerRowValues& row) {
    // A row without Bluetooth values must have an output, which is dereferenced here and wherever
    // the row is used later.
    if (!row.bluetooth) {
        auto* output = new OutputDeviceRow(*row.output, row.isSelected, rowsBox_);
        // The handlers own a copy of `row`. It cannot go stale, because a widget is kept only
        // while its row compares equal to the new one.
        connect(output, &QAbstractButton::clicked, this, [this, row] { tap(row); });
        connect(output, &OutputDeviceRow::menuRequested, this, [this, row](QPoint at) { popUpMenu(row, at); });
        return output;
    }
    auto* bluetooth = new BluetoothDeviceRow(*row.bluetooth, rowsBox_);
    connect(bluetooth->mainButton(), &QAbstractButton::clicked, this, [this, row] { tap(row); });
    connect(bluetooth, &BluetoothDeviceRow::menuRequested, this, [this, row](QPoint at) { popUpMenu(row, at); });
    QPointer<OutputDevicePicker> self(this);
    // Called at each opening, so the button shows entries for the state at that moment. A null
    // menu, given once the picker is gone, opens nothing.
    bluetooth->actionsButton()->setMenuProvider([self, row](QWidget* parent) -> QMenu* {
        return self ? self->rowMenu(row, parent) : nullptr;
    });
    return bluetooth;
}

// Makes a new menu owned by `parent`; how it is disposed of on closing is left to whoever pops it.
QMenu* OutputDevicePicker::rowMenu(const PickerRowValues& row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<OutputDevicePicker> self(this);
    for (const auto& entry : menuEntries(row)) {
        QAction* action = menu->addAction(L10n::qtext(entry.title));
        action->setEnabled(entry.enabled);
        // Keeps the entry's kind, not the entry itself: chooseMenuEntry() looks it up again when
        // the action fires.
        connect(action, &QAction::triggered, this, [self, row, kind = entry.kind] {
            if (self) self->chooseMenuEntry(row, kind);
        });
    }
    return menu;
}

// Rows whose values did not change keep their widget (a press on one survives a refresh); the
// others are made anew, and the list takes the new order.
void OutputDevicePicker::rebuildRows() {
    // The cast relies on the constructor having given `rowsBox_` a QVBoxLayout. Emptying it
    // deletes layout items, not widgets, which remain children of the box and can be added again.
    auto* layout = static_cast<QVBoxLayout*>(rowsBox_->layout());
    while (auto* item = layout->takeAt(0)) delete item;
    std::map<std::string, ShownRow> kept;
    rowWidgets_.clear();
    for (const auto& row : values_.rows) {
        const std::string key = rowKey(row);
        auto found = shownRows_.find(key);
        QWidget* widget = nullptr;
        // All three must hold: the same key, equal values and a widget that still exists. A device
        // that merely changes its status therefore gets a new row.
        if (found != shownRows_.end() && found->second.values == row && found->second.widget) {
            widget = found->second.widget;
            // Taken out of the old map so that what is left there after the loop is exactly the
            // set of widgets to dispose of.
            shownRows_.erase(found);
        } else {
            widget = makeRow(row);
        }
        layout->addWidget(widget);
        rowWidgets_.push_back(widget);
        kept[key] = ShownRow{row, widget};
    }
    for (auto& [key, shown] : shownRows_) {
        // Deferred, since a refresh may be running inside a signal from this very row; deleting it
        // at once would pull the widget from under its own handler.
        if (shown.widget) shown.widget->deleteLater();
    }
    shownRows_ = std::move(kept);
    // The presence of the empty text decides, not the number of rows: the list and the message are
    // never shown together.
    const bool empty = values_.emptyText.has_value();
    region_->setVisible(!empty);
    empty_->setVisible(empty);
    if (empty) empty_->setText(L10n::qtext(*values_.emptyText));
    footerBox_->setVisible(values_.showsFooter);
    footer_->setText(L10n::qtext(values_.footerText));
    footer_->setAccessibleName(footer_->text());
    // Comes last, once the rows and the visibility are settled, so the region measures the new
    // content.
    region_->remeasure();
}

void OutputDevicePicker::tap(const PickerRowValues& row) {
    PanelContext& panel = context_.model;
    // The work is only prepared here. The step captures the model and the devices rather than the
    // picker or the row, so it does not depend on either surviving the collapse; the model has to.
    std::function<void()> step;
    if (row.bluetooth) {
        record(AnalyticsControl::menuBluetoothRowButton1);
        step = [&panel, device = row.bluetooth->device, output = row.bluetooth->output] {
            connectBluetoothStep(panel, device, output);
        };
    } else {
        record(AnalyticsControl::menuBodyButton3);
        step = [&panel, output = *row.output] { selectOutputStep(panel, output); };
    }
    // The owner decides when the step runs; without this callback the tap selects nothing.
    if (arguments_.selectAfterCollapse) arguments_.selectAfterCollapse(std::move(step));
}

// Reads the sources anew instead of using `values_`, so the answer reflects the model at the time
// of the call.
std::vector<PickerMenuEntry> OutputDevicePicker::menuEntries(const PickerRowValues& row) {
    const auto sources = outputPickerSources(context_.model, arguments_.showBluetoothConnections);
    return row.bluetooth ? bluetoothActions(sources, row.bluetooth->device) : outputRowMenu(sources, *row.output);
}

void OutputDevicePicker::chooseMenuEntry(const PickerRowValues& row, PickerMenuEntry::Kind kind) {
    for (const auto& entry : menuEntries(row)) {
        // Entries are checked against the present state, so one that was enabled when the menu
        // opened but has since been disabled or removed does nothing.
        if (entry.kind != kind || !entry.enabled) continue;
        PanelContext& panel = context_.model;
        if (kind == PickerMenuEntry::Kind::disconnect) {
            record(AnalyticsControl::menuBluetoothActionsButton1);
            // Dereferences the Bluetooth values, so `disconnect` may be offered by Bluetooth rows
            // alone.
            disconnectBluetooth(panel, row.bluetooth->device);
            return;
        }
        record(row.bluetooth ? AnalyticsControl::menuBluetoothActionsButton2 : AnalyticsControl::menuBodyButton1);
        // Every kind other than `disconnect` ends up here as hiding; a new kind needs its own
        // branch above.
        const bool hidden = row.bluetooth ? hideBluetoothDevice(panel, row.bluetooth->device) : hideOutput(panel, *row.output);
        // The owner is told only when hiding reports success.
        if (hidden && arguments_.didHideDevice) arguments_.didHideDevice();
        return;
    }
}

void OutputDevicePicker::popUpMenu(const PickerRowValues& row, QPoint at) {
    QMenu* menu = rowMenu(row, this);
    // A menu is made for each opening, so it must go when closed or they would pile up under the
    // picker until its destruction.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once, and the choice arrives later through the action's signal.
    menu->popup(at);
}

void OutputDevicePicker::footerClicked() {
    record(AnalyticsControl::menuBodyButton2);
    BluetoothAudioController& bluetooth = pickerBluetooth(context_.model);
    // Worked out from the controller at the click, not from the shown text, so a permission change
    // in between leads to the right action. Anything but a request for access opens the settings.
    const auto footer = bluetoothFooter(bluetooth.authorization(), bluetooth.isPoweredOff());
    if (footer.second == BluetoothFooterAction::requestAccess) {
        bluetooth.requestAccess();
    } else {
        bluetooth.openSettings();
    }
}

// --- Bluetooth refresh

void OutputDevicePicker::followBluetoothRefresh() {
    // The one place that decides whether to run, called after new arguments and on show and hide.
    // Expanded but hidden, or visible but collapsed, both mean stopped.
    if (arguments_.isExpanded && isVisible()) bluetoothRefresh_.start();
    else bluetoothRefresh_.stop();
}

void OutputDevicePicker::showEvent(QShowEvent* event) {
    OutputPickerView::showEvent(event);
    // Qt marks the widget visible before it delivers this event, so isVisible() already holds and
    // an expanded picker starts its refresh here.
    followBluetoothRefresh();
}

void OutputDevicePicker::hideEvent(QHideEvent* event) {
    OutputPickerView::hideEvent(event);
    // Also reached when a parent is hidden, so the refresh stops with the panel even though the
    // arguments still say expanded.
    followBluetoothRefresh();
}

}  // namespace tessaly
