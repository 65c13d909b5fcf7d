/*
 * Calls refresh() on the root and its descendants at any depth, testing the root separately
 * because findChildren() leaves it out.
 */
#include "settings/kit/SettingsBoundView.h"

#include <QWidget>

namespace tessaly {

void SettingsBoundView::refreshAll(QWidget* root) {
    if (!root) return;
    if (auto* view = dynamic_cast<SettingsBoundView*>(root)) view->refresh();
    for (auto* child : root->findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<SettingsBoundView*>(child)) view->refresh();
    }
}

}  // namespace tessaly
