#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QDragMoveEvent;
class QDropEvent;

#include <functional>
#include <vector>

namespace tessaly {

// An application row's drag source reaches 14 points beyond the row on either side: two
// transparent strips beside the row hand their presses, moves, releases and context menus to the
// row, and row drags over them to its drop target, in the row's own coordinates, so a drag starts
// and a reorder lands there as on the row itself. The strips live in the nearest enclosing widget with room for them, never past
// a scroll area's content (its viewport clips them as it clips the row); they follow the row's
// place and visibility, and show only while `enabled` says a drag may start. Main thread.
class ApplicationRowDragMargins final : public QObject {
public:
    static constexpr int width = 14;

    // Where row drags over a strip go, in the row's coordinates (handed over directly: a drag
    // event sent through the application would make the row the drag's current target).
    struct Drops {
        std::function<void(QDragMoveEvent&)> move;
        std::function<void()> leave;
        std::function<void(QDropEvent&)> drop;
    };

    ApplicationRowDragMargins(QWidget& row, std::function<bool()> enabled, Drops drops);
    ~ApplicationRowDragMargins() override;
    ApplicationRowDragMargins(const ApplicationRowDragMargins&) = delete;
    ApplicationRowDragMargins& operator=(const ApplicationRowDragMargins&) = delete;

    // Puts the strips beside the row again (after a change of `enabled`).
    void place();
    QWidget* leading() const { return leading_; }
    QWidget* trailing() const { return trailing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* host() const;
    void watchAncestors();

    QWidget& row_;
    std::function<bool()> enabled_;
    Drops drops_;
    QPointer<QWidget> leading_;
    QPointer<QWidget> trailing_;
    std::vector<QPointer<QWidget>> watched_;
};

}  // namespace tessaly
