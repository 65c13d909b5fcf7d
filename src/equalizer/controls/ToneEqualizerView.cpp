/*
 * Builds the equaliser's widgets and keeps them in step with an EqualizerEditor. ToneEqualizerView
 * owns the editor and a frame; build() replaces both, and the frame holds an EqualizerEditorView
 * whose slots are filled from the parts given by the host. The view decides nothing itself: on the
 * editor's changed() it reads sections() again and applies the answer to its slots. Going the
 * other way, its show and hide events reach the editor, which starts or ends the spectrum. Since
 * the widgets hold references to the editor, they have to be deleted before it.
 */
#include "equalizer/controls/ToneEqualizerView.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/appearance/CachedPicture.h"
#include "design/controls/ProductCardSurface.h"
#include "design/controls/ProductLabel.h"
#include "equalizer/editor/EqualizerEditorParts.h"
#include "equalizer/controls/EqualizerOptionRows.h"
#include "equalizer/controls/EqualizerStyle.h"
#include "foundation/l10n/L10n.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {
namespace {

QFont captionFont() { return ProductFont::system(10); }

ProductLabel* caption(const char* text, QWidget* parent) {
    auto* label = new ProductLabel(L10n::qtext(text), captionFont(), parent);
    label->setTextStyle(ProductTextStyle::secondary);
    // Lets a long or translated notice grow downwards instead of widening the editor.
    label->setWordWrap(true);
    return label;
}

// The output's symbol beside its name, in the secondary style.
class OutputLabel final : public QWidget {
public:
    OutputLabel(const AudioOutputDeviceInfo& output, QWidget* parent) : QWidget(parent), symbol_(output.systemImage) {
        auto* row = new QHBoxLayout(this);
        // The left margin keeps the name clear of the symbol, which is painted and has no place in
        // the layout: 12 for its width and 4 for the gap.
        row->setContentsMargins(16, 0, 0, 0);
        row->setSpacing(0);
        auto* name = new ProductLabel(QString::fromStdString(output.name), ProductFont::system(11, QFont::Medium), this);
        name->setTextStyle(ProductTextStyle::secondary);
        row->addWidget(name);
        row->addStretch(1);
        setObjectName(QStringLiteral("equalizerOutputLabel"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred vertically: in a row 20 high the top is (20 - 12) / 2 = 4. Dividing by 2.0 keeps
        // the half pixel of an odd height, so 15 gives 1.5.
        SystemSymbol::paint(painter, symbol_, QRectF(0, (height() - 12) / 2.0, 12, 12),
                            resolve(ProductTextStyle::secondary, this));
    }

private:
    std::string symbol_;
};

// The card of the preset actions and band controls: a rounded rectangle filled with the primary
// colour at 0.035 in the full layout, invisible in the compact one. Kept as a picture: the
// spectrum repaints the sliders on it 20 times a second.
class EditorCard final : public QWidget {
public:
    EditorCard(bool full, QWidget* parent) : QWidget(parent), full_(full) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!full_) return;
        QPainter painter(this);
        // Resolved at every paint and passed on as the picture's key, so a change of the palette's
        // colour is not hidden by a picture drawn earlier. The key includes the alpha.
        QColor fill = ProductPalette::label().resolve(this);
        fill.setAlphaF(0.035);
        const QImage& picture = picture_.picture(size(), paintedPixelRatio(painter), fill.rgba(), [&](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        });
        // A slider's repaint may expose only a part of the card, so the event's region goes along
        // with the picture.
        drawPictureIn(painter, picture, event->region());
    }

private:
    bool full_;
    CachedPicture<QRgb> picture_;
};

}  // namespace

// ---- Editor

