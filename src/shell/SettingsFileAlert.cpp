/*
 * Tells the user when the settings store could not use its file as it stood. The work runs in
 * steps: the store's state becomes a notice, the notice a dialog configuration, and that a window,
 * which is opened only at the end. The first two steps create no window and can be used alone.
 */
#include "shell/SettingsFileAlert.h"

#include "design/dialogs/ProductAlertWindow.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/JsonFileSettingsStore.h"

namespace tessaly::SettingsFileAlert {

std::optional<Notice> noticeOf(const JsonFileSettingsStore& store) {
    // Checked first, so if the store reports both, only the refused link is told.
    if (store.refusedLink()) return Notice{Notice::Kind::refusedLink, store.refusedLink()->string()};
    if (store.setAsideFile()) return Notice{Notice::Kind::setAside, store.setAsideFile()->string()};
    return std::nullopt;
}

ProductInfoDialogConfiguration configuration(const Notice& notice) {
    // Every kind other than setAside gets the refused link's id and texts, so a new kind needs its
    // own branch.
    const bool setAside = notice.kind == Notice::Kind::setAside;
    return ProductInfoDialogConfiguration{
        .id = setAside ? "settings-file-set-aside" : "settings-file-refused-link",
        .title = setAside ? L10n::text("设置已恢复为默认") : L10n::text("设置不会被保存"),
        .message = setAside ? L10n::formatted("无法读取设置文件，Tessaly 已使用默认设置启动。原文件保留在：\n%@", {notice.path})
                            : L10n::formatted("设置文件是指向其他用户的文件或无法写入的位置的链接。Tessaly 没有改动它，本次使用默认设置运行，更改不会被保存：\n%@",
                                              {notice.path}),
        .recordsInteractions = false};
}

ProductAlertWindow* make(const Notice& notice) {
    auto* alert = new ProductAlertWindow(configuration(notice));
    alert->setObjectName(QStringLiteral("settingsFileAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

void presentIfNeeded(const JsonFileSettingsStore& store) {
    if (const std::optional<Notice> notice = noticeOf(store)) make(*notice)->open();
}

}  // namespace tessaly::SettingsFileAlert
