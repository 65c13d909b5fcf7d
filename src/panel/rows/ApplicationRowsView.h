#pragma once

#include "model/applications/BrowserKind.h"
#include "model/applications/AudioApplication.h"
#include "panel/rows/ApplicationRowsBuilder.h"
#include "panel/visual/PanelMotion.h"

#include <QAbstractButton>
#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tessaly {

class ApplicationDragLauncher;
class ApplicationOutputDragSession;
class ApplicationVolumeRow;
class BrowserTabListView;
class BrowserTabViewFactory;
class BrowserVolumeGroupBackground;
class PanelDisclosure;
class PanelElidedLabel;
class PanelSymbolView;
class PanelVolumeSlider;

// What the rows of one list are built with. The two list callbacks come from the list's ordering;
// `listed` and `visibleOrder` answer for the list at the moment of a drop. Main thread.
struct ApplicationRowsContext {
    PanelContext& panel;
    PanelWindowServices& windows;
    Scheduler& scheduler;
    std::function<bool()> reduceMotion;
    ApplicationOutputDragSession& session;
    ApplicationDragLauncher& launcher;
    std::function<void(bool editing)> editingChanged{};
    std::function<void()> volumeChanged{};
    // The bundle identifiers of the rows this list shows.
    std::function<std::vector<std::string>()> listed{};
    // The order handed to the controller with a reorder (ApplicationRowsBuilder::visibleOrder).
    std::function<std::vector<std::string>()> visibleOrder{};
    // Makes the browser tab rows and extension menus; none: a browser group shows neither.
    BrowserTabViewFactory* browserTabViews = nullptr;

    bool reducesMotion() const { return reduceMotion && reduceMotion(); }
};

// Fades and scales a widget about its centre; draws it untouched at full opacity and size.
class RowTransitionEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setOpacity(double opacity);
    void setScale(double scale);
    double opacity() const { return opacity_; }
    double scale() const { return scale_; }

protected:
    void draw(QPainter* painter) override;

private:
    double opacity_ = 1;
    double scale_ = 1;
};

// The one-line invitation to turn on per-tab volume: "开启标签页独立调音？", "不再提示" and "去开启".
class BrowserExtensionPrompt final : public QWidget {
    Q_OBJECT
public:
    BrowserExtensionPrompt(const BrowserTabGroups& groups, BrowserKind browser, QWidget* parent = nullptr);
    QAbstractButton* dismissButton() const { return dismiss_; }
    QAbstractButton* enableButton() const { return enable_; }

private:
    QAbstractButton* dismiss_;
    QAbstractButton* enable_;
};

// One entry of the list: an application's row with, for a browser's row, its tab group and
// prompt under it; or the group of a browser that plays in tabs without a row of its own.
class ApplicationRowEntry final : public QWidget {
    Q_OBJECT
public:
    ApplicationRowEntry(ApplicationRowsContext& context, const AudioApplication& application, QWidget* parent = nullptr);
    ApplicationRowEntry(ApplicationRowsContext& context, BrowserKind supplemental, QWidget* parent = nullptr);
    ~ApplicationRowEntry() override;

    // Reads the panel again; `application` is the row's new snapshot (none for a browser group).
    void refresh(const AudioApplication* application);
    int entryHeight(int width) const;

    // The browser this entry groups tabs for, if any.
    std::optional<BrowserKind> browser() const { return browser_; }
    ApplicationVolumeRow* row() const { return row_; }
    PanelDisclosure* disclosure() const { return disclosure_; }
    // The browser's tab rows (none without a view factory), and a group's extension menu.
    BrowserTabListView* tabList() const { return tabs_; }
    QWidget* extensionMenu() const { return menu_; }
    BrowserExtensionPrompt* prompt() const { return prompt_; }
    QAbstractButton* groupButton() const { return groupButton_; }
    bool showsBackground() const;

Q_SIGNALS:
    void heightChanged();

private:
    void buildGroup(int topSpacing);
    void buildTabList();
    void refreshGroup();

    ApplicationRowsContext& context_;
    ApplicationRowsBuilder rows_;
    BrowserTabGroups groups_;
    std::optional<BrowserKind> browser_;
    std::optional<AudioApplication> application_;
    QVBoxLayout* column_;
    ApplicationVolumeRow* row_ = nullptr;
    QAbstractButton* groupButton_ = nullptr;
    PanelSymbolView* groupChevron_ = nullptr;
    std::unique_ptr<PanelAnimator> groupChevronMotion_;
    PanelDisclosure* disclosure_ = nullptr;
    BrowserTabListView* tabs_ = nullptr;
    int tabsTopSpacing_ = 0;
    QWidget* menu_ = nullptr;
    BrowserExtensionPrompt* prompt_ = nullptr;
};

// The rows of one list in a keyed column: an entry keeps its widgets while the order changes
// (so a held slider or a focused field is never rebuilt); a move slides the row to its new place
// over 0.18 s, except the row that has just landed from a drop; entries come and go with a fade
// and a scale to 0.98; nothing moves with reduced motion. Entries stand 2 points apart, 10
// points in from the trailing edge and 6 from the leading one (the room a browser group's
// background reaches into). Main thread.
class ApplicationRowsColumn final : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 2;
    static constexpr int leadingInset = 6;
    static constexpr int trailingInset = 10;

    explicit ApplicationRowsColumn(ApplicationRowsContext& context, QWidget* parent = nullptr);
    ~ApplicationRowsColumn() override;

    // The rows in display order, and whether the browsers without a row follow them.
    void setRows(const std::vector<AudioApplication>& rows, bool includesUnlistedBrowsers);
    // Reads the panel and the drag session again without changing which rows are listed.
    void refresh();
    // One listed row's new snapshot: its entry alone reads the panel again.
    void updateRow(const AudioApplication& row);

    // The entries shown, in order (leaving ones excluded).
    std::vector<std::string> keys() const;
    ApplicationRowEntry* entry(const std::string& key) const;
    ApplicationVolumeRow* row(const std::string& bundleID) const;
    static std::string browserKey(BrowserKind browser);
    // The y an entry is moving to, and where it stands now.
    std::optional<int> targetY(const std::string& key) const;
    bool isMoving(const std::string& key) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item;
    void relayout(bool animateMoves);
    void refreshItem(Item& item, const AudioApplication* application);
    void applyTransition(Item& item);
    void place(Item& item);
    Item* find(const std::string& key) const;

    ApplicationRowsContext& context_;
    std::vector<std::unique_ptr<Item>> items_;
    std::map<std::string, AudioApplication> applications_;
    int contentHeight_ = 0;
};

}  // namespace tessaly
