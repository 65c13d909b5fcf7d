#include "panel/menus/ApplicationNativeMenu.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/SystemSymbol.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/visual/PanelVisualElements.h"
#include "telemetry/core/AppAnalytics.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace tessaly {

namespace ApplicationNativeMenu {
namespace {

using Item = ApplicationMenuItem;
using Kind = ApplicationMenuItem::Kind;

// Presets besides the custom placeholder in the snapshot.
std::size_t presetCount(const ToneEqualizerConfiguration& equalizer) {
    std::size_t count = 0;
    for (const auto& preset : equalizer.presets) {
        if (preset.id != TonePreset::customID) ++count;
    }
    return count;
}

std::vector<Item> presetItems(const ApplicationMenuState& state) {
    std::vector<Item> builtIn, user;
    for (const auto& preset : state.soundOptions) {
        Item item;
        item.title = preset.localizedName ? L10n::text(preset.name) : preset.name;
        item.checked = preset.id == state.equalizer.selectedPresetID;
        item.action = ApplicationMenuAction::assignPreset(preset.id);
        item.control = AnalyticsControl::tonePresetSelection;
        item.interaction = AnalyticsInteraction::select;
        (preset.isBuiltIn() ? builtIn : user).push_back(std::move(item));
    }
    std::vector<Item> entries = builtIn;
    if (!builtIn.empty() && !user.empty()) entries.push_back(Item::separator());
    entries.insert(entries.end(), user.begin(), user.end());
    if (!entries.empty()) entries.push_back(Item::separator());
    Item create;
    create.title = L10n::text("新建方案…");
    create.enabled = presetCount(state.equalizer) < ToneEqualizerStore::presetLimit;
    create.action = ApplicationMenuAction::plain(ApplicationMenuAction::Kind::createPreset);
    create.control = AnalyticsControl::toneAdd;
    entries.push_back(std::move(create));
    return entries;
}

std::vector<Item> globalItems(const ApplicationMenuState& state) {
    std::vector<Item> items;
    items.push_back({Kind::heading, L10n::text("均衡器"), false});

    Item open;
    open.title = L10n::text("打开面板");
    open.enabled = state.supportsProcessing;
    open.action = ApplicationMenuAction::plain(ApplicationMenuAction::Kind::editEqualizer);
    open.control = AnalyticsControl::menuEqualizerDisclosure;
    items.push_back(std::move(open));

    Item presets{Kind::submenu, L10n::text("选择方案"), state.supportsProcessing};
    presets.children = presetItems(state);
    items.push_back(std::move(presets));

    if (state.volumeBoostEnabled) {
        items.push_back(Item::separator());
        Item boost;
        boost.title = L10n::text("音量放大");
        boost.enabled = state.controlEnabled && state.supportsProcessing;
        boost.checked = *state.volumeBoostEnabled;
        boost.action = ApplicationMenuAction::setVolumeBoost(!*state.volumeBoostEnabled);
        boost.control = AnalyticsControl::menuOutputVolumeBoost;
        boost.interaction = AnalyticsInteraction::change;
        items.push_back(std::move(boost));
    }
    if (state.maximumVolume) items.push_back({Kind::information, maximumVolumeText(*state.maximumVolume), false});
    return items;
}

void fill(QMenu* menu, const std::vector<Item>& items, const ApplicationMenuPerform& perform) {
    for (const auto& item : items) {
        const QString title = QString::fromStdString(item.title);
        switch (item.kind) {
        case Kind::separator: menu->addSeparator(); break;
        case Kind::heading: menu->addSection(title); break;
        case Kind::information: menu->addAction(title)->setEnabled(false); break;
        case Kind::submenu: {
            QMenu* submenu = menu->addMenu(title);
            submenu->setEnabled(item.enabled);
            fill(submenu, item.children, perform);
            break;
        }
        case Kind::action: {
            QAction* action = menu->addAction(title);
            action->setEnabled(item.enabled);
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(*item.checked);
            }
            QObject::connect(action, &QAction::triggered, menu, [item, perform] { choose(item, perform); });
            break;
        }
        }
    }
}

}  // namespace

std::vector<ApplicationMenuItem> items(const ApplicationMenuState& state) {
    if (state.isGlobal) return globalItems(state);
    return {};
}

QMenu* make(const ApplicationMenuState& state, ApplicationMenuPerform perform, QWidget* parent) {
    auto* menu = new QMenu(parent);
    fill(menu, items(state), perform);
    return menu;
}

void choose(const ApplicationMenuItem& item, const ApplicationMenuPerform& perform) {
    if (!item.enabled) return;
    if (item.control) AppAnalytics::shared().interaction(*item.control, item.interaction);
    if (item.action && perform) perform(*item.action);
}

}  // namespace ApplicationNativeMenu

ApplicationActionsMenu::ApplicationActionsMenu(ApplicationMenuPerform perform, QWidget* parent)
    : QToolButton(parent), perform_(std::move(perform)) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(L10n::qtext("更多"));
}

void ApplicationActionsMenu::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        event->accept();
        popUp();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void ApplicationActionsMenu::popUp() {
    QMenu* menu = ApplicationNativeMenu::make(state_, perform_, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void ApplicationActionsMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PanelTextStyles::resolve(PanelTextStyle::selectionFill, scheme));
    painter.drawEllipse(circle);
    SystemSymbol::paint(painter, "ellipsis", circle.adjusted(6, 6, -6, -6),
                        PanelTextStyles::resolve(PanelTextStyle::secondary, scheme));
}

}  // namespace tessaly
