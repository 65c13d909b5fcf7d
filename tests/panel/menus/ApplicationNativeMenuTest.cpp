#include "PanelSectionFixture.h"
#include "menus/MenuStates.h"

#include "panel/menus/ApplicationNativeMenu.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QPointer>
#include <QPushButton>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using namespace test;
using Item = ApplicationMenuItem;
using Kind = ApplicationMenuAction::Kind;
using Names = std::vector<std::string>;

// One line per entry: the title ("-" for a separator), then "[x]" when checked, "(off)" when
// disabled and "▸" for a submenu.
Names describe(const std::vector<Item>& entries) {
    Names lines;
    for (const auto& item : entries) {
        if (item.kind == Item::Kind::separator) {
            lines.push_back("-");
            continue;
        }
        std::string line = item.title;
        if (item.checked == true) line += " [x]";
        if (!item.enabled && item.kind != Item::Kind::heading) line += " (off)";
        if (item.kind == Item::Kind::submenu) line += " ▸";
        lines.push_back(line);
    }
    return lines;
}

const Item& titled(const std::vector<Item>& entries, const std::string& title) {
    for (const auto& item : entries) {
        if (item.title == title) return item;
    }
    throw std::runtime_error("no entry " + title);
}

TEST(ApplicationNativeMenu, APinnedBrowserRowWithAMissingOutput) {
    SectionHarness h;
    const auto entries = ApplicationNativeMenu::items(chromeRow());
    EXPECT_EQ(describe(entries), (Names{"置顶 [x]", "隐藏", "静音后隐藏 (off)", "输出设备 ▸", "-", "均衡器", "打开面板",
                                       "选择方案 ▸", "-", "标签页扩展"}));
    EXPECT_EQ(titled(entries, "均衡器").headingLead, 30);
    EXPECT_EQ(titled(entries, "置顶").symbol, std::optional<std::string>("pin"));

    // Nothing checked: the submenu ends in a note that is never chosen.
    const auto outputs = titled(entries, "输出设备").children;
    EXPECT_EQ(describe(outputs), (Names{"跟随系统输出", "-", "Speakers", "USB DAC", "所选设备未连接，暂时跟随系统输出 (off)"}));
    EXPECT_EQ(outputs.back().kind, Item::Kind::note);
    // Overrides off: the assignment does not count, "跟随全局方案" is checked.
    const auto presets = titled(entries, "选择方案").children;
    EXPECT_EQ(presets.front().title, "跟随全局方案");
    EXPECT_EQ(presets.front().checked, std::optional<bool>(true));
    EXPECT_EQ(std::count_if(presets.begin(), presets.end(), [](const Item& i) { return i.checked == true; }), 1);
    EXPECT_EQ(presets.back().title, "新建方案…");

    // The tab extension item records its navigation, then performs tabSettings once.
    std::vector<ApplicationMenuAction> performed;
    ApplicationNativeMenu::choose(entries.back(), [&](const ApplicationMenuAction& a) {
        EXPECT_EQ(h.analytics->entries.size(), 1u) << "recorded before it acts";
        performed.push_back(a);
    });
    ASSERT_EQ(h.analytics->entries.size(), 1u);
    EXPECT_EQ(rawValue(h.analytics->entries[0].control), "browser.tabs.settings_navigation");
    EXPECT_EQ(h.analytics->entries[0].interaction, AnalyticsInteraction::click);
    EXPECT_EQ(performed, std::vector<ApplicationMenuAction>{ApplicationMenuAction::plain(Kind::tabSettings)});

    // Disabled entries do nothing; the same snapshot gives the same menu.
    ApplicationNativeMenu::choose(titled(entries, "静音后隐藏"), [&](const ApplicationMenuAction& a) { performed.push_back(a); });
    EXPECT_EQ(performed.size(), 1u);
    EXPECT_EQ(ApplicationNativeMenu::items(chromeRow()), entries);
}

