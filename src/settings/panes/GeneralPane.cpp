/*
 * Builds the General settings tab as one scrolled page of sections. Controls read and write
 * through bindings into stores and services, and change signals of those sources make a whole
 * section read its values again. The bindings and click handlers hold plain references or
 * pointers, so the services must outlive the page. generalPane is the entry and checks the general
 * services first, because the display, startup and about sections dereference them unchecked. It
 * also hands a request task a callback that scrolls to the browser-tab section.
 */
#include "settings/panes/GeneralPane.h"

#include "controller/components/keys/KeyStateControls.h"
#include "controller/components/maintenance/MaintenanceControls.h"
#include "controller/components/maintenance/ReviewRequestControls.h"
#include "design/appearance/AppThemeStore.h"
#include "design/appearance/MenuBarVisibilityStore.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "panel/SettingsKeys.h"
#include "platform/desktop/UrlOpener.h"
#include "settings/SettingsGeneralServices.h"
#include "settings/kit/SettingsMenuPicker.h"
#include "settings/kit/SettingsScroll.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSymbol.h"
#include "settings/panes/BrowserTabsSection.h"
#include "settings/panes/GeneralPaneModel.h"
#include "settings/panes/PlaceholderPane.h"
#include "settings/panes/GeneralRows.h"
#include "telemetry/TelemetryEndpoints.h"
#include "telemetry/review/ReviewPromptManager.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QHBoxLayout>
#include <QScrollBar>

namespace tessaly {

namespace {

// One width for both pickers of the display section, so their edges line up whatever the length of
// their choices.
constexpr int menuWidth = 132;

// The button comes back without a parent, so the caller must place it in a row, which then owns
// it. It is also the context of its own connection, so the action goes away with it.
ProductButton* smallButton(const QString& title, AnalyticsControl control, std::function<void()> action) {
    auto* button = new ProductButton(title);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button, &QAbstractButton::clicked, button, AnalyticsUI::action(control, false, std::move(action)));
    return button;
}

// Opens an address through the window's one opener.
std::function<void(const std::string&)> opener(const SettingsPaneContext& context) {
    // The pointer is copied out because the returned function is kept in click handlers, which can
    // run long after the `context` reference has ended.
    UrlOpener* urls = context.services.urls;
    return [urls](const std::string& address) {
        // Without an opener a click on a link does nothing.
        if (urls) urls->open(address);
    };
}

// Shows the sources' values again in `section`'s controls whenever `signal` of `source` fires.
template <typename Source, typename Signal>
void refreshOn(QWidget* section, Source* source, Signal signal) {
    // A null source is a normal input: the playback section passes its media service here without
    // a check.
    if (!source) return;
    // `section` is the connection's context, so the connection ends when the section is destroyed
    // and the lambda cannot run on a dead widget.
    QObject::connect(source, signal, section, [section] { SettingsBoundView::refreshAll(section); });
}

}  // namespace

SettingsSection* generalDisplaySection(const SettingsPaneContext& context) {
    SettingsGeneralServices& general = *context.services.general;
    // These locals are references, and capturing them by reference below binds to the stores
    // themselves. The bindings therefore stay valid after this function has returned.
    AppThemeStore& theme = general.theme;
    MenuBarVisibilityStore& menuBar = general.menuBarVisibility;
    SettingsViewState& state = context.state;
    SettingsStore& defaults = context.services.defaults;

    auto* themePicker = new SettingsMenuPicker<AppTheme>(
        {{AppTheme::dark, L10n::qtext("深色")}, {AppTheme::light, L10n::qtext("浅色")}, {AppTheme::system, L10n::qtext("跟随系统")}},
        Binding<AppTheme>{[&theme] { return theme.selection(); }, [&theme](const AppTheme& value) { theme.setSelection(value); }},
        AnalyticsControl::settingsGeneralDisplaySectionPicker1, L10n::qtext("外观"), menuWidth);
    themePicker->setObjectName(QStringLiteral("appearancePicker"));
    // The choices come from allAppLanguages(), in its order, so a language added there appears
    // here without a change. The names come from displayName and do not pass through L10n here.
    std::vector<SettingsMenuPicker<AppLanguage>::Choice> languages;
    for (AppLanguage language : allAppLanguages()) {
        languages.emplace_back(language, QString::fromStdString(displayName(language)));
    }
    // The choice goes to the view state rather than to a store of the general services. The row's
    // note tells the user that it takes effect at the next launch.
    auto* languagePicker = new SettingsMenuPicker<AppLanguage>(
        std::move(languages),
        Binding<AppLanguage>{[&state] { return state.selectedLanguage(); },
                             [&state](const AppLanguage& value) { state.setSelectedLanguage(value); }},
        AnalyticsControl::settingsGeneralDisplaySectionPicker2, L10n::qtext("语言"), menuWidth);
    languagePicker->setObjectName(QStringLiteral("languagePicker"));

    auto* appearanceLabel = new ProductLabel(L10n::qtext("外观"), ProductFont::body());
    SettingsSection* section = context.kit.settingsSection(
        "界面与显示", "paintbrush", {},
        {settingsRow(appearanceLabel, {themePicker}), new ProductDivider,
         settingsRow(settingsTextColumn(L10n::qtext("语言"), L10n::qtext("更改将在下次打开应用时生效")), {languagePicker}),
         new ProductDivider,
         context.kit.settingToggle(AnalyticsControl::settingsGeneralDisplaySectionsettingToggle1, "隐藏状态栏图标",
                                   "隐藏后可点击 App 图标打开音量面板，快捷键仍可正常使用。",
                                   {[&menuBar] { return menuBar.isHidden(); },
                                    [&menuBar](const bool& hidden) { menuBar.setHidden(hidden); }}),
         new ProductDivider,
         context.kit.settingToggle(
             AnalyticsControl::settingsGeneralDisplaySectionsettingToggle2, "滚动显示应用音量列表",
             "开启后最多显示四行；关闭时优先展开全部应用，超出屏幕高度时自动滚动。",
             {[&defaults] { return read(defaults, keys::scrollApplicationVolumeList); },
              [&defaults](const bool& on) { write(defaults, keys::scrollApplicationVolumeList, on); }})});
    // Theme and menu bar visibility have change signals of their own, so a change made elsewhere
    // shows here too. Either signal refreshes the whole section, not just the control it concerns.
    refreshOn(section, &theme, &AppThemeStore::selectionChanged);
    refreshOn(section, &menuBar, &MenuBarVisibilityStore::isHiddenChanged);
    return section;
}

