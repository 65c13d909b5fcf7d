/*
 * Shows a label's full text in a small floating panel when the pointer is over the label and its
 * text is cut off. The modifier filters the label's events, keeps the measured sizes and passes
 * text and hover state to the help's update(); that waits out a delay on the scheduler, then
 * show() builds and places the panel. A change of text or hover state goes through dismiss()
 * first, which drops both a waiting and a visible panel. Placement is computed with y pointing up
 * and flipped back to screen coordinates.
 */
#include "panel/visual/QuickPanelNameHelp.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace QuickPanelNameHelpGeometry {

bool isTruncated(QSizeF visible, QSizeF natural) {
    // A label without any area counts as not truncated. Beyond that, half a point is tolerated:
    // 120 visible is enough for a natural 120.4, but not for 121.
    if (!(visible.width() > 0) || !(visible.height() > 0)) return false;
    return visible.width() + 0.5 < natural.width() || visible.height() + 0.5 < natural.height();
}

QSizeF panelSize(QSizeF fitting) {
    return {std::min(fitting.width(), maximumTextWidth) + 2 * horizontalPadding, fitting.height() + 2 * verticalPadding};
}

namespace {

// Lays `text` out in lines of at most `width`; calls `line` with each.
template <typename Line>
void layoutLines(QTextLayout& layout, qreal width, Line line) {
    QTextOption option;
    // Also breaks inside a word when the word alone is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine current = layout.createLine(); current.isValid(); current = layout.createLine()) {
        current.setLineWidth(width);
        current.setPosition({0, y});
        y += current.height();
        line(current);
    }
    layout.endLayout();
}

}  // namespace

QSizeF wrappedTextSize(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    qreal widest = 0, height = 0;
    layoutLines(layout, width, [&](const QTextLine& line) {
        // Takes the width the text really fills, so a short name gets a narrow panel.
        widest = std::max(widest, line.naturalTextWidth());
        height = line.y() + line.height();
    });
    return {std::ceil(widest), std::ceil(height)};
}

// Its own inverse: y 10 with height 20 becomes -30, and -30 becomes 10 again.
QRectF flipped(QRectF rect) { return {rect.x(), -(rect.y() + rect.height()), rect.width(), rect.height()}; }

QPointF originBottomLeft(QRectF anchor, QRectF area, QSizeF panel) {
    // In an area from 0 to 1000, a panel 200 wide for a name at 950 moves left to 800. The left
    // bound is applied last, so a panel wider than the area starts at the area's left edge.
    const qreal x = std::max(area.left(), std::min(area.right() - panel.width(), anchor.left()));
    qreal y = anchor.top() - panel.height() - gap;  // the bottom-left system: top() is the minimum y
    // Below the area's bottom, or not comparable (a non-finite size): above the name instead.
    if (!(y >= area.top())) y = anchor.bottom() + gap;
    return {x, y};
}

QPointF topLeft(QRectF anchor, std::optional<QRectF> area, QSizeF panel) {
    const QRectF flippedAnchor = flipped(anchor);
    // Without a screen area the name's own rectangle stands in. It has no room below the name, so
    // the panel goes above, aligned with the name's left edge.
    const QPointF origin = originBottomLeft(flippedAnchor, flipped(area.value_or(anchor)), panel);
    return flipped(QRectF(origin, panel)).topLeft();
}

}  // namespace QuickPanelNameHelpGeometry

namespace Geometry = QuickPanelNameHelpGeometry;

// --- Panel

QuickPanelNameHelpPanel::QuickPanelNameHelpPanel(const QString& text, QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      text_(text) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Set before measuring, since wrappedTextSize() is given font() and paintEvent() lays the text
    // out with the same one.
    setFont(ProductFont::system(Geometry::fontSize));
    setAccessibleName(text);
    textSize_ = Geometry::wrappedTextSize(text, font(), Geometry::maximumTextWidth);
    setFixedSize(Geometry::panelSize(textSize_).toSize());
}

void QuickPanelNameHelpPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    QPainterPath shape;
    // Half a pixel in on each side, so the outline, 1 wide, stays inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Geometry::cornerRadius, Geometry::cornerRadius);
    painter.fillPath(shape, dark ? QColor(44, 44, 46) : QColor(250, 250, 250));
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 38), 1));
    painter.drawPath(shape);

    painter.setPen(ProductPalette::label().resolve(scheme));
    QTextLayout layout(text_, font());
    // Wraps at the width used for measuring, not at the panel's own, so the lines break where
    // textSize_ assumed they would. The call is needed only to place the lines for draw().
    Geometry::layoutLines(layout, Geometry::maximumTextWidth, [](const QTextLine&) {});
    layout.draw(&painter, {Geometry::horizontalPadding, Geometry::verticalPadding});
}

// --- Help

