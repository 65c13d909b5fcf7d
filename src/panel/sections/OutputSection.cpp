/*
 * Builds the row for the current output and the collapsible picker below it. The model holds the
 * open state and the values shown: its changed signal runs refresh(), which rereads them and hands
 * the picker a new set of arguments. A click on the row goes through toggle(), while a choice in
 * the picker comes back through the callbacks in those arguments and waits for the collapse to
 * end. Both paths write the model before they build the arguments, because pickerArguments() reads
 * the open state from there.
 */
#include "panel/sections/OutputSection.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelSettings.h"
#include "panel/SettingsKeys.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/IndependentOutputValues.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelDisclosure.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/picker/OutputDevicePicker.h"
#include "panel/visual/QuickPanelListRegion.h"
#include "telemetry/core/AppAnalytics.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tessaly {
namespace {

constexpr const char* deviceHiddenMessage = "设备已隐藏，可在“设置 → 设备”中恢复。";

// The "默认" capsule.
class DefaultBadge final : public QWidget {
public:
    explicit DefaultBadge(QWidget* parent) : QWidget(parent), label_(new ProductLabel(L10n::qtext("默认"), ProductFont::system(10), this)) {
        label_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->addWidget(label_);
        // Fixed both ways, the capsule stays as large as its text plus the margins, even when the
        // row has width to spare.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Resolved at each paint and not stored, so the fill follows the colour scheme the widget
        // has at that moment.
        QColor fill = PanelTextStyles::resolve(PanelTextStyle::primary, this);
        fill.setAlphaF(0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // A radius of half the height makes the ends full half circles: a badge 18 high gets a
        // radius of 9.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    ProductLabel* label_;
};

}  // namespace

// The context is kept by reference and captured by both motion lambdas, so it must outlive the
// section. The icon, labels and chevron take row_ as their parent, so row_ has to stay declared
// before them in the class: members are initialised in declaration order.
OutputSection::OutputSection(PanelSectionContext& context, OutputPickerFactory pickerFactory, QWidget* parent)
    : QWidget(parent), context_(context), row_(new PanelContentButton(this)),
      icon_(new PanelSymbolView("speaker.wave.2", 15, {26, 22}, row_)),
      name_(new PanelElidedLabel(ProductFont::system(13, QFont::DemiBold), row_)), badge_(new DefaultBadge(row_)),
      detail_(new PanelPartsLabel(ProductFont::system(12), row_)),
      chevron_(new PanelSymbolView("chevron.down", 12, {24, 18}, row_)),
      disclosure_(new PanelDisclosure(context.scheduler, [&context] { return context.reducesMotion(); }, this)),
      picker_(nullptr),
      chevronMotion_(context.scheduler, [&context] { return context.reducesMotion(); },
                     [this](double angle) { chevron_->setRotation(angle); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The row.
    row_->setObjectName("output-device-disclosure");
    row_->setCursor(Qt::PointingHandCursor);
    // A button would keep the width of its whole detail line; the row shrinks to the panel instead,
    // and the line takes a second one (a long connection or a language's longer words).
    row_->setSizePolicy(QSizePolicy::Preferred, row_->sizePolicy().verticalPolicy());
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(14, 11, 14, 11);
    rowLayout->setSpacing(10);
    icon_->setColor(ProductPalette::neutral());
    rowLayout->addWidget(icon_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(7);
    // The name takes its own width (cut when the row is short of room), the badge follows it.
    nameLine->addWidget(name_, 0);
    nameLine->addWidget(badge_);
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    detail_->setTextStyle(ProductTextStyle::secondary);
    detail_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    texts->addWidget(detail_);
    rowLayout->addLayout(texts, 1);
    rowLayout->addSpacing(8);
    chevron_->setColor(PanelTextStyles::color(PanelTextStyle::tertiary));
    rowLayout->addWidget(chevron_);
    // The parts lie on top of the button and would otherwise receive the mouse themselves; passing
    // it through makes the whole row one click target. The casts give the list a single element
    // type.
    for (QWidget* part : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(name_), badge_,
                          static_cast<QWidget*>(detail_), static_cast<QWidget*>(chevron_)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(row_, &QAbstractButton::clicked, this, &OutputSection::toggle);
    column->addWidget(row_);

    // The disclosure: a divider inset 16 points, then the picker.
    auto* content = new QWidget();
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto* divider = new ProductDivider(Qt::Horizontal, content);
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(16, 0, 16, 0);
    dividerRow->addWidget(divider);
    contentLayout->addLayout(dividerRow);
    // An empty factory means the standard picker. The view is made once and used without a null
    // check from here on, so a factory must return a widget.
    picker_ = pickerFactory ? pickerFactory(context_, content) : new OutputDevicePicker(context_, content);
    contentLayout->addWidget(picker_);
    disclosure_->setChild(content);
    column->addWidget(disclosure_);

    // The state kept from an earlier opening shows without motion.
    const bool open = context_.model.showsOutputDevices();
    disclosure_->setExpanded(open, false);
    chevronMotion_.jump(open ? M_PI : 0);
    connect(&context_.model, &VolumeMenuModel::changed, this, &OutputSection::refresh);
    // Fills the row and gives the picker its first arguments. The disclosure was already put in
    // the model's state above, so this call finds nothing to animate.
    refresh();
}

OutputSection::~OutputSection() = default;

// Safe to repeat with nothing changed: the texts are simply set again, and motion starts only when
// the open state differs from the disclosure's.
void OutputSection::refresh() {
    const OutputSectionValues values = outputSectionValues(context_.model);
    icon_->setName(values.icon);
    name_->setFullText(QString::fromStdString(values.name));
    badge_->setVisible(values.showsDefaultBadge);
    QStringList detail;
    for (const std::string& part : values.detail) detail.push_back(QString::fromStdString(part));
    detail_->setParts(detail);
    row_->setAccessibleName(QString::fromStdString(values.name));
    // Read back from the label, so it has to follow setParts(); before that it would announce the
    // previous detail line.
    row_->setAccessibleDescription(detail_->fullText());

    const bool open = context_.model.showsOutputDevices();
    // Catches a change of the open state made elsewhere in the model. Without the comparison, each
    // model change would start the opening or closing motion again.
    if (open != disclosure_->isExpanded()) showExpanded(open);
    picker_->setArguments(pickerArguments());
}

// The new state is the opposite of the model's, not of the disclosure's, which may still be
// moving.
void OutputSection::toggle() {
    AppAnalytics::shared().interaction(AnalyticsControl::menuOutputSectionButton1, AnalyticsInteraction::click);
    const bool open = !context_.model.showsOutputDevices();
    context_.model.setShowsOutputDevices(open);
    showExpanded(open);
    picker_->setArguments(pickerArguments());
}

// Moves the disclosure and the chevron together. The chevron's angle is in radians, so M_PI is
// half a turn: it points down when closed and up when open. The completion belongs to the
// disclosure's motion alone.
void OutputSection::showExpanded(bool expanded, std::function<void()> completion) {
    disclosure_->setExpanded(expanded, true, std::move(completion));
    chevronMotion_.animate(expanded ? M_PI : 0);
}

// Each call renews the request ID and remembers its own. If A is chosen and then B before the
// collapse has ended, the model holds B's ID when A's completion runs, so A's action is dropped
// and B's is carried out.
void OutputSection::selectOutputAfterCollapsing(std::function<void()> action) {
    const std::string request = context_.model.renewOutputSelectionRequestID();
    context_.model.setShowsOutputDevices(false);
    QPointer<OutputSection> self(this);
    // The completion can run after the section is gone, hence the guarded pointer, which must be
    // tested before the context is reached through it. The action is moved into the lambda, as the
    // caller's copy may not last that long.
    showExpanded(false, [self, request, action = std::move(action)] {
        if (!self || self->context_.model.outputSelectionRequestID() != request) return;
        action();
    });
    picker_->setArguments(pickerArguments());
}

// Built anew from the model and the settings each time, so the picker never has to ask for either.
// Call it after changing the model's open state, or isExpanded and the region describe the old
// one.
OutputPickerArguments OutputSection::pickerArguments() {
    VolumeMenuModel& model = context_.model;
    const bool independent = !displayedOutputGroups(model).empty();
    const DevicePickerRegion region = devicePickerRegion(model.regionHeights(), model.showsOutputDevices(), independent);
    OutputPickerArguments arguments;
    arguments.showBluetoothConnections = panel_settings::read(context_.defaults, keys::showBluetoothConnections);
    arguments.isExpanded = model.showsOutputDevices();
    arguments.maximumHeight = region.maximumHeight;
    arguments.reportsSize = region.reportsSize;
    QPointer<OutputSection> self(this);
    // The picker may keep these callbacks longer than the section lives; once the section is gone
    // they do nothing, and a step handed over then is not run.
    arguments.selectAfterCollapse = [self](std::function<void()> step) {
        if (self) self->selectOutputAfterCollapsing(std::move(step));
    };
    arguments.didHideDevice = [self] {
        if (self) self->context_.model.showToast(deviceHiddenMessage);
    };
    return arguments;
}

// The whole text, even where the row shows it cut.
QString OutputSection::shownName() const { return name_->fullText(); }
QString OutputSection::shownDetail() const { return detail_->fullText(); }

}  // namespace tessaly