EqualizerEditorView::EqualizerEditorView(EqualizerEditor& editor, EqualizerEditorParts& parts, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("equalizerEditor"));
    const ToneEqualizerViewArguments& arguments = editor.arguments();
    // The layout is chosen once, here. refresh() only shows, hides and disables what this
    // constructor has made.
    const bool full = !arguments.compact;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    if (arguments.outputDevice) {
        outputLabel_ = new OutputLabel(*arguments.outputDevice, this);
        column->addWidget(outputLabel_);
    }

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("equalizerHeaderSlot"));
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(parts.makeHeader(editor, header_), 1);
    column->addWidget(header_);

    presetRow_ = new QWidget(this);
    presetRow_->setObjectName(QStringLiteral("equalizerPresetRow"));
    auto* presetLayout = new QHBoxLayout(presetRow_);
    presetLayout->setContentsMargins(0, 0, 0, 0);
    presetLayout->setSpacing(12);
    auto* presetTitle = new ProductLabel(L10n::qtext("当前全局方案"), ProductFont::system(12, QFont::Medium), presetRow_);
    presetTitle->setTextStyle(ProductTextStyle::secondary);
    presetLayout->addWidget(presetTitle);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    controls->addWidget(parts.makePresetControls(editor, presetRow_));
    presetLayout->addLayout(controls);
    presetLayout->addStretch(1);
    column->addWidget(presetRow_);
    presetRow_->setVisible(full);

    // Made in both layouts, so the band controls and the limit caption have the same parent in
    // each. In the compact one it paints nothing and has no padding.
    card_ = new EditorCard(full, this);
    card_->setObjectName(QStringLiteral("equalizerCard"));
    auto* cardColumn = new QVBoxLayout(card_);
    const int cardPadding = full ? 12 : 0;
    cardColumn->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    cardColumn->setSpacing(12);
    if (full) {
        presetActions_ = new QWidget(card_);
        auto* actions = new QHBoxLayout(presetActions_);
        actions->setContentsMargins(0, 0, 0, 0);
        actions->setSpacing(6);
        actions->addWidget(parts.makePresetActions(editor, presetActions_), 1);
        cardColumn->addWidget(presetActions_);
        // The divider needs no section of its own: it belongs to the card, and in the full layout
        // the card and the preset actions show under the same condition.
        cardColumn->addWidget(EqualizerStyle::fadedDivider(card_));
    }
    bandControls_ = new QWidget(card_);
    bandControls_->setObjectName(QStringLiteral("equalizerBandSlot"));
    auto* bands = new QVBoxLayout(bandControls_);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(12);
    bands->addWidget(parts.makeGraphicControls(editor, bandControls_));
    cardColumn->addWidget(bandControls_);
    limitCaption_ = caption("方案数量已达上限，请先在设置中删除不用的方案。", card_);
    limitCaption_->setObjectName(QStringLiteral("equalizerPresetLimit"));
    cardColumn->addWidget(limitCaption_);
    column->addWidget(card_);

    if (full) {
        optionRows_ = new EqualizerOptionRows(editor, this);
        column->addWidget(optionRows_);
    }

    unsupported_ = caption("当前输出设备暂不支持均衡器。", this);
    unsupported_->setObjectName(QStringLiteral("equalizerUnsupported"));
    column->addWidget(unsupported_);

    // The view is the connection's receiver, so the connection ends when either side is destroyed.
    connect(&editor, &EqualizerEditor::changed, this, &EqualizerEditorView::refresh);
    // Comes last because it touches every slot, and because changed() may not come for a while:
    // without it the widgets would keep Qt's default visibility until then.
    refresh();
}

void EqualizerEditorView::refresh() {
    // One snapshot for the whole pass, so all the slots follow the same answer.
    const EqualizerEditorSections s = editor_.sections();
    auto apply = [](QWidget* widget, const EqualizerEditorSections::Section& section) {
        // Some slots are not always made: the compact layout has no preset actions or option rows,
        // and the output label needs a routed output.
        if (!widget) return;
        widget->setVisible(section.shown);
        widget->setEnabled(!section.disabled);
    };
    apply(outputLabel_, s.outputLabel);
    apply(header_, s.header);
    apply(presetRow_, s.presetRow);
    apply(card_, s.card);
    apply(presetActions_, s.presetActions);
    apply(bandControls_, s.bandControls);
    apply(limitCaption_, s.presetLimitCaption);
    apply(optionRows_, s.optionRows);
    apply(unsupported_, s.unsupportedNotice);
}

void EqualizerEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends this when the widget really appears, also when an ancestor is shown, so the
    // spectrum does not start for an editor in a hidden window.
    editor_.setVisible(true);
}

void EqualizerEditorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    editor_.setVisible(false);
}

// ---- Framing view

ToneEqualizerView::ToneEqualizerView(EqualizerEditorSources sources, EqualizerEditorParts& parts,
                                     ToneEqualizerViewArguments arguments, QWidget* parent)
    : QWidget(parent), sources_(sources), parts_(parts) {
    setObjectName(QStringLiteral("toneEqualizerView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The caption and the stretch below have to exist before build(), which sets the caption's
    // margins and inserts the frame just before the last item.
    caption_ = caption("设备配置记忆已关闭，修改会应用到所有设备", this);
    caption_->setObjectName(QStringLiteral("equalizerMemoryCaption"));
    column->addWidget(caption_);
    column->addStretch(1);
    build(std::move(arguments));
}

ToneEqualizerView::~ToneEqualizerView() {
    // The editor's widgets go first: they refer to the editor.
    delete frame_;
}

void ToneEqualizerView::setArguments(ToneEqualizerViewArguments arguments) {
    // The same identity keeps the editor and its widgets, and with them an open name field, the
    // hovered band and the spectrum levels.
    if (editor_ && arguments.identity == editor_->arguments().identity) {
        editor_->update(std::move(arguments));
        refreshCaption();
        return;
    }
    build(std::move(arguments));
}

void ToneEqualizerView::build(ToneEqualizerViewArguments arguments) {
    // Deleted before the editor it refers to is replaced below. On the first build it is null, and
    // deleting null does nothing.
    delete frame_;
    editorView_ = nullptr;
    // Read before the arguments are moved into the editor.
    const bool compact = arguments.compact;
    editor_ = std::make_unique<EqualizerEditor>(sources_, std::move(arguments));
    // Padded by 12 in the compact layout; by 16 on the card surface in the full one.
    if (compact) {
        frame_ = new QWidget(this);
    } else {
        // The spectrum repaints the sliders on it 20 times a second.
        auto* card = new ProductCardSurface(this);
        card->setKeepsPicture(true);
        frame_ = card;
    }
    auto* framing = new QVBoxLayout(frame_);
    const int padding = compact ? 12 : 16;
    QMargins margins(padding, padding, padding, padding);
    // The shadow's margins are added to the padding: if the left one were 8, the editor and the
    // caption would both start 16 + 8 = 24 in.
    if (!compact) margins += ProductCardSurface::shadowMargins();
    framing->setContentsMargins(margins);
    // The caption lines up with the editor under it instead of the host's bare edge.
    caption_->setContentsMargins(margins.left(), compact ? padding : 0, margins.right(), 0);
    editorView_ = new EqualizerEditorView(*editor_, parts_, frame_);
    framing->addWidget(editorView_);
    // Above the stretch that keeps the content at the top of a taller host.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The constructor leaves the caption and the stretch, so the count is 2 and the frame goes in
    // at index 1, between them. A rebuild finds the same count, as Qt drops a deleted widget from
    // its layout.
    column->insertWidget(column->count() - 1, frame_);
    // On a rebuild the host may already be on screen, where a new child starts out hidden. Showing
    // the frame also brings the editor view its show event, and so the spectrum.
    frame_->show();
    connect(editor_.get(), &EqualizerEditor::changed, this, &ToneEqualizerView::refreshCaption);
    refreshCaption();
}

void ToneEqualizerView::refreshCaption() { caption_->setVisible(editor_ && editor_->showsMemoryCaption()); }

}  // namespace tessaly
