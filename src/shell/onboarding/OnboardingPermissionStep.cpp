/*
 * Builds the permission page of the first-time setup, a title block over two painted cards, and
 * keeps it in step with its model. The constructor creates the widgets once; sync() then changes
 * only texts, colours, visibility and the shown page of the audio column, from the AudioCard and
 * KeyboardCard values the model returns. Clicks go the other way, straight to the model, whose
 * changed signal brings control back to sync(). Show and hide events tell the model whether the
 * page is on screen.
 */
#include "shell/onboarding/OnboardingPermissionStep.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductProgressSpinner.h"
#include "foundation/l10n/L10n.h"
#include "shell/onboarding/PermissionOnboardingModel.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

using namespace OnboardingPresentation;

namespace {

// Blue leaves the switch and is resolved after it, so the function returns a colour on every path.
// The granted green is one fixed colour, while orange and blue are resolved for the given widget.
QColor statusColor(StatusColor color, const QWidget* widget) {
    switch (color) {
        case StatusColor::granted: return grantedColor();
        case StatusColor::orange: return ProductPalette::systemOrange().resolve(widget);
        case StatusColor::blue: break;
    }
    return ProductPalette::systemBlue().resolve(widget);
}

// A title that keeps to one line where its row has room and wraps, growing taller, where it has
// not (a longer language), rather than being cut. A wrapping QLabel alone asks for a narrow width.
class LineFirstLabel final : public ProductLabel {
public:
    using ProductLabel::ProductLabel;
    // Asks for the width of the unwrapped text plus the margins, and for the height the label
    // needs at that width. A title measuring 150 without margins asks for 150 and one line; in a
    // row with only 100 to give, word wrap takes over and the label grows taller.
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().size(0, text()).width() + margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }
    // A small minimum lets the layout squeeze the label below its one-line width, down to about
    // eight average characters, which leaves room for wrapping to happen.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }
};

// Wrapping is off unless asked for. The parent may be null where a layout adopts the label later,
// as with the audio status text.
ProductLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool wraps = false) {
    auto* label = new ProductLabel(text, font, parent);
    label->setWordWrap(wraps);
    return label;
}

}  // namespace

// --- Card, badge, icon

OnboardingCard::OnboardingCard(int verticalMargin, QWidget* parent) : QWidget(parent) {
    // The insets sit on the widget itself and add to those of its layout, so a layout placed on a
    // card has to zero its own margins, as both card rows below do.
    setContentsMargins(16, verticalMargin, 16, verticalMargin);
}

void OnboardingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset keeps the border, which is 1 wide and centred on its path, inside the
    // widget: on a card 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(shape.topLeft(), shape.bottomRight());
    gradient.setColorAt(0, ProductPalette::cardTop().resolve(this));
    gradient.setColorAt(1, ProductPalette::cardBottom().resolve(this));
    const QPainterPath path = continuousRoundedRect(shape, cornerRadius);
    painter.fillPath(path, gradient);
    // The border follows the fill on the same path; in the other order the fill would cover the
    // inner half of the stroke.
    painter.setPen(QPen(ProductPalette::border().resolve(this), 1));
    painter.drawPath(path);
}

OnboardingOptionalBadge::OnboardingOptionalBadge(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The font is set on the widget because sizeHint() measures with it and the painter in
    // paintEvent() starts from it, so the text and its capsule agree.
    setFont(ProductFont::system(11, QFont::DemiBold));
}

QSize OnboardingOptionalBadge::sizeHint() const {
    // Measures the same string paintEvent() draws, so the two must change together. The padding is
    // 8 at each side and 3 above and below: a text of 22 by 14 gives a badge of 38 by 20.
    const QSize text = QFontMetrics(font()).size(Qt::TextSingleLine, L10n::qtext("可选"));
    return {text.width() + 16, text.height() + 6};
}

void OnboardingOptionalBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ProductPalette::accent().resolve(this);
    const QRectF capsule = QRectF(rect());
    // Half the height as the radius turns both ends into full semicircles.
    const qreal radius = capsule.height() / 2;
    QColor fill = accent;
    fill.setAlphaF(0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);
    QColor outline = accent;
    outline.setAlphaF(0.28);
    painter.setPen(QPen(outline, 0.5));
    painter.setBrush(Qt::NoBrush);
    // Half of the 0.5 stroke would fall outside the widget, so the outline moves in by 0.25, and
    // its radius shrinks by the same amount to stay concentric with the fill.
    painter.drawRoundedRect(capsule.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
    painter.setPen(accent);
    painter.drawText(rect(), Qt::AlignCenter, L10n::qtext("可选"));
}

OnboardingPermissionIcon::OnboardingPermissionIcon(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OnboardingPermissionIcon::set(const std::string& symbol, std::optional<QColor> color) {
    // sync() calls this on every model change, so equal values return early and cause no repaint.
    // The size hint does not depend on the symbol, so a repaint is enough when something differs.
    if (symbol == symbol_ && color == color_) return;
    symbol_ = symbol;
    color_ = color;
    update();
}

void OnboardingPermissionIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a stored colour the secondary text colour is looked up at each paint, while a colour
    // passed to set() stays until the next call.
    const QColor color = color_.value_or(resolve(ProductTextStyle::secondary, this));
    constexpr qreal side = 17;
    // Centres the symbol in whatever size the widget has; at the hinted 24 by 22 its corner lies
    // at (3.5, 2.5).
    SystemSymbol::paint(painter, symbol_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), color);
}

QWidget* onboardingStepTitle(const std::string& title, const std::string& subtitle, QWidget* parent) {
    // The labels and the layout belong to the block and the block to the parent, so the caller
    // only has to place the result.
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(textLabel(L10n::qtext(title), ProductFont::system(22, QFont::DemiBold), block, true));
    auto* sub = textLabel(L10n::qtext(subtitle), ProductFont::system(13), block, true);
    sub->setTextStyle(ProductTextStyle::secondary);
    column->addWidget(sub);
    return block;
}

// --- The step

