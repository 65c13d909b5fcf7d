/*
 * Builds the key guide's dialog from two flags and keeps nothing between calls, so an open guide
 * is brought up to date by building it again with fresh flags.
 */
#include "shell/onboarding/OptionalSetupGuides.h"

#include "foundation/l10n/L10n.h"
#include "media/core/WebsiteMediaKeyPermissionPresentation.h"

namespace tessaly::OptionalSetupGuides {

ProductInfoDialogConfiguration keyboard(bool authorized, bool available) {
    ProductInfoDialogConfiguration configuration;
    // Stays the same for every state, which lets a caller tell a refreshed guide from a different
    // dialog.
    configuration.id = "website-media-key-guide";
    configuration.title = L10n::text("接管系统键盘音量键");
    configuration.message = WebsiteMediaKeyPermissionPresentation::guide();
    if (!authorized && available) {
        configuration.actions.push_back({.id = enableMediaKeysAction,
                                         .title = L10n::text("去授权"),
                                         .analytics = AnalyticsControl::settingsMediaKeySectionButton1,
                                         .isProminent = false,
                                         .keepsDialogOpen = false});
    }
    // Availability is tested first: without it the text says so whatever `authorized` holds.
    configuration.status = L10n::text(!available ? "当前不可用" : authorized ? "已授权" : "未授权");
    configuration.statusIsPositive = authorized;
    configuration.statusIsDisconnected = false;
    configuration.statusInHeader = true;
    configuration.statusUsesPlainText = false;
    configuration.dismissAnalytics = AnalyticsControl::infoBodyButton1;
    configuration.showsDismissButton = true;
    return configuration;
}

}  // namespace tessaly::OptionalSetupGuides
