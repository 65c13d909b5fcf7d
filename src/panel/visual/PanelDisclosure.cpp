/*
 * Uncovers a child widget from the top by changing its own height. The animator's value is the
 * single source of progress: each step calls applyProgress(), which asks the parent layout for a
 * new size, and the size hints answer with the matching share of the child's height. The child
 * itself is laid out at full height throughout, so the widget's edge clips it and its contents do
 * not reflow during the motion.
 */
#include "panel/visual/PanelDisclosure.h"

#include <QEvent>
#include <QResizeEvent>

#include <cmath>

namespace tessaly {

namespace PanelDisclosureLayout {

double fraction(double progress) {
    if (!(progress >= 0)) return 0;
    return std::min(progress, 1.0);
}

QSize size(QSize child, double progress) {
    if (!child.isValid()) return {0, 0};
    // The small subtraction absorbs floating-point excess before rounding up: 100 × 0.07 comes out
    // slightly above 7 and would give 8, while a true 50.5 still gives 51.
    return {child.width(), static_cast<int>(std::ceil(child.height() * fraction(progress) - 1e-9))};
}

}  // namespace PanelDisclosureLayout

PanelDisclosure::PanelDisclosure(Scheduler& scheduler, std::function<bool()> reduceMotion, QWidget* parent)
    : QWidget(parent), animator_(scheduler, std::move(reduceMotion), [this](double p) { applyProgress(p); }) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

PanelDisclosure::~PanelDisclosure() = default;

void PanelDisclosure::setChild(QWidget* child) {
    if (child_ == child) return;
    if (child_) {
        child_->removeEventFilter(this);
        child_->deleteLater();
    }
    child_ = child;
    if (child_) {
        child_->setParent(this);
        child_->installEventFilter(this);
        updateChildAccess();
        placeChild();
    }
    updateGeometry();
}

void PanelDisclosure::setExpanded(bool expanded, bool animated, std::function<void()> completion) {
    // Set before any motion, so an expanding child is shown from the start and a collapsing one
    // stops taking clicks at once.
    expanded_ = expanded;
    updateChildAccess();
    if (!animated) {
        // jump() discards completions still waiting from an interrupted motion; only the one
        // passed here runs.
        animator_.jump(expanded ? 1 : 0);
        if (completion) completion();
        return;
    }
    animator_.animate(expanded ? 1 : 0, std::move(completion));
}

int PanelDisclosure::childHeight(int width) const {
    if (!child_) return 0;
    if (child_->hasHeightForWidth() && width > 0) return child_->heightForWidth(width);
    return child_->sizeHint().height();
}

QSize PanelDisclosure::sizeHint() const {
    if (!child_) return {0, 0};
    const QSize hint = child_->sizeHint();
    // Before the first layout there is no width yet, so the child's preferred width stands in for
    // measuring its height.
    const int w = width() > 0 ? width() : hint.width();
    return PanelDisclosureLayout::size({hint.width(), childHeight(w)}, progress());
}

QSize PanelDisclosure::minimumSizeHint() const { return {0, sizeHint().height()}; }

int PanelDisclosure::heightForWidth(int width) const {
    if (!child_) return 0;
    return PanelDisclosureLayout::size({width, childHeight(width)}, progress()).height();
}

void PanelDisclosure::applyProgress(double progress) {
    updateChildAccess();
    updateGeometry();
    Q_EMIT progressChanged(progress);
}

void PanelDisclosure::updateChildAccess() {
    if (!child_) return;
    // Visible while open or still moving; a finished collapse hides it (no clicks, not announced).
    const bool shown = expanded_ || animator_.value() > 0;
    child_->setAttribute(Qt::WA_TransparentForMouseEvents, !expanded_);
    // isHidden() reflects the child's own flag, whereas isVisible() would also be false under a
    // hidden ancestor.
    if (child_->isHidden() == shown) child_->setVisible(shown);
}

void PanelDisclosure::placeChild() {
    if (!child_) return;
    child_->setGeometry(0, 0, width(), childHeight(width()));
}

void PanelDisclosure::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChild();
}

bool PanelDisclosure::eventFilter(QObject* watched, QEvent* event) {
    // The child's natural height may have changed; no layout manages it here, so it is placed
    // again and the new size is passed upwards.
    if (watched == child_ && event->type() == QEvent::LayoutRequest) {
        placeChild();
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessaly
