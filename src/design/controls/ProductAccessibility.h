#pragma once

namespace tessaly {

// What every window of the app adds to Qt for keyboard and screen-reader users: Enter and Return
// press the focused button as Space does (Qt leaves Enter to push buttons in dialogs, and most of
// our buttons paint themselves), and a window of ours is a window to a screen reader, not an
// anonymous pane. Installed once, on the application; main thread.
namespace ProductAccessibility {

void install();

}  // namespace ProductAccessibility

}  // namespace tessaly
