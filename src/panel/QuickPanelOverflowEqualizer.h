#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class QWidget;

namespace tessaly {

class QuickPanelDialogCoordinator;

// Moves the panel's equaliser editor into a window of its own when the panel is too short to hold
// it: a closable tool window 400 points wide, centred in the available area of the screen that
// shows the panel, kept above the panel through the dialog coordinator.
//
// The panel hands over its wish on every rebuild (update()); each wish is applied after one hop
// through the scheduler, and only the latest of a burst takes effect: a generation counter drops
// the older ones and a guard drops hops that outlive this object. Destruction closes the window
// without calling `onClose`.
//
// Main thread only.
class QuickPanelOverflowEqualizer final : public QObject {
    Q_OBJECT

public:
    static constexpr int width = 400;
    static constexpr int contentInset = 10;

    struct Wish {
        // Whether the window should be open.
        bool isPresented = false;
        // Called once when the user closes the window (never when the panel closes it).
        std::function<void()> onClose{};
        // Builds the window's content; called when the window opens and on every later applied wish.
        std::function<QWidget*(QWidget* parent)> content{};
    };

    // `coordinator` may be null (no panel, tests without one).
    QuickPanelOverflowEqualizer(Scheduler& scheduler, QuickPanelDialogCoordinator* coordinator, QObject* parent = nullptr);
    ~QuickPanelOverflowEqualizer() override;

    void update(Wish wish);
    // The open window, or null.
    QWidget* window() const;

private:
    class Window;

    void apply(const Wish& wish);
    void dismiss();
    void windowWillClose();
    void place();

    Scheduler& scheduler_;
    QPointer<QuickPanelDialogCoordinator> coordinator_;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    std::function<void()> onClose_;
    std::uint64_t generation_ = 0;
};

}  // namespace tessaly
