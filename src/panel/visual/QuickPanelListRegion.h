#pragma once

#include "panel/visual/QuickPanelHeightPolicy.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QScrollArea;

namespace tessaly {

// Placed among a scrolling list's rows: once it sits inside a scroll area, it gives that area a
// small vertical scroll bar that shows only while scrolling, and no horizontal one. The styling
// is applied on the next turn of the event loop, and only if the marker is still inside the same
// scroll area then. Zero-sized; takes no clicks.
class OverlayApplicationScroller final : public QWidget {
    Q_OBJECT
public:
    explicit OverlayApplicationScroller(QWidget* parent = nullptr);

    // The scroll area around `widget`, if any.
    static QScrollArea* enclosingScrollArea(const QWidget* widget);
    // Whether `area` carries the overlay styling.
    static bool isStyled(const QScrollArea* area);
    // Styles `area` now.
    static void style(QScrollArea* area);

    void scheduleStyleUpdate();

protected:
    bool event(QEvent* event) override;
};

// A self-measuring list: shows its rows at their natural height or, when given less room than
// they need, in a scroll area of exactly the allowed height. Reports its measurement (desired and
// visible height under its identifier) for the panel's height policy; a region inside another
// region's content is not reported on its own (QuickPanelListRegion::collect). Main thread.
class QuickPanelListRegion final : public QWidget {
    Q_OBJECT
public:
    QuickPanelListRegion(std::string id, QWidget* parent = nullptr);

    const std::string& id() const { return id_; }

    // Takes ownership of the rows.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Hands the rows back to the caller (unparented); the region is empty afterwards.
    QWidget* takeContent();

    void setMaximumHeight(std::optional<double> height);
    void setPreferredHeight(std::optional<double> height);
    void setReportsSize(bool reports);
    bool reportsSize() const { return reportsSize_; }

    const QuickPanelRegionGeometry& geometry() const { return geometry_; }
    bool isScrolling() const { return geometry_.scrolls(); }
    QScrollArea* scrollArea() const { return scrollArea_; }

    // The region's own report: one entry under its identifier while it reports, else none.
    QuickPanelMeasurements measurement() const;
    // The reports of the regions in `root` that reach the panel: visible, reporting, and not
    // inside another region.
    static QuickPanelMeasurements collect(const QWidget* root);

    // Measures the rows again (also done whenever their layout changes).
    void remeasure();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The region's measurement may have changed.
    void measurementChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyForm();

    std::string id_;
    QPointer<QWidget> content_;
    QScrollArea* scrollArea_;
    QuickPanelRegionGeometry geometry_;
    bool reportsSize_ = true;
    QuickPanelMeasurements lastReport_;
};

}  // namespace tessaly
