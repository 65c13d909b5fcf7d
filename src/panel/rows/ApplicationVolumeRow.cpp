/*
 * Draws and runs one application's row: mute button, name or browser disclosure, slider,
 * percentage and menus. Inputs flow one way: setInputs() stores them, apply() derives the shown
 * values and pushes them into the child widgets, and user actions leave through the callbacks, any
 * of which may be empty. A press on a free part of the row can become a drag, which runs inside
 * startDrag() until it ends and is tracked by the shared drag session. Drops onto the row go to a
 * replaceable delegate; without one they are ignored.
 */
#include "panel/rows/ApplicationVolumeRow.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "foundation/l10n/L10n.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/rows/ApplicationDropTargets.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationRowDragMargins.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "panel/visual/QuickPanelNameHelp.h"
#include "platform/desktop/workspace/ApplicationIcon.h"

#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUuid>

#include <cmath>
#include <map>

namespace tessaly {

// QDrag::exec returns only when the drag is over, and events are handled meanwhile, so the caller
// may find its widgets changed or deleted afterwards.
Qt::DropAction QtApplicationDragLauncher::exec(QDrag& drag) { return drag.exec(Qt::MoveAction); }

namespace {

constexpr double quarterTurn = 1.5707963267948966;

// Icons are decoded once per icon, size and tint; rows redraw often while they move.
QPixmap iconPixmap(const ApplicationIconPtr& icon, QSize size, const QColor& tint, qreal ratio) {
    struct Key {
        const ApplicationIcon* icon;
        int w, h;
        QRgb tint;
        int ratio;
        auto operator<=>(const Key&) const = default;
    };
    // The weak pointer guards the raw pointer in the key: once an icon is destroyed, a new one may
    // get the same address, and the expired entry keeps it from being shown the old picture.
    static std::map<Key, std::pair<std::weak_ptr<const ApplicationIcon>, QPixmap>> cache;
    // The tint counts only for template icons, so a full-colour icon has one entry for all tints.
    // The ratio is kept in hundredths to compare as an integer: 1.25 becomes 125.
    const Key key{icon.get(), size.width(), size.height(), icon->isTemplate() ? tint.rgba() : 0,
                  static_cast<int>(ratio * 100)};
    if (auto found = cache.find(key); found != cache.end() && !found->second.first.expired()) return found->second.second;
    // Dead entries are swept on a miss only, which keeps the common hit to a single lookup.
    std::erase_if(cache, [](const auto& entry) { return entry.second.first.expired(); });

    const QSize pixels = size * ratio;
    QPixmap pixmap = QIcon(QString::fromStdString(icon->path())).pixmap(pixels);
    // QIcon may return another size than asked for; the picture is fitted into the wanted pixels
    // with its proportions kept, so one side can stay shorter.
    if (!pixmap.isNull() && pixmap.size() != pixels) {
        pixmap = pixmap.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (!pixmap.isNull() && icon->isTemplate()) {
        QPainter tinting(&pixmap);
        // SourceIn keeps the alpha of the picture and replaces its colour, which turns the
        // template's shape into the tint.
        tinting.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinting.fillRect(pixmap.rect(), tint);
    }
    // Set after the pixel work, so that the pixmap draws at its size in points: a 22-point box at
    // ratio 2 gives 44 pixels, drawn 22 wide.
    pixmap.setDevicePixelRatio(ratio);
    // A pixmap that failed to load is stored too, so a bad path is not tried again on each repaint
    // while the icon lives.
    cache[key] = {icon, pixmap};
    return pixmap;
}

// The 2-point capsule that shows where a dragged row would land.
class InsertionMark final : public QWidget {
public:
    explicit InsertionMark(QWidget* parent) : QWidget(parent) {
        // The mark lies over the row's controls and must not take their clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ProductPalette::sliderAccent().resolve(this));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

}  // namespace

// Falls back in two steps: no icon at all gives an inset waveform, and an icon whose file yields
// no picture gives its own symbol, or the waveform if it names none, over the full box.
void paintApplicationIcon(QPainter& painter, const ApplicationIconPtr& icon, const QRectF& box, const QColor& tint) {
    if (!icon) {
        // An application without an icon of its own still shows what its button is for.
        SystemSymbol::paint(painter, "waveform", box.adjusted(3, 3, -3, -3), tint);
        return;
    }
    // A painter without a device counts as ratio 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QPixmap pixmap = iconPixmap(icon, box.size().toSize(), tint, ratio);
    if (pixmap.isNull()) {
        SystemSymbol::paint(painter, icon->symbolName().empty() ? "waveform" : icon->symbolName(), box, tint);
        return;
    }
    // Centred by its real size, since a picture that is not square fills the box in one direction
    // only.
    const QSizeF shown = pixmap.deviceIndependentSize();
    painter.drawPixmap(QPointF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2), pixmap);
}

// --- Mute button

ApplicationMuteButton::ApplicationMuteButton(Scheduler& scheduler, std::function<bool()> reduceMotion, QWidget* parent)
    : QAbstractButton(parent),
      mutedMotion_(std::make_unique<PanelAnimator>(scheduler, reduceMotion, [this](double v) {
          // Each animation step stores the progress and asks for a repaint; paintEvent() blends
          // the two progress values, so muting and hovering can overlap midway.
          mutedProgress_ = v;
          update();
      })),
      hoverMotion_(std::make_unique<PanelAnimator>(scheduler, reduceMotion, [this](double v) {
          hoverProgress_ = v;
          update();
      })) {
    setFixedSize(22, 24);
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key, while a click does not pull the keyboard focus away from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

ApplicationMuteButton::~ApplicationMuteButton() = default;

void ApplicationMuteButton::setIcon(ApplicationIconPtr icon) {
    // Compared by pointer, so handing in the same icon on a refresh costs no repaint.
    if (icon == icon_) return;
    icon_ = std::move(icon);
    update();
}

void ApplicationMuteButton::setShownMuted(bool muted) {
    // apply() calls this on each refresh; only a real change may start the animation.
    if (muted == muted_) return;
    muted_ = muted;
    mutedMotion_->animate(muted ? 1 : 0);
}

void ApplicationMuteButton::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    hoverMotion_->animate(hovered ? 1 : 0);
}

void ApplicationMuteButton::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void ApplicationMuteButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void ApplicationMuteButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const ColorScheme scheme = colorScheme(this);
    const QRectF box(0, 1, 22, 22);
    const double m = mutedProgress_, h = hoverProgress_;

    // The icon fades out exactly as the hover badge fades in.
    painter.setOpacity(1 - h);
    paintApplicationIcon(painter, icon_, box,
                         PanelTextStyles::resolve(icon_ ? PanelTextStyle::primary : PanelTextStyle::secondary, this));

    // The badge: in place of the icon while hovered, small in its corner while muted.
    const double corner = m * (1 - h);
    const double badgeOpacity = std::max(m, h);
    if (badgeOpacity <= 0) return;
    const double scale = 1 - 0.4 * corner;
    const QPointF centre = box.center() + QPointF(8 * corner, 8 * corner);
    const QRectF frame(centre.x() - 11 * scale, centre.y() - 11 * scale, 22 * scale, 22 * scale);
    // The plate sets the small badge off from the icon beneath it. It vanishes towards full hover,
    // where the icon is gone as well.
    painter.setOpacity(badgeOpacity * corner);
    painter.setPen(Qt::NoPen);
    const double grey = scheme == ColorScheme::dark ? 0.18 : 0.94;
    painter.setBrush(QColor::fromRgbF(grey, grey, grey));
    painter.drawEllipse(frame);
    painter.setOpacity(badgeOpacity);
    // The colour follows the state at once, while size and place follow the animation. Hovering
    // over an audible row therefore shows the slashed speaker in the secondary colour.
    const QColor symbol = muted_ ? ProductPalette::systemOrange().resolve(scheme)
                                 : ProductPalette::secondaryLabel().resolve(scheme);
    const double glyph = 15 * scale;
    SystemSymbol::paint(painter, "speaker.slash.fill",
                        QRectF(centre.x() - glyph / 2, centre.y() - glyph / 2, glyph, glyph), symbol);
}

// --- Row

ApplicationVolumeRow::ApplicationVolumeRow(Services services, Inputs inputs, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), inputs_(std::move(inputs)), callbacks_(std::move(callbacks)),
      mute_(new ApplicationMuteButton(services_.scheduler, services_.reduceMotion, this)),
      nameColumn_(new QWidget(this)), name_(new PanelElidedLabel(ProductFont::system(12, QFont::Medium), nameColumn_)),
      disclosure_(new PanelContentButton(nameColumn_)),
      disclosureName_(new PanelElidedLabel(ProductFont::system(12, QFont::Medium), disclosure_)),
      chevron_(new PanelSymbolView("chevron.down", 9, {12, 24}, disclosure_)), slider_(new PanelVolumeSlider(this)),
      percent_(new PanelDigitsLabel(ProductFont::system(12), this)), menu_(nullptr), contextMenu_(nullptr),
      mark_(new InsertionMark(this)) {
    setFixedHeight(height);
    setAcceptDrops(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(mute_);

    // The column holds both the plain name and the disclosure button, and apply() shows one of
    // them. Its fixed width keeps the sliders of different rows aligned.
    nameColumn_->setFixedWidth(76);
    auto* nameLayout = new QHBoxLayout(nameColumn_);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(0);
    nameLayout->addWidget(name_);
    nameLayout->addWidget(disclosure_);
    name_->setWordWrap(false);
    disclosure_->setFixedSize(76, height);
    disclosure_->setCursor(Qt::PointingHandCursor);
    auto* disclosureLayout = new QHBoxLayout(disclosure_);
    disclosureLayout->setContentsMargins(0, 0, 0, 0);
    disclosureLayout->setSpacing(3);
    disclosureLayout->addWidget(disclosureName_);
    disclosureLayout->addWidget(chevron_);
    disclosureLayout->addStretch(1);
    // The name takes hover for its help; its presses still reach the button.
    chevron_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    layout->addWidget(nameColumn_);

    layout->addWidget(slider_, 1);
    // Fixed, so that the slider does not change its length as the number of digits changes.
    percent_->setFixedWidth(34);
    percent_->setTrailing(true);
    percent_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    layout->addWidget(percent_);

    // The callback is looked up when the action happens, and an empty one is skipped.
    menu_ = new ApplicationActionsMenu([this](const ApplicationMenuAction& action) {
        if (callbacks_.perform) callbacks_.perform(action);
    }, this);
    menu_->setFixedSize(24, 24);
    layout->addWidget(menu_);
    contextMenu_ = new ApplicationContextMenu(this);
    contextMenu_->setPerform([this](const ApplicationMenuAction& action) {
        if (callbacks_.perform) callbacks_.perform(action);
    });

    chevronMotion_ = std::make_unique<PanelAnimator>(services_.scheduler, services_.reduceMotion, [this](double open) {
        chevron_->setRotation(-quarterTurn * (1 - open));
    }, inputs_.browserExpanded ? 1 : 0);
    // The starting angle is set directly, so a row built for an expanded browser opens with its
    // chevron already turned.
    chevron_->setRotation(inputs_.browserExpanded ? 0 : -quarterTurn);

    connect(mute_, &QAbstractButton::clicked, this, AnalyticsUI::action(AnalyticsControl::menuBodyButton4, false, [this] {
        if (callbacks_.toggleMute) callbacks_.toggleMute();
    }));
    connect(disclosure_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::browserTabsDisclosure, false, [this] {
                if (callbacks_.toggleBrowser) callbacks_.toggleBrowser();
            }));
    // The getter reads values_ at the time of the edit, so it yields the value from the latest
    // apply() rather than the one at construction.
    auto write = AnalyticsUI::tracking<double>(
        AnalyticsControl::menuBodySlider1, AnalyticsInteraction::adjust, [this] { return values_.sliderValue; },
        [this](const double& value) {
            if (callbacks_.setVolume) callbacks_.setVolume(static_cast<float>(value));
        });
    connect(slider_, &PanelVolumeSlider::valueEdited, this, [write](double value) { write(value); });
    // Press and release bracket the hold: a list that delays its reordering relies on getting
    // both.
    connect(slider_, &QAbstractSlider::sliderPressed, this, [this] {
        if (callbacks_.editingChanged) callbacks_.editingChanged(true);
    });
    connect(slider_, &QAbstractSlider::sliderReleased, this, [this] {
        // Comes after the callback, so that a refresh made inside it is already reflected in
        // values_.
        if (callbacks_.editingChanged) callbacks_.editingChanged(false);
        // The knob shows what the source took, not where the pointer left it.
        slider_->setShownValue(values_.sliderValue);
    });
    // Called directly instead of through setInputs(), which needs dragMargins_, and that is
    // created only below. The child widgets and both menus must exist by now.
    apply();
    dragMargins_ = std::make_unique<ApplicationRowDragMargins>(
        *this, [this] { return inputs_.dragEnabled; },
        ApplicationRowDragMargins::Drops{
            [this](QDragMoveEvent& event) {
                // The delegate is looked up for each event, since it is set after construction and
                // may be replaced or removed.
                if (dropDelegate_) dropDelegate_->dragMove(event);
            },
            [this] {
                if (dropDelegate_) dropDelegate_->dragLeave();
            },
            [this](QDropEvent& event) {
                if (dropDelegate_) dropDelegate_->drop(event);
            }});
}

ApplicationVolumeRow::~ApplicationVolumeRow() = default;

void ApplicationVolumeRow::setInputs(Inputs inputs) {
    // Read before the inputs are replaced; the chevron turns only when the expansion really
    // changes.
    const bool wasExpanded = inputs_.browserExpanded;
    inputs_ = std::move(inputs);
    if (inputs_.browserExpanded != wasExpanded) chevronMotion_->animate(inputs_.browserExpanded ? 1 : 0);
    apply();
    // Placed last, once apply() has settled which controls are visible.
    dragMargins_->place();
}

// Brings the children in line with inputs_ and can be repeated freely. values_ is computed first
// because the lines below, and the slider's handlers between two calls, read from it.
void ApplicationVolumeRow::apply() {
    const AudioApplication& application = inputs_.application;
    values_ = ApplicationRowValues::of(application, inputs_.menuState.browser);
    const QString fullName = QString::fromStdString(application.name());
    const QString shown = QString::fromStdString(values_.shownName);

    mute_->setIcon(application.icon());
    mute_->setShownMuted(values_.shownMuted);
    const QString tooltip = QString::fromStdString(values_.muteTooltip);
    mute_->setToolTip(tooltip);
    // Accessible names use the full name, even where the row shows a shorter one.
    mute_->setAccessibleName(fullName + " · " + tooltip);
    mute_->setCheckable(true);
    // A checkable button flips its own checked state on a click; this sets it back to what the
    // inputs say.
    mute_->setChecked(values_.shownMuted);

    // A browser without details keeps the plain name, as there would be nothing to unfold. Both
    // labels get their text either way, so switching between them never shows an old name.
    const bool disclosure = inputs_.menuState.browser && inputs_.browserHasDetails;
    name_->setVisible(!disclosure);
    disclosure_->setVisible(disclosure);
    name_->setFullText(shown);
    quickPanelNameHelp(services_.scheduler, name_, fullName, shown);
    disclosureName_->setFullText(shown);
    quickPanelNameHelp(services_.scheduler, disclosureName_, fullName, shown);
    disclosure_->setAccessibleName(fullName + " · " + L10n::qtext("浏览器标签页"));

    slider_->setShownValue(values_.sliderValue);
    slider_->setAccessibleName(fullName + " · " + L10n::qtext("应用音量"));
    const QString percent = QString::fromStdString(values_.percentText);
    slider_->setAccessibleDescription(percent);
    percent_->setText(percent);

    menu_->setState(inputs_.menuState);
    contextMenu_->setState(inputs_.menuState);
}

// Takes ownership and destroys the previous delegate; null makes the row ignore drops.
void ApplicationVolumeRow::setDropDelegate(std::unique_ptr<ApplicationReorderDropDelegate> delegate) {
    dropDelegate_ = std::move(delegate);
}

// The offset is a y position in the row, rounded to whole points, so 37.5 becomes 38; no value
// hides the mark. It is remembered because the mark has to be laid out again when the row is
// resized.
void ApplicationVolumeRow::setInsertionMark(std::optional<double> offset) {
    markOffset_ = offset;
    mark_->setVisible(offset.has_value());
    if (offset) {
        mark_->setGeometry(0, static_cast<int>(std::lround(*offset)), width(), 2);
        mark_->raise();
    }
}

void ApplicationVolumeRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mark's width was taken from the old row width.
    setInsertionMark(markOffset_);
}

std::vector<QRectF> ApplicationVolumeRow::excludedRects() const {
    std::vector<QRectF> rects;
    auto add = [&](const QWidget* control) {
        // Visibility is asked relative to the row, so the answer holds even while the row itself
        // is not on screen. A hidden disclosure adds no rectangle, which leaves a plain name free
        // to start a drag.
        if (control->isVisibleTo(this)) rects.emplace_back(control->mapTo(this, QPoint(0, 0)), control->size());
    };
    add(mute_);
    add(disclosure_);
    add(slider_);
    add(menu_);
    return rects;
}

bool ApplicationVolumeRow::isSliderHeld() const { return slider_->isSliderDown(); }

void ApplicationVolumeRow::mousePressEvent(QMouseEvent* event) {
    const bool plainLeft = event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier);
    // Only remembers the point; the drag starts in mouseMoveEvent(). The press is accepted so that
    // the following moves come to this row.
    if (plainLeft && ApplicationRowDrag::canStart(event->position(), excludedRects(), inputs_.dragEnabled)) {
        press_ = event->position();
        event->accept();
        return;
    }
    // Any other press drops a remembered one, so a second button cannot leave a stale starting
    // point behind.
    press_.reset();
    event->ignore();
}

