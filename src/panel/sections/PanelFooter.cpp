/*
 * Builds the panel's bottom row and keeps its dot and status text in step with the model. The
 * constructor creates the widgets, connects the model's changed signal to refresh() and calls it
 * once; refresh() turns the single flag controlsActive() into both the colour and the text, so the
 * two cannot disagree. The buttons hold no state and pass their clicks to the window services in
 * the context.
 */
#include "panel/sections/PanelFooter.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "panel/PanelServices.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"
#include "telemetry/core/AppAnalytics.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tessaly {
namespace {

// Keeps the adaptive colour and resolves it on demand, so a change of colour scheme needs no new
// setColor(), only a repaint. The fixed 6 by 6 square makes the ellipse a circle.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    void setColor(const AdaptiveColor& color) {
        color_ = color;
        update();
    }
    QColor resolved() const { return color_.resolve(colorScheme(this)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(resolved());
        painter.drawEllipse(QRectF(rect()));
    }

private:
    AdaptiveColor color_;
};

}  // namespace

PanelFooter::PanelFooter(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context), dot_(new StatusDot(this)),
      status_(new PanelElidedLabel(ProductFont::system(12), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 2, 14, 2);
    row->setSpacing(8);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    status_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    // The text takes all spare width, which pushes the two buttons to the trailing edge.
    row->addWidget(status_, 1);

    settings_ = new PanelPlainButton("gearshape", {}, {22, 20}, this);
    // The button has a symbol and an empty text, so the hover help and the accessible name are the
    // only words that tell what it does.
    settings_->setToolTip(L10n::qtext("设置"));
    settings_->setAccessibleName(L10n::qtext("设置"));
    connect(settings_, &QAbstractButton::clicked, this, [this] {
        AppAnalytics::shared().interaction(AnalyticsControl::menuFooterButton1, AnalyticsInteraction::click);
        context_.windows.showSettings(false, std::nullopt);
    });
    row->addWidget(settings_);

    quit_ = new PanelPlainButton("power", {}, {22, 20}, this);
    quit_->setToolTip(L10n::qtext("退出"));
    quit_->setAccessibleName(L10n::qtext("退出"));
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        // Recorded before the request, since quitting may leave no later chance.
        AppAnalytics::shared().interaction(AnalyticsControl::menuFooterButton3, AnalyticsInteraction::click);
        context_.windows.requestQuit();
    });
    row->addWidget(quit_);
    connect(&context_.model, &VolumeMenuModel::changed, this, &PanelFooter::refresh);
    refresh();
}

void PanelFooter::refresh() {
    const FooterValues values = footerValues(context_.model.controlsActive());
    // dot_ is declared as a plain QWidget because StatusDot exists only in this source file. The
    // cast is valid as long as the constructor puts nothing else there.
    static_cast<StatusDot*>(dot_)->setColor(values.dot);
    // One line: a text wider than the room left is cut at the tail.
    status_->setFullText(QString::fromStdString(values.statusText));
}

// The colour as painted now, for the dot's current scheme.
QColor PanelFooter::dotColor() const { return static_cast<StatusDot*>(dot_)->resolved(); }

}  // namespace tessaly
