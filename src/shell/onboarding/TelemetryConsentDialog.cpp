/*
 * Builds and paints the consent card and turns a button press or Escape into a call of the
 * completion callback. Both answers pass through AnalyticsUI, which ties the recording of the
 * control to the answer. The texts wrap inside a fixed width and the height follows from them, so
 * the layout must be in place before the size hint means anything. The card takes the focus when
 * shown, which is what lets Escape work without a click first.
 */
#include "shell/onboarding/TelemetryConsentDialog.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductGlassSurface.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "telemetry/TelemetryEndpoints.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {
namespace {

// A text link in the accent colour; underlined while the pointer is over it or it has focus.
class ConsentLink final : public QAbstractButton {
public:
    ConsentLink(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(ProductFont::system(13));
        setCursor(Qt::PointingHandCursor);
        // Reachable with Tab, but a click doesn't give it focus, so the underline doesn't stay
        // behind after the pointer leaves.
        setFocusPolicy(Qt::TabFocus);
        // Makes Qt repaint when the pointer enters or leaves; the underline is decided only while
        // painting.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2, 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A copy, so the underline stays out of the widget's own font, which sizeHint() measures.
        QFont font = this->font();
        font.setUnderline(underMouse() || hasFocus());
        painter.setFont(font);
        painter.setPen(ProductPalette::accent().resolve(this));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// Wrapping makes a label's height depend on its width, which the card's sizeHint() builds on.
ProductLabel* wrappingLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new ProductLabel(text, font, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// Used both for the click and for deciding whether the link is shown, so the two can't disagree.
std::string TelemetryConsentDialog::privacyAddress() {
    return std::string("https://") + TelemetryEndpoints::kWebHostName + "/privacy";
}

TelemetryConsentDialog::TelemetryConsentDialog(bool afterCrash, std::function<void(bool)> complete,
                                               OpenAddress openAddress, QWidget* parent)
    : QWidget(parent), complete_(std::move(complete)), openAddress_(std::move(openAddress)) {
    setObjectName(QStringLiteral("telemetryConsentDialog"));
    setFocusPolicy(Qt::StrongFocus);
    // With the padding of 20 on each side, the texts have 440 - 40 = 400 to wrap in.
    setFixedWidth(cardWidth);
    setFont(ProductFont::system(13));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    // `afterCrash` changes only the title and the message; the note, the link, the buttons and the
    // way the answer is reported stay the same.
    title_ = wrappingLabel(L10n::qtext(afterCrash ? "检测到发生闪退，是否上报错误？" : "帮助改善 Tessaly"),
                           ProductFont::headline(), this);
    message_ = wrappingLabel(
        L10n::qtext(afterCrash ? "同意后将同时开启使用统计与崩溃诊断，并发送可用的错误报告。"
                               : "是否允许分享功能使用情况和崩溃诊断信息，帮助我们改进功能与稳定性？"),
        ProductFont::system(13), this);
    auto* note = wrappingLabel(L10n::qtext("分享的信息仅用于改进功能和排查崩溃。您可以随时在设置中关闭。"),
                               ProductFont::system(13), this);
    note->setTextStyle(ProductTextStyle::secondary);
    privacyLink_ = new ConsentLink(L10n::qtext("隐私政策"), this);
    // A callable that records the control and passes the address on. The click handler below holds
    // its own copy, since this local ends with the constructor. Without an opener, nothing is
    // opened.
    const auto openPrivacy = AnalyticsUI::link(AnalyticsControl::onboardingTelemetryPrivacy, [this](const std::string& address) {
        if (openAddress_) openAddress_(address);
    });
    connect(privacyLink_, &QAbstractButton::clicked, this, [openPrivacy] { openPrivacy(privacyAddress()); });
    // A link to a page that does not exist yet (the placeholder host) is not offered.
    privacyLink_->setVisible(!TelemetryEndpoints::isPlaceholderAddress(privacyAddress()));

    declineButton_ = new ProductButton(L10n::qtext("取消"), ProductButton::Style::standard, this);
    acceptButton_ = new ProductButton(L10n::qtext("同意"), ProductButton::Style::prominent, this);
    connect(declineButton_, &QAbstractButton::clicked, this, &TelemetryConsentDialog::decline);
    connect(acceptButton_, &QAbstractButton::clicked, this, &TelemetryConsentDialog::accept);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(declineButton_);
    buttons->addStretch(1);
    buttons->addWidget(acceptButton_);

    column->addWidget(title_);
    column->addWidget(message_);
    column->addWidget(note);
    // Left alignment keeps the link at its own width; otherwise it would fill the column and the
    // empty space beside the text would be clickable too.
    column->addWidget(privacyLink_, 0, Qt::AlignLeft);
    column->addLayout(buttons);
    setAccessibleName(title_->text());
}

// The height comes from the column layout, so a longer translation makes the card taller instead
// of cutting the text.
QSize TelemetryConsentDialog::sizeHint() const { return {cardWidth, heightForWidth(cardWidth)}; }

// action() returns a callable and the trailing parentheses run it at once. With false the decline
// is recorded before the answer is given.
void TelemetryConsentDialog::decline() {
    AnalyticsUI::action(AnalyticsControl::onboardingTelemetryDecline, false, [this] {
        if (complete_) complete_(false);
    })();
}

void TelemetryConsentDialog::accept() {
    // With true the order turns round: the answer is given first, and the accept is recorded under
    // whatever that answer has set.
    AnalyticsUI::action(AnalyticsControl::onboardingTelemetryAccept, true, [this] {
        if (complete_) complete_(true);
    })();
}

void TelemetryConsentDialog::keyPressEvent(QKeyEvent* event) {
    // Cancel is the platform's standard key, Escape among others. The event is taken here, so the
    // window around the card doesn't see the same press.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        decline();
        return;
    }
    // Other keys get the default treatment, which lets them travel on to the parent.
    QWidget::keyPressEvent(event);
}

void TelemetryConsentDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The focus goes to the card and not to a button, so neither answer is preselected.
    setFocus(Qt::OtherFocusReason);
}

void TelemetryConsentDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = continuousRoundedRect(rect(), cornerRadius);
    // Clips the glass to the smooth corner shape; the corners outside it stay unpainted and show
    // what lies behind the card.
    painter.setClipPath(shape);
    ProductGlassSurface::Options glass;
    glass.extendsIntoTitlebar = false;
    glass.usesFrostedWindowBackground = true;
    glass.darkBackdropDimming = 0;
    glass.cornerRadius = cornerRadius;
    glass.opaque = true;
    // The colour scheme and the transparency setting are read on each paint, so a change shows at
    // the next repaint.
    ProductGlassSurface::paint(painter, rect(), glass, colorScheme(this),
                               AppearanceEnvironment::shared().reduceTransparency());
}

}  // namespace tessaly
