/*
 * Maps a setup status to its Chinese source text, which L10n looks up for the user's language.
 */
#include "browser/BrowserExtensionSetupStatus.h"

#include "foundation/l10n/L10n.h"

namespace tessaly {

std::string displayText(BrowserExtensionSetupStatus status) {
    switch (status) {
    case BrowserExtensionSetupStatus::notInstalled: return L10n::text("未安装");
    case BrowserExtensionSetupStatus::connected: return L10n::text("已连接");
    case BrowserExtensionSetupStatus::disconnected: return L10n::text("未连接");
    }
    // Reached only by a value outside the enum.
    return {};
}

}  // namespace tessaly
