#pragma once

#include <Qt>

namespace tessaly {

// Controls draw their focus ring only for focus the keyboard moved to them, not for the focus a
// window hands its first control or a click leaves behind.
inline bool isKeyboardFocusReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

}  // namespace tessaly
