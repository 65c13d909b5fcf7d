/*
 * Assembles the applications section: header, search field and a list view, with the list either
 * directly in the column or inside a height-limited region. A change of the model recomputes the
 * whole set of layout values and hands them to each part, while an update of a single application
 * goes straight to its row. Typed search text goes to the model and comes back through the same
 * refresh. The list view is made by a factory, or is a plain column of names when there is none.
 */
#include "panel/sections/ApplicationsSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ApplicationSearchField.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "model/applications/BrowserKindRow.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/VolumeMenuModel.h"
#include "panel/rows/ApplicationRowsView.h"
#include "panel/rows/ApplicationsSectionContent.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/QuickPanelListRegion.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

PlainApplicationList::PlainApplicationList(PanelSectionContext& context, QWidget* parent)
    : ApplicationListView(parent), context_(context), lines_(new QVBoxLayout(this)) {
    lines_->setContentsMargins(ApplicationRowsColumn::leadingInset, 0, 10, 0);
    lines_->setSpacing(6);
}

void PlainApplicationList::setLayoutValues(const ApplicationsSectionLayout& layout) {
    std::vector<QString> lines;
    for (const auto& application : layout.items) lines.push_back(QString::fromStdString(application.name()));
    if (layout.includesUnlistedBrowsers) {
        for (const auto& browser : context_.model.supplementalBrowsers()) {
            lines.push_back(QString::fromStdString(std::string(browser.shortName())));
        }
    }
    const bool empty = layout.showsEmptyText;
    // The message is pushed as a line like the others, so the comparison below also notices the
    // change between names and message.
    if (empty) lines.push_back(L10n::qtext("没有匹配的应用"));
    // A refresh that changes no text keeps the existing labels. Volume or mute changes have no
    // effect here, as only names are compared.
    if (lines == shown_) return;
    shown_ = lines;

    // takeAt() hands over the layout item but not its widget, so the two are deleted separately.
    // The label goes through deleteLater() because a refresh may run inside an event that still
    // uses it.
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
      header_(new ApplicationsSectionHeader(context.model, this)), searchRow_(new QWidget(this)),
      search_(new ApplicationSearchField(searchRow_)),
      region_(new QuickPanelListRegion(QuickPanelRegion::applications, this)), list_(nullptr) {
    // The order of the steps matters: the list must exist before refresh() at the end, which uses
    // it without a check. The region stays out of the column and hidden until place() first needs
    // it.
    column_->addWidget(header_);
    auto* searchLayout = new QHBoxLayout(searchRow_);
    searchLayout->setContentsMargins(ApplicationRowsColumn::leadingInset, 0, 10, 0);
    searchLayout->addWidget(search_);
    search_->lineEdit()->setFont(ProductFont::system(12));
    column_->addWidget(searchRow_);
    connect(search_, &ApplicationSearchField::textChanged, this, [this](const QString& text) {
        context_.model.setApplicationSearch(text.toStdString());
    });
    list_ = listFactory ? listFactory(context_, this) : new PlainApplicationList(context_, this);
    column_->addWidget(list_);
    region_->hide();
    connect(&context_.model, &VolumeMenuModel::changed, this, &ApplicationsSection::refresh);
    connect(&context_.model, &VolumeMenuModel::applicationUpdated, this, &ApplicationsSection::updateApplication);
    refresh();
}

// Moves the one list widget between column and region instead of making another, so its rows and
// ordering survive the change. Does nothing when the list is already in the right place.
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
        // setParent() hides a widget in Qt, so the list has to be shown again explicitly.
        list->show();
    }
}

// Keeps values_ in step with the row without recomputing the layout: spacing, heights and the set
// of items stay as the last refresh left them. An application that is not listed is ignored.
void ApplicationsSection::updateApplication(const AudioApplication& row) {
    auto listed = std::find_if(values_.items.begin(), values_.items.end(),
                               [&](const AudioApplication& item) { return item.bundleID() == row.bundleID(); });
    if (listed == values_.items.end()) return;
    *listed = row;
    list_->updateRow(row);
}

void ApplicationsSection::refresh() {
    // Without an items callback the section is laid out for an empty list.
    values_ = applicationsSection(context_.model, items_ ? items_() : std::vector<AudioApplication>{}, showsControls_,
                                  showsSearch_, outputUID_);
    column_->setSpacing(values_.spacing);
    // The rows reach 6 points further to the leading side than the section's inset, for the
    // background of a browser group; the header, the field and the rows take those 6 back.
    column_->setContentsMargins(values_.insets - QMargins(ApplicationRowsColumn::leadingInset, 0, 0, 0));
    header_->setVisible(showsControls_);
    header_->setValues(values_);
    searchRow_->setVisible(
        showsSearchField(showsControls_, showsSearch_, context_.model.visibleApplications().size()));
    const QString search = QString::fromStdString(context_.model.applicationSearch());
    // Typing changes the model, which can lead back here; the check keeps the field from being
    // written again while the user edits it.
    if (search_->text() != search) search_->setText(search);
    // Must come before the region's heights are set and the list is filled, as it decides whether
    // the region is in use at all.
    place(values_.regionID.has_value());
    if (inRegion_) {
        region_->setPreferredHeight(values_.preferredHeight);
        region_->setMaximumHeight(values_.maximumHeight);
        region_->setReportsSize(true);
    }
    list_->setLayoutValues(values_);
    // Measured last, once the list holds the new rows; earlier, the region would take its height
    // from the old content.
    if (inRegion_) region_->remeasure();
}

}  // namespace tessaly
