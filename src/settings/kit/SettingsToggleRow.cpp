/*
 * Builds a row of title, description and switch over a bound boolean. The source stays the
 * authority: refresh copies its value into the switch, once at construction and again after each
 * click. The constructor wraps the binding in analytics tracking before storing it, so reads and
 * writes alike go through the wrapped one.
 */
#include "settings/kit/SettingsToggleRow.h"

#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {

SettingsToggleRow::SettingsToggleRow(AnalyticsControl control, std::string_view title, std::string_view description,
                                     Binding<bool> isOn, AdaptiveColor accent, QWidget* parent)
    : QWidget(parent), isOn_(AnalyticsUI::tracking(std::move(isOn), control, AnalyticsInteraction::change)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = new ProductLabel(L10n::qtext(title), ProductFont::system(13, QFont::Medium), this);
    title_->setWordWrap(true);
    auto* detail = new ProductLabel(L10n::qtext(description), ProductFont::system(12), this);
    detail->setTextStyle(ProductTextStyle::secondary);
    detail->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail);
    // The stretch gives the texts all the width left over, which keeps the switch at the right
    // end.
    row->addLayout(texts, 1);
    row->addSpacing(16);  // the flexible space between the texts and the switch, at its least

    switch_ = new ProductSwitch(this);
    switch_->setTint(accent);
    // The switch's own label is hidden; the row's title names it for assistive technology.
    switch_->setAccessibleName(title_->text());
    connect(switch_, &ProductSwitch::clicked, this, [this](bool on) {
        // The write comes first, so that refresh reads what the source made of it; if the source
        // kept its old value, the switch returns to it.
        isOn_.set(on);
        refresh();
    });
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    refresh();
}

void SettingsToggleRow::refresh() { switch_->setChecked(isOn_.get()); }

}  // namespace tessaly
