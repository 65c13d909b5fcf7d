/*
 * Builds the set-up dialogs for Chrome and Edge and translates the ids of their buttons back into
 * actions. Both guides come from chromiumGuide(), which joins fixed texts with the status the
 * controller reports at that moment. Two kinds of id tie a shown dialog to this code: refreshed()
 * finds the guide again by its dialog id, and action() recognises a button by its action id.
 * Nothing is copied or opened here; the owner does that with the returned action.
 */
#include "browser/views/BrowserExtensionGuides.h"

#include "browser/BrowserTabController.h"
#include "foundation/l10n/L10n.h"

namespace tessaly {

namespace {

using Configuration = ProductInfoDialogConfiguration;

// Appended to the browser's raw value, as in "edge-extension-folder". chromiumGuide() and action()
// must use the same suffixes, or a button's id is no longer recognised.
constexpr std::string_view folderSuffix = "-extension-folder";
constexpr std::string_view settingsSuffix = "-extension-settings";

// Step 1 spells out the address that extensionsAddress() returns for the copy button, so the two
// must change together. The same holds for Edge's steps.
constexpr const char* chromeSteps =
    "1. 在 Chrome 地址栏粘贴 chrome://extensions 并打开。\n2. 开启右上角的“开发者模式”。\n3. 点击左上角的“加载已解压的扩展程序”。\n"
    "4. 在弹出窗口中按 Ctrl+L，粘贴安装包路径并回车，再点击“选择”。\n\n完成后会自动开始工作。";
constexpr const char* edgeSteps =
    "1. 在 Edge 地址栏粘贴 edge://extensions 并打开。\n2. 开启左侧的“开发人员模式”。\n3. 点击“加载解压缩的扩展”。\n"
    "4. 在弹出窗口中按 Ctrl+L，粘贴安装包路径并回车，再点击“选择”。\n\n完成后会自动开始工作。";
Configuration commonFields(std::string_view id, std::string title) {
    Configuration guide;
    guide.id = std::string(id);
    guide.title = std::move(title);
    guide.statusInHeader = true;
    guide.dismissAnalytics = AnalyticsControl::infoBodyButton1;
    guide.showsDismissButton = true;
    return guide;
}

}  // namespace

// Both flags are assigned each time, so applying a new status to an older guide clears what the
// previous one set. A status that is neither connected nor disconnected leaves both false.
void BrowserExtensionGuides::applyStatus(Configuration& guide, BrowserExtensionSetupStatus status) {
    guide.status = displayText(status);
    guide.statusIsPositive = status == BrowserExtensionSetupStatus::connected;
    guide.statusIsDisconnected = status == BrowserExtensionSetupStatus::disconnected;
}

// Expects Chrome or Edge. Any other kind would get Chrome's dialog id and steps, but action ids
// built from its own raw value, which action() does not look for.
Configuration BrowserExtensionGuides::chromiumGuide(BrowserKind browser) const {
    const bool edge = browser == BrowserKind::edge;
    const std::string raw(browser.rawValue());
    Configuration guide = commonFields(edge ? edgeGuideID : chromeGuideID,
                                       std::string(browser.shortName()) + " · " + L10n::text("浏览器扩展"));
    guide.message = L10n::text(edge ? edgeSteps : chromeSteps);
    // Both actions keep the dialog open, so the steps stay in view while the user copies the path
    // and then the address.
    guide.actions = {
        Configuration::Action{.id = raw + std::string(folderSuffix),
                              .title = L10n::text("复制文件夹路径"),
                              .analytics = edge ? AnalyticsControl::browserEdgeFolder : AnalyticsControl::browserChromeFolder,
                              .isProminent = false,
                              .keepsDialogOpen = true,
                              .inlineText = L10n::text("安装包路径"),
                              .inlineSystemImage = "doc.on.doc"},
        Configuration::Action{.id = raw + std::string(settingsSuffix),
                              .title = L10n::text("复制管理页地址"),
                              .analytics = edge ? AnalyticsControl::browserEdgeSettings : AnalyticsControl::browserChromeSettings,
                              .isProminent = false,
                              .keepsDialogOpen = true,
                              // The address is never translated: it is what the user pastes.
                              .inlineText = extensionsAddress(browser),
                              .inlineSystemImage = "doc.on.doc"},
    };
    // The guide holds a copy of this reading; a later change shows only once refreshed() or
    // another getter builds a new guide.
    applyStatus(guide, tabs_.setupStatus(browser));
    guide.statusUsesPlainText = true;
    return guide;
}

Configuration BrowserExtensionGuides::chromeExtensionGuide() const { return chromiumGuide(BrowserKind::chrome); }

Configuration BrowserExtensionGuides::edgeExtensionGuide() const { return chromiumGuide(BrowserKind::edge); }

std::optional<Configuration> BrowserExtensionGuides::guide(BrowserKind browser) const {
    switch (browser) {
    case BrowserKind::safari: return std::nullopt;
    case BrowserKind::chrome: return chromeExtensionGuide();
    case BrowserKind::edge: return edgeExtensionGuide();
    case BrowserKind::brave: return std::nullopt;
    }
    // Reached only by a value outside the four cases above.
    return std::nullopt;
}

std::optional<Configuration> BrowserExtensionGuides::refreshed(std::string_view dialogID) const {
    if (dialogID == chromeGuideID) return chromeExtensionGuide();
    if (dialogID == edgeGuideID) return edgeExtensionGuide();
    return std::nullopt;
}

// Rebuilds the ids and compares them whole: "edge-extension-settings" fails both Chrome
// comparisons, then matches in the second round. A prefix or a different letter case gives none.
std::optional<BrowserExtensionGuides::Action> BrowserExtensionGuides::action(std::string_view actionID) {
    for (BrowserKind browser : {BrowserKind::chrome, BrowserKind::edge}) {
        const std::string raw(browser.rawValue());
        if (actionID == raw + std::string(folderSuffix)) return Action{Action::Kind::copyFolder, browser};
        if (actionID == raw + std::string(settingsSuffix)) return Action{Action::Kind::copyExtensionsAddress, browser};
    }
    return std::nullopt;
}

std::string BrowserExtensionGuides::extensionsAddress(BrowserKind browser) {
    return browser == BrowserKind::edge ? "edge://extensions" : "chrome://extensions";
}

}  // namespace tessaly
