/*
 * Builds a page as one column inside a scroll area that resizes it to the viewport, and leaves
 * blocking and refreshing to that column, so both reach every card at once.
 */
#include "settings/kit/SettingsScroll.h"

#include "settings/kit/SettingsBoundView.h"
#include "settings/kit/SettingsScrollStyle.h"

#include <QVBoxLayout>

namespace tessaly {

SettingsScroll::SettingsScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);

    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(column_);
    layout_->setSpacing(spacing);
    layout_->setContentsMargins(sideMargin, 0, sideMargin, bottomMargin);
    // This stretch stays the last item and takes the spare height, so a short page keeps its cards
    // at the top.
    layout_->addStretch(1);
    setWidget(column_);
    // Attached after setWidget(), when the column already has this area among its ancestors.
    scrollStyle_ = SettingsScrollStyle::attach(column_);
}

void SettingsScroll::addContent(QWidget* content) { layout_->insertWidget(layout_->count() - 1, content); }

void SettingsScroll::setInteractionBlocked(bool blocked) { column_->setEnabled(!blocked); }

void SettingsScroll::refresh() { SettingsBoundView::refreshAll(column_); }

}  // namespace tessaly