TEST(ApplicationNativeMenu, OutputsAssignmentsAndTheGlobalMenus) {
    auto state = chromeRow();
    state.browser.reset();
    state.isPinned = false;
    state.outputDevices.clear();
    state.equalizer.applicationOverridesEnabled = true;
    auto entries = ApplicationNativeMenu::items(state);
    // No outputs: no output item, the separator before the heading stays; the assignment counts now.
    EXPECT_EQ(describe(entries), (Names{"置顶", "隐藏", "静音后隐藏 (off)", "-", "均衡器", "打开面板", "选择方案 ▸"}));
    EXPECT_EQ(titled(entries, "均衡器").headingLead, 14);
    const auto presets = titled(entries, "选择方案").children;
    EXPECT_EQ(presets.front().checked, std::optional<bool>(false));
    EXPECT_EQ(titled(presets, presets[2].title).checked, std::optional<bool>(false));
    EXPECT_TRUE(std::any_of(presets.begin(), presets.end(), [&](const Item& i) {
        return i.checked == true && i.action == ApplicationMenuAction::assignPreset(state.equalizer.presets[1].id);
    }));

    // The chosen output listed: only its item checked.
    state.outputDevices = {output(1, "a", "Speakers"), output(2, "c", "Headphones")};
    EXPECT_EQ(describe(titled(ApplicationNativeMenu::items(state), "输出设备").children),
              (Names{"跟随系统输出", "-", "Speakers", "Headphones [x]"}));

    // Master volume: a limit without boost follows the presets; an unrepresentable limit gives no line.
    ApplicationMenuState master = state;
    master.isGlobal = true;
    master.controlEnabled = true;
    master.volumeBoostEnabled.reset();
    master.maximumVolume = 0.8f;
    EXPECT_EQ(describe(ApplicationNativeMenu::items(master)), (Names{"均衡器", "打开面板", "选择方案 ▸", "上限 80% (off)"}));
    for (float limit : {std::nanf(""), INFINITY, 3e8f}) {
        master.maximumVolume = limit;
        EXPECT_EQ(describe(ApplicationNativeMenu::items(master)).size(), 3u) << limit;
    }

    // Independent output: boost, sound and close; its own controls.
    ApplicationMenuState independent = master;
    independent.isIndependentOutput = true;
    independent.volumeBoostEnabled = false;
    independent.maximumVolume.reset();
    entries = ApplicationNativeMenu::items(independent);
    EXPECT_EQ(describe(entries), (Names{"均衡器", "打开面板", "选择方案 ▸", "-", "音量放大", "声音", "-", "关闭此多设备输出"}));
    EXPECT_EQ(titled(entries, "打开面板").control, AnalyticsControl::menuIndependentOutputEqualizer);
    EXPECT_EQ(titled(entries, "选择方案").children.back().control, AnalyticsControl::menuIndependentOutputCreate);
    EXPECT_EQ(titled(entries, "音量放大").action, ApplicationMenuAction::setVolumeBoost(true));
    EXPECT_EQ(titled(entries, "声音").action, ApplicationMenuAction::plain(Kind::editOutputSound));
}

// "新建方案…" stays enabled up to 32 presets besides the placeholder, in every kind of menu.
TEST(ApplicationNativeMenu, NewPresetUpToThePresetLimit) {
    for (const bool global : {false, true}) {
        auto state = chromeRow();
        state.isGlobal = global;
        auto& presets = state.equalizer.presets;
        while (std::count_if(presets.begin(), presets.end(), [](const TonePreset& p) { return p.id != TonePreset::customID; }) < 32) {
            TonePreset extra = presets.front();
            extra.id = "user-" + std::to_string(presets.size());
            presets.push_back(extra);
        }
        auto create = titled(ApplicationNativeMenu::items(state), "选择方案").children.back();
        EXPECT_TRUE(create.enabled) << global;
        TonePreset extra = presets.front();
        extra.id = "one-more";
        presets.push_back(extra);
        create = titled(ApplicationNativeMenu::items(state), "选择方案").children.back();
        EXPECT_FALSE(create.enabled) << global;
    }
}

// The native menu shows the description: checkable, enabled and submenu states.
TEST(ApplicationNativeMenu, TheNativeMenuFollowsTheDescription) {
    SectionHarness h;
    std::vector<ApplicationMenuAction> performed;
    std::unique_ptr<QMenu> menu(ApplicationNativeMenu::make(chromeRow(), [&](const ApplicationMenuAction& a) { performed.push_back(a); }));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 10);
    EXPECT_TRUE(actions[0]->isCheckable() && actions[0]->isChecked());
    EXPECT_FALSE(actions[2]->isEnabled());
    ASSERT_TRUE(actions[3]->menu());
    const auto outputs = actions[3]->menu()->actions();
    // The submenu ends in a note: a wrapped sentence, never checked, never chosen.
    EXPECT_FALSE(outputs.back()->isChecked());
    EXPECT_FALSE(outputs.back()->isEnabled());
    auto* note = qobject_cast<QWidgetAction*>(outputs.back());
    ASSERT_NE(note, nullptr);
    auto* sentence = qobject_cast<QLabel*>(note->defaultWidget());
    ASSERT_NE(sentence, nullptr);
    EXPECT_TRUE(sentence->wordWrap());
    EXPECT_FALSE(outputs.front()->isChecked());
    EXPECT_TRUE(actions[4]->isSeparator());
    outputs[2]->trigger();
    EXPECT_EQ(performed, std::vector<ApplicationMenuAction>{ApplicationMenuAction::selectOutputDevice("a")});
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuApplicationOutput);
}

