/*
 * Keeps the state of a row drag, from begin() through the hover updates to end() or
 * completeDrop(), and signals observers when it changes. The two kinds of hover displace each
 * other: setting a reorder target clears the output highlight, and the reverse. A drop runs its
 * action while the drag state is still set, then ends the drag and leaves a timer to clear the
 * landing mark. A generation token ties that timer to its own drop.
 */
#include "panel/rows/ApplicationOutputDragSession.h"

#include "panel/visual/PanelMotion.h"

#include <QUuid>

namespace tessaly {

const QString ApplicationOutputDragSession::mimeType = QStringLiteral("application/x-tessaly-application-row");

namespace {
std::string freshGeneration() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
}  // namespace

ApplicationOutputDragSession::ApplicationOutputDragSession(Scheduler& scheduler, std::function<bool()> reduceMotion,
                                                           QObject* parent)
    : QObject(parent), scheduler_(scheduler), reduceMotion_(std::move(reduceMotion)),
      landingGeneration_(freshGeneration()) {}

ApplicationOutputDragSession::~ApplicationOutputDragSession() {
    // The timer callbacks capture `this`, so those still pending must not run once the session is
    // gone.
    for (auto& completion : completions_) completion.cancel();
}

template <typename T>
void ApplicationOutputDragSession::assign(T& member, T value) {
    if (member == value) return;
    member = std::move(value);
    Q_EMIT changed();
}

void ApplicationOutputDragSession::begin(const std::string& bundleID) {
    bundleID_ = bundleID;
    landedBundleID_.reset();
    landingGeneration_ = freshGeneration();
    highlightedTarget_.reset();
    reorderTarget_.reset();
    reorderAfter_ = false;
    Q_EMIT changed();
}

void ApplicationOutputDragSession::takeAndDismissPreview() {
    // The member is emptied before the call, so the preview is dismissed once: completeDrop()
    // comes through here, and the end() it calls afterwards finds nothing left.
    if (auto dismiss = std::exchange(dismissPreview_, nullptr)) dismiss();
}

void ApplicationOutputDragSession::end() {
    takeAndDismissPreview();
    bundleID_.reset();
    highlightedTarget_.reset();
    reorderTarget_.reset();
    reorderAfter_ = false;
    Q_EMIT changed();
}

bool ApplicationOutputDragSession::completeDrop(const std::function<bool()>& action, bool isReorder) {
    takeAndDismissPreview();
    // Has to come before end(), which resets bundleID_.
    landedBundleID_ = isReorder ? bundleID_ : std::nullopt;
    landingGeneration_ = freshGeneration();
    // The timer keeps this copy to compare with the member. If a second reorder lands before the
    // first has settled, the member holds a new token, so the first timer leaves the second mark
    // alone and the second timer clears it.
    const std::string generation = landingGeneration_;
    const bool result = action ? action() : false;
    end();

    // The landing mark goes when the drop's motion is over: with reduced motion that is the next
    // turn of the event loop, after every view has drawn the drop unanimated.
    const bool instant = reduceMotion_ && reduceMotion_();
    const Duration settle = instant ? Duration::zero() : PanelMotion::drop().duration;
    // Handles of finished timers are dropped here, so the list does not grow with the number of
    // drops.
    std::erase_if(completions_, [](const OwnedTimer& handle) { return !handle.isActive(); });
    completions_.push_back(scheduler_.after(settle, [this, generation] {
        if (landingGeneration_ == generation) assign(landedBundleID_, std::optional<std::string>());
    }));
    return result;
}

bool ApplicationOutputDragSession::sideIsAfter(double locationY, double height, std::optional<bool> currentAfter) {
    const double half = height * 0.5;
    // At height 34 the middle is 17. A newly entered row gives after from 17 down; a row showing
    // after keeps it down to 14 inclusive, and one showing before keeps it up to 20 inclusive, so
    // a pointer trembling around 17 does not flip the side.
    if (!currentAfter) return locationY >= half;
    return *currentAfter ? locationY >= half - 3 : locationY > half + 3;
}

void ApplicationOutputDragSession::updateReorderTarget(const std::string& anchor, double locationY, double height) {
    const bool sameRow = reorderTarget_ == anchor;
    const bool after = sideIsAfter(locationY, height, sameRow ? std::optional<bool>(reorderAfter_) : std::nullopt);
    bool changedAny = false;
    if (highlightedTarget_) {
        highlightedTarget_.reset();
        changedAny = true;
    }
    if (!sameRow) {
        reorderTarget_ = anchor;
        changedAny = true;
    }
    if (reorderAfter_ != after) {
        reorderAfter_ = after;
        changedAny = true;
    }
    // Signalled once, after the three members agree, so an observer does not see the new row with
    // the old side.
    if (changedAny) Q_EMIT changed();
}

void ApplicationOutputDragSession::highlight(const std::string& target) {
    bool changedAny = false;
    if (reorderTarget_) {
        reorderTarget_.reset();
        changedAny = true;
    }
    if (highlightedTarget_ != target) {
        highlightedTarget_ = target;
        changedAny = true;
    }
    if (changedAny) Q_EMIT changed();
}

void ApplicationOutputDragSession::exitTarget(const std::string& target) {
    if (highlightedTarget_ == target) assign(highlightedTarget_, std::optional<std::string>());
}

void ApplicationOutputDragSession::exitRow(const std::string& anchor) {
    // reorderAfter_ keeps its old value here. That has no effect on the next row entered, since
    // updateReorderTarget() finds no matching target and decides the side afresh.
    if (reorderTarget_ == anchor) assign(reorderTarget_, std::optional<std::string>());
}

}  // namespace tessaly