// The section's one switch sits in its header. Without a media service the section still appears
// with its note, but has no switch.
SettingsSection* generalPlaybackSection(const SettingsPaneContext& context) {
    SettingsMediaPlayback* media = context.state.services().media;
    SettingsSectionHeader header;
    // Both lambdas dereference `media` unchecked, so the binding may be made only for a service
    // that exists. Otherwise the header keeps its default state.
    if (media) {
        header.headerToggle = Binding<bool>{[media] { return media->isEnabled(); },
                                            [media](const bool& on) { media->setEnabled(on); }};
        header.headerToggleAnalytics = AnalyticsControl::settingsIsSettingsInteractionBlockedToggle1;
    }
    SettingsSection* section = context.kit.settingsSection(
        "播放控制", "play.rectangle", std::move(header), {settingsNote(L10n::qtext("在面板中显示歌曲、切歌按钮和播放进度"))});
    section->setObjectName(QStringLiteral("playback-settings"));
    refreshOn(section, media, &SettingsMediaPlayback::isEnabledChanged);
    return section;
}

// The login switch works with three objects: it reads from the key controls, writes through the
// maintenance controls and refreshes on a signal of the audio object. Whoever changes one of these
// paths must keep the other two in step.
SettingsSection* generalStartupSection(const SettingsPaneContext& context) {
    SettingsAudio& audio = context.state.services().audio;
    MaintenanceControls& maintenance = context.state.services().maintenance;
    // Copied by value, so the button keeps its own callback and does not go back to the general
    // services on a click.
    std::function<void()> reopen = context.services.general->reopenOnboarding;
    auto* onboarding = settingsRow(
        settingsTextColumn(L10n::qlocalizable("首次设置"), L10n::qlocalizable("重新查看权限用途并检测授权状态")),
        {smallButton(L10n::qlocalizable("重新打开"), AnalyticsControl::settingsGeneralStartupSectionButton1, [reopen] {
            // Calling an empty std::function would throw, so without a callback the button does
            // nothing.
            if (reopen) reopen();
        })});
    SettingsSection* section = context.kit.settingsSection(
        "启动与权限", "power", {},
        {context.kit.settingToggle(AnalyticsControl::settingsGeneralStartupSectionsettingToggle3, "登录时启动",
                                   "登录电脑后自动在系统托盘启动Tessaly",
                                   {[&keys = context.state.services().keys] { return keys.launchAtLoginEnabled(); },
                                    [&maintenance](const bool& on) { maintenance.setLaunchAtLoginEnabled(on); }}),
         new ProductDivider, onboarding});
    // The switch shows what the key controls report, not what the user last clicked, so this
    // signal is what brings a later change of that value into view.
    refreshOn(section, &audio, &SettingsAudio::launchAtLoginEnabledChanged);
    return section;
}

