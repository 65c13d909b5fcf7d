#pragma once

#include <functional>
#include <string>

class QDropEvent;
class QDragMoveEvent;
class QMimeData;

namespace tessaly {

class ApplicationOutputDragSession;

// A drag is acceptable when it carries the row type and the session names an application that
// `canAccept` takes: the session is set only while a row of this program is dragged, so a drag
// from elsewhere is never taken. Neither target reads what the drag carries.
namespace ApplicationDropAcceptance {
bool carriesRow(const QMimeData* mime);
}

// Turns an application row into a reorder target: keeps the session's insertion point current
// while the pointer moves over the row and moves the dragged application next to it on a drop.
// The row forwards its drag events; `y` is the pointer's distance below the row's top.
// Main thread only.
class ApplicationReorderDropDelegate {
public:
    using CanAccept = std::function<bool(const std::string& dragged)>;
    using Reorder = std::function<bool(const std::string& dragged, bool after)>;

    ApplicationReorderDropDelegate(ApplicationOutputDragSession& session, std::string anchor, CanAccept canAccept,
                                   Reorder reorder);

    const std::string& anchor() const { return anchor_; }
    void setAnchor(std::string anchor) { anchor_ = std::move(anchor); }

    // Enter and move: accepts (with the move action) and updates the insertion point, or ignores.
    void dragMove(QDragMoveEvent& event);
    void dragLeave();
    // Consumes an acceptable drop (the order may or may not have changed); ignores any other.
    void drop(QDropEvent& event);

private:
    bool acceptable(const QMimeData* mime) const;

    ApplicationOutputDragSession& session_;
    std::string anchor_;
    CanAccept canAccept_;
    Reorder reorder_;
};

// Turns an output entry into a target that routes the dragged application there: it highlights
// the entry while an acceptable drag hovers it. `target` is the output's uid, or
// ApplicationOutputDragSession::defaultOutputTarget for the entry that follows the system output.
// Main thread only.
class ApplicationOutputDropDelegate {
public:
    using CanAccept = std::function<bool(const std::string& dragged)>;
    using Move = std::function<void(const std::string& dragged)>;

    ApplicationOutputDropDelegate(ApplicationOutputDragSession& session, std::string target, CanAccept canAccept,
                                  Move move);

    // Whether the entry shows a drop zone now: an acceptable application is being dragged.
    bool offersDropZone() const;
    bool isHighlighted() const;

    void dragMove(QDragMoveEvent& event);
    void dragLeave();
    void drop(QDropEvent& event);

private:
    bool acceptable(const QMimeData* mime) const;

    ApplicationOutputDragSession& session_;
    std::string target_;
    CanAccept canAccept_;
    Move move_;
};

}  // namespace tessaly
