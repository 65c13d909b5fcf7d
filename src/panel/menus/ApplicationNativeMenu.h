#pragma once

#include "panel/ApplicationMenu.h"
#include "telemetry/core/AnalyticsControl.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace tessaly {

// One entry of a menu built from an ApplicationMenuState, before it becomes a native menu: a plain
// value, so the menu a state gives can be read and compared without a window.
struct ApplicationMenuItem {
    enum class Kind {
        action,       // chosen: records its usage, then hands its action on
        heading,      // the equaliser heading: a symbol and the title, inset by `headingLead`
        separator,
        submenu,      // its entries in `children`
        information,  // a line that is never chosen (a check mark may show)
        note,         // a sentence that is never chosen, in the secondary colour, wrapped
    };
    Kind kind = Kind::action;
    std::string title{};  // shown as it stands (already looked up)
    bool enabled = true;
    std::optional<bool> checked{};  // absent: no check state
    std::optional<std::string> symbol{};  // a SystemSymbol name shown before the title
    std::optional<ApplicationMenuAction> action{};
    // The usage recorded when the entry is chosen, before its action is handed on.
    std::optional<AnalyticsControl> control{};
    AnalyticsInteraction interaction = AnalyticsInteraction::click;
    std::vector<ApplicationMenuItem> children{};
    // The heading's leading inset: 30 where the menu shows a check column above it (a pinned
    // application's menu), else 14.
    int headingLead = 14;

    static ApplicationMenuItem separator() { return {Kind::separator}; }
    friend bool operator==(const ApplicationMenuItem&, const ApplicationMenuItem&) = default;
};

// The application, master-volume and independent-output menus, built from their snapshot each time
// they open: the menu holds nothing between openings and never changes audio itself. Main thread.
namespace ApplicationNativeMenu {

// The entries for `state`:
// - an application (`isGlobal` false): 置顶 · 隐藏 · 静音后隐藏 · [输出设备 ▸] · separator · heading ·
//   打开面板 · 选择方案 ▸ · [separator · 标签页扩展];
// - the master volume: heading · 打开面板 · 选择方案 ▸ · [separator · 音量放大] · [limit line];
// - an independent output: heading · 打开面板 · 选择方案 ▸ · separator · 音量放大 · 声音 · separator ·
//   关闭此多设备输出.
// The limit line "上限 N%" is left out when the limit × 100 is not finite or does not fit an int.
std::vector<ApplicationMenuItem> items(const ApplicationMenuState& state);
// "标签页扩展": the same entry for every browser; it sends `tabSettings`.
ApplicationMenuItem browserItem();

// A native menu of `entries`; a chosen entry records its usage, then hands its action to
// `perform`. Submenus are children of the menu. QMenu keeps every menu on its screen's available
// geometry.
QMenu* build(const std::vector<ApplicationMenuItem>& entries, ApplicationMenuPerform perform, QWidget* parent = nullptr);
QMenu* make(const ApplicationMenuState& state, ApplicationMenuPerform perform, QWidget* parent = nullptr);
// Chooses an entry as a click on it would: records its usage, then performs its action. Disabled
// entries and entries without action do nothing.
void choose(const ApplicationMenuItem& item, const ApplicationMenuPerform& perform);

}  // namespace ApplicationNativeMenu

// The "…" button that pops a menu: on a left release inside it, on a right press and on a left
// press with Control, on Space or Enter when Tab gave it the focus; a disabled button on none of
// them. The menu comes from `menuProvider` when one is set, else from the snapshot and `perform`;
// it is built when it opens, its top-left corner 4 points right of the button's top-right corner.
class ApplicationMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    using MenuProvider = std::function<QMenu*(QWidget* parent)>;

    explicit ApplicationMenuButton(QWidget* parent = nullptr);

    // A fixed menu in place of the snapshot's (the browser-extension anchor gives
    // `ApplicationNativeMenu::build({ApplicationNativeMenu::browserItem()}, perform, parent)`).
    void setMenuProvider(MenuProvider provider) { menuProvider_ = std::move(provider); }
    void setSnapshot(std::optional<ApplicationMenuState> snapshot) { snapshot_ = std::move(snapshot); }
    const std::optional<ApplicationMenuState>& snapshot() const { return snapshot_; }
    void setPerform(ApplicationMenuPerform perform) { perform_ = std::move(perform); }
    // Without its round fill: only the symbol, 12 points, in the secondary label colour.
    void setBordered(bool bordered) {
        bordered_ = bordered;
        update();
    }
    bool isBordered() const { return bordered_; }

    // Pops the menu; nothing while disabled, without a menu or outside a window.
    void openMenu();
    // The shown "…" button of the row that holds `control` (the first up its parents that has one
    // among its own children), or null.
    static ApplicationMenuButton* ofRowHolding(QWidget* control);

    QSize sizeHint() const override { return {24, 24}; }

Q_SIGNALS:
    // The menu just popped (it deletes itself when closed).
    void menuOpened(QMenu* menu);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MenuProvider menuProvider_;
    std::optional<ApplicationMenuState> snapshot_;
    ApplicationMenuPerform perform_;
    bool bordered_ = true;
};

// The more button of an application row, the master volume and an independent output: it takes a
// new state at every refresh (enabled while `controlEnabled`, named "<name> · 更多").
class ApplicationActionsMenu final : public ApplicationMenuButton {
    Q_OBJECT
public:
    explicit ApplicationActionsMenu(ApplicationMenuPerform perform, QWidget* parent = nullptr);

    void setState(ApplicationMenuState state);
    const ApplicationMenuState& state() const { return *snapshot(); }
};

// A row's context menu: installed on a row widget (and, as they come, its descendants), it pops
// the application menu at the pointer on a right press or a left press with Control, and lets
// every other event through to the row's own controls.
class ApplicationContextMenu final : public QObject {
    Q_OBJECT
public:
    explicit ApplicationContextMenu(QWidget* row);

    void setState(ApplicationMenuState state) { snapshot_ = std::move(state); }
    void setPerform(ApplicationMenuPerform perform) { perform_ = std::move(perform); }

Q_SIGNALS:
    void menuOpened(QMenu* menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    QPointer<QWidget> row_;
    std::optional<ApplicationMenuState> snapshot_;
    ApplicationMenuPerform perform_;
};

}  // namespace tessaly
