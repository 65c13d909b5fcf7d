#pragma once

class QWidget;

namespace tessaly {

// A disabled control is dimmed once. Where a whole row, card or control is faded as one (an
// opacity effect on it or around it), the controls inside draw their enabled look and the fade
// alone dims them; elsewhere a disabled control dims itself. Main thread.

// Whether `widget` or a widget around it (within its window) is drawn through an opacity effect
// below full opacity.
bool isFadedAsAWhole(const QWidget* widget);

// Whether `widget` draws its own disabled look: it is disabled and nothing around it fades it.
bool drawsDisabled(const QWidget* widget);

}  // namespace tessaly
