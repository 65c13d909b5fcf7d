/*
 * Walks up from the content to the nearest scroll area, filters the events of both its bars and
 * gives a solid bar a transient style. Events drive it: a parent change, show or layout request of
 * the content repeats the walk, while a style change of a bar checks that bar alone. Both paths
 * work on styled_, so watch() must set it before a bar is styled.
 */
#include "settings/kit/SettingsScrollStyle.h"

#include "design/controls/TransientScrollBarStyle.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace tessaly {

SettingsScrollStyle* SettingsScrollStyle::attach(QWidget* content) {
    // Only direct children are searched, so the probe of a page nested deeper is not taken for
    // this content's own, and a repeated call adds no second event filter.
    if (auto* existing = content->findChild<SettingsScrollStyle*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->applyStyle();
        return existing;
    }
    auto* probe = new SettingsScrollStyle(content);
    probe->applyStyle();
    return probe;
}

SettingsScrollStyle::SettingsScrollStyle(QWidget* content) : QObject(content), content_(content) {
    content->installEventFilter(this);
}

bool SettingsScrollStyle::isTransient(const QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    return bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, &option, bar) != 0;
}

void SettingsScrollStyle::applyStyle() {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* ancestor = content_->parentWidget(); ancestor && !area; ancestor = ancestor->parentWidget()) {
        area = qobject_cast<QAbstractScrollArea*>(ancestor);
    }
    if (!area) return;
    if (area != styled_) watch(area);
    makeTransient(area->verticalScrollBar());
    makeTransient(area->horizontalScrollBar());
}

void SettingsScrollStyle::watch(QAbstractScrollArea* area) {
    // A destroyed area has already cleared the QPointer, so there is nothing to unhook then.
    if (styled_) {
        styled_->verticalScrollBar()->removeEventFilter(this);
        styled_->horizontalScrollBar()->removeEventFilter(this);
    }
    styled_ = area;
    area->verticalScrollBar()->installEventFilter(this);
    area->horizontalScrollBar()->installEventFilter(this);
    ++watchesStarted_;
}

void SettingsScrollStyle::makeTransient(QScrollBar* bar) {
    // setStyle() below sends a StyleChange that comes back through eventFilter(); this test ends
    // that round once the bar reports itself transient.
    if (!bar || isTransient(bar)) return;
    // Both bars share one style object. The area owns it, because QWidget::setStyle() does not
    // take ownership.
    auto* style = styled_->findChild<TransientScrollBarStyle*>(QString(), Qt::FindDirectChildrenOnly);
    if (!style) style = new TransientScrollBarStyle(styled_);
    ++styleWrites_;
    bar->setStyle(style);
    // The area lays its bars over the viewport only when it lays itself out again.
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(styled_, &relayout);
}

bool SettingsScrollStyle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_) {
        switch (event->type()) {
            case QEvent::ParentChange:
            case QEvent::Show:
            case QEvent::LayoutRequest: applyStyle(); break;
            default: break;
        }
    } else if (event->type() == QEvent::StyleChange && styled_) {
        auto* bar = qobject_cast<QScrollBar*>(watched);
        if (bar && (bar == styled_->verticalScrollBar() || bar == styled_->horizontalScrollBar())) makeTransient(bar);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessaly
