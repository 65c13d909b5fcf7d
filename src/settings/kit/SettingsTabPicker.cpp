/*
 * Lays out, paints and drives a row of exclusive segments and reports the user's choices. Each
 * segment is a checkable button in a button group whose ids are positions in segments_, so the
 * group holds the selection. A mouse click, a key or a screen reader's press ends in a button
 * click, which checks the segment and then emits segmentClicked; selectSegment merely checks it.
 * Either way a changed selection passes through selectionShown, which moves the Tab stop and
 * repaints the control. Titles drive the layout: setTitles adds or renames segments, and
 * configureWidths then places them all.
 */
#include "settings/kit/SettingsTabPicker.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductDimming.h"
#include "foundation/l10n/L10n.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaly {
namespace {

constexpr qreal trackRadius = 6;
constexpr qreal segmentInset = 2;

class Segment : public QAbstractButton {
public:
    Segment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setText(title);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The unchecked cast relies on the segment being a direct child of the control, as
        // setTitles creates it.
        auto* control = static_cast<SettingsSegmentedControl*>(parentWidget());
        const int selected = std::max(0, control->selectedSegment());
        switch (event->key()) {
            case Qt::Key_Left:
            case Qt::Key_Up: control->stepSelection(-1); break;
            case Qt::Key_Right:
            case Qt::Key_Down: control->stepSelection(1); break;
            case Qt::Key_Home: control->stepSelection(-selected); break;
            // Home and End are steps too, sized to land on the ends: with 5 segments and number 3
            // selected, End steps by 5 - 1 - 3 = 1 to number 4, and Home by -3 to number 0.
            case Qt::Key_End: control->stepSelection(control->count() - 1 - selected); break;
            case Qt::Key_Return:
            case Qt::Key_Enter: click(); break;
            // Other keys, Space among them, go to the base class. Returning here skips accept(),
            // so a key that the base class ignores can still reach the parent.
            default: QAbstractButton::keyPressEvent(event); return;
        }
        event->accept();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = colorScheme(this);
        const bool dark = scheme == ColorScheme::dark;
        // Each segment dims itself, because the opacity set on the control's own painter does not
        // carry over to its children.
        if (drawsDisabled(this)) painter.setOpacity(0.5);
        if (isChecked()) {
            // The pill lies 2 points inside the segment and its corner radius shrinks by the same
            // 2 points, from 6 to 4, so that its corners run parallel to the track's. The same
            // shape, half a point lower, is drawn first as its shadow.
            const QRectF pill = QRectF(rect()).adjusted(segmentInset, segmentInset, -segmentInset, -segmentInset);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(0, 0, 0, dark ? 0.3 : 0.08));
            painter.drawPath(continuousRoundedRect(pill.translated(0, 0.5), trackRadius - segmentInset));
            painter.fillPath(continuousRoundedRect(pill, trackRadius - segmentInset),
                             dark ? QColor(100, 100, 100) : QColor(Qt::white));
            // With more contrast the selection is outlined, 3:1 against the track around it.
            if (ProductPalette::increasedContrast())
                painter.strokePath(continuousRoundedRect(pill, trackRadius - segmentInset),
                                   QPen(ProductPalette::label().resolve(scheme), 1.5));
        } else if (isDown()) {
            painter.fillPath(continuousRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), trackRadius - 2),
                             dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.06));
        }
        painter.setFont(font());
        painter.setPen(ProductPalette::label().resolve(scheme));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
    }
};

// A segment as a screen reader should know it: a page tab, selected or not (not a check box), whose
// press (or toggle) is a click, so that it shows its page.
class SegmentAccessible final : public QAccessibleWidget {
public:
    explicit SegmentAccessible(Segment* segment) : QAccessibleWidget(segment, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = false;
        state.checked = false;
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Toggle is treated as a click as well. On the selected segment that unchecks nothing,
        // since the group is exclusive, but it still emits segmentClicked.
        if (action == pressAction() || action == toggleAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* segmentedAccessible(const QString&, QObject* object) {
    // Segment has no Q_OBJECT macro, so qobject_cast cannot be used for it. Returning null for
    // other objects leaves them to Qt's remaining factories.
    if (auto* segment = dynamic_cast<Segment*>(object)) return new SegmentAccessible(segment);
    if (auto* control = qobject_cast<SettingsSegmentedControl*>(object))
        return new QAccessibleWidget(control, QAccessible::PageTabList);
    return nullptr;
}

}  // namespace

SettingsSegmentedControl::SettingsSegmentedControl(QWidget* parent) : QWidget(parent) {
    // A function-local static installs the factory once per process, with the first control,
    // however many controls follow.
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(&segmentedAccessible), true);
    setFixedSize(totalWidth, height);
    setFont(ProductFont::system(13));
    setAccessibleName(L10n::qtext("设置"));
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // idClicked comes from clicks, including click() called in code, but not from setChecked; that
    // is what keeps selectSegment silent. idToggled comes from both, so the Tab stop follows the
    // selection whichever way it changed.
    connect(group_, &QButtonGroup::idClicked, this, &SettingsSegmentedControl::segmentClicked);
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // A change of selection toggles two segments. Reacting just to the newly checked one runs
        // selectionShown once, when the old one is already unchecked.
        if (checked) selectionShown();
    });
}