void ApplicationVolumeRow::mouseMoveEvent(QMouseEvent* event) {
    // Dragging is checked again because new inputs may have turned it off since the press.
    if (!press_ || !inputs_.dragEnabled || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    // Measured from the press, not from the previous move, so a slow movement adds up until it
    // passes.
    if (!ApplicationRowDrag::passesThreshold(*press_, event->position())) return;
    // One press starts at most one drag.
    press_.reset();
    startDrag(event->position());
}

void ApplicationVolumeRow::mouseReleaseEvent(QMouseEvent* event) {
    press_.reset();
    event->ignore();
}

void ApplicationVolumeRow::wheelEvent(QWheelEvent* event) {
    // Scrolling moves the row under the pointer, so the remembered press no longer counts.
    press_.reset();
    event->ignore();  // the list under the row still scrolls
}

void ApplicationVolumeRow::startDrag(QPointF pointer) {
    // A copy, since the row and its inputs may be destroyed during the drag and the identifier is
    // needed afterwards.
    const std::string bundleID = inputs_.application.bundleID();
    const QRectF strip(0, 0, std::min<double>(ApplicationRowDrag::previewWidth, width()), height);
    // Taken before the session dims the row.
    const QPixmap preview = grab(strip.toRect());
    const QRectF frame = ApplicationRowDrag::previewFrame(strip, pointer);

    auto* drag = new QDrag(this);
    auto* mime = new QMimeData();
    // The payload is a fresh random id and does not name the application; which one is dragged is
    // kept in the session.
    mime->setData(ApplicationOutputDragSession::mimeType, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    drag->setMimeData(mime);
    drag->setPixmap(preview);
    // The pointer's place inside the preview: with the pointer at (30, 12) and the frame starting
    // at (20, 0), the hot spot is (10, 12).
    drag->setHotSpot((pointer - frame.topLeft()).toPoint());

    // Held in a local, because services_ goes with the row if that is deleted during the drag.
    ApplicationOutputDragSession& session = services_.session;
    // Must come before exec(), which already delivers the drag's events to the targets.
    session.begin(bundleID);
    services_.launcher.exec(*drag);
    // A drop that a target consumed has ended the session already; anything else (a drop outside
    // every target, a cancel) ends it here. The row may be gone by now.
    if (session.bundleID() == bundleID) session.end();
}

void ApplicationVolumeRow::dragEnterEvent(QDragEnterEvent* event) {
    if (dropDelegate_) {
        // An enter event is also a move event, so the same delegate method decides both. Qt sends
        // the later moves only to a widget that accepted the enter.
        dropDelegate_->dragMove(*event);
    } else {
        event->ignore();
    }
}

void ApplicationVolumeRow::dragMoveEvent(QDragMoveEvent* event) {
    if (dropDelegate_) {
        dropDelegate_->dragMove(*event);
    } else {
        event->ignore();
    }
}

void ApplicationVolumeRow::dragLeaveEvent(QDragLeaveEvent*) {
    // No event is passed on, as a leave can be neither accepted nor refused; the delegate just
    // learns that the drag is gone.
    if (dropDelegate_) dropDelegate_->dragLeave();
}

void ApplicationVolumeRow::dropEvent(QDropEvent* event) {
    if (dropDelegate_) {
        dropDelegate_->drop(*event);
    } else {
        // Ignoring the event leaves the drop unaccepted by this row.
        event->ignore();
    }
}

}  // namespace tessaly
