/*
 * Keeps at most one recorded start, which the next toggle() consumes. A later press or focus close
 * replaces it, except for a repeated press on the status button.
 */
#include "shell/status/StatusPanelClickSequence.h"

namespace tessaly {

void StatusPanelClickSequence::recordPress(int button, double timestamp, bool panelVisible, bool onStatusButton) {
    // The first press keeps its wasVisible, even if the panel has closed since.
    if (onStatusButton && start && start->button == button && start->timestamp <= timestamp && !start->validUntil)
        return;
    const std::optional<double> validUntil =
        onStatusButton ? std::nullopt : std::optional<double>(timestamp + focusCloseValidity);
    start = Start{button, timestamp, panelVisible, validUntil};
}

void StatusPanelClickSequence::recordOutsidePress(int button, double timestamp, bool panelVisible) {
    start = Start{button, timestamp, panelVisible, timestamp + focusCloseValidity};
}

void StatusPanelClickSequence::recordFocusClose(double timestamp) {
    start = Start{std::nullopt, timestamp, true, timestamp + focusCloseValidity};
}

StatusPanelClickSequence::Action StatusPanelClickSequence::toggle(std::optional<int> button, double timestamp,
                                                                  bool panelVisible) {
    // Cleared whether or not it matches, so a start never decides two toggles.
    const std::optional<Start> recorded = start;
    start.reset();
    // After a focus close at 10.0, a release at 10.3 gives close; at 10.6 the start has expired
    // and panelVisible decides.
    if (button && recorded && (!recorded->button || recorded->button == *button) && recorded->timestamp <= timestamp &&
        (!recorded->validUntil || timestamp <= *recorded->validUntil))
        return recorded->wasVisible ? Action::close : Action::open;
    return panelVisible ? Action::close : Action::open;
}

}  // namespace tessaly
