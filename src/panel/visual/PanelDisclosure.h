#pragma once

#include "panel/visual/PanelMotion.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessaly {

// Reveals one child by a progress value: the child keeps its natural height, anchored at the
// top, and the layout shows the part of it that `progress` uncovers.
namespace PanelDisclosureLayout {
// The share of the child's height shown: min(progress, 1) for progress >= 0, else 0 (negative or
// not a number).
double fraction(double progress);
// The size the layout takes for a child of natural size `child`: its width, its height times the
// fraction (rounded up, so that a partly open disclosure never cuts a pixel it shows).
QSize size(QSize child, double progress);
}  // namespace PanelDisclosureLayout

// A disclosure holding one child: expanding and collapsing move the progress through the panel's
// motion (none with reduced motion) and the widget's height follows, clipping the child. While
// collapsed the child takes no clicks and is hidden from accessibility (it is hidden once the
// collapse has finished). Main thread.
class PanelDisclosure final : public QWidget {
    Q_OBJECT
public:
    PanelDisclosure(Scheduler& scheduler, std::function<bool()> reduceMotion, QWidget* parent = nullptr);
    ~PanelDisclosure() override;

    // Takes ownership of `child`; replaces a previous one.
    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    bool isExpanded() const { return expanded_; }
    // Moves to the expanded or collapsed state; `completion` runs once the motion has ended
    // (at once with reduced motion or when `animated` is false).
    void setExpanded(bool expanded, bool animated = true, std::function<void()> completion = {});
    double progress() const { return animator_.value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void progressChanged(double progress);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int childHeight(int width) const;
    void applyProgress(double progress);
    void placeChild();
    void updateChildAccess();

    QPointer<QWidget> child_;
    bool expanded_ = false;
    PanelAnimator animator_;
};

}  // namespace tessaly
