#pragma once

#include "panel/ApplicationMenu.h"
#include "telemetry/core/AnalyticsControl.h"

#include <QToolButton>

#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace tessaly {

// One entry of a menu built from an ApplicationMenuState, before it becomes a native menu.
struct ApplicationMenuItem {
    enum class Kind { action, heading, separator, submenu, information };
    Kind kind = Kind::action;
    std::string title{};  // shown as it stands (already looked up)
    bool enabled = true;
    std::optional<bool> checked{};  // absent: no check mark column for the entry
    std::optional<ApplicationMenuAction> action{};
    // The usage recorded when the entry is chosen, before its action is handed on.
    std::optional<AnalyticsControl> control{};
    AnalyticsInteraction interaction = AnalyticsInteraction::click;
    std::vector<ApplicationMenuItem> children{};  // a submenu's entries

    static ApplicationMenuItem separator() { return {Kind::separator}; }
};

// The menus of the panel's menu buttons, built from a snapshot. Main thread only.
namespace ApplicationNativeMenu {

// The entries for `state`. The master volume's menu (`isGlobal` set): the equaliser heading, "打开面板",
// the preset submenu with "新建方案…", the boost switch and the limit line. Other states give no
// entries yet.
std::vector<ApplicationMenuItem> items(const ApplicationMenuState& state);
// A native menu of those entries; a chosen entry records its usage, then hands its action to
// `perform`.
QMenu* make(const ApplicationMenuState& state, ApplicationMenuPerform perform, QWidget* parent = nullptr);
// Chooses an entry as a click on it would: records its usage, then performs its action.
void choose(const ApplicationMenuItem& item, const ApplicationMenuPerform& perform);

}  // namespace ApplicationNativeMenu

// A round "…" button that pops the menu of its snapshot on a left or right press. The snapshot is
// replaced at every refresh; the menu is built when it opens.
class ApplicationActionsMenu final : public QToolButton {
    Q_OBJECT
public:
    explicit ApplicationActionsMenu(ApplicationMenuPerform perform, QWidget* parent = nullptr);

    void setState(ApplicationMenuState state) { state_ = std::move(state); }
    const ApplicationMenuState& state() const { return state_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void popUp();

    ApplicationMenuState state_;
    ApplicationMenuPerform perform_;
};

}  // namespace tessaly
