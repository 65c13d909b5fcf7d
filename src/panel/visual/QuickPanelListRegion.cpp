/*
 * Shows a list's rows at full height or scrolling within a cap, and reports the heights that such
 * a cap is worked out from. setContent(), resizes and the rows' layout requests lead to
 * remeasure(), which feeds geometry_; applyForm() then sets the fixed height and scroll policy and
 * emits measurementChanged() if the report differs from lastReport_. A new maximum comes back in
 * through applyForm() as well. A marker widget among the rows gives the surrounding scroll area
 * its thin overlay bar.
 */
#include "panel/visual/QuickPanelListRegion.h"

#include <algorithm>

#include <QEvent>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

namespace tessaly {
namespace {

constexpr const char* overlayStyledProperty = "tessalyOverlayScroller";

// A thin scroll bar that appears while scrolling and lies over the rows. Its track keeps clear of
// the ends and the edge of the region, so that on a card it stays off the rounded corners and
// the border.
class OverlayScrollBarStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    static constexpr int endInset = 14;
    static constexpr int edgeInset = 3;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const QRect full = QProxyStyle::subControlRect(control, option, part, widget);
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar || bar->orientation != Qt::Vertical) return full;
        const int length = option->rect.height();
        // Too short to give up both ends: at 56 or less the track keeps its full length.
        if (length <= 4 * endInset) return full;
        // The track's parts, scaled into the shortened track.
        const auto inTrack = [&](int y) { return endInset + y * (length - 2 * endInset) / length; };
        // In a bar 200 high, 0 maps to 14 and 200 to 14 + 200 * 172 / 200 = 186. The 1 is added
        // because QRect::bottom() is the last row inside, not the edge after it.
        const int top = inTrack(full.top());
        const int bottom = inTrack(full.bottom() + 1);
        return QRect(full.left(), top, std::max(0, full.width() - edgeInset), std::max(0, bottom - top));
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return 7;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

OverlayApplicationScroller::OverlayApplicationScroller(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    scheduleStyleUpdate();
}

// The search starts at the parent, so a scroll area is not its own enclosing one.
QScrollArea* OverlayApplicationScroller::enclosingScrollArea(const QWidget* widget) {
    for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) return area;
    }
    return nullptr;
}

bool OverlayApplicationScroller::isStyled(const QScrollArea* area) {
    return area && area->property(overlayStyledProperty).toBool();
}