// Both buttons only forward to the maintenance controls. The section shows no stored value, so it
// needs no refresh connection.
SettingsSection* generalConfigurationSection(const SettingsPaneContext& context) {
    MaintenanceControls& maintenance = context.state.services().maintenance;
    auto* text = new ProductLabel(L10n::qlocalizable("备份或迁移设备配置和应用规则"), ProductFont::system(13, QFont::Medium));
    // The label gets the row's free width and breaks into lines when that is narrow, leaving the
    // two buttons at their own size.
    text->setWordWrap(true);
    return context.kit.settingsSection(
        "配置迁移", "square.and.arrow.up", {},
        {settingsRow(text, {smallButton(L10n::qlocalizable("导入…"), AnalyticsControl::settingsGeneralConfigurationSectionButton1,
                                        [&maintenance] { maintenance.importConfiguration(); }),
                            smallButton(L10n::qlocalizable("导出…"), AnalyticsControl::settingsGeneralConfigurationSectionButton2,
                                        [&maintenance] { maintenance.exportConfiguration(); })})});
}

// "前往官网" with a link to the product page.
QWidget* websiteRow(const SettingsGeneralServices& general, const std::function<void(const std::string&)>& open) {
    auto* websiteLabel = new QWidget;
    auto* websiteLayout = new QHBoxLayout(websiteLabel);
    websiteLayout->setContentsMargins(0, 0, 0, 0);
    websiteLayout->setSpacing(6);
    websiteLayout->addWidget(new SettingsSymbol("globe", 14, std::nullopt));
    // The stretch of 1 gives the spare width to the text, so the symbol stays directly beside it.
    websiteLayout->addWidget(new ProductLabel(L10n::qtext("前往官网"), ProductFont::system(13, QFont::Medium)), 1);
    // The button shows the bare host, while a click opens the longer product page address built
    // from it.
    auto* website = new SettingsLinkButton(QString::fromStdString(general.webHost), 12);
    website->setObjectName(QStringLiteral("website"));
    // The page address is worked out once, when the row is built, and stored in the handler. The
    // click then passes through the analytics wrapper before it reaches `open`.
    QObject::connect(website, &QAbstractButton::clicked, website,
                     [link = AnalyticsUI::link(AnalyticsControl::settingsGeneralAboutSectionLink2, open),
                      page = GeneralPaneModel::productPage(general.webHost)] { link(page); });
    return settingsRow(websiteLabel, {website});
}

