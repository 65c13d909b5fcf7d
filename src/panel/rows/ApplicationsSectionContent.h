#pragma once

#include "model/applications/ApplicationSortMode.h"
#include "panel/rows/ApplicationRowsView.h"
#include "panel/rows/ApplicationVolumeOrdering.h"
#include "panel/sections/ApplicationsSection.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace tessaly {

class ProductLabel;
class PanelSymbolView;
struct PanelSectionContext;

// The sort choices of an application list: name and volume, and custom only while a custom
// order is in force (one comes from dragging rows).
struct SortMenuOption {
    ApplicationSortMode mode;
    std::string title;  // looked up
    bool checked = false;
    friend bool operator==(const SortMenuOption&, const SortMenuOption&) = default;
};
std::vector<SortMenuOption> sortMenuOptions(ApplicationSortMode current);
// The sort choice: the output's mode through the controller (the demonstration model's in
// demonstration mode, tested when it runs), recorded as a selection only when it changes.
void chooseSortMode(PanelContext& panel, ApplicationSortMode mode, const std::optional<std::string>& outputUID);
// The search field shows with the controls on long lists (11 rows or more).
bool showsSearchField(bool showsControls, bool showsSearch, std::size_t visibleCount);

// "排序 ⌃⌄": pops the sort choices of the list's output.
class ApplicationSortMenuButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ApplicationSortMenuButton(PanelContext& panel, QWidget* parent = nullptr);

    void setList(ApplicationSortMode mode, std::optional<std::string> outputUID);
    ApplicationSortMode mode() const { return mode_; }
    // The menu as it would open now (deleted when it closes).
    QMenu* makeMenu(QWidget* parent);
    void openMenu();

    QSize sizeHint() const override;

Q_SIGNALS:
    void menuOpened(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelContext& panel_;
    ApplicationSortMode mode_ = ApplicationSortMode::name;
    std::optional<std::string> outputUID_;
};

// The title of the applications section and its sort menu.
class ApplicationsSectionHeader final : public QWidget {
    Q_OBJECT
public:
    ApplicationsSectionHeader(PanelContext& panel, QWidget* parent = nullptr);
    void setValues(const ApplicationsSectionLayout& layout);
    QString title() const;
    ApplicationSortMenuButton* sortMenu() const { return sortMenu_; }

private:
    PanelSymbolView* symbol_;
    ProductLabel* title_;
    ApplicationSortMenuButton* sortMenu_;
};

// The rows of the applications section: the ordering of the output's list around the keyed
// column of rows, tab groups and browser groups, or "没有匹配的应用" when nothing is left to show.
// A change of the list's output starts the ordering afresh. Main thread.
class ApplicationVolumeList final : public ApplicationListView {
    Q_OBJECT
public:
    ApplicationVolumeList(PanelSectionContext& section, ApplicationOutputDragSession& session,
                          ApplicationDragLauncher& launcher, QWidget* parent = nullptr);
    ~ApplicationVolumeList() override;

    void setLayoutValues(const ApplicationsSectionLayout& layout) override;
    // The ordering takes the row's new value (a volume order moves it only once the list rests);
    // the row's entry alone reads the panel again.
    void updateRow(const AudioApplication& row) override;

    ApplicationRowsColumn* column() const { return column_; }
    ApplicationVolumeOrderingGroup& ordering() { return ordering_; }
    ProductLabel* emptyText() const { return emptyText_; }
    // What a reorder drop hands the controller now.
    std::vector<std::string> visibleOrder() const;

    // The section's list with these rows: a factory for ApplicationsSection.
    static ApplicationListFactory factory(ApplicationOutputDragSession& session, ApplicationDragLauncher& launcher);

private:
    void showRows();

    PanelSectionContext& section_;
    ApplicationRowsContext context_;
    ApplicationVolumeOrderingGroup ordering_;
    ApplicationRowsColumn* column_;
    ProductLabel* emptyText_;
    std::optional<ApplicationsSectionLayout> layout_;
};

}  // namespace tessaly
