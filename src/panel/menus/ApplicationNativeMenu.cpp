/*
 * Turns a snapshot of an application's or output's state into a popup menu and carries the user's
 * choice back. items() first describes the entries as plain data, then build() makes the Qt menu
 * from them, and choose() reports the interaction and runs the action. The more button and the
 * row's context menu both go through make(), so they offer the same entries for the same snapshot.
 * A menu is built anew at each opening and deletes itself on closing, so a later change of state
 * shows only in the next one.
 */
#include "panel/menus/ApplicationNativeMenu.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductDimming.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/visual/PanelVisualElements.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>


namespace tessaly {

namespace ApplicationNativeMenu {
namespace {

using Item = ApplicationMenuItem;
using Kind = ApplicationMenuItem::Kind;
using ActionKind = ApplicationMenuAction::Kind;

// Kept as the source text and translated where it is used, so that it follows the language in
// force when the menu is built.
constexpr const char* notConnectedText = "所选设备未连接，暂时跟随系统输出";

// Covers what the choosable entries have in common. Callers set the symbol, the check mark and the
// enabled state on the result afterwards.
Item entry(const char* source, ApplicationMenuAction action, AnalyticsControl control,
           AnalyticsInteraction interaction = AnalyticsInteraction::click) {
    Item item;
    item.title = L10n::text(source);
    item.action = std::move(action);
    item.control = control;
    item.interaction = interaction;
    return item;
}

// Presets besides the custom placeholder.
std::size_t presetCount(const ToneEqualizerConfiguration& equalizer) {
    // The placeholder takes up none of the user's allowance: a list with it and three other
    // presets counts as 3.
    std::size_t count = 0;
    for (const auto& preset : equalizer.presets) {
        if (preset.id != TonePreset::customID) ++count;
    }
    return count;
}

std::vector<Item> presetItems(const ApplicationMenuState& state) {
    const bool application = !state.isGlobal;
    // An independent output is told apart only within the global case. For a state that is not
    // global the application's control is used, whatever the output flag says.
    const AnalyticsControl control = application              ? AnalyticsControl::toneApplicationSelection
                                     : state.isIndependentOutput ? AnalyticsControl::menuIndependentOutputPreset
                                                                 : AnalyticsControl::tonePresetSelection;
    std::optional<std::string> current;
    if (application) {
        // An application's stored assignment counts only while overrides are enabled. With them
        // off, or with no assignment, current stays empty and the entry for following the global
        // preset carries the mark.
        if (state.equalizer.applicationOverridesEnabled) {
            if (auto found = state.equalizer.assignments.find(state.bundleID); found != state.equalizer.assignments.end()) {
                current = found->second;
            }
        }
    } else {
        current = state.equalizer.selectedPresetID;
    }

    std::vector<Item> entries;
    if (application) {
        Item follow = entry("跟随全局方案", ApplicationMenuAction::assignPreset(std::nullopt), control,
                            AnalyticsInteraction::select);
        follow.checked = !current.has_value();
        entries.push_back(std::move(follow));
        entries.push_back(Item::separator());
    }
    // The options are split into two lists, each in its original order, with a separator only when
    // both have entries.
    std::vector<Item> builtIn, user;
    for (const auto& preset : state.soundOptions) {
        Item item;
        // Only a name marked as localized is looked up as a text. Any other name is shown exactly
        // as it is stored.
        item.title = preset.localizedName ? L10n::text(preset.name) : preset.name;
        item.checked = current && preset.id == *current;
        item.action = ApplicationMenuAction::assignPreset(preset.id);
        item.control = control;
        item.interaction = AnalyticsInteraction::select;
        (preset.isBuiltIn() ? builtIn : user).push_back(std::move(item));
    }
    entries.insert(entries.end(), builtIn.begin(), builtIn.end());
    if (!builtIn.empty() && !user.empty()) entries.push_back(Item::separator());
    entries.insert(entries.end(), user.begin(), user.end());

    // An application without any options gets two separators in a row here; QMenu by default draws
    // such neighbours as one.
    entries.push_back(Item::separator());
    Item create = entry("新建方案…", ApplicationMenuAction::plain(ActionKind::createPreset),
                        state.isIndependentOutput ? AnalyticsControl::menuIndependentOutputCreate : AnalyticsControl::toneAdd);
    // The entry stays visible but disabled once the count reaches the limit. The count comes from
    // the whole configuration and not from the options listed above.
    create.enabled = presetCount(state.equalizer) < ToneEqualizerStore::presetLimit;
    entries.push_back(std::move(create));
    return entries;
}

std::vector<Item> outputItems(const ApplicationMenuState& state) {
    std::vector<Item> entries;
    Item follow = entry("跟随系统输出", ApplicationMenuAction::selectOutputDevice(std::nullopt),
                        AnalyticsControl::menuApplicationOutput, AnalyticsInteraction::select);
    // No stored device means following the system, so exactly this entry is marked then.
    follow.checked = !state.outputDeviceUID.has_value();
    entries.push_back(std::move(follow));
    entries.push_back(Item::separator());
    // Remembers whether the stored device is among the connected ones, which decides about the
    // note at the end.
    bool chosenListed = false;
    for (const auto& output : state.outputDevices) {
        Item item;
        item.title = output.name;
        item.checked = state.outputDeviceUID && *state.outputDeviceUID == output.uid;
        chosenListed = chosenListed || *item.checked;
        item.action = ApplicationMenuAction::selectOutputDevice(output.uid);
        item.control = AnalyticsControl::menuApplicationOutput;
        item.interaction = AnalyticsInteraction::select;
        entries.push_back(std::move(item));
    }
    // A chosen device that is absent leaves every entry unmarked, since the choice itself still
    // stands. The note tells the user why and what plays meanwhile.
    if (state.outputDeviceUID && !chosenListed) {
        entries.push_back({Kind::note, L10n::text(notConnectedText), false});
    }
    return entries;
}

}  // namespace

// Available on its own as well, for a menu that needs the browser entry without an application's
// state; items() appends the same entry for a browser.
ApplicationMenuItem browserItem() {
    Item item = entry("标签页扩展", ApplicationMenuAction::plain(ActionKind::tabSettings),
                      AnalyticsControl::browserTabSettingsNavigation);
    item.symbol = "puzzlepiece.extension";
    return item;
}

// Works on the snapshot alone and creates no widgets. Entries for the application itself come
// first, then the equaliser, then those for outputs, and the browser entry last; whole groups are
// left out when the state does not call for them.
std::vector<ApplicationMenuItem> items(const ApplicationMenuState& state) {
    std::vector<Item> entries;
    if (!state.isGlobal) {
        Item pin = entry("置顶", ApplicationMenuAction::plain(ActionKind::togglePin), AnalyticsControl::menuApplicationPin,
                         AnalyticsInteraction::change);
        pin.symbol = "pin";
        // The action only says toggle, so this mark shows the state at the time of the snapshot
        // and is not part of what is sent.
        pin.checked = state.isPinned;
        entries.push_back(std::move(pin));
        Item hide = entry("隐藏", ApplicationMenuAction::plain(ActionKind::hide),
                          AnalyticsControl::menuApplicationVolumeRowsButton1);
        hide.symbol = "eye.slash";
        entries.push_back(std::move(hide));
        Item muteAndHide = entry("静音后隐藏", ApplicationMenuAction::plain(ActionKind::muteAndHide),
                                 AnalyticsControl::menuApplicationVolumeRowsButton2);
        muteAndHide.symbol = "speaker.slash";
        // Muting needs a volume control that can be used, while plain hiding does not, so only
        // this entry is disabled with the controls.
        muteAndHide.enabled = state.controlEnabled;
        entries.push_back(std::move(muteAndHide));
        // With no devices to choose from the submenu is left out altogether, even when a device is
        // stored. When there are some but processing is not supported, it is shown disabled.
        if (!state.outputDevices.empty()) {
            Item outputs{Kind::submenu, L10n::text("输出设备"), state.supportsProcessing};
            outputs.symbol = "speaker.wave.2";
            outputs.children = outputItems(state);
            entries.push_back(std::move(outputs));
        }
        entries.push_back(Item::separator());
    }

    Item heading{Kind::heading, L10n::text("均衡器"), false};
    heading.symbol = "slider.horizontal.3";
    // A pinned application has a marked entry on this level, and the heading moves in by 16 for
    // it. Its title then starts at 30 + 16 + 6 = 52 and otherwise at 14 + 16 + 6 = 36, counting
    // the icon and the spacing in headingView().
    heading.headingLead = !state.isGlobal && state.isPinned ? 30 : 14;
    entries.push_back(std::move(heading));

    // The independent output is tested first, because such a state may be global as well and would
    // otherwise be reported as the main equaliser.
    const AnalyticsControl openControl = state.isIndependentOutput ? AnalyticsControl::menuIndependentOutputEqualizer
                                         : state.isGlobal          ? AnalyticsControl::menuEqualizerDisclosure
                                                                   : AnalyticsControl::menuApplicationEqualizer;
    Item open = entry("打开面板", ApplicationMenuAction::plain(ActionKind::editEqualizer), openControl);
    open.enabled = state.supportsProcessing;
    entries.push_back(std::move(open));

    Item presets{Kind::submenu, L10n::text("选择方案"), state.supportsProcessing};
    presets.children = presetItems(state);
    entries.push_back(std::move(presets));

    if (state.isGlobal) {
        // An empty value means that there is no boost to offer, which differs from a boost that is
        // off.
        if (state.volumeBoostEnabled) {
            entries.push_back(Item::separator());
            // The action carries the value wanted, the opposite of the snapshot: with the boost
            // on, choosing the entry sends false. Choosing the same entry twice would therefore
            // not switch it back.
            Item boost = entry("音量放大", ApplicationMenuAction::setVolumeBoost(!*state.volumeBoostEnabled),
                               AnalyticsControl::menuOutputVolumeBoost, AnalyticsInteraction::change);
            boost.checked = *state.volumeBoostEnabled;
            boost.enabled = state.controlEnabled && state.supportsProcessing;
            entries.push_back(std::move(boost));
        }
        if (state.maximumVolume) {
            // The text may be none for a given limit, and then no line is added.
            if (auto limit = maximumVolumeText(*state.maximumVolume)) entries.push_back({Kind::information, *limit, false});
        }
    }
    if (state.isIndependentOutput) {
        Item sound = entry("声音", ApplicationMenuAction::plain(ActionKind::editOutputSound),
                           AnalyticsControl::menuIndependentOutputSound);
        sound.enabled = state.controlEnabled;
        entries.push_back(std::move(sound));
        entries.push_back(Item::separator());
        Item close = entry("关闭此多设备输出", ApplicationMenuAction::plain(ActionKind::closeIndependentOutput),
                           AnalyticsControl::menuIndependentOutputClose);
        // Closing and the sound window both need usable controls; without them the entries stay in
        // place, disabled.
        close.enabled = state.controlEnabled;
        entries.push_back(std::move(close));
    }
    if (state.browser) {
        entries.push_back(Item::separator());
        entries.push_back(browserItem());
    }
    return entries;
}

namespace {

// Takes its ink from the menu's palette, so the palette must be set before the entries are filled
// in.
QIcon symbolIcon(const std::string& name, const QWidget* menu) {
    const QColor ink = menu->palette().color(QPalette::WindowText);
    // The full icon place of an entry, drawn dense enough to stay sharp on any display.
    constexpr qreal side = 16;
    // The scale is at least 3: a display at 1 or 2 gets an image drawn for 3, that is 48 pixels
    // for a side of 16, and one at 4 gets 64.
    QImage image = SystemSymbol::image(name, QSizeF(side, side), ink, std::max<qreal>(3, menu->devicePixelRatioF()));
    // A symbol that cannot be drawn gives an empty icon, and the entry appears with its title
    // alone.
    if (image.isNull()) return {};
    return QIcon(QPixmap::fromImage(image));
}

// The equaliser heading: the symbol at the lead inset, the title 22 points further, both in the
// secondary colour; one static text for accessibility.
QWidget* headingView(const Item& item, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setAccessibleName(QString::fromStdString(item.title));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(item.headingLead, 3, 14, 3);
    layout->setSpacing(6);
    // The colour is read from the menu's active group, so the heading looks the same whether or
    // not the popup counts as the active window.
    QColor secondary = parent->palette().color(QPalette::Active, QPalette::WindowText);
    secondary.setAlphaF(0.55);
    auto* icon = new QLabel(view);
    icon->setFixedSize(16, 16);
    // The heading draws this symbol whatever item.symbol holds. It is 11 wide in a place of 16, so
    // it is centred below.
    const QImage image = SystemSymbol::image("slider.horizontal.3", QSizeF(11, 11), secondary, view->devicePixelRatioF());
    if (!image.isNull()) icon->setPixmap(QPixmap::fromImage(image));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* label = new QLabel(QString::fromStdString(item.title), view);
    label->setFont(ProductFont::system(11, QFont::DemiBold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
    layout->addWidget(label);
    layout->addStretch(1);
    view->setMinimumHeight(22);
    return view;
}

// A sentence under the entries, in the text column, wrapped to a comfortable menu width.
QWidget* noteView(const Item& item, QWidget* parent) {
    constexpr int textLead = 22;
    constexpr int trailing = 14;
    constexpr int widest = 260;
    auto* label = new QLabel(QString::fromStdString(item.title), parent);
    label->setWordWrap(true);
    // The font has to be set before the text is measured further down, or the width would be that
    // of another font.
    label->setFont(ProductFont::body());
    label->setContentsMargins(textLead, 3, trailing, 3);
    QColor secondary = parent->palette().color(QPalette::Active, QPalette::WindowText);
    secondary.setAlphaF(0.55);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
    // A pixel to spare: the advance is rounded, and a line one pixel short wraps its last word.
    const int natural = label->fontMetrics().horizontalAdvance(label->text()) + textLead + trailing + 1;
    // A text 100 wide needs 100 + 22 + 14 + 1 = 137 and stays on one line. One of 400 would need
    // 437, is held at 260, and wraps within the 224 left between the margins.
    const int width = std::min(natural, widest);
    // The height is worked out for the final width, with the wrapped lines and the margins
    // counted, and both are fixed so that the menu cannot squeeze the text.
    label->setFixedSize(width, label->heightForWidth(width));
    return label;
}

// Cases that end in continue are complete by themselves. Those that end in break share the steps
// after the switch, which set the enabled state, the mark and the icon.
void fill(QMenu* menu, const std::vector<Item>& entries, const ApplicationMenuPerform& perform) {
    for (const auto& item : entries) {
        const QString title = QString::fromStdString(item.title);
        QAction* action = nullptr;
        switch (item.kind) {
        case Kind::separator: menu->addSeparator(); continue;
        case Kind::heading: {
            auto* heading = new QWidgetAction(menu);
            // Left enabled so that it draws in the active colours; it has nothing to choose.
            heading->setDefaultWidget(headingView(item, menu));
            heading->setText(title);
            menu->addAction(heading);
            continue;
        }
        case Kind::submenu: {
            QMenu* submenu = menu->addMenu(title);
            // The palette is handed down before the submenu is filled, because its icons and notes
            // read their colours from it while they are made.
            submenu->setPalette(menu->palette());
            fill(submenu, item.children, perform);
            // The enabled state and the icon of a submenu belong to the action that opens it, so
            // the shared steps work on that action.
            action = submenu->menuAction();
            break;
        }
        case Kind::information:
            action = menu->addAction(title);
            break;
        case Kind::note: {
            auto* note = new QWidgetAction(menu);
            note->setDefaultWidget(noteView(item, menu));
            note->setText(title);
            note->setEnabled(false);
            menu->addAction(note);
            continue;
        }
        case Kind::action:
            action = menu->addAction(title);
            // Both values are captured as copies, since the list of entries is usually gone by the
            // time the user chooses. With the menu as context, the connection ends with the menu.
            QObject::connect(action, &QAction::triggered, menu, [item, perform] { choose(item, perform); });
            break;
        }
        action->setEnabled(item.enabled);
        // Only a checked entry shows a mark; the others leave the column empty.
        if (item.checked == true) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (item.symbol) action->setIcon(symbolIcon(*item.symbol, menu));
    }
}

}  // namespace

// The parent both owns the menu and decides its colour scheme. The caller shows the menu and sees
// to its deletion after closing.
QMenu* build(const std::vector<ApplicationMenuItem>& entries, ApplicationMenuPerform perform, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // A popup takes no palette from its parent by itself: it follows the view it pops from (the
    // panel may keep a scheme of its own). Disabled lines in plain dimmed text, not etched.
    QPalette palette = ProductPalette::widgetPalette(colorScheme(parent));
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    menu->setPalette(palette);
    // Comes after the palette is set, as the symbols, the heading and the notes take their colours
    // from it.
    fill(menu, entries, perform);
    return menu;
}

QMenu* make(const ApplicationMenuState& state, ApplicationMenuPerform perform, QWidget* parent) {
    return build(items(state), std::move(perform), parent);
}

void choose(const ApplicationMenuItem& item, const ApplicationMenuPerform& perform) {
    // Tested here too, because the function can be called without a menu, where no disabled
    // QAction would stop the choice.
    if (!item.enabled || !item.action) return;
    // The report goes out before the action runs, and also when there is nothing to perform it. An
    // entry without a control is performed unreported.
    if (item.control) AppAnalytics::shared().interaction(*item.control, item.interaction);
    if (perform) perform(*item.action);
}

}  // namespace ApplicationNativeMenu

// --- The more button

ApplicationMenuButton::ApplicationMenuButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key only, so a click on the button leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(L10n::qtext("更多"));
    // The ordinary click (a left release inside) opens the menu.
    connect(this, &QAbstractButton::clicked, this, &ApplicationMenuButton::openMenu);
}

// Serves the click, the right press and the keyboard alike. A provider, when set, takes precedence
// over the snapshot; with neither a provider nor both snapshot and action handler, nothing opens.
void ApplicationMenuButton::openMenu() {
    if (!isEnabled() || !window() || !isVisible()) return;
    QMenu* menu = nullptr;
    if (menuProvider_) {
        menu = menuProvider_(this);
    } else if (snapshot_ && perform_) {
        menu = ApplicationNativeMenu::make(*snapshot_, perform_, this);
    }
    if (!menu) return;
    // Applies to a provider's menu as well, so a provider must return a menu made with new for
    // this opening and must not keep or reuse it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu's corner lies 4 to the right of the button, at 24 + 4 = 28 in its own coordinates.
    // The call returns at once, so the signal is sent while the menu is open.
    menu->popup(mapToGlobal(QPoint(width() + 4, 0)));
    Q_EMIT menuOpened(menu);
}

ApplicationMenuButton* ApplicationMenuButton::ofRowHolding(QWidget* control) {
    // Climbs from the control towards its window and takes the first visible button found on the
    // way. Looking only at direct children keeps a common container from giving the button of a
    // neighbouring row. A null control, such as when nothing has the focus, gives null.
    for (QWidget* holder = control; holder && !holder->isWindow(); holder = holder->parentWidget()) {
        if (auto* button = qobject_cast<ApplicationMenuButton*>(holder)) return button;
        for (auto* button : holder->findChildren<ApplicationMenuButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (button->isVisible()) return button;
    }
    return nullptr;
}

void ApplicationMenuButton::mousePressEvent(QMouseEvent* event) {
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    // Opens on the press and keeps the event from the base class. Passing it on would let a Ctrl
    // click end in clicked as well and ask for a second menu on release.
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && control)) {
        event->accept();
        openMenu();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void ApplicationMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Set before the two styles part, so the disabled look applies to both.
    if (drawsDisabled(this)) painter.setOpacity(0.5);
    if (!bordered_) {
        const QRectF symbol(QPointF(0, 0), QSizeF(12, 12));
        // Centres the 12 wide symbol: in the button of 24 it covers 6 to 18 both ways.
        SystemSymbol::paint(painter, "ellipsis", symbol.translated(QRectF(rect()).center() - symbol.center()),
                            ProductPalette::secondaryLabel().resolve(scheme));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(PanelTextStyles::resolve(PanelTextStyle::selectionFill, scheme));
    painter.drawEllipse(circle);
    // The circle spans 1 to 23, and an inset of 6 leaves 7 to 17 for the symbol, slightly smaller
    // than without the circle.
    SystemSymbol::paint(painter, "ellipsis", circle.adjusted(6, 6, -6, -6),
                        PanelTextStyles::resolve(PanelTextStyle::secondary, scheme));
}

ApplicationActionsMenu::ApplicationActionsMenu(ApplicationMenuPerform perform, QWidget* parent)
    : ApplicationMenuButton(parent) {
    setPerform(std::move(perform));
    // Gives the button a snapshot from the start, so its name and enabled state are consistent
    // before the first real state arrives.
    setState({});
}

void ApplicationActionsMenu::setState(ApplicationMenuState state) {
    // The state is read here before it is moved into the snapshot in the last step. A menu that is
    // already open keeps the entries it was built with.
    setEnabled(state.controlEnabled);
    setAccessibleName(QString::fromStdString(state.name) + QStringLiteral(" · ") + L10n::qtext("更多"));
    setSnapshot(std::move(state));
}

// --- The row's context menu

ApplicationContextMenu::ApplicationContextMenu(QWidget* row) : QObject(row), row_(row) { watch(row); }

// A mouse press goes to the innermost widget first and may end there, so the filter is put on
// every widget in the row and not on the row alone. Installing it again on the same object does
// not make it run twice.
void ApplicationContextMenu::watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watch(child);
    }
}

bool ApplicationContextMenu::eventFilter(QObject* watched, QEvent* event) {
    // Widgets added later are picked up here, at any depth, because each watched widget reports
    // its own new children. The event is passed on, since others may need it too.
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) watch(child);
        return false;
    }
    // The second of two quick presses arrives as a double click, so both types are handled;
    // otherwise it would reach the control underneath.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const bool control = mouse->modifiers().testFlag(Qt::ControlModifier);
    if (!(mouse->button() == Qt::RightButton || (mouse->button() == Qt::LeftButton && control))) return false;
    // A right press is consumed even when no menu can be opened, so the control below never reacts
    // to it.
    if (!row_ || !snapshot_ || !perform_ || !row_->window() || !row_->isVisible()) return true;
    // The row owns the menu while it is open, and closing deletes it. It appears at the pointer,
    // unlike the button's menu, which opens beside the button.
    QMenu* menu = ApplicationNativeMenu::make(*snapshot_, perform_, row_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mouse->globalPosition().toPoint());
    Q_EMIT menuOpened(menu);
    return true;
}

}  // namespace tessaly
