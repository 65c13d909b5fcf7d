/*
 * Shows one output's sound settings as rows of switches and sliders, in a window that is reused
 * from one output to the next. The view's constructor builds the widgets once from a first set of
 * values and files them by setting. From then on control runs in a loop: a user's change is
 * written through the controls, and refresh() recomputes the values and copies them into the
 * widgets, as it also does whenever the audio source announces a change. The window controller
 * creates the window, swaps the view inside it and registers it with the dialog coordinator until
 * a close event arrives.
 */
#include "panel/sound/OutputSoundWindow.h"

#include "controller/components/outputs/IndependentOutputControls.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "panel/PanelAudioSource.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace tessaly {

// Rounds to the nearest step instead of truncating, so a product that lands just under a whole
// number is not shifted down a step: 0.3337 gives 333.7 and becomes 334.
int OutputSoundView::sliderPosition(double value) {
    return static_cast<int>(std::lround(value * sliderStepsPerUnit));
}

// The audio source, readings and controls are kept as references and must outlive the view; the
// device is a copy of its own.
OutputSoundView::OutputSoundView(PanelAudioSource& audio, const OutputStateReadings& outputs,
                                 const DeviceMemoryReadings& memory, IndependentOutputControls& controls,
                                 AudioOutputDeviceInfo device, QWidget* parent)
    : QWidget(parent), audio_(audio), memory_(memory), outputs_(outputs), controls_(controls),
      device_(std::move(device)),
      name_(new ProductLabel({}, ProductFont::headline(), this)),
      note_(new ProductLabel({}, ProductFont::system(12), this)), rows_(new QWidget(this)) {
    // Computed before the layout because the loop below builds one widget group for each row found
    // here.
    values_ = outputSoundValues(memory_, outputs_, controls_, device_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    auto* content = new QWidget();
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // The labels and the rows column were created under the view itself; they move into the
    // scrolled content so that they scroll with it.
    name_->setParent(content);
    note_->setParent(content);
    rows_->setParent(content);
    column->addWidget(name_);
    note_->setTextStyle(ProductTextStyle::secondary);
    note_->setWordWrap(true);
    column->addWidget(note_);
    column->addWidget(rows_);
    column->addStretch(1);

    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(12);
    // The set of rows is settled here. refresh() updates the rows that have widgets and skips a
    // setting that turns up later.
    for (const auto& row : values_.rows) {
        if (row.kind == OutputSoundRow::Kind::divider) {
            rowsLayout->addWidget(new ProductDivider(Qt::Horizontal, rows_));
            continue;
        }
        const QString title = L10n::qtext(row.title);
        // References into a std::map survive later insertions, so this one stays good while
        // further rows are added.
        RowWidgets& widgets = widgets_[row.setting];
        // The handlers capture this copy, since `row` refers into values_, which each refresh()
        // replaces.
        const DeviceAudioSetting setting = row.setting;
        if (row.kind == OutputSoundRow::Kind::toggle) {
            auto* line = new QHBoxLayout();
            auto* label = new ProductLabel(title, ProductFont::body(), rows_);
            label->setWordWrap(true);
            line->addWidget(label, 1);
            line->addSpacing(16);
            widgets.toggle = new ProductSwitch(rows_);
            widgets.toggle->setAccessibleName(title);
            line->addWidget(widgets.toggle);
            rowsLayout->addLayout(line);
            // clicked comes from the user and not from setChecked(), so refresh() can set the
            // switch without causing another write. The row is looked up at click time to use the
            // latest values, and the refresh afterwards puts the switch back to what the readings
            // say.
            connect(widgets.toggle, &QAbstractButton::clicked, this, [this, setting](bool on) {
                if (const OutputSoundRow* current = this->row(setting)) writeToggle(controls_, device_, *current, on);
                refresh();
            });
            continue;
        }
        auto* block = new QVBoxLayout();
        block->setSpacing(6);
        auto* line = new QHBoxLayout();
        line->addWidget(new ProductLabel(title, ProductFont::body(), rows_), 1);
        widgets.value = new QLabel(rows_);
        widgets.value->setFont(ProductFont::body());
        line->addWidget(widgets.value);
        block->addLayout(line);
        widgets.slider = new QSlider(Qt::Horizontal, rows_);
        widgets.slider->setAccessibleName(title);
        block->addWidget(widgets.slider);
        rowsLayout->addLayout(block);
        // Every move is written at once; the row then shows the controller's value.
        connect(widgets.slider, &QSlider::valueChanged, this, [this, setting](int position) {
            QSlider* moved = widgets_[setting].slider;
            if (moved->signalsBlocked()) return;
            if (const OutputSoundRow* current = this->row(setting)) writeSlider(controls_, device_, *current, sliderValue(position));
            refresh();
        });
    }
    // With the view as receiver, Qt drops the connection when the view is destroyed, which happens
    // each time the window turns to another output.
    connect(&audio_, &PanelAudioSource::changed, this, &OutputSoundView::refresh);
    // Gives the sliders their real ranges and fills in the texts; until this call they have Qt's
    // default range.
    refresh();
}

// Finds the current row for a setting, or null when the latest values have none, in which case the
// handlers write nothing. The pointer leads into values_ and holds only until that is assigned
// again.
const OutputSoundRow* OutputSoundView::row(DeviceAudioSetting setting) const {
    for (const auto& row : values_.rows) {
        if (row.kind != OutputSoundRow::Kind::divider && row.setting == setting) return &row;
    }
    return nullptr;
}

// Null for an unknown setting and also for one shown as a slider. find() is used because
// operator[] would add an empty entry.
ProductSwitch* OutputSoundView::toggle(DeviceAudioSetting setting) const {
    auto found = widgets_.find(setting);
    return found == widgets_.end() ? nullptr : found->second.toggle;
}
QSlider* OutputSoundView::slider(DeviceAudioSetting setting) const {
    auto found = widgets_.find(setting);
    return found == widgets_.end() ? nullptr : found->second.slider;
}
QLabel* OutputSoundView::valueLabel(DeviceAudioSetting setting) const {
    auto found = widgets_.find(setting);
    return found == widgets_.end() ? nullptr : found->second.value;
}

void OutputSoundView::refresh() {
    values_ = outputSoundValues(memory_, outputs_, controls_, device_);
    name_->setText(QString::fromStdString(values_.name));
    note_->setText(QString::fromStdString(values_.note));
    for (const auto& row : values_.rows) {
        auto found = widgets_.find(row.setting);
        // The kind is tested as well as the lookup, so a divider is skipped even if its setting
        // matches that of a real row.
        if (row.kind == OutputSoundRow::Kind::divider || found == widgets_.end()) continue;
        RowWidgets& widgets = found->second;
        if (widgets.toggle) {
            widgets.toggle->setChecked(row.on);
            widgets.toggle->setEnabled(row.enabled);
        }
        if (widgets.slider) {
            // Both setRange() and setValue() can emit valueChanged, which would write the value
            // back and refresh again. For example, a slider at 1250 whose maximum drops to 1000 is
            // clamped and would report a move nobody made.
            const QSignalBlocker quiet(widgets.slider);
            widgets.slider->setRange(sliderPosition(row.minimum), sliderPosition(row.maximum));
            // A slider held by the user keeps its position, so an update cannot pull it from under
            // the pointer; its label still follows the values.
            if (!widgets.slider->isSliderDown()) widgets.slider->setValue(sliderPosition(row.position));
            widgets.slider->setEnabled(row.enabled);
            widgets.value->setText(QString::fromStdString(row.valueText));
            widgets.value->setEnabled(row.enabled);
        }
    }
}

// --- The window

OutputSoundWindowController::OutputSoundWindowController(QuickPanelDialogCoordinator* coordinator, QObject* parent)
    : QObject(parent), coordinator_(coordinator) {}

// The window has no parent widget to delete it, so that happens here. The filter comes off first,
// so events sent during the teardown do not reach this object.
OutputSoundWindowController::~OutputSoundWindowController() {
    if (window_) {
        window_->removeEventFilter(this);
        delete window_.data();
    }
}

OutputSoundView* OutputSoundWindowController::view() const {
    return window_ ? window_->findChild<OutputSoundView*>() : nullptr;
}

void OutputSoundWindowController::show(PanelAudioSource& audio, const OutputStateReadings& outputs,
                                       const DeviceMemoryReadings& memory, IndependentOutputControls& controls,
                                       const AudioOutputDeviceInfo& device) {
    const QString title = QString::fromStdString(device.name) + QStringLiteral(" · ") + L10n::qtext("声音");
    if (window_) {
        // The same window shows the output asked for now, where it stands.
        delete view();
        // The previous view is deleted at once, not later, so the layout has already dropped it
        // and view() cannot find the old one beside the new.
        auto* content = new OutputSoundView(audio, outputs, memory, controls, device, window_);
        window_->layout()->addWidget(content);
        window_->setWindowTitle(title);
        window_->raise();
        window_->activateWindow();
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setFixedSize(windowSize);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new OutputSoundView(audio, outputs, memory, controls, device, window));
    window->installEventFilter(this);
    window_ = window;
    // Without a screen the position is left to the window system. On an available area of 1920 ×
    // 1040 at the origin the centre is (959, 519), which puts the window at (739, 234).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window->move(available.center() - QPoint(windowSize.width() / 2, windowSize.height() / 2));
    }
    // Registered once per opened window; the reuse path above skips this because the registration
    // still stands.
    if (coordinator_) coordinator_->begin(QtDialogWindows::windowOf(window));
    window->show();
    window->raise();
    window->activateWindow();
}

// Only observes: returning false lets the close go ahead as usual.
bool OutputSoundWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) windowWillClose();
    return false;
}

// Ends the registration while the window still exists, then clears window_ so that the next show()
// builds a new one. Deletion is deferred because this runs while the window's own close event is
// being delivered.
void OutputSoundWindowController::windowWillClose() {
    QWidget* window = window_;
    if (!window) return;
    if (coordinator_) coordinator_->end(QtDialogWindows::windowOf(window));
    window_ = nullptr;
    window->removeEventFilter(this);
    window->deleteLater();
}

}  // namespace tessaly
