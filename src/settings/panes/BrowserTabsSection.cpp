/*
 * Builds the browser card of the settings: two notes around a list of rows, one for each listed
 * browser. A rebuild closure works out the browsers and their set-up status, compares them with
 * what is shown and replaces the rows only on a difference. It runs once here, and the upkeep
 * object receives it for later changes. A row's button opens the browser's guide through the
 * shared view state.
 */
#include "settings/panes/BrowserTabsSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "platform/desktop/workspace/Workspace.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSymbol.h"
#include "settings/panes/GeneralPaneModel.h"
#include "settings/panes/GeneralRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// The icon of a browser in a 20 × 20 frame, the "globe" symbol when none is found.
QWidget* browserIcon(BrowserKind browser, const Workspace* workspace) {
    constexpr int side = 20;
    std::optional<QIcon> icon;
    if (workspace) {
        // With a workspace, its answer is final: if it has no icon, the globe is used and the
        // built-in resource is not tried. The resource serves the case without a workspace.
        icon = settingsApplicationIcon(std::string(browser.bundleIdentifier()), *workspace);
    } else if (auto resource = settingsApplicationIconResource(std::string(browser.bundleIdentifier()))) {
        icon = QIcon(*resource);
    }
    if (!icon) return new SettingsSymbol("globe", side, ProductTextStyle::secondary);
    auto* label = new QLabel;
    label->setFixedSize(side, side);
    label->setPixmap(icon->pixmap(QSize(side, side)));
    // An icon may supply a pixmap smaller than asked for; scaling fills the fixed frame with it
    // all the same.
    label->setScaledContents(true);
    return label;
}

QWidget* browserRow(const SettingsPaneContext& context, BrowserKind browser) {
    auto* row = new QWidget;
    row->setObjectName(QString::fromUtf8(browser.rawValue()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* label = new QWidget;
    auto* labelLayout = new QHBoxLayout(label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(8);
    labelLayout->addWidget(browserIcon(browser, context.services.workspace));
    labelLayout->addWidget(new ProductLabel(QString::fromUtf8(browser.shortName()), ProductFont::body()));
    layout->addWidget(label);
    layout->addStretch(1);
    if (context.state.browserSetupStatus(browser) == BrowserExtensionSetupStatus::notInstalled) {
        auto* status = new ProductLabel(L10n::qtext("未安装"), ProductFont::system(12));
        status->setObjectName(QStringLiteral("notInstalled"));
        status->setTextStyle(ProductTextStyle::secondary);
        layout->addWidget(status);
    }
    auto* setup = new ProductButton(L10n::qtext("设置"));
    // The click handler keeps a reference to the state and not to `context`, which is a parameter
    // and may be gone by the time of a click. The state itself has to outlive the button.
    SettingsViewState& state = context.state;
    QObject::connect(setup, &QAbstractButton::clicked, setup,
                     AnalyticsUI::action(AnalyticsControl::browserTabsGuide, false,
                                         [&state, browser] { state.openBrowserGuide(browser); }));
    layout->addWidget(setup);
    return row;
}

}  // namespace

SettingsSection* browserTabsSection(const SettingsPaneContext& context) {
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("browserRows"));
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);

    SettingsSection* section = context.kit.settingsSection(
        "浏览器标签页", "globe", {},
        {settingsNote(L10n::qtext("启用扩展并允许访问播放页面后，即可在快捷面板调节标签页音量。")), rows,
         settingsNote(L10n::qtext("目前仅支持 Chromium、Chrome 和 Edge。"))});
    section->setObjectName(QStringLiteral("browser-tabs-settings"));

    // The rows are built again when what they show may have changed.
    auto shown = std::make_shared<std::vector<std::pair<BrowserKind, bool>>>();
    // Captures the context by value because the closure is used after this function returns. The
    // list of shown rows sits behind a shared pointer so that copies of the closure compare
    // against the same list. The layout is a bare pointer: the closure may run only while the rows
    // widget exists.
    auto rebuild = [context, rowsLayout, shown] {
        const Workspace* workspace = context.services.workspace;
        BrowserTabSource* tabs = context.state.browserTabs();
        // Without a tab source no browser counts as connected, and without a workspace none counts
        // as installed; the model then decides what to list.
        const auto listed = GeneralPaneModel::listedBrowsers(
            tabs ? tabs->connectedBrowsers() : std::set<BrowserKind>{}, [workspace](const std::string& bundleID) {
                return workspace && workspace->urlForApplication(bundleID).has_value();
            });
        std::vector<std::pair<BrowserKind, bool>> rows;
        for (BrowserKind browser : listed) {
            rows.emplace_back(browser,
                              context.state.browserSetupStatus(browser) == BrowserExtensionSetupStatus::notInstalled);
        }
        // Unchanged rows are left alone, so their buttons survive a refresh that brings nothing
        // new. The order counts too: the same browsers in another order are built again. An empty
        // layout always goes on, which covers the first run.
        if (rows == *shown && rowsLayout->count() > 0) return;
        *shown = rows;
        // takeAt passes the item to the caller, and deleting the item does not delete its widget,
        // so both are deleted here.
        while (QLayoutItem* item = rowsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (BrowserKind browser : listed) rowsLayout->addWidget(browserRow(context, browser));
    };
    // The first build is made directly, so the section is returned with its rows already in place.
    rebuild();
    new BrowserTabsSectionUpkeep(context.state, context.services.scheduler, rebuild, section);
    return section;
}

}  // namespace tessaly
