#pragma once

#include "panel/sections/PanelSectionValues.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tessaly {

class ApplicationSearchField;
class ApplicationsSectionHeader;
class ProductLabel;
class QuickPanelListRegion;
struct PanelSectionContext;

// The application list an applications section frames. Built once; takes the section's values at
// every refresh, and one listed row's new volume or mute between them.
class ApplicationListView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setLayoutValues(const ApplicationsSectionLayout& layout) = 0;
    // `row` is listed (the section checked) and changed where it stands.
    virtual void updateRow(const AudioApplication& row) { (void)row; }
};

using ApplicationListFactory = std::function<ApplicationListView*(PanelSectionContext& context, QWidget* parent)>;

// A plain list: one line per application in the given order, the supplemental browsers, and
// "没有匹配的应用" when nothing is listed and no other output plays.
class PlainApplicationList final : public ApplicationListView {
    Q_OBJECT
public:
    PlainApplicationList(PanelSectionContext& context, QWidget* parent = nullptr);
    void setLayoutValues(const ApplicationsSectionLayout& layout) override;
    std::vector<QString> shownLines() const;

private:
    PanelSectionContext& context_;
    QVBoxLayout* lines_;
    std::vector<QString> shown_;
};

// The card content of one output's applications: works out the output, its sort mode and the row
// order, frames the list (spacing and insets by whether other outputs play), shows the header with
// its title and sort menu and, on long lists, the search field, and puts the rows in the list
// region "applications" while no other output plays.
class ApplicationsSection final : public QWidget {
    Q_OBJECT
public:
    // The items to list: called at every refresh (the caller filters; the section only orders).
    using Items = std::function<std::vector<AudioApplication>()>;

    ApplicationsSection(PanelSectionContext& context, Items items, bool showsControls, bool showsSearch,
                        std::optional<std::string> outputUID, ApplicationListFactory listFactory = {},
                        QWidget* parent = nullptr);

    void refresh();
    // One row's volume or mute changed where it stands: handed to the list when the section lists
    // it; nothing else is read again.
    void updateApplication(const AudioApplication& row);
    const ApplicationsSectionLayout& values() const { return values_; }
    QuickPanelListRegion* region() const { return region_; }
    ApplicationsSectionHeader* header() const { return header_; }
    ApplicationSearchField* searchField() const { return search_; }
    ApplicationListView* list() const { return list_; }

private:
    void place(bool inRegion);

    PanelSectionContext& context_;
    Items items_;
    bool showsControls_;
    bool showsSearch_;
    std::optional<std::string> outputUID_;
    ApplicationsSectionLayout values_;
    QVBoxLayout* column_;
    ApplicationsSectionHeader* header_;
    QWidget* searchRow_;
    ApplicationSearchField* search_;
    QuickPanelListRegion* region_;
    ApplicationListView* list_;
    bool inRegion_ = false;
};

}  // namespace tessaly
