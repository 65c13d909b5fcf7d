/*
 * Shows the default output's volume in one of two forms and passes the user's changes to the
 * model. The widgets of both forms are built once; `refresh` reads one set of values, picks the
 * form and writes the state into them. Mute, slider and menu call free functions on the model, and
 * the display follows when the model signals a change or the slider is released.
 */
#include "panel/sections/MasterVolumeSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "panel/VolumeMenuModel.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/PanelVolumeSlider.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {

// The initialisers rely on the order in which the members are declared: `percentRow_` comes before
// `largePercent_` and `label_`, which take it as their parent. Moving it below them in the class
// would hand them an uninitialised pointer. `mute_` and `menu_` start as null and are created in
// the body.
MasterVolumeSection::MasterVolumeSection(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context), percentRow_(new QWidget(this)),
      largePercent_(new PanelDigitsLabel(ProductFont::system(34, QFont::Medium), percentRow_)),
      label_(new ProductLabel(L10n::qtext("主音量"), ProductFont::system(13, QFont::Medium), percentRow_)),
      mute_(nullptr), symbol_(new PanelSymbolView("speaker.wave.2.fill", 15, {26, 26})),
      slider_(new PanelVolumeSlider(this)), smallPercent_(new PanelDigitsLabel(ProductFont::system(12, QFont::Medium), this)),
      menu_(nullptr) {
    auto* column = new QVBoxLayout(this);
    // No margins are set here because they depend on the form; `refresh` sets them.
    column->setSpacing(11);

    // The percent row of the standalone form.
    auto* percentLayout = new QHBoxLayout(percentRow_);
    percentLayout->setContentsMargins(0, 0, 0, 0);
    percentLayout->setSpacing(10);
    auto* percentTexts = new QVBoxLayout();
    percentTexts->setSpacing(3);
    percentTexts->addWidget(largePercent_);
    label_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    label_->setWordWrap(false);
    percentTexts->addWidget(label_);
    percentLayout->addLayout(percentTexts);
    // Takes up the spare width, so the percent and its label stay at the leading edge.
    percentLayout->addStretch(1);
    column->addWidget(percentRow_);

    // The control row.
    auto* controls = new QHBoxLayout();
    controls->setSpacing(10);
    mute_ = new PanelSymbolButton(symbol_, this);
    // The analytics wrapper stands between the click and the toggle, so the mute itself happens
    // inside the wrapped callback.
    QObject::connect(mute_, &QAbstractButton::clicked, this,
                     AnalyticsUI::action(AnalyticsControl::menuMasterVolumeSectionButton1, false,
                                         [this] { toggleMasterMute(context_.model); }));
    controls->addWidget(mute_);
    controls->addWidget(slider_, 1);
    smallPercent_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    smallPercent_->setTrailing(true);
    smallPercent_->setMinimumWidth(32);
    controls->addWidget(smallPercent_);
    menu_ = new ApplicationActionsMenu([this](const ApplicationMenuAction& action) {
        performMasterMenuAction(context_.model, action);
    }, this);
    controls->addWidget(menu_);
    column->addLayout(controls);

    // Each change the user makes records one adjustment and asks the controller.
    auto write = AnalyticsUI::tracking<double>(
        AnalyticsControl::menuMasterVolumeSectionSlider1, AnalyticsInteraction::adjust,
        [this] { return static_cast<double>(context_.model.displayedMasterVolume()); },
        [this](const double& value) { setMasterVolume(context_.model, value); });
    connect(slider_, &PanelVolumeSlider::valueEdited, this, [write](double value) { write(value); });
    connect(slider_, &QAbstractSlider::sliderReleased, this, &MasterVolumeSection::refresh);
    connect(&context_.model, &VolumeMenuModel::changed, this, &MasterVolumeSection::refresh);
    // Needed before the first display: until it runs, both percent forms are visible and the
    // margins are the layout's defaults.
    refresh();
}

// Can be called at any time and as often as needed, since it derives the whole state from the
// model and adds no widgets.
void MasterVolumeSection::refresh() {
    const MasterSectionValues values = masterSectionValues(context_.model);
    const bool standalone = values.form == MasterSectionForm::standalone;
    layout()->setContentsMargins(values.insets);
    // Exactly one of the two percents is shown: the large row when standalone, the small label
    // otherwise.
    percentRow_->setVisible(standalone);
    smallPercent_->setVisible(!standalone);
    const QString percent = QString::fromStdString(values.percentText);
    // Both labels get the text, the hidden one too, so a change of form never brings up an old
    // number.
    largePercent_->setText(percent);
    smallPercent_->setText(percent);

    symbol_->setName(values.symbol);
    symbol_->setColor(values.symbolWarns ? ProductPalette::systemOrange() : ProductPalette::neutral());
    // The end of the range is set first, so that a boosted volume above the old end is not
    // measured against it.
    slider_->setUpperEnd(values.sliderUpperEnd);
    slider_->setShownValue(values.sliderValue);
    // Named for screen readers as the output cards' controls are.
    const QString owner = QString::fromStdString(values.menu.name);
    // Standalone, the name is the owner's alone; in the card "主音量" is added after the dot.
    slider_->setAccessibleName(standalone ? owner : owner + QStringLiteral(" · ") + L10n::qtext("主音量"));
    slider_->setAccessibleDescription(percent);
    mute_->setCheckable(true);
    // Overwrites the flip a checkable button makes on its own when clicked, so the model decides
    // the state.
    mute_->setChecked(values.muted);
    mute_->setAccessibleName(owner + QStringLiteral(" · ") + L10n::qtext(values.muted ? "取消静音" : "静音"));
    menu_->setState(values.menu);
}

}  // namespace tessaly
