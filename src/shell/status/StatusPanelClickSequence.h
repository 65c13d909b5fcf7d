#pragma once

#include <optional>

namespace tessaly {

// The press that began the current click on the status item, so that a click decides by the
// panel's state when the button went down: a press while the panel is open closes it even when
// a dismissal rule already closed it before the release, and does not open it again.
//
// A tray icon reports only the finished click (an activation), and clicking it first takes the
// focus from the open panel, which closes it. So a close by a focus or activation rule records a
// start that says the panel was visible, valid for `focusCloseValidity`; an activation within it
// keeps the panel closed, whichever button made it. A tray host reports no press either, so a
// press anywhere else (in the app or another application) can only belong to a click that ends on
// the status item within that same time; later it is stale and the state now decides. Times are
// seconds of the app's monotonic clock. Plain value; main thread.
struct StatusPanelClickSequence {
    static constexpr double focusCloseValidity = 0.5;
    // The button number a tray activation stands for.
    static constexpr int activationButton = 1;

    struct Start {
        // None: any button (a close by focus, which no press announced).
        std::optional<int> button;
        double timestamp = 0;
        bool wasVisible = false;
        // None: valid until the release; else the last time a release may use it.
        std::optional<double> validUntil{};
    };

    enum class Action { open, close };

    std::optional<Start> start;

    // A mouse-down in the app: recorded unless it is another press on the status button of a
    // start already recorded (same button, not later). Only a press on the status button itself
    // stays valid until its release.
    void recordPress(int button, double timestamp, bool panelVisible, bool onStatusButton);
    // A mouse-down elsewhere (another application): always recorded, valid briefly.
    void recordOutsidePress(int button, double timestamp, bool panelVisible);
    // The panel was closed by a focus or activation rule at `timestamp`.
    void recordFocusClose(double timestamp);

    // The status item's action: a release of `button` at `timestamp` (none: not a mouse release,
    // e.g. a programmatic toggle). Clears the start and says what to do.
    Action toggle(std::optional<int> button, double timestamp, bool panelVisible);
};

}  // namespace tessaly
