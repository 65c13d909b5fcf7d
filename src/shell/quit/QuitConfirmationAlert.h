#pragma once

#include <functional>

namespace tessaly {

class ProductAlertWindow;
class QuickPanelDialogCoordinator;

// The question asked before a quit that would leave sound silenced, in the app's card: "取消" (the
// default: Return and Escape choose it) and "继续退出" (no key). It is shown without a nested event
// loop and kept above the quick panel through the dialog coordinator. Main thread only.
namespace QuitConfirmationAlert {

// The result of an alert ended by Escape without modifiers or taken away by a system termination.
inline constexpr int abortResponse = -1001;

// The alert itself, not yet shown (deleted on close).
ProductAlertWindow* make();

// The quit controller's `present`: shows the alert, calls `answer` once, and returns the function
// that takes it away unanswered (ending it with abortResponse).
std::function<std::function<void()>(std::function<void(bool quit)> answer)> presenter(
    QuickPanelDialogCoordinator& dialogs);

// Clicks "继续退出" on the open alert, as the user would; false when none is open.
bool proceedIfOpen();
}

}  // namespace tessaly
