#pragma once

#include <functional>

namespace tessaly {

class QuickPanelDialogCoordinator;

// The question asked before a quit that would leave sound silenced: a warning with "取消" (the
// default, also Escape and Return) and "继续退出". It is shown without a nested event loop and kept
// above the quick panel through the dialog coordinator. Main thread only.
namespace QuitConfirmationAlert {
// The quit controller's `present`: shows the alert, calls `answer` once, and returns the function
// that takes it away unanswered.
std::function<std::function<void()>(std::function<void(bool quit)> answer)> presenter(
    QuickPanelDialogCoordinator& dialogs);
}

}  // namespace tessaly
