/*
 * Builds the panel's notices: the introduction to the permissions, the notice about a simulated
 * sound system, the one for an output that cannot be controlled, and the hint about the media-key
 * permission. They share the small builders at the top for wrapped text, symbol lines and
 * permission rows. The introduction and the media-key hint follow the model's changed signal
 * themselves, the simulated-sound notice reads its text when refresh() is called, and the
 * unsupported notice has fixed text. Buttons pass their work on to the context's services, the
 * model or the settings; none of them hides its own section.
 */
#include "panel/sections/PanelHints.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelServices.h"
#include "panel/SettingsKeys.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/PanelHeader.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelGlassCard.h"
#include "panel/visual/PanelVisualElements.h"
#include "telemetry/core/AppAnalytics.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {
namespace {

// A label wrapping over as many lines as its width needs. Its minimum is one line, so that a
// layout sizes it by its height for the width it gets rather than by a narrow guess.
class WrappingLabel final : public ProductLabel {
public:
    using ProductLabel::ProductLabel;
    // The width of 0 lets a layout make the label narrower than its text would ask for.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
};

// Takes text that is already translated and shows it as it is. An empty text is fine for a label
// filled later by a refresh. The parent owns the result.
ProductLabel* wrappingLabel(const std::string& text, qreal size, QWidget* parent, PanelTextStyle style,
                            QFont::Weight weight = QFont::Normal) {
    auto* label = new WrappingLabel(QString::fromStdString(text), ProductFont::system(size, weight), parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setColor(PanelTextStyles::color(style));
    return label;
}

// The accent tile behind a permission's symbol.
class PermissionTile final : public QWidget {
public:
    PermissionTile(const std::string& symbol, QWidget* parent) : QWidget(parent) {
        setFixedSize(24, 24);
        // The symbol's view is as large as the tile and a child of it, so it is drawn over the
        // fill painted below.
        auto* view = new PanelSymbolView(symbol, 15, {24, 24}, this);
        view->setColor(ProductPalette::accent());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Takes the accent for the current scheme at each paint, then thins it to a tenth so that
        // the symbol in the full accent stays readable on it.
        QColor fill = ProductPalette::accent().resolve(colorScheme(this));
        fill.setAlphaF(0.1);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 6), fill);
    }
};