QuickPanelNameHelp::QuickPanelNameHelp(Scheduler& scheduler, QWidget* view) : scheduler_(scheduler), view_(view) {
    view->installEventFilter(this);
    watchWindow();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) dismiss();
    });
}

QuickPanelNameHelp::~QuickPanelNameHelp() { dismiss(); }

void QuickPanelNameHelp::update(const QString& text, bool hovering) {
    // Repeated reports of the same state must not restart the delay or rebuild the panel. A
    // dismissal by Hide, Close or deactivation leaves this state as it was, so the help returns
    // only after the text or the hovering changes.
    if (text == text_ && hovering == hovering_) return;
    dismiss();
    text_ = text;
    hovering_ = hovering;
    if (!hovering) return;
    // The QPointer makes the callback do nothing if it runs after this object is gone.
    pending_ = scheduler_.after(delay, [self = QPointer<QuickPanelNameHelp>(this)] {
        if (self) self->show();
    });
}

void QuickPanelNameHelp::show() {
    pending_ = {};
    // Checked again because the view or its window may have been hidden or destroyed during the
    // delay.
    if (!hovering_ || !view_ || text_.isEmpty()) return;
    QWidget* window = view_->window();
    if (!window || !window->isVisible() || !view_->isVisible()) return;
    // The window is the parent, so the panel cannot outlive it.
    auto* panel = new QuickPanelNameHelpPanel(text_, window);
    const QRectF anchor(view_->mapToGlobal(QPointF(0, 0)), QSizeF(view_->size()));
    std::optional<QRectF> area;
    if (QScreen* screen = view_->screen()) area = QRectF(screen->availableGeometry());
    panel->move(Geometry::topLeft(anchor, area, QSizeF(panel->size())).toPoint());
    panel->show();
    panel->raise();
    panel_ = panel;
}

void QuickPanelNameHelp::dismiss() {
    pending_.cancel();
    pending_ = {};
    if (panel_) {
        panel_->hide();
        // Hidden at once but deleted later, because dismiss() can run in the middle of event
        // handling.
        panel_->deleteLater();
        panel_ = nullptr;
    }
}

void QuickPanelNameHelp::watchWindow() {
    QWidget* window = view_ ? view_->window() : nullptr;
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_ && window_ != view_) window_->installEventFilter(this);
}

bool QuickPanelNameHelp::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        // Another window: what was shown or waiting belonged to the old one.
        if (watched == view_) {
            dismiss();
            watchWindow();
        }
        break;
    case QEvent::Hide:
    case QEvent::Close:
        // The name or its window went away.
        dismiss();
        break;
    default:
        break;
    }
    return false;
}

// --- Modifier

QuickPanelNameHelpModifier::QuickPanelNameHelpModifier(Scheduler& scheduler, QWidget* label)
    : QObject(label), label_(label), help_(scheduler, label) {
    label->installEventFilter(this);
    label->setAttribute(Qt::WA_Hover);
}

void QuickPanelNameHelpModifier::setTexts(const QString& text, const QString& displayedText) {
    if (text == text_ && displayedText == displayedText_) return;
    text_ = text;
    displayedText_ = displayedText;
    measure();
    apply();
}

void QuickPanelNameHelpModifier::measure() {
    if (!label_) return;
    const QFontMetricsF metrics(label_->font());
    // The displayed text, taken as a single line, decides on truncation; the help itself shows
    // text_, which may be longer.
    naturalSize_ = QSizeF(metrics.horizontalAdvance(displayedText_), metrics.height());
    visibleSize_ = QSizeF(label_->contentsRect().size());
}

void QuickPanelNameHelpModifier::apply() { help_.update(text_, hovering_ && isTruncated()); }

bool QuickPanelNameHelpModifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched != label_) return false;
    switch (event->type()) {
    case QEvent::ToolTip:
        // The help takes the place of the label's own tooltip.
        return true;
    case QEvent::Enter:
        hovering_ = true;
        apply();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        // Hiding counts as leaving, so a label that is shown again does not start with a stale
        // hover.
        hovering_ = false;
        apply();
        break;
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::ContentsRectChange:
        measure();
        apply();
        break;
    default:
        break;
    }
    return false;
}

QuickPanelNameHelpModifier* quickPanelNameHelp(Scheduler& scheduler, QWidget* label, const QString& text,
                                               const QString& displayedText) {
    // A repeated call for the same label finds its modifier and only updates the texts, so filters
    // don't pile up. The label is the modifier's parent and deletes it.
    auto* modifier = label->findChild<QuickPanelNameHelpModifier*>(QString(), Qt::FindDirectChildrenOnly);
    if (!modifier) modifier = new QuickPanelNameHelpModifier(scheduler, label);
    modifier->setTexts(text, displayedText.isEmpty() ? text : displayedText);
    return modifier;
}

}  // namespace tessaly
