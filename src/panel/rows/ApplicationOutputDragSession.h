#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The one shared state of an application row drag: which application is dragged, the output
// entry it hovers, the row and side a reorder drop would land on, and the row that has just
// landed. The row's drag source opens and closes it, the drop delegates keep it current and
// finish it, the rows and the panel's output entries observe it (`changed()`). Made once at
// start-up and handed to everything that drags or drops.
//
// A hover writes a member only when its value changes, so observers redraw only on real changes
// while the pointer moves; `begin` and `end` write unconditionally. A hover never leaves both an
// output highlight and a reorder target set.
//
// Main thread only.
class ApplicationOutputDragSession final : public QObject {
    Q_OBJECT

public:
    // The one type a row drag carries, holding a fresh UUID that nobody reads: drop targets learn
    // the dragged application from bundleID(). A type of our own, not plain text, keeps rows from
    // being dropped on other programs.
    static const QString mimeType;
    // The height at which rows are laid out; the reorder side is decided against its middle.
    static constexpr double rowHeight = 34;
    // The target of the entry that follows the system output.
    static constexpr const char* defaultOutputTarget = "default-output";

    // `reduceMotion` is read at every drop: without motion the drop completes on the next turn of
    // the event loop, else when the drop spring has settled.
    ApplicationOutputDragSession(Scheduler& scheduler, std::function<bool()> reduceMotion, QObject* parent = nullptr);
    ~ApplicationOutputDragSession() override;

    const std::optional<std::string>& bundleID() const { return bundleID_; }
    const std::optional<std::string>& landedBundleID() const { return landedBundleID_; }
    const std::optional<std::string>& highlightedTarget() const { return highlightedTarget_; }
    const std::optional<std::string>& reorderTarget() const { return reorderTarget_; }
    bool reorderAfter() const { return reorderAfter_; }

    // A drag of `bundleID` starts: no highlight, no reorder target, no landing mark.
    void begin(const std::string& bundleID);
    // The drag ends without a drop effect: the preview goes, the drag state is cleared; a landing
    // mark stays.
    void end();
    // Performs a drop: the preview goes at once, `action` runs and the drag ends in one change,
    // and a reorder's landing mark lasts until the drop's motion completes, unless a later drop
    // or drag has replaced it by then. Returns what `action` returned.
    bool completeDrop(const std::function<bool()>& action, bool isReorder);
    // The pointer is `locationY` below the top of the row of `anchor` (of height `height`): the
    // side is after from the middle down on a newly entered row; on the same row the current
    // side holds within 3 points of the middle. Clears an output highlight.
    void updateReorderTarget(const std::string& anchor, double locationY, double height = rowHeight);
    // The pointer hovers an output entry that accepts the drag.
    void highlight(const std::string& target);
    // The pointer left an output entry or a row: clears its highlight or reorder target when that
    // is still the one set.
    void exitTarget(const std::string& target);
    void exitRow(const std::string& anchor);

    // The drag source's way to take its floating preview away; replaced (not called) by the next.
    void setDismissPreview(std::function<void()> dismiss) { dismissPreview_ = std::move(dismiss); }

    // The side rule alone: whether a pointer `locationY` below a row's top of `height` means
    // after, given the side currently shown on that row (none: the row was just entered).
    static bool sideIsAfter(double locationY, double height, std::optional<bool> currentAfter);

Q_SIGNALS:
    // A published member changed.
    void changed();

private:
    void takeAndDismissPreview();
    template <typename T>
    void assign(T& member, T value);

    Scheduler& scheduler_;
    std::function<bool()> reduceMotion_;
    std::optional<std::string> bundleID_;
    std::optional<std::string> landedBundleID_;
    std::optional<std::string> highlightedTarget_;
    std::optional<std::string> reorderTarget_;
    bool reorderAfter_ = false;
    std::string landingGeneration_;
    std::function<void()> dismissPreview_;
    std::vector<OwnedTimer> completions_;
};

}  // namespace tessaly
