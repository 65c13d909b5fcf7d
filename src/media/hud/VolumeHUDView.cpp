/*
 * Draws the volume overlay's content from a model that it reads but does not watch, so refresh()
 * has to follow each model change. The level bar is a child widget that paints itself; glass,
 * symbol and text are painted by the parent view. Both share one geometry: the constructor places
 * the bar, and the level text is then positioned from the bar's rectangle.
 */
#include "media/hud/VolumeHUDView.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductGlassSurface.h"

#include <QFont>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tessaly {
namespace {

constexpr int inset = 22;
constexpr double cornerRadius = 19;
constexpr int levelSymbolWidth = 42;
constexpr int levelSpacing = 16;
constexpr int levelTextHeight = 18;
constexpr int levelStackSpacing = 9;
constexpr int barHeight = 6;
constexpr int messageSymbolWidth = 36;
constexpr int messageSpacing = 13;

GlassSurfaceOptions glass() {
    GlassSurfaceOptions options;
    options.extendsIntoTitlebar = false;
    options.usesFrostedWindowBackground = true;
    options.darkBackdropDimming = 0.16;
    options.cornerRadius = cornerRadius;
    return options;
}

QFont hudFont(int pixelSize, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

}  // namespace

VolumeLevelBar::VolumeLevelBar(QWidget* parent) : QWidget(parent) { setFixedHeight(barHeight); }

void VolumeLevelBar::setValue(double value) {
    // An unchanged value asks for no repaint.
    if (value == value_) return;
    value_ = value;
    update();
}

void VolumeLevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor primary = ProductPalette::label().resolve(this);
    QColor track = primary;
    track.setAlphaF(0.2f);
    const qreal radius = height() / 2.0;
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // The clamp is needed here because setValue() stores its argument unchecked. At the overlay's
    // bar width of 198, a value of 0.5 fills 99.
    const qreal filled = std::clamp(value_, 0.0, 1.0) * width();
    if (filled > 0) {
        painter.setBrush(primary);
        painter.drawRoundedRect(QRectF(0, 0, filled, height()), radius, radius);
    }
}

// The model is kept by reference and must outlive the view. The bar belongs to the view as its Qt
// child.
VolumeHUDView::VolumeHUDView(const VolumeHUDModel& model, QWidget* parent)
    : QWidget(parent), model_(model), bar_(new VolumeLevelBar(this)) {
    setFixedSize(VolumeHUDModel::width, VolumeHUDModel::height);
    const int stackLeft = inset + levelSymbolWidth + levelSpacing;
    // Centres text, gap and bar as one block: (92 - (18 + 9 + 6)) / 2 = 29 in whole numbers. The
    // bar then starts at y = 29 + 18 + 9 = 56 and x = 22 + 42 + 16 = 80.
    const int stackTop = (VolumeHUDModel::height - (levelTextHeight + levelStackSpacing + barHeight)) / 2;
    bar_->setGeometry(stackLeft, stackTop + levelTextHeight + levelStackSpacing,
                      VolumeHUDModel::width - inset - stackLeft, barHeight);
    refresh();
}

void VolumeHUDView::refresh() {
    // As a child the bar would paint over the message, so it is hidden while there is one.
    bar_->setVisible(!model_.message());
    bar_->setValue(model_.barFraction());
    update();
}

void VolumeHUDView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = colorScheme(this);
    ProductGlassSurface::paint(painter, QRectF(rect()), glass(), scheme,
                               AppearanceEnvironment::shared().reduceTransparency());
    const QColor primary = ProductPalette::label().resolve(scheme);
    painter.setPen(primary);

    if (const auto& message = model_.message()) {
        const QRectF symbol(inset, (height() - 25) / 2.0, messageSymbolWidth, 25);
        SystemSymbol::paint(painter, "keyboard", symbol, primary);
        const QRectF text(inset + messageSymbolWidth + messageSpacing, 0,
                          width() - 2 * inset - messageSymbolWidth - messageSpacing, height());
        painter.setFont(hudFont(14, QFont::DemiBold));
        // At most two lines: the second is cut with an ellipsis when the text goes on.
        QTextLayout layout(QString::fromStdString(*message), painter.font());
        QTextOption option;
        // Breaking anywhere as a fallback keeps a single word wider than the text area from
        // running past it.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<std::pair<int, int>> lines;
        // The layout serves to find where the first two lines break; the drawing is done piece by
        // piece below.
        while (lines.size() < 2) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(text.width());
            lines.emplace_back(line.textStart(), line.textLength());
        }
        layout.endLayout();
        const QString all = layout.text();
        const QFontMetricsF metrics(painter.font());
        const qreal lineHeight = metrics.lineSpacing();
        // Centres the block of lines: one line starts half a line height above the middle, two
        // start a full one above.
        qreal y = text.center().y() - lineHeight * lines.size() / 2;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The last piece runs to the end of the message (length -1), not to its own wrap
            // point. Otherwise the overflow would be dropped before elidedText() could see it, and
            // no ellipsis would appear. Trimming removes the space left at a wrap.
            QString piece = all.mid(lines[i].first, i + 1 == lines.size() ? -1 : lines[i].second).trimmed();
            if (i + 1 == lines.size()) piece = metrics.elidedText(piece, Qt::ElideRight, text.width());
            painter.drawText(QRectF(text.left(), y, text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, piece);
            y += lineHeight;
        }
        return;
    }

    const QRectF symbol(inset, (height() - 31) / 2.0, levelSymbolWidth, 31);
    SystemSymbol::paint(painter, model_.icon(), symbol, primary);
    QFont levelFont = hudFont(15, QFont::DemiBold);
    painter.setFont(levelFont);
    // Works upwards from the bar: 56 - 9 - 18 puts the text's top at 29, the top of the centred
    // block.
    painter.drawText(QRectF(bar_->x(), bar_->y() - levelStackSpacing - levelTextHeight, bar_->width(), levelTextHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(model_.levelText()));
}

}  // namespace tessaly