// One permission: its tile, then its title and what it is used for.
QWidget* permissionRow(const std::string& icon, const std::string& title, const std::string& description,
                       QWidget* parent, ProductLabel** titleLabel = nullptr) {
    // Title and description are passed untranslated and looked up here, unlike the text for
    // wrappingLabel() and symbolLabel(). A caller that translated them first would have them
    // looked up twice.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(11);
    layout->addWidget(new PermissionTile(icon, row), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* heading = wrappingLabel(L10n::text(title), 13, row, PanelTextStyle::primary, QFont::DemiBold);
    texts->addWidget(heading);
    texts->addWidget(wrappingLabel(L10n::text(description), 12, row, PanelTextStyle::secondary));
    layout->addLayout(texts, 1);
    // Handed out only on request, for a title that has to be set again later; the label still
    // belongs to the row.
    if (titleLabel) *titleLabel = heading;
    return row;
}

// A symbol and a text side by side.
QWidget* symbolLabel(const std::string& symbol, const std::string& text, qreal size, QFont::Weight weight,
                     const AdaptiveColor& color, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The view is 1.3 times the text size, cut to whole points: size 12 gives 15 (from 15.6) and
    // size 13 gives 16 (from 16.9).
    auto* view = new PanelSymbolView(symbol, size, {static_cast<int>(size * 1.3), static_cast<int>(size * 1.3)}, row);
    view->setColor(color);
    layout->addWidget(view);
    auto* label = new ProductLabel(QString::fromStdString(text), ProductFont::system(size, weight), row);
    label->setColor(color);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

void record(AnalyticsControl control) { AppAnalytics::shared().interaction(control, AnalyticsInteraction::click); }

}  // namespace

// --- Permission introduction

PermissionIntroduction::PermissionIntroduction(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context), header_(new PanelHeader(context, this)), paneTitle_(nullptr) {
    // With the width fixed, the wrapped texts can change only the height the content needs.
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(new ProductDivider(Qt::Horizontal, this));

    // The column has no margins, so that the header and the divider reach both edges; this block
    // adds the 18 point inset for the rest.
    auto* block = new QWidget(this);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(18, 18, 18, 18);
    blockLayout->setSpacing(16);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(5);
    heading->addWidget(wrappingLabel(L10n::text("开始前，请了解权限用途"), 16, block, PanelTextStyle::primary, QFont::DemiBold));
    heading->addWidget(wrappingLabel(L10n::text("Tessaly 需要两项系统权限才能完成核心功能。"), 12, block,
                                     PanelTextStyle::secondary));
    blockLayout->addLayout(heading);
    blockLayout->addWidget(permissionRow("waveform", "PipeWire 音频访问", "仅在内存中实时调节音量，不保存或上传任何声音。", block));
    // Fills paneTitle_, which refresh() uses without a null check, so this row must exist before
    // the model's signal is connected at the end of the constructor.
    blockLayout->addWidget(permissionRow("keyboard.badge.ellipsis", permissionPaneName(context_.systemMajorVersion),
                                         "只读取音量增加、音量减少和静音事件，不记录、保存或上传其他键盘输入。", block,
                                         &paneTitle_));
    blockLayout->addWidget(symbolLabel("lock.shield.fill", L10n::text("所有音频处理都在这台电脑本机完成"), 12,
                                       QFont::Medium, ProductPalette::successText(), block));
    auto* setup = new ProductButton(L10n::qtext("打开首次设置"), ProductButton::Style::prominent, block);
    // Takes the full width of the block; the height stays fixed, at 32 or more.
    setup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setup->setMinimumHeight(32);
    setup_ = setup;
    connect(setup_, &QAbstractButton::clicked, this, [this] {
        record(AnalyticsControl::menuPermissionIntroductionButton1);
        context_.windows.showOnboarding(true);
    });
    blockLayout->addWidget(setup_);
    column->addWidget(block);

    auto* quitRow = new QHBoxLayout();
    quitRow->setContentsMargins(16, 0, 16, 12);
    // The stretch comes first and pushes the button to the trailing edge.
    quitRow->addStretch(1);
    quit_ = new PanelPlainButton("power", L10n::qtext("退出"), {16, 20}, this);
    quit_->setFont(ProductFont::system(13));
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        record(AnalyticsControl::menuPermissionIntroductionButton2);
        context_.windows.requestQuit();
    });
    quitRow->addWidget(quit_);
    column->addLayout(quitRow);
    // The content takes the height it needs; more room stays empty below it.
    column->addStretch(1);
    // No first refresh() is needed: the header refreshed itself when it was made, and the pane's
    // title got its text from permissionRow().
    connect(&context_.model, &VolumeMenuModel::changed, this, &PermissionIntroduction::refresh);
}

// Only the header and the pane's title are set again; the other texts stay as they were built. The
// title is looked up in the same way as in permissionRow(), so both give the same words.
void PermissionIntroduction::refresh() {
    header_->refresh();
    paneTitle_->setText(QString::fromStdString(L10n::text(permissionPaneName(context_.systemMajorVersion))));
}

void PermissionIntroduction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Covers the whole widget, including the room left empty below the content, in the background
    // colour of the current scheme.
    painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
}

// --- Simulated sound system

SimulatedSoundSection::SimulatedSoundSection(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(6);
    auto* symbol = new PanelSymbolView("exclamationmark.triangle.fill", 13, {17, 17}, this);
    symbol->setColor(ProductPalette::systemOrange());
    heading->addWidget(symbol, 0, Qt::AlignTop);
    // Both labels start empty and get their text from the refresh() at the end of the constructor.
    title_ = wrappingLabel({}, 13, this, PanelTextStyle::primary, QFont::DemiBold);
    heading->addWidget(title_, 1);
    column->addLayout(heading);
    detail_ = wrappingLabel({}, 12, this, PanelTextStyle::secondary);
    column->addWidget(detail_);
    // The section does not connect to the model, so after this first call its owner has to call
    // refresh() when the notice may have changed.
    refresh();
}

void SimulatedSoundSection::refresh() {
    // Read once into a local value, so that title and detail come from the same notice. Without a
    // notice both texts are emptied, but the section itself stays visible; hiding it is left to
    // the owner.
    const std::optional<SoundSystemNotice> notice = context_.model.audio().simulatedSoundSystem();
    title_->setText(notice ? QString::fromStdString(notice->title) : QString());
    detail_->setText(notice ? QString::fromStdString(notice->detail) : QString());
}

// --- Unsupported output

