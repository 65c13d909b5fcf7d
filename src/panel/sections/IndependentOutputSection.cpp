/*
 * Builds one output's volume row and keeps its widgets in step with the model. On refresh a
 * snapshot of values is read for `device_` and written into the existing widgets, so nothing is
 * rebuilt. User input goes the other way: the mute button, slider and menu pass `device_` to the
 * free functions of the output values, and the row shows the result once the model signals a
 * change. `setDevice` swaps the device that both directions use.
 */
#include "panel/sections/IndependentOutputSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "foundation/l10n/L10n.h"
#include "panel/VolumeMenuModel.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/sections/IndependentOutputValues.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/PanelVolumeSlider.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {

IndependentOutputSection::IndependentOutputSection(PanelSectionContext& context, AudioOutputDeviceInfo device,
                                                   ShowSound showSound, QWidget* parent)
    : QWidget(parent), context_(context), device_(std::move(device)),
      icon_(new PanelSymbolView("speaker.wave.2", 13, {26, 18}, this)),
      name_(new PanelElidedLabel(ProductFont::system(13, QFont::DemiBold), this)),
      muteSymbol_(new PanelSymbolView("speaker.wave.2.fill", 12, {26, 26})),
      slider_(new PanelVolumeSlider(this)),
      percent_(new PanelDigitsLabel(ProductFont::system(12, QFont::Medium), this)) {
    setObjectName(QStringLiteral("independentOutput"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 8);
    column->setSpacing(12);

    auto* title = new QHBoxLayout();
    title->setSpacing(10);
    icon_->setColor(PanelTextStyles::color(PanelTextStyle::primary));
    title->addWidget(icon_);
    title->addWidget(name_, 1);
    title->addSpacing(8);
    column->addLayout(title);

    controls_ = new QWidget(this);
    auto* controls = new QHBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(10);
    mute_ = new PanelSymbolButton(muteSymbol_, this);
    // `device_` is read when the click comes, so a device handed over later by `setDevice` is used
    // without connecting again.
    connect(mute_, &QAbstractButton::clicked, this, [this] { toggleIndependentOutputMute(context_.model, device_); });
    controls->addWidget(mute_);
    controls->addWidget(slider_, 1);
    percent_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    percent_->setTrailing(true);
    // Up to this width the slider beside it keeps its length while the number of digits changes.
    percent_->setMinimumWidth(32);
    controls->addWidget(percent_);
    menu_ = new ApplicationActionsMenu([this, showSound = std::move(showSound)](const ApplicationMenuAction& action) {
        performIndependentMenuAction(context_.model, action, device_, showSound);
    }, this);
    controls->addWidget(menu_);
    column->addWidget(controls_);

    // The first callback reads the current volume from the model and the second writes the edited
    // one; neither takes its value from a widget.
    auto write = AnalyticsUI::tracking<double>(
        AnalyticsControl::menuIndependentOutputVolume, AnalyticsInteraction::adjust,
        [this] { return independentOutputValues(context_.model, device_).volume; },
        [this](const double& value) { setIndependentOutputVolume(context_.model, device_, value); });
    connect(slider_, &PanelVolumeSlider::valueEdited, this, [write](double value) { write(value); });
    // A model change that arrives while the slider is held is not shown on it, and no further
    // signal need follow, so the release itself has to read the value again.
    connect(slider_, &QAbstractSlider::sliderReleased, this, &IndependentOutputSection::refresh);
    connect(&context_.model, &VolumeMenuModel::changed, this, &IndependentOutputSection::refresh);
    // Must stay last: `controls_`, `mute_` and `menu_` have no value until the body above assigns
    // them, and `refresh` uses them.
    refresh();
}

void IndependentOutputSection::setDevice(AudioOutputDeviceInfo device) {
    device_ = std::move(device);
    refresh();
}

QString IndependentOutputSection::shownName() const { return name_->fullText(); }

void IndependentOutputSection::refresh() {
    // A virtual output the desktop sends applications to has no controls here: its name alone
    // heads its card.
    const bool independent = isIndependentOutput(context_.model, device_.uid);
    // The row is shown or hidden before the early return below. While hidden its widgets keep
    // their old values, and they are rewritten in the same call that shows them again.
    controls_->setVisible(independent);
    if (!independent) {
        icon_->setName(outputIconName(device_));
        name_->setFullText(QString::fromStdString(device_.name));
        return;
    }
    const IndependentOutputValues values = independentOutputValues(context_.model, device_);
    icon_->setName(values.icon);
    name_->setFullText(QString::fromStdString(values.name));
    muteSymbol_->setName(values.symbol);
    muteSymbol_->setColor(values.symbolWarns ? ProductPalette::systemOrange()
                                             : PanelTextStyles::color(PanelTextStyle::secondary));
    mute_->setToolTip(L10n::qtext(values.muted ? "取消静音" : "静音"));
    mute_->setCheckable(true);
    // A checkable button flips itself when clicked; setting the state from the model here keeps it
    // from drifting away from the real mute state.
    mute_->setChecked(values.muted);
    mute_->setAccessibleName(QString::fromStdString(values.name) + QStringLiteral(" · ") + mute_->toolTip());
    const QString percent = QString::fromStdString(values.percentText);
    percent_->setText(percent);
    // The range goes before the value: when the end grows from 1 to 2 and the volume is 1.5, the
    // value must meet the new range and not the old one.
    slider_->setUpperEnd(values.sliderUpperEnd);
    slider_->setShownValue(values.volume);
    slider_->setAccessibleName(QString::fromStdString(values.name) + QStringLiteral(" · ") + L10n::qtext("主音量"));
    slider_->setAccessibleDescription(percent);
    menu_->setState(values.menu);
}

}  // namespace tessaly