QString SettingsSegmentedControl::title(int index) const { return segments_.at(std::size_t(index))->text(); }

// Segments are matched to titles by position and are never removed: a list shorter than the
// current one leaves the remaining segments as they are.
void SettingsSegmentedControl::setTitles(const std::vector<QString>& titles) {
    bool changed = false;
    for (std::size_t index = 0; index < titles.size(); ++index) {
        if (index < segments_.size()) {
            if (segments_[index]->text() == titles[index]) continue;
            segments_[index]->setText(titles[index]);
        } else {
            auto* segment = new Segment(titles[index], this);
            // The explicit id is the segment's position, which selectedSegment and segmentClicked
            // hand out as an index. Without it the group would assign negative ids of its own.
            group_->addButton(segment, int(index));
            segments_.push_back(segment);
            // A child added to a parent that is already visible stays hidden until it is shown.
            segment->show();
        }
        segments_[index]->setToolTip(titles[index]);
        segments_[index]->setAccessibleName(titles[index]);
        changed = true;
    }
    if (changed) configureWidths();
}

int SettingsSegmentedControl::selectedSegment() const { return group_->checkedId(); }

void SettingsSegmentedControl::selectSegment(int index) {
    if (index < 0 || index >= count()) return;
    segments_[std::size_t(index)]->setChecked(true);
    update();
}

void SettingsSegmentedControl::stepSelection(int delta) {
    if (count() == 0) return;
    // The remainder of a negative number is negative in C++, hence the added count. With 5
    // segments and number 0 selected, a step of -1 gives (-1 % 5 + 5) % 5 = 4. With nothing
    // selected, the step starts from segment 0.
    const int next = ((std::max(0, selectedSegment()) + delta) % count() + count()) % count();
    const bool focused = std::any_of(segments_.begin(), segments_.end(), [](QAbstractButton* s) { return s->hasFocus(); });
    QAbstractButton* segment = segments_[std::size_t(next)];
    segment->click();
    // The click may have changed nothing, as on a disabled control, or its handler may have put
    // another selection back; the focus moves only if the segment ended up selected.
    if (focused && segment->isChecked()) segment->setFocus(Qt::TabFocusReason);
}

void SettingsSegmentedControl::selectionShown() {
    // Only the selected segment is a stop of the Tab chain; the arrow keys move between them.
    for (auto* segment : segments_) {
        segment->setFocusPolicy(segment->isChecked() ? Qt::TabFocus : Qt::NoFocus);
        if (segment->isChecked()) {
            // The flags of this event say which states changed, not their new values; a screen
            // reader then asks the segment for its state.
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(segment, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
    update();
}

// Rounds the running right edges, not the single widths, so that rounding errors cannot add up.
// Three titles 10 wide count as 34 each, 102 in all; the edges fall at 167, 333 and 500, which
// gives widths of 167, 166 and 167. Rounding each width by itself would give 3 × 167 = 501.
std::vector<int> SettingsSegmentedControl::segmentWidths(const std::vector<qreal>& titleWidths) {
    std::vector<int> widths;
    if (titleWidths.empty()) return widths;
    qreal total = 0;
    for (qreal width : titleWidths) total += width + titlePadding;
    qreal natural = 0;
    int previousEdge = 0;
    for (qreal width : titleWidths) {
        natural += width + titlePadding;
        const int edge = int(std::lround(natural * totalWidth / total));
        widths.push_back(edge - previousEdge);
        previousEdge = edge;
    }
    return widths;
}

void SettingsSegmentedControl::configureWidths() {
    const QFontMetricsF metrics(font());
    std::vector<qreal> titleWidths;
    for (auto* segment : segments_) titleWidths.push_back(metrics.horizontalAdvance(segment->text()));
    const auto widths = segmentWidths(titleWidths);
    int left = 0;
    for (std::size_t index = 0; index < segments_.size(); ++index) {
        // The segments get the very font the titles were measured with; otherwise the widths would
        // not fit the drawn text.
        segments_[index]->setFont(font());
        segments_[index]->setGeometry(left, 0, widths[index], height);
        left += widths[index];
    }
    ++widthConfigurations_;
    update();
}

void SettingsSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    if (drawsDisabled(this)) painter.setOpacity(0.5);
    const QRectF track = QRectF(rect());
    painter.fillPath(continuousRoundedRect(track, trackRadius),
                     dark ? QColor::fromRgbF(1, 1, 1, 0.1) : QColor::fromRgbF(0, 0, 0, 0.06));
    QColor border = ProductPalette::border().resolve(scheme);
    painter.strokePath(insetStrokePath(track, trackRadius, 0.5), QPen(border, 0.5));
    // Hairlines between segments, except beside the selected one.
    QColor line = dark ? QColor::fromRgbF(1, 1, 1, 0.15) : QColor::fromRgbF(0, 0, 0, 0.12);
    painter.setPen(QPen(line, 1));
    const int selected = selectedSegment();
    for (int index = 1; index < count(); ++index) {
        if (index == selected || index - 1 == selected) continue;
        const qreal x = segments_[std::size_t(index)]->geometry().left();
        painter.drawLine(QPointF(x, 6), QPointF(x, height - 6));
    }
}

}  // namespace tessaly
