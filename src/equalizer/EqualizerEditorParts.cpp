/*
 * Supplies plain widgets for the four slots of the equaliser editor: a title, the selected
 * preset's name, an empty widget of no height, and a painted row of frequencies over level bars.
 * The title and the empty widget are built once and do not follow the editor. The preset label
 * listens to its changed signal and the painted row to spectrumLevelsChanged. Both of these hold
 * the editor through a QPointer, so after its end the label keeps its last text and the row paints
 * nothing.
 */
#include "equalizer/EqualizerEditorParts.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductLabel.h"
#include "equalizer/EqualizerEditor.h"
#include "foundation/l10n/L10n.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

namespace tessaly {
namespace {

constexpr const char* compactTitleKey = "quick_panel.equalizer.title";

// The ten frequencies over the spectrum levels, redrawn as the levels change.
class SpectrumPlaceholder final : public QWidget {
public:
    SpectrumPlaceholder(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(&editor) {
        setObjectName(QStringLiteral("equalizerBandControls"));
        // The lanes painted below end at 18 + 94 = 112, which leaves 12 pixels free beneath the
        // bars.
        setMinimumHeight(124);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The overload without arguments only schedules a repaint, so several level changes before
        // the next paint end in one drawing.
        connect(&editor, &EqualizerEditor::spectrumLevelsChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!editor_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& levels = editor_->spectrumLevels();
        // Computed in floating point so that the columns fill the width without a leftover: 400
        // pixels over ten levels give 40 each. The band index also reads graphicFrequencies, which
        // must have at least as many entries as the levels.
        const double column = width() / static_cast<double>(levels.size());
        const QRectF track(0, 18, width(), 94);
        QColor accent = ProductPalette::accent().resolve(this);
        QColor label = resolve(ProductTextStyle::secondary, this);
        painter.setFont(ProductFont::system(10, QFont::Medium));
        for (std::size_t band = 0; band < levels.size(); ++band) {
            const double x = column * static_cast<double>(band);
            const double f = ToneParameters::graphicFrequencies[band];
            const QString text = f >= 1000 ? QString::number(static_cast<int>(f / 1000)) + "k"
                                           : QString::number(static_cast<int>(f));
            painter.setPen(label);
            painter.drawText(QRectF(x, 0, column, 14), Qt::AlignCenter, text);
            const QRectF lane(x + column / 2 - 7, track.top(), 14, track.height());
            QColor groove = label;
            groove.setAlphaF(0.12);
            painter.setPen(Qt::NoPen);
            painter.setBrush(groove);
            painter.drawRoundedRect(lane, 7, 7);
            const double level = std::clamp(levels[band], 0.0, 1.0);
            if (level > 0) {
                QColor bar = accent;
                bar.setAlphaF(isEnabled() ? 0.55 : 0.25);
                painter.setBrush(bar);
                // The bar stands on the bottom of the lane and grows upwards: a level of 0.5 gives
                // a height of 47 and a top of 112 - 47 = 65.
                painter.drawRoundedRect(QRectF(lane.left(), lane.bottom() - lane.height() * level, lane.width(),
                                               lane.height() * level),
                                        7, 7);
            }
        }
    }

private:
    QPointer<EqualizerEditor> editor_;
};

}  // namespace

QWidget* PlaceholderEditorParts::makeHeader(EqualizerEditor& editor, QWidget* parent) {
    // The compact title has a key of its own; where no table of the language has it (the source
    // texts among them), the full title stands in rather than the key.
    std::string title = L10n::text("均衡器");
    if (editor.arguments().compact) {
        if (std::string compact = L10n::text(compactTitleKey); compact != compactTitleKey) title = std::move(compact);
    }
    auto* label = new ProductLabel(QString::fromStdString(title), ProductFont::system(14, QFont::DemiBold), parent);
    label->setObjectName(QStringLiteral("equalizerHeader"));
    // The assistive name stays the full title, also where the compact one is shown.
    label->setAccessibleName(L10n::qtext("均衡器"));
    return label;
}

QWidget* PlaceholderEditorParts::makePresetControls(EqualizerEditor& editor, QWidget* parent) {
    auto* label = new ProductLabel(QString(), ProductFont::system(12, QFont::Medium), parent);
    label->setObjectName(QStringLiteral("equalizerPresetControls"));
    QPointer<EqualizerEditor> guard(&editor);
    auto refresh = [guard, label] {
        if (guard) label->setText(QString::fromStdString(guard->selected().shownName()));
    };
    refresh();
    // The label is the connection's context, so the connection ends with the label and the raw
    // pointer inside refresh is not used after that.
    QObject::connect(&editor, &EqualizerEditor::changed, label, refresh);
    return label;
}

QWidget* PlaceholderEditorParts::makePresetActions(EqualizerEditor&, QWidget* parent) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QStringLiteral("equalizerPresetActions"));
    // The slot gets a real widget rather than null, and the height of 0 keeps it from taking room.
    empty->setFixedHeight(0);
    return empty;
}

QWidget* PlaceholderEditorParts::makeGraphicControls(EqualizerEditor& editor, QWidget* parent) {
    return new SpectrumPlaceholder(editor, parent);
}

}  // namespace tessaly
