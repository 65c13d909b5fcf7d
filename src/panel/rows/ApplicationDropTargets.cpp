/*
 * Decides whether a drag event over an application row or an output entry is taken, and turns the
 * accepted ones into changes of the shared drag session. Both delegates run the same gate on a
 * move and again on the drop: the mime type has to match and the session's application has to pass
 * the callback. A move then updates the session's hover state, while a drop hands the callback to
 * the session's completeDrop(), which runs it and ends the drag. The session is held by reference,
 * so it has to outlive the delegates.
 */
#include "panel/rows/ApplicationDropTargets.h"

#include "panel/rows/ApplicationOutputDragSession.h"
#include "telemetry/core/AppAnalytics.h"

#include <QDropEvent>
#include <QMimeData>

namespace tessaly {

namespace ApplicationDropAcceptance {
bool carriesRow(const QMimeData* mime) {
    return mime && mime->hasFormat(ApplicationOutputDragSession::mimeType);
}
}  // namespace ApplicationDropAcceptance

ApplicationReorderDropDelegate::ApplicationReorderDropDelegate(ApplicationOutputDragSession& session,
                                                               std::string anchor, CanAccept canAccept, Reorder reorder)
    : session_(session), anchor_(std::move(anchor)), canAccept_(std::move(canAccept)), reorder_(std::move(reorder)) {}

bool ApplicationReorderDropDelegate::acceptable(const QMimeData* mime) const {
    if (!ApplicationDropAcceptance::carriesRow(mime)) return false;
    const auto& dragged = session_.bundleID();
    // With no drag in progress the optional is empty and the test stops before the dereference; an
    // empty callback refuses the drag instead of throwing.
    return dragged && canAccept_ && canAccept_(*dragged);
}

void ApplicationReorderDropDelegate::dragMove(QDragMoveEvent& event) {
    if (!acceptable(event.mimeData())) {
        event.ignore();
        return;
    }
    session_.updateReorderTarget(anchor_, event.position().y());
    event.setDropAction(Qt::MoveAction);
    event.accept();
}

void ApplicationReorderDropDelegate::dragLeave() { session_.exitRow(anchor_); }

void ApplicationReorderDropDelegate::drop(QDropEvent& event) {
    if (!acceptable(event.mimeData())) {
        event.ignore();
        return;
    }
    // acceptable() has just proved that the optional holds a value. The id is copied because
    // completeDrop() ends the drag, and that resets the session's own.
    const std::string dragged = *session_.bundleID();
    // The side is decided where the pointer was let go, with the same band as while moving.
    session_.updateReorderTarget(anchor_, event.position().y());
    // Read before completeDrop(), which puts the side back to false when it ends the drag.
    const bool after = session_.reorderAfter();
    const bool moved = session_.completeDrop([&] { return reorder_ && reorder_(dragged, after); }, true);
    // Counted when the callback returned true; after a false or an empty callback the event is
    // still accepted below.
    if (moved) AppAnalytics::shared().interaction(AnalyticsControl::menuApplicationReorder, AnalyticsInteraction::change);
    event.setDropAction(Qt::MoveAction);
    event.accept();
}

ApplicationOutputDropDelegate::ApplicationOutputDropDelegate(ApplicationOutputDragSession& session, std::string target,
                                                             CanAccept canAccept, Move move)
    : session_(session), target_(std::move(target)), canAccept_(std::move(canAccept)), move_(std::move(move)) {}

bool ApplicationOutputDropDelegate::offersDropZone() const {
    const auto& dragged = session_.bundleID();
    return dragged && canAccept_ && canAccept_(*dragged);
}

bool ApplicationOutputDropDelegate::isHighlighted() const { return session_.highlightedTarget() == target_; }

bool ApplicationOutputDropDelegate::acceptable(const QMimeData* mime) const {
    return ApplicationDropAcceptance::carriesRow(mime) && offersDropZone();
}

void ApplicationOutputDropDelegate::dragMove(QDragMoveEvent& event) {
    if (!acceptable(event.mimeData())) {
        event.ignore();
        return;
    }
    session_.highlight(target_);
    event.setDropAction(Qt::MoveAction);
    event.accept();
}

void ApplicationOutputDropDelegate::dragLeave() { session_.exitTarget(target_); }

void ApplicationOutputDropDelegate::drop(QDropEvent& event) {
    if (!acceptable(event.mimeData())) {
        event.ignore();
        return;
    }
    const std::string dragged = *session_.bundleID();
    AppAnalytics::shared().interaction(AnalyticsControl::menuApplicationOutputDrag, AnalyticsInteraction::change);
    // The false argument means that no landing mark is set, unlike for a reorder. With an empty
    // move_ the drag still ends in the ordinary way.
    session_.completeDrop([&] {
        if (move_) move_(dragged);
        return true;
    }, false);
    event.setDropAction(Qt::MoveAction);
    event.accept();
}

}  // namespace tessaly
