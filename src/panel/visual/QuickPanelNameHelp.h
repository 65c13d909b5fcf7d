#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

namespace tessaly {

// Where and how big the help of a cut name shows. Plain functions, tested without a window.
namespace QuickPanelNameHelpGeometry {
inline constexpr qreal maximumTextWidth = 300;
inline constexpr qreal fontSize = 12;
inline constexpr qreal cornerRadius = 6;
// The text's inset in the panel.
inline constexpr qreal horizontalPadding = 10;
inline constexpr qreal verticalPadding = 7;
inline constexpr qreal gap = 4;  // between the name and its help

// The name is cut: both visible sides are known (above 0), and a side it needs exceeds the visible
// one by more than half a point (so that rounding shows no help for names that fit).
bool isTruncated(QSizeF visible, QSizeF natural);
// The panel around a text that fits in `fitting` (asked within 300 × 1000): the text no wider than
// 300, plus 10 on either side and 7 above and below.
QSizeF panelSize(QSizeF fitting);
// The size `text` takes in `font` wrapped within `width` (between words, or anywhere in a word
// longer than a line): its widest line and its height.
QSizeF wrappedTextSize(const QString& text, const QFont& font, qreal width);

// Screen rectangles from Qt's global coordinates (y down) to the bottom-left system the placement
// rule is stated in (y up), and back: the same reflection y' = -(y + height) both ways.
QRectF flipped(QRectF rect);
// The panel's place in the bottom-left system: left-aligned with the name but pushed left to stay
// in `area`, never past its left edge; 4 below the name, or 4 above it when that would leave the
// area at the bottom. `area` is the visible part of the name's screen (the anchor itself without
// a screen).
QPointF originBottomLeft(QRectF anchor, QRectF area, QSizeF panel);
// The same in Qt's global coordinates: the panel's top-left corner for a name at `anchor` on a
// screen whose available geometry is `area`.
QPointF topLeft(QRectF anchor, std::optional<QRectF> area, QSizeF panel);
}  // namespace QuickPanelNameHelpGeometry

// The floating help: the whole name, word-wrapped in the system font at 12 points, on a rounded
// plain background. A frameless tool-tip window that takes no input and is shown without
// activation. Main thread.
class QuickPanelNameHelpPanel final : public QWidget {
    Q_OBJECT
public:
    QuickPanelNameHelpPanel(const QString& text, QWidget* parent);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QSizeF textSize_;
};

// The delay and the panel of one name's help: update() with a change schedules the panel 0.3 s
// ahead while `hovering`, and every other change, the name's window hiding or closing and the
// application's deactivation take it away at once. Main thread.
class QuickPanelNameHelp final : public QObject {
    Q_OBJECT
public:
    static constexpr Duration delay = std::chrono::milliseconds(300);

    // `view` is the name's label: the panel is placed by it and lives with its window.
    QuickPanelNameHelp(Scheduler& scheduler, QWidget* view);
    ~QuickPanelNameHelp() override;

    void update(const QString& text, bool hovering);
    // The scheduled showing: nothing unless still hovering, in a visible window, with a text.
    void show();
    void dismiss();

    bool isWaiting() const { return pending_.isActive(); }
    QuickPanelNameHelpPanel* panel() const { return panel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();

    Scheduler& scheduler_;
    QPointer<QWidget> view_;
    QPointer<QWidget> window_;
    QString text_;
    bool hovering_ = false;
    OwnedTimer pending_;
    QPointer<QuickPanelNameHelpPanel> panel_;
};

// The hover help of a name label of the panel (application names, browser names, tab titles):
// measures whether the label cuts `displayedText` (its natural size in the label's font against
// the label's contents rectangle) and, while the pointer rests on a cut label, shows `text` after
// 0.3 s. Attached as a child of the label, whose events it watches. Main thread.
class QuickPanelNameHelpModifier final : public QObject {
    Q_OBJECT
public:
    QuickPanelNameHelpModifier(Scheduler& scheduler, QWidget* label);

    // The whole name, and the text the label shows (measured for its uncut size).
    void setTexts(const QString& text, const QString& displayedText);

    const QString& text() const { return text_; }
    bool hovering() const { return hovering_; }
    QSizeF visibleSize() const { return visibleSize_; }
    QSizeF naturalSize() const { return naturalSize_; }
    bool isTruncated() const { return QuickPanelNameHelpGeometry::isTruncated(visibleSize_, naturalSize_); }
    QuickPanelNameHelp& help() { return help_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void measure();
    void apply();

    QPointer<QWidget> label_;
    QString text_;
    QString displayedText_;
    bool hovering_ = false;
    QSizeF visibleSize_;
    QSizeF naturalSize_;
    QuickPanelNameHelp help_;
};

// Attaches the help to `label` (or gives the one already attached new texts) and returns it.
// `displayedText` empty: the label shows `text` whole.
QuickPanelNameHelpModifier* quickPanelNameHelp(Scheduler& scheduler, QWidget* label, const QString& text,
                                               const QString& displayedText = {});

}  // namespace tessaly
