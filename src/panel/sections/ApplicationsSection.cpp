#include "panel/sections/ApplicationsSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "model/applications/BrowserKindRow.h"
#include "panel/DemoAudioSource.h"
#include "panel/PanelAudioSource.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/QuickPanelListRegion.h"

#include <QVBoxLayout>

namespace tessaly {

PlainApplicationList::PlainApplicationList(PanelSectionContext& context, QWidget* parent)
    : ApplicationListView(parent), context_(context), lines_(new QVBoxLayout(this)) {
    lines_->setContentsMargins(0, 0, 10, 0);
    lines_->setSpacing(6);
}

void PlainApplicationList::setLayoutValues(const ApplicationsSectionLayout& layout) {
    VolumeMenuModel& model = context_.model;
    const bool independent =
        !(model.isDemoMode() ? model.demo().independentOutputs() : model.audio().independentOutputDevices()).empty();
    std::vector<QString> lines;
    for (const auto& application : layout.items) lines.push_back(QString::fromStdString(application.name()));
    const auto browsers = model.supplementalBrowsers();
    for (const auto& browser : browsers) lines.push_back(QString::fromStdString(std::string(browser.shortName())));
    const bool empty = lines.empty() && !independent;
    if (empty) lines.push_back(L10n::qtext("没有匹配的应用"));
    if (lines == shown_) return;
    shown_ = lines;

    while (auto* item = lines_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const auto& line : lines) {
        auto* label = new ProductLabel(line, ProductFont::system(empty ? 12 : 13), this);
        label->setWordWrap(false);
        if (empty) {
            label->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
            label->setAlignment(Qt::AlignCenter);
            label->setContentsMargins(0, 8, 0, 8);
        }
        lines_->addWidget(label);
    }
}

std::vector<QString> PlainApplicationList::shownLines() const { return shown_; }

ApplicationsSection::ApplicationsSection(PanelSectionContext& context, Items items, bool showsControls,
                                         bool showsSearch, std::optional<std::string> outputUID,
                                         ApplicationListFactory listFactory, QWidget* parent)
    : QWidget(parent), context_(context), items_(std::move(items)), showsControls_(showsControls),
      showsSearch_(showsSearch), outputUID_(std::move(outputUID)), column_(new QVBoxLayout(this)),
      region_(new QuickPanelListRegion(QuickPanelRegion::applications, this)), list_(nullptr) {
    list_ = listFactory ? listFactory(context_, this) : new PlainApplicationList(context_, this);
    column_->addWidget(list_);
    region_->hide();
    connect(&context_.model, &VolumeMenuModel::changed, this, &ApplicationsSection::refresh);
    refresh();
}

void ApplicationsSection::place(bool inRegion) {
    if (inRegion == inRegion_) return;
    inRegion_ = inRegion;
    if (inRegion) {
        column_->removeWidget(list_);
        region_->setContent(list_);
        column_->addWidget(region_);
        region_->show();
    } else {
        // The region hands the list back before it leaves the column.
        QWidget* list = region_->takeContent();
        list->setParent(this);
        column_->removeWidget(region_);
        region_->hide();
        column_->addWidget(list);
        list->show();
    }
}

void ApplicationsSection::refresh() {
    values_ = applicationsSection(context_.model, items_ ? items_() : std::vector<AudioApplication>{}, showsControls_,
                                  showsSearch_, outputUID_);
    column_->setSpacing(values_.spacing);
    column_->setContentsMargins(values_.insets);
    place(values_.regionID.has_value());
    if (inRegion_) {
        region_->setPreferredHeight(values_.preferredHeight);
        region_->setMaximumHeight(values_.maximumHeight);
        region_->setReportsSize(true);
    }
    list_->setLayoutValues(values_);
    if (inRegion_) region_->remeasure();
}

}  // namespace tessaly