OnboardingPermissionStep::OnboardingPermissionStep(PermissionOnboardingModel& model, const Clock& clock,
                                                   QWidget* parent)
    : QWidget(parent), model_(model) {
    // The model is held by reference and used by clicks, sync() and the show and hide events, so
    // it must outlive this page.
    setObjectName(QStringLiteral("permissionSetupStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(onboardingStepTitle("开始前，请了解权限用途", "检查以下项目，然后继续。", this));

    auto* cards = new QVBoxLayout();
    cards->setSpacing(10);
    column->addLayout(cards);
    // Takes the spare height, so the cards keep to the top of the page.
    column->addStretch(1);

    // The audio card.
    auto* audio = new OnboardingCard(12, this);
    auto* audioRow = new QHBoxLayout(audio);
    audioRow->setContentsMargins(0, 0, 0, 0);
    audioRow->setSpacing(16);
    auto* audioLead = new QHBoxLayout();
    audioLead->setSpacing(12);
    audioIcon_ = new OnboardingPermissionIcon(audio);
    audioLead->addWidget(audioIcon_, 0, Qt::AlignVCenter);
    auto* audioText = new QVBoxLayout();
    audioText->setSpacing(3);
    // Title and detail depend on the audio state, so they start empty and are filled by the sync()
    // call that ends the constructor.
    audioTitle_ = textLabel(QString(), ProductFont::system(13, QFont::DemiBold), audio, true);
    audioText->addWidget(audioTitle_);
    audioDetail_ = textLabel(QString(), ProductFont::system(11), audio, true);
    audioDetail_->setTextStyle(ProductTextStyle::secondary);
    audioText->addWidget(audioDetail_);
    audioLead->addLayout(audioText, 1);
    audioRow->addLayout(audioLead, 1);

    audioActions_ = new QStackedWidget(audio);
    audioActions_->setFixedWidth(174);
    // A text takes the column's whole width, so that it wraps only when it does not fit (a
    // wrapping label asks for less than one line); anything else keeps its size at the right.
    auto wrapTrailing = [this](QWidget* content, bool text = false) {
        // The holder is a child of the stack, and its layout reparents the content to it, so the
        // widgets passed in can be created without a parent.
        auto* holder = new QWidget(audioActions_);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!text) layout->addStretch(1);
        layout->addWidget(content, text ? 1 : 0, Qt::AlignVCenter);
        audioActions_->addWidget(holder);
    };
    // The order of the wrapTrailing() calls fixes the page numbers sync() selects: 0 is the
    // spinner, 1 the status text, 2 the settings button. A page inserted between them would shift
    // the later ones.
    audioSpinner_ = new ProductProgressSpinner(nullptr, clock);
    wrapTrailing(audioSpinner_);
    audioStatusTitle_ = textLabel(QString(), ProductFont::system(12, QFont::Medium), nullptr, true);
    // This label fills the whole column, so its text is aligned right to end at the same edge as
    // the spinner and the button.
    audioStatusTitle_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    wrapTrailing(audioStatusTitle_, true);
    privacyButton_ = new ProductButton(L10n::qtext("打开声音设置"), ProductButton::Style::prominent);
    connect(privacyButton_, &QAbstractButton::clicked, this, [this] { model_.openSoundSettings(); });
    wrapTrailing(privacyButton_);
    // Wider than the design's 174 where the button's text needs it (longer languages).
    audioActions_->setFixedWidth(std::max(174, privacyButton_->sizeHint().width()));
    audioRow->addWidget(audioActions_, 0, Qt::AlignVCenter);
    cards->addWidget(audio);

    // The keyboard card.
    auto* keyboard = new OnboardingCard(10, this);
    auto* keyboardRow = new QHBoxLayout(keyboard);
    keyboardRow->setContentsMargins(0, 0, 0, 0);
    keyboardRow->setSpacing(12);
    keyboardIcon_ = new OnboardingPermissionIcon(keyboard);
    keyboardRow->addWidget(keyboardIcon_, 0, Qt::AlignVCenter);
    auto* keyboardText = new QVBoxLayout();
    keyboardText->setSpacing(3);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    // Longer languages wrap the title rather than cut it; the badge stays beside its first line.
    auto* title = new LineFirstLabel(L10n::qtext("接管系统键盘音量键"), ProductFont::system(13, QFont::DemiBold), keyboard);
    // LineFirstLabel changes only the size it asks for; wrapping itself has to be switched on
    // here, or a narrow row would cut the title.
    title->setWordWrap(true);
    titleRow->addWidget(title);
    titleRow->addWidget(new OnboardingOptionalBadge(keyboard), 0, Qt::AlignTop);
    // Takes the spare width, so the badge stays next to the title instead of the two spreading
    // across the row.
    titleRow->addStretch(1);
    keyboardText->addLayout(titleRow);
    auto* description = textLabel(L10n::qtext("用键盘音量键调节主音量或静音。"), ProductFont::system(11), keyboard, true);
    description->setTextStyle(ProductTextStyle::secondary);
    keyboardText->addWidget(description);
    keyboardRow->addLayout(keyboardText, 1);

    keyboardStatus_ = textLabel(L10n::qtext("已授权"), ProductFont::system(12, QFont::Medium), keyboard);
    // Both entries of the adaptive colour are the same green. Text and colour are final here;
    // sync() only shows or hides the label.
    keyboardStatus_->setColor({grantedColor(), grantedColor()});
    keyboardRow->addWidget(keyboardStatus_, 0, Qt::AlignVCenter);
    // Button and note share one container, so a granted permission hides both at once and the
    // status label stands in their place.
    keyboardControls_ = new QWidget(keyboard);
    auto* controls = new QVBoxLayout(keyboardControls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    keyboardButton_ = new ProductButton(L10n::qtext("设置"), ProductButton::Style::standard, keyboardControls_);
    connect(keyboardButton_, &QAbstractButton::clicked, this, [this] { model_.pressKeyboardSetup(); });
    controls->addWidget(keyboardButton_, 0, Qt::AlignRight);
    pausedNote_ = textLabel(L10n::qtext("音量控制已暂停"), ProductFont::system(11), keyboardControls_);
    pausedNote_->setTextStyle(ProductTextStyle::secondary);
    controls->addWidget(pausedNote_, 0, Qt::AlignRight);
    keyboardRow->addWidget(keyboardControls_, 0, Qt::AlignVCenter);
    cards->addWidget(keyboard);

    connect(&model_, &PermissionOnboardingModel::changed, this, &OnboardingPermissionStep::sync);
    // Gives the page its first state, since the signal reports only later changes. It has to come
    // after both cards are built because it uses widgets from each.
    sync();
}

// These are defined here because the header only forward-declares ProductLabel, and the conversion
// to QLabel* needs the full type.
QLabel* OnboardingPermissionStep::audioTitle() const { return audioTitle_; }
QLabel* OnboardingPermissionStep::audioDetail() const { return audioDetail_; }
QLabel* OnboardingPermissionStep::audioStatusTitle() const { return audioStatusTitle_; }
QLabel* OnboardingPermissionStep::keyboardStatus() const { return keyboardStatus_; }
QLabel* OnboardingPermissionStep::pausedNote() const { return pausedNote_; }

void OnboardingPermissionStep::sync() {
    const AudioCard audio = model_.audioCard();
    audioIcon_->set(audio.icon, statusColor(audio.iconColor, this));
    // The simulated world's notice comes translated.
    audioTitle_->setText(audio.simulated ? QString::fromStdString(audio.simulated->title) : L10n::qtext(audio.title));
    audioDetail_->setText(audio.simulated ? QString::fromStdString(audio.simulated->detail) : L10n::qtext(audio.detail));
    audioStatusTitle_->setColor(audio.simulated ? ProductPalette::warningText() : AdaptiveColor{grantedColor(), grantedColor()});
    switch (audio.action) {
        case AudioPermissionAction::progress: audioActions_->setCurrentIndex(0); break;
        case AudioPermissionAction::statusTitle:
            // A missing title clears the label, so text from an earlier state cannot remain.
            audioStatusTitle_->setText(audio.statusTitle ? L10n::qtext(*audio.statusTitle) : QString());
            audioActions_->setCurrentIndex(1);
            break;
        case AudioPermissionAction::openSettings:
            // Where the desktop has no sound settings to open, the error stands alone.
            privacyButton_->setVisible(model_.canOpenSoundSettings());
            audioActions_->setCurrentIndex(2);
            break;
    }

    const KeyboardCard keyboard = model_.keyboardCard();
    // The keyboard symbol gets an empty optional when not granted, which selects the secondary
    // text colour; a default QColor would be taken as a colour to paint with.
    keyboardIcon_->set(keyboard.icon, keyboard.granted ? std::optional<QColor>(grantedColor()) : std::optional<QColor>());
    keyboardStatus_->setVisible(keyboard.granted);
    // A focused control that is disabled or hidden hands its focus to the next one, which here is
    // "Back": the keyboard would then leave the page. The focus stays with the page instead.
    if (keyboardButton_->hasFocus() && (!keyboard.showsButton || !keyboard.buttonEnabled)) setFocus(Qt::OtherFocusReason);
    // Has to follow the focus check: once the container is hidden the button no longer has the
    // focus, and the check would find nothing to move.
    keyboardControls_->setVisible(keyboard.showsButton);
    keyboardButton_->setEnabled(keyboard.buttonEnabled);
    pausedNote_->setVisible(keyboard.showsPausedNote);
}

// The window system's own hiding and showing (a minimised window) leaves the page where it is:
// only the step changing or the window closing takes it off screen.
void OnboardingPermissionStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks events from the window system as spontaneous; those caused by the program's own
    // show and hide calls are not.
    if (!event->spontaneous()) model_.setPermissionPageVisible(true);
}

void OnboardingPermissionStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Must filter the same events as showEvent(), or minimising would clear a flag that restoring
    // never sets again.
    if (!event->spontaneous()) model_.setPermissionPageVisible(false);
}

}  // namespace tessaly
