#include "settings/panes/PlaceholderPane.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"

namespace tessaly {

QWidget* placeholderPane(const SettingsPaneContext& context, SettingsPane pane, std::string icon, QWidget* parent) {
    auto* note = new ProductLabel(L10n::qtext("这部分设置即将推出。"), ProductFont::system(12));
    note->setTextStyle(ProductTextStyle::secondary);
    note->setWordWrap(true);
    auto* section = context.kit.settingsSection(settingsPaneTab(pane).titleKey, std::move(icon), {}, {note});
    return context.kit.settingsScroll({section}, parent);
}

}  // namespace tessaly