// The section starts empty and gets its rows one by one, since the update, rating and website rows
// depend on what is available.
SettingsSection* generalAboutSection(const SettingsPaneContext& context) {
    SettingsGeneralServices& general = *context.services.general;
    ReviewRequestControls& reviews = context.state.services().reviews;
    SoftwareUpdateController* updates = context.state.services().updates;
    const auto open = opener(context);
    SettingsSection* section = context.kit.settingsSection("关于与更新", "info.circle", {}, {});

    // Puts a divider before each row except the first, whichever row that is. With no updater and
    // no configured addresses the distribution row comes first and gets none. The `first` flag
    // lives inside this closure, so rows must be added through this one object; a copy would count
    // for itself.
    auto addDivided = [section, first = true](QWidget* row) mutable {
        if (!first) section->addRow(new ProductDivider);
        first = false;
        section->addRow(row);
    };

    // The handlers below use `updates` unchecked, so both update rows exist only when there is a
    // controller.
    if (updates) {
        addDivided(context.kit.settingToggle(
            AnalyticsControl::settingsGeneralAboutSectionsettingToggle4, "自动检查更新", "每天自动检查，发现新版本时提醒。",
            {[updates] { return updates->automaticallyChecks(); },
             [updates](const bool& on) { updates->setAutomaticallyChecks(on); }}));

        // The empty string matters: it makes settingsTextColumn create a description label, which
        // `sync` fills later. With std::nullopt there would be a title only.
        auto* column = settingsTextColumn(L10n::qlocalizable("软件更新"), QString());
        // The column adds its title first and its note second, so the last label found is the
        // note. A further label added after it in settingsTextColumn would be picked here instead.
        auto* status = column->findChildren<ProductLabel*>().back();
        status->setObjectName(QStringLiteral("updateStatus"));
        auto* download = new SettingsLinkButton(L10n::qtext("下载更新"), 12);
        download->setObjectName(QStringLiteral("downloadUpdate"));
        // The controller is given `open`, so the download address goes through the same opener as
        // the website link.
        QObject::connect(download, &QAbstractButton::clicked, download,
                         AnalyticsUI::action(AnalyticsControl::settingsGeneralAboutSectionLink1, false,
                                             [updates, open] { updates->openDownloadURL(open); }));
        auto* check = smallButton(L10n::qlocalizable("检查更新"), AnalyticsControl::settingsGeneralAboutSectionButton1,
                                  [updates] { updates->checkManually(); });
        check->setObjectName(QStringLiteral("checkForUpdates"));
        addDivided(settingsRow(column, {download, check}));
        // Copies the controller's state into the three widgets that have no binding. It holds them
        // as raw pointers, which is sound because they live inside `section`, the context of the
        // connection below.
        auto sync = [updates, status, download, check] {
            status->setText(QString::fromStdString(updates->status()));
            // A hidden widget takes no room in the row's layout, so the check button stands alone
            // until there is a download address.
            download->setVisible(updates->downloadURL().has_value());
            // Disabled during automatic checks too.
            check->setEnabled(!updates->isChecking());
        };
        // The first call fills the widgets without waiting for a signal. It must come after the
        // row is built: setVisible(true) on a button that has no parent yet would open it as a
        // window of its own.
        sync();
        QObject::connect(updates, &SoftwareUpdateController::changed, section, sync);
        // `sync` covers the hand-made widgets and this covers the bound switch above, so both
        // connections to the same signal are needed.
        refreshOn(section, updates, &SoftwareUpdateController::changed);
    }

    // The rating page and the website show only once the project has configured real addresses.
    if (!TelemetryEndpoints::isPlaceholderAddress(ReviewPromptManager::appStoreReviewURL(context.services.defaults))) {
        auto* rate = smallButton(L10n::qlocalizable("前往评分"), AnalyticsControl::settingsGeneralAboutSectionButton2,
                                 [&reviews] { reviews.openRatingPage(); });
        // The visible text names only the act of rating, so the accessible name adds what is being
        // rated.
        rate->setAccessibleName(L10n::qtext("为 Tessaly 评分"));
        addDivided(settingsRow(settingsTextColumn(L10n::qlocalizable("为 Tessaly 评分"),
                                                  L10n::qlocalizable("如果 Tessaly 对你有帮助，欢迎在官网留下评分")),
                               {rate}));
    }
    if (!TelemetryEndpoints::isPlaceholderHost(general.webHost)) addDivided(websiteRow(general, open));

    auto* channel = new ProductLabel(L10n::qtext("官方网站"), ProductFont::system(12));
    channel->setTextStyle(ProductTextStyle::secondary);
    // This row and the two after it have no condition, so the section is never empty.
    addDivided(settingsRow(new ProductLabel(L10n::qtext("分发渠道"), ProductFont::system(13, QFont::Medium)), {channel}));

    auto* version = new ProductLabel(QString::fromStdString(GeneralPaneModel::appVersion(general.bundle)), ProductFont::system(12));
    version->setObjectName(QStringLiteral("appVersion"));
    version->setTextStyle(ProductTextStyle::secondary);
    // Lets the user select the version with the mouse and copy it.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addDivided(settingsRow(new ProductLabel(L10n::qlocalizable("版本"), ProductFont::system(13, QFont::Medium)), {version}));

    auto* copyright = new ProductLabel(QString::fromStdString(GeneralPaneModel::appCopyright(general.bundle)), ProductFont::system(11));
    copyright->setObjectName(QStringLiteral("appCopyright"));
    copyright->setTextStyle(ProductTextStyle::tertiary);
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label is added as the row itself, without settingsRow, so its centring applies to the
    // row's width and not to a column beside trailing items.
    addDivided(copyright);
    return section;
}

QWidget* generalPane(const SettingsPaneContext& context, QWidget* parent) {
    // A window built without the app's general services (a test of another tab) still opens.
    if (!context.services.general) return placeholderPane(context, SettingsPane::general, "gearshape", parent);
    // Made ahead of the page because the scroll callback below needs this very section, not just
    // its place in the list.
    SettingsSection* browserTabs = browserTabsSection(context);
    SettingsScroll* page = context.kit.settingsScroll(
        {generalDisplaySection(context), generalPlaybackSection(context), browserTabs, generalStartupSection(context),
         generalConfigurationSection(context), generalAboutSection(context)},
        parent);
    page->setObjectName(QStringLiteral("generalPane"));
    // On a fresh page the positions may not be worked out yet. Sizing the content and activating
    // its layout first makes the section's y usable as a scroll value.
    auto scrollToBrowserTabs = [page, browserTabs] {
        page->widget()->adjustSize();
        if (auto* layout = page->widget()->layout()) layout->activate();
        // The scroll bar limits the value to its range: with y at 620 and a maximum of 400 the
        // page stops at 400, and the section then sits below the top edge.
        page->verticalScrollBar()->setValue(browserTabs->mapTo(page->widget(), QPoint(0, 0)).y());
    };
    // The page is the task's parent, so it owns the task and is also the widget whose showing and
    // hiding the task watches. The constructor checks for a waiting request at once, so a request
    // raised before the tab was built is not lost.
    new BrowserTabsRequestTask(context.state, context.services.scheduler, scrollToBrowserTabs, page);
    return page;
}

}  // namespace tessaly
