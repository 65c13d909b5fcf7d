/*
 * Holds a list of registered dialogs with the level each had at first, and raises them through
 * Windows while the panel is visible. begin adds an entry, end and windowWillClose both remove it
 * through forget, and sourceDidClose lowers the windows but keeps the list. windowDidBecomeKey
 * consults that list to raise a dialog, or a sheet of one, again.
 */
#include "panel/core/QuickPanelDialogCoordinator.h"

#include <algorithm>

namespace tessaly {

QuickPanelDialogCoordinator::QuickPanelDialogCoordinator(Windows& windows, QObject* parent)
    : QObject(parent), windows_(windows) {}

void QuickPanelDialogCoordinator::setSourceWindow(QObject* window) { sourceWindow_ = window; }

QuickPanelDialogCoordinator::Entry* QuickPanelDialogCoordinator::entry(QObject* window) {
    if (!window) return nullptr;
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == window; });
    return found == entries_.end() ? nullptr : &*found;
}

const QuickPanelDialogCoordinator::Entry* QuickPanelDialogCoordinator::entry(QObject* window) const {
    return const_cast<QuickPanelDialogCoordinator*>(this)->entry(window);
}

// Raises but never lowers: with the panel at 25, a window at 0 goes to 26 and one at 30 stays
// there.
void QuickPanelDialogCoordinator::lift(QObject* window) {
    QObject* source = sourceWindow_.data();
    if (!source || !windows_.isVisible(source)) return;
    const int lifted = windows_.level(source) + 1;
    if (windows_.level(window) < lifted) windows_.setLevel(window, lifted);
}

void QuickPanelDialogCoordinator::begin(QObject* window) {
    if (!window) return;
    // A repeated begin must not record the lifted level, say 26, as the original one.
    if (!entry(window)) {
        entries_.push_back({window, windows_.level(window)});
        // A freed window leaves no entry behind for a later window at the same address.
        connect(window, &QObject::destroyed, this, [this](QObject* gone) {
            // Qt clears QPointers before it emits destroyed, so the null test is what finds the
            // entry.
            std::erase_if(entries_, [&](const Entry& e) { return e.window.isNull() || e.window == gone; });
        });
    }
    lift(window);
}

void QuickPanelDialogCoordinator::forget(QObject* window) {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == window; });
    if (found == entries_.end()) return;
    // Copied out first because erase invalidates found.
    const int originalLevel = found->originalLevel;
    entries_.erase(found);
    disconnect(window, &QObject::destroyed, this, nullptr);
    windows_.setLevel(window, originalLevel);
}

void QuickPanelDialogCoordinator::end(QObject* window) {
    // A null pointer would match an entry whose QPointer has been cleared.
    if (window) forget(window);
}

bool QuickPanelDialogCoordinator::owns(QObject* window) const {
    // A sheet chain is short; the depth bound only guards against a cycle a fake could build.
    for (int depth = 0; window && depth < 64; ++depth) {
        if (entry(window)) return true;
        window = windows_.sheetParent(window);
    }
    return false;
}

bool QuickPanelDialogCoordinator::isPresented() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.window.isNull(); });
}

void QuickPanelDialogCoordinator::sourceDidClose() {
    for (const Entry& e : entries_) {
        if (e.window) windows_.setLevel(e.window.data(), e.originalLevel);
    }
}

void QuickPanelDialogCoordinator::windowDidBecomeKey(QObject* window) {
    if (window && owns(window)) lift(window);
}

void QuickPanelDialogCoordinator::windowWillClose(QObject* window) {
    if (window) forget(window);
}

}  // namespace tessaly
