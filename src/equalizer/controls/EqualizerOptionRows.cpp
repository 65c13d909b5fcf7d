/*
 * Builds two rows of title, help text and switch, and ties them to an EqualizerEditor. optionRow
 * lays out a row and returns the layout at its trailing end, which the constructor fills with the
 * controls. A click on a switch goes to the editor, then refresh reads the editor's store back
 * into the widgets. The editor's changed signal runs the same refresh, so the store alone decides
 * what the rows show.
 */
#include "equalizer/controls/EqualizerOptionRows.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "equalizer/editor/EqualizerEditor.h"
#include "equalizer/controls/EqualizerStyle.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {
namespace {

// A borderless button whose label is drawn in the accent colour, at its ideal size.
class LinkButton final : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(ProductFont::system(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The text is drawn centred, so the extra 8 by 6 leaves about 4 at each side and 3 above and
    // below that still take clicks.
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(8, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = ProductPalette::accent().resolve(this);
        if (isDown()) color.setAlphaF(0.7);
        // Tested after the pressed state, so 0.4 replaces 0.7 instead of multiplying with it.
        if (drawsDisabled(this)) color.setAlphaF(0.4);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A row to add to a column, and the layout inside it that takes its controls. The controls are
// created with widget as their parent.
struct Row {
    QWidget* widget;
    QHBoxLayout* trailing;
};

// Both strings are the untranslated texts; they are looked up through L10n here, so callers pass
// them raw.
Row optionRow(const char* title, const char* help, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* heading = new ProductLabel(L10n::qtext(title), ProductFont::system(12, QFont::Medium), row);
    auto* detail = new ProductLabel(L10n::qtext(help), ProductFont::system(11), row);
    detail->setTextStyle(ProductTextStyle::secondary);
    detail->setWordWrap(true);
    texts->addWidget(heading);
    texts->addWidget(detail);
    // The stretch of 1 gives the texts all the spare width, which keeps the controls at the
    // trailing end.
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(12);
    layout->addLayout(trailing);
    return {row, trailing};
}

ProductSwitch* optionSwitch(const char* title, QWidget* parent) {
    auto* toggle = new ProductSwitch(parent);
    toggle->setTint(ProductPalette::accent());
    toggle->setAccessibleName(L10n::qtext(title));
    return toggle;
}

}  // namespace

// The editor must be alive during construction, because refresh reads its store before the
// constructor returns. Later the QPointer becomes null when the editor is destroyed, and clicks
// then do nothing.
EqualizerOptionRows::EqualizerOptionRows(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(&editor) {
    setObjectName(QStringLiteral("equalizerOptionRows"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    constexpr const char* overridesTitle = "为每个应用单独配置均衡器";
    const Row overrides = optionRow(overridesTitle, "在“应用”页为各应用单独配置均衡器方案，独立方案优先级高于全局方案。", this);
    configure_ = new LinkButton(L10n::qtext("前往配置"), overrides.widget);
    configure_->setObjectName(QStringLiteral("equalizerConfigureApplications"));
    overrides_ = optionSwitch(overridesTitle, overrides.widget);
    overrides.trailing->addWidget(configure_);
    overrides.trailing->addWidget(overrides_);
    column->addWidget(overrides.widget);

    column->addWidget(EqualizerStyle::fadedDivider(this));

    constexpr const char* rangeTitle = "扩展调节范围";
    const Row range = optionRow(rangeTitle, "将均衡器调节范围从 ±12 dB 扩展至 ±24 dB。", this);
    range_ = optionSwitch(rangeTitle, range.widget);
    range.trailing->addWidget(range_);
    column->addWidget(range.widget);

    // refresh runs even if the editor reports no change, so a request without effect puts the
    // switch back to the stored value.
    connect(overrides_, &ProductSwitch::clicked, this, [this](bool on) {
        if (editor_) editor_->setApplicationOverridesEnabled(on);
        refresh();
    });
    connect(range_, &ProductSwitch::clicked, this, [this](bool on) {
        if (editor_) editor_->setExtendedRangeEnabled(on);
        refresh();
    });
    connect(configure_, &QAbstractButton::clicked, this, [this] {
        if (editor_) editor_->configureApplications();
    });
    connect(&editor, &EqualizerEditor::changed, this, &EqualizerOptionRows::refresh);
    // Sets the first state; otherwise the rows would wait for the editor's next change.
    refresh();
}

void EqualizerOptionRows::refresh() {
    if (!editor_) return;
    ToneEqualizerStore& store = editor_->store();
    overrides_->setChecked(store.applicationOverridesEnabled());
    range_->setChecked(store.extendedRangeEnabled());
    configure_->setVisible(store.applicationOverridesEnabled());
}

}  // namespace tessaly