// The more button opens on a left release, a right press and Control with a left press; a
// disabled one on none. A provider's menu wins over the snapshot.
TEST(ApplicationMenuButton, OpensOnTheRightGesturesOnly) {
    SectionHarness h;
    QWidget window;
    window.resize(200, 100);
    auto* button = new ApplicationActionsMenu([](const ApplicationMenuAction&) {}, &window);
    auto state = chromeRow();
    state.controlEnabled = true;
    button->setState(state);
    window.show();
    std::vector<QPointer<QMenu>> opened;
    QObject::connect(button, &ApplicationMenuButton::menuOpened, [&](QMenu* menu) { opened.push_back(menu); });
    // The menu just opened, closed again after a look at it.
    auto lastMenuEntries = [&] {
        QPointer<QMenu> menu = opened.back();
        const auto count = menu->actions().size();
        const QPoint at = menu->pos();
        EXPECT_EQ(at.x(), button->mapToGlobal(QPoint(button->width() + 4, 0)).x());
        const QString first = menu->actions().front()->text();
        menu->close();
        return std::pair<qsizetype, QString>(count, first);
    };
    EXPECT_EQ(button->accessibleName(), "Chrome · 更多");

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 0u) << "a left press waits for its release";
    QTest::mouseRelease(button, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(lastMenuEntries().first, 10);
    QTest::mousePress(button, Qt::RightButton);
    ASSERT_EQ(opened.size(), 2u);
    lastMenuEntries();
    QTest::mousePress(button, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(opened.size(), 3u);
    lastMenuEntries();
    opened.clear();

    state.controlEnabled = false;
    button->setState(state);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mousePress(button, Qt::RightButton);
    QTest::mousePress(button, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(opened.size(), 0u);

    button->setEnabled(true);
    button->setMenuProvider([](QWidget* parent) {
        auto* menu = new QMenu(parent);
        menu->addAction("provided");
        return menu;
    });
    QTest::mousePress(button, Qt::RightButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(lastMenuEntries().second, "provided");

    // A host taken off the screen before it opens shows nothing.
    window.hide();
    button->openMenu();
    EXPECT_EQ(opened.size(), 1u);
}

// A menu popped at the corner of the screen stays on its available part, and so do its submenus.
TEST(ApplicationMenuButton, MenusStayOnTheScreen) {
    SectionHarness h;
    QWidget window;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    window.setGeometry(available.right() - 40, available.bottom() - 30, 30, 30);
    auto* button = new ApplicationActionsMenu([](const ApplicationMenuAction&) {}, &window);
    auto state = chromeRow();
    state.controlEnabled = true;
    button->setState(state);
    window.show();
    QPointer<QMenu> menu;
    QObject::connect(button, &ApplicationMenuButton::menuOpened, [&](QMenu* opened) { menu = opened; });
    button->openMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(available.contains(menu->geometry())) << menu->geometry().x() << "," << menu->geometry().y();
    QMenu* outputs = menu->actions()[3]->menu();
    menu->setActiveAction(menu->actions()[3]);
    outputs->popup(menu->geometry().topRight());
    EXPECT_TRUE(available.contains(outputs->geometry()));
    outputs->close();
    menu->close();
}

// A row's context menu opens on right and Control-left presses; other presses reach the row.
TEST(ApplicationContextMenu, LetsOrdinaryClicksThrough) {
    SectionHarness h;
    QWidget row;
    row.resize(300, 40);
    auto* control = new QPushButton("mute", &row);
    control->setGeometry(10, 5, 80, 30);
    int clicks = 0;
    QObject::connect(control, &QPushButton::clicked, [&] { ++clicks; });
    auto* context = new ApplicationContextMenu(&row);
    context->setState(chromeRow());
    context->setPerform([](const ApplicationMenuAction&) {});
    row.show();
    std::vector<QPointer<QMenu>> opened;
    QObject::connect(context, &ApplicationContextMenu::menuOpened, [&](QMenu* menu) { opened.push_back(menu); });

    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(opened.size(), 0u);
    QTest::mousePress(control, Qt::RightButton, {}, QPoint(20, 10));
    ASSERT_EQ(opened.size(), 1u);
    QMenu* menu = opened.back();
    EXPECT_EQ(menu->pos(), control->mapToGlobal(QPoint(20, 10)));
    menu->close();
    QTest::mousePress(&row, Qt::LeftButton, Qt::ControlModifier, QPoint(200, 20));
    ASSERT_EQ(opened.size(), 2u);
    opened.back()->close();
    EXPECT_EQ(clicks, 1);

    // A control added later is covered too.
    auto* later = new QPushButton("later", &row);
    later->show();
    QTest::mousePress(later, Qt::RightButton);
    ASSERT_EQ(opened.size(), 3u);
    opened.back()->close();
}

}  // namespace
}  // namespace tessaly
