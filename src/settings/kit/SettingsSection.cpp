/*
 * Lays out a card as a header row over a body column and keeps the header switch in step with its
 * binding. A click writes through the tracked binding, then refresh() reads the source back into
 * the switch. The status belongs to no layout: placeStatus() positions it by hand from the
 * switch's geometry and reserves room for it through the header row's bottom margin. The card
 * therefore filters the switch's move and resize events, which repeat the placement after each
 * layout pass that shifts it.
 */
#include "settings/kit/SettingsSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductProgressSpinner.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "settings/kit/SettingsSymbol.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

SettingsSection::SettingsSection(std::string_view title, std::string icon, SettingsSectionHeader header,
                                 AdaptiveColor accent, const Clock& clock, QWidget* parent)
    : ProductCardSurface(parent) {
    const QString shownTitle = L10n::qtext(title);
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(shadowMargins() + QMargins(padding, padding, padding, padding));
    card->setSpacing(headerSpacing);

    headerRow_ = new QHBoxLayout;
    auto* headerRow = headerRow_;
    headerRow->setSpacing(8);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    const QFont titleFont = ProductFont::system(14, QFont::DemiBold);
    if (SystemSymbol::exists(icon)) {
        label->addWidget(new SettingsSymbol(std::move(icon), 15, std::nullopt, this), 0, Qt::AlignVCenter);
    }
    auto* titleLabel = new ProductLabel(shownTitle, titleFont, this);
    // A long title (some languages' words) wraps rather than push the header's switch and its
    // status out of the window.
    titleLabel->setWordWrap(true);
    label->addWidget(titleLabel, 1, Qt::AlignVCenter);
    headerRow->addLayout(label, 1);

    if (header.headerToggle) {
        spinner_ = new ProductProgressSpinner(this, clock);
        spinner_->setVisible(header.headerBusy);
        headerRow->addWidget(spinner_, 0, Qt::AlignVCenter);
        headerToggle_ = AnalyticsUI::tracking(std::move(*header.headerToggle), header.headerToggleAnalytics,
                                              AnalyticsInteraction::change);
        switch_ = new ProductSwitch(this);
        switch_->setTint(accent);
        switch_->setAccessibleName(shownTitle);
        switch_->setEnabled(!header.headerToggleDisabled);
        // Reading the source back after the write means that a change the source did not accept
        // leaves the switch at the source's value, not at the clicked one.
        connect(switch_, &ProductSwitch::clicked, this, [this](bool on) {
            headerToggle_.set(on);
            refresh();
        });
        headerRow->addWidget(switch_, 0, Qt::AlignVCenter);
        switch_->installEventFilter(this);

        status_ = new ProductLabel(QString(), ProductFont::system(11), this);
        status_->setTextStyle(ProductTextStyle::secondary);
        status_->setWordWrap(true);
        status_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // The label floats above the card's other children, so clicks where it overlaps a row must
        // fall through to that row.
        status_->setAttribute(Qt::WA_TransparentForMouseEvents);
        setHeaderStatus(std::move(header.headerStatus));
    }
    if (header.headerAction) {
        button_ = new ProductButton(L10n::qtext(header.headerAction->title), ProductButton::Style::secondary, this);
        connect(button_, &ProductButton::clicked, this, [perform = std::move(header.headerAction->perform)] {
            if (perform) perform();
        });
        headerRow->addWidget(button_, 0, Qt::AlignVCenter);
    }
    card->addLayout(headerRow);

    body_ = new QVBoxLayout;
    body_->setSpacing(rowSpacing);
    body_->setContentsMargins(0, 4, 0, 0);
    card->addLayout(body_);
    refresh();
}

// A newly parented row is stacked above its older siblings and could cover the status, which is
// why the status is raised again.
void SettingsSection::addRow(QWidget* row) {
    row->setParent(this);
    body_->addWidget(row);
    if (status_) status_->raise();
}

void SettingsSection::setHeaderToggleDisabled(bool disabled) {
    if (switch_) switch_->setEnabled(!disabled);
}

void SettingsSection::setHeaderBusy(bool busy) {
    if (spinner_) spinner_->setVisible(busy);
}

// Does nothing on a card without a header switch. No value hides the label, and placeStatus() then
// takes the reserved margin back to 0.
void SettingsSection::setHeaderStatus(std::optional<std::string> status) {
    if (!status_) return;
    status_->setText(status ? L10n::qtext(*status) : QString());
    status_->setVisible(status.has_value());
    placeStatus();
}

void SettingsSection::refresh() {
    if (switch_) switch_->setChecked(headerToggle_.get());
}

void SettingsSection::placeStatus() {
    if (!status_ || !switch_) return;
    const QRect anchor = switch_->geometry();
    // Centred under the switch, but never into the card's padding: a switch at the card's edge
    // keeps a status wider than itself (some languages' words) inside the card. The layout's
    // padding lies inside the card's own shadow margins.
    const int trailing = contentsRect().right() + 1 - layout()->contentsMargins().right();
    // QRect's centre is rounded down between inclusive edges, so + 1 gives the true middle for an
    // even width: x 340 and width 38 give 358 + 1 = 359.
    const int centred = anchor.center().x() + 1 - statusWidth / 2;
    // With trailing at 384, a centred left edge of 329 is pulled back to 384 - 72 = 312 and the
    // text aligns right, towards the switch; a centred edge of 300 stays and the text is centred.
    const int left = std::min(centred, trailing - statusWidth);
    status_->setAlignment((left < centred ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop);
    // heightForWidth() answers -1 when a widget has no such height, hence the floor of 0.
    const int height = std::max(status_->heightForWidth(statusWidth), 0);
    status_->setGeometry(left, anchor.top() + statusOffset, statusWidth, height);
    status_->raise();
    // The header grows by what the status reaches below it, so the status never reads as the
    // first row's.
    const QRect header = headerRow_->geometry();
    // Before the first layout pass the row has no geometry to measure; the switch's first move or
    // resize brings control back here.
    if (header.isEmpty()) return;
    // The margin reserved earlier is subtracted, so repeated calls do not add up. A header ending
    // at 40 with a status ending at 58 reserves 18; on the next call the header ends at 58, 58 -
    // 18 is 40 again, and the margin stays 18.
    const int headerBottom = header.bottom() + 1 - headerRow_->contentsMargins().bottom();
    // isVisibleTo() also holds while the card itself is not shown yet, so the room is reserved
    // before the page appears.
    const int below = status_->isVisibleTo(this) ? std::max(0, status_->geometry().bottom() + 1 - headerBottom) : 0;
    if (below != headerRow_->contentsMargins().bottom()) headerRow_->setContentsMargins(0, 0, 0, below);
}

bool SettingsSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == switch_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeStatus();
    return ProductCardSurface::eventFilter(watched, event);
}

}  // namespace tessaly