UnsupportedSection::UnsupportedSection(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(7);
    // symbolLabel() does no lookup of its own, so the text is translated here.
    column->addWidget(symbolLabel("exclamationmark.speaker.wave.2", L10n::text("此输出暂时无法控制"), 13, QFont::DemiBold,
                                  PanelTextStyles::color(PanelTextStyle::primary), this));
    column->addWidget(wrappingLabel(L10n::text("确认 PipeWire 正在运行后重新检测。音频只在本机内存中处理。"), 12, this,
                                    PanelTextStyle::secondary));
    auto* retry = new ProductButton(L10n::qtext("重新检测"), ProductButton::Style::secondary, this);
    retry_ = retry;
    // The control is given to AnalyticsUI::action() together with the work, where the other
    // buttons here call record() in their own lambda. The audio source is fetched from the model
    // at the click and not kept.
    connect(retry_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::menuUnsupportedSectionButton1, false,
                                [this] { context_.model.audio().retry(); }));
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addWidget(retry_);
    // Keeps the button at its own width on the leading side.
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
}

// --- Media-key permission hint

MediaKeyPermissionSection::MediaKeyPermissionSection(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new PanelGlassCard(this);
    outer->addWidget(card);

    auto* row = new QHBoxLayout(card);
    // The row lies directly in the card's widget, so the card's shadow margins are added to the
    // inset. With 14 and 12 alone the content would reach into the room kept for the shadow.
    row->setContentsMargins(PanelGlassCard::shadowMargins() + QMargins(14, 12, 14, 12));
    row->setSpacing(12);

    auto* explanation = new QHBoxLayout();
    explanation->setSpacing(10);
    auto* symbol = new PanelSymbolView("keyboard.badge.ellipsis", 15, {22, 22}, card);
    symbol->setColor(ProductPalette::systemOrange());
    explanation->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    title_ = wrappingLabel({}, 12, card, PanelTextStyle::primary, QFont::Medium);
    purpose_ = wrappingLabel({}, 11, card, PanelTextStyle::secondary);
    texts->addWidget(title_);
    texts->addWidget(purpose_);
    // The texts get the spare width, here and in the row below, so the symbol and the buttons keep
    // their size while the words wrap.
    explanation->addLayout(texts, 1);
    row->addLayout(explanation, 1);

    auto* allow = new PanelHintButton(L10n::qtext("允许"), ProductFont::system(12, QFont::Medium), {48, 24}, card);
    // A copy of the accent with its opacity lowered. The colour holds one value for light and one
    // for dark, so both have to be changed, or one scheme would show a solid fill.
    AdaptiveColor fill = PanelAccent::blue();
    fill.light.setAlphaF(0.14);
    fill.dark.setAlphaF(0.14);
    allow->setColors(PanelAccent::blue(), fill);
    auto* dismiss = new PanelHintButton(L10n::qtext("不再显示"), ProductFont::system(11), {48, 20}, card);
    // No fill at all, which leaves the dismissal quieter than the button above it.
    dismiss->setColors(PanelTextStyles::color(PanelTextStyle::secondary), std::nullopt);
    // Both as wide as the wider of the two.
    const int buttonWidth = std::max(allow->sizeHint().width(), dismiss->sizeHint().width());
    // Measured once from the translated labels: hints of 48 and 70 make both buttons 70 wide, so
    // they line up in their column.
    allow->setFixedWidth(buttonWidth);
    dismiss->setFixedWidth(buttonWidth);
    allow_ = allow;
    dismiss_ = dismiss;
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(4);
    buttons->addWidget(allow_);
    buttons->addWidget(dismiss_);
    row->addLayout(buttons);

    connect(allow_, &QAbstractButton::clicked, this, [this] {
        record(AnalyticsControl::menuMediaKeyPermissionSectionButton1);
        // Only starts the setup; the hint changes nothing about itself here.
        context_.model.mediaKeyPermission().beginMediaKeyPermissionSetup();
    });
    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        record(AnalyticsControl::menuMediaKeyPermissionSectionButton2);
        // Stores the choice and nothing more. The hint disappears when whoever decides on showing
        // it reads this setting.
        write(context_.defaults, keys::dismissedMediaKeyPermissionHint, true);
    });
    connect(&context_.model, &VolumeMenuModel::changed, this, &MediaKeyPermissionSection::refresh);
    // Needed at once, because title_ and purpose_ were made with empty texts.
    refresh();
}

// The pane's name is a key that is looked up here, while the purpose is shown as the function
// returns it. Both depend on the system's major version.
void MediaKeyPermissionSection::refresh() {
    title_->setText(QString::fromStdString(L10n::text(permissionPaneName(context_.systemMajorVersion))));
    purpose_->setText(QString::fromStdString(mediaKeyPermissionPurpose(context_.systemMajorVersion)));
}

}  // namespace tessaly