void OverlayApplicationScroller::style(QScrollArea* area) {
    // The property makes styling a one-time step per area, so repeated Show and ParentChange
    // events don't stack styles.
    if (!area || isStyled(area)) return;
    area->setProperty(overlayStyledProperty, true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* style = new OverlayScrollBarStyle();
    // QWidget::setStyle() does not take ownership; with the scroll bar as parent, the style is
    // freed along with it.
    style->setParent(area->verticalScrollBar());
    area->verticalScrollBar()->setStyle(style);
}

void OverlayApplicationScroller::scheduleStyleUpdate() {
    QScrollArea* area = enclosingScrollArea(this);
    if (!area) return;
    QPointer<OverlayApplicationScroller> self(this);
    QPointer<QScrollArea> target(area);
    // Passing this as the context drops the queued call if the marker is destroyed; the area can
    // go on its own, hence its QPointer.
    QMetaObject::invokeMethod(
        this,
        [self, target] {
            if (!self || !target || enclosingScrollArea(self) != target) return;
            style(target);
        },
        Qt::QueuedConnection);
}

bool OverlayApplicationScroller::event(QEvent* event) {
    // Putting the rows into a scroll area changes the parent of an ancestor, not the marker's own,
    // so Show is what catches that case.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) scheduleStyleUpdate();
    return QWidget::event(event);
}

QuickPanelListRegion::QuickPanelListRegion(std::string id, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), scrollArea_(new QScrollArea(this)) {
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setAutoFillBackground(false);
    scrollArea_->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void QuickPanelListRegion::setContent(QWidget* content) {
    if (content_) content_->removeEventFilter(this);
    content_ = content;
    if (content_) {
        content_->installEventFilter(this);
        // The marker rides with the rows; it styles the scroll area they end up in.
        new OverlayApplicationScroller(content_);
    }
    // QScrollArea owns its widget and deletes the one it held when given another, so rows that are
    // to be kept must leave through takeContent() first.
    scrollArea_->setWidget(content_);
    // The rows lie on the panel's card: nothing of the scroll area paints a background.
    if (content_) content_->setAutoFillBackground(false);
    remeasure();
}

QWidget* QuickPanelListRegion::takeContent() {
    if (!content_) return nullptr;
    content_->removeEventFilter(this);
    QWidget* rows = scrollArea_->takeWidget();
    rows->setParent(nullptr);
    content_ = nullptr;
    // Set directly, past the tolerance of updateHeight(), so the region collapses whatever height
    // it had.
    geometry_.naturalHeight = 0;
    applyForm();
    return rows;
}

void QuickPanelListRegion::setMaximumHeight(std::optional<double> height) {
    if (geometry_.maximumHeight == height) return;
    geometry_.maximumHeight = height;
    applyForm();
}

void QuickPanelListRegion::setPreferredHeight(std::optional<double> height) {
    if (geometry_.preferredHeight == height) return;
    geometry_.preferredHeight = height;
    applyForm();
}

void QuickPanelListRegion::setReportsSize(bool reports) {
    if (reportsSize_ == reports) return;
    reportsSize_ = reports;
    applyForm();
}

QuickPanelMeasurements QuickPanelListRegion::measurement() const {
    QuickPanelMeasurements report;
    // The desired height ignores the maximum while the visible one follows it, so a capped region
    // still asks for all it wants.
    if (reportsSize_) report.regions[id_] = {geometry_.desired(), static_cast<double>(sizeHint().height())};
    return report;
}

QuickPanelMeasurements QuickPanelListRegion::collect(const QWidget* root) {
    QuickPanelMeasurements combined;
    if (!root) return combined;
    for (auto* region : root->findChildren<QuickPanelListRegion*>()) {
        // isHidden() is true only for widgets hidden explicitly or not yet shown on their own, so
        // regions inside a window that is not on screen yet can still count.
        if (region->isHidden()) continue;
        bool nested = false;
        bool shown = true;
        for (QWidget* ancestor = region->parentWidget(); ancestor && ancestor != root; ancestor = ancestor->parentWidget()) {
            // The outer region's rows already include the nested region's height; reporting both
            // would count it twice.
            if (qobject_cast<QuickPanelListRegion*>(ancestor)) nested = true;
            if (ancestor->isHidden()) shown = false;
        }
        if (!nested && shown) combined.reduce(region->measurement());
    }
    return combined;
}

void QuickPanelListRegion::remeasure() {
    double measured = 0;
    if (content_) {
        // Wrapping rows grow taller as they get narrower, so they are measured at the viewport's
        // width, or at their preferred width while the viewport has none.
        const int w = scrollArea_->viewport()->width() > 0 ? scrollArea_->viewport()->width() : content_->sizeHint().width();
        measured = content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
        if (measured < 0) measured = content_->sizeHint().height();
    }
    // applyForm() can change the height, which brings a resizeEvent() and another measuring; an
    // unchanged result stops the cycle here.
    if (geometry_.updateHeight(measured)) applyForm();
}

void QuickPanelListRegion::applyForm() {
    const bool scrolls = geometry_.scrolls();
    scrollArea_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Without scrolling the natural height is used, not the capped one: a natural 100 with a
    // maximum of 99.7 stays 100, while a maximum of 60 makes it scroll at 60. sizeHint() must make
    // the same choice, because the report takes its visible height from there.
    const int shown = static_cast<int>(std::lround(scrolls ? geometry_.height() : geometry_.naturalHeight));
    setFixedHeight(std::max(0, shown));
    updateGeometry();
    const QuickPanelMeasurements report = measurement();
    if (report == lastReport_) return;
    lastReport_ = report;
    Q_EMIT measurementChanged();
}

QSize QuickPanelListRegion::sizeHint() const {
    const double shown = geometry_.scrolls() ? geometry_.height() : geometry_.naturalHeight;
    const int w = content_ ? content_->sizeHint().width() : 0;
    return {w, std::max(0, static_cast<int>(std::lround(shown)))};
}

bool QuickPanelListRegion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        // The filter sees the event before the rows do; queued, the measuring runs after they have
        // handled it.
        QMetaObject::invokeMethod(this, &QuickPanelListRegion::remeasure, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void QuickPanelListRegion::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    remeasure();
}

}  // namespace tessaly
