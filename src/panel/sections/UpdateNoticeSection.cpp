/*
 * Decides whether the panel has a newer version to offer, draws that offer as one clickable row
 * and carries out its two clicks. The row's text and both clicks look the controller up through
 * displayedUpdates at the moment they need it, so the section keeps no controller pointer that
 * could go stale. The widgets are built once in the constructor; later calls of refresh() change
 * only the title.
 */
#include "panel/sections/UpdateNoticeSection.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelContext.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>

namespace tessaly {

SoftwareUpdateController* displayedUpdates(PanelContext& panel) {
    return panel.displayed().updates();
}

std::optional<UpdateNoticeValues> updateNoticeValues(PanelContext& panel) {
    const SoftwareUpdateController* updates = displayedUpdates(panel);
    // The null test has to come first, and the version test is what makes the dereference below
    // valid.
    if (!updates || !updates->showsUpdateNotice() || !updates->downloadURL() || !updates->availableVersion())
        return std::nullopt;
    const std::string& version = *updates->availableVersion();
    return UpdateNoticeValues{version, L10n::formatted("发现新版本 %@", {version})};
}

void openUpdateDownload(PanelContext& panel, const std::function<void(const std::string&)>& openInBrowser) {
    const SoftwareUpdateController* updates = displayedUpdates(panel);
    if (!updates) return;
    // The wrapped action is called at once with the address, or with an empty string when there is
    // none. The action ignores that argument and lets the controller open its own address. It
    // holds openInBrowser by reference, so it must run before this function returns.
    AnalyticsUI::link(AnalyticsControl::menuMainMenuLink1, [updates, &openInBrowser](const std::string&) {
        updates->openDownloadURL(openInBrowser);
    })(updates->downloadURL().value_or(std::string()));
}

void dismissUpdateNotice(PanelContext& panel) {
    SoftwareUpdateController* updates = displayedUpdates(panel);
    // The null test sits inside the action, so a click passes through AnalyticsUI even without a
    // controller, whereas openUpdateDownload returns before that point.
    AnalyticsUI::action(AnalyticsControl::menuDismissUpdate, false, [updates] {
        if (updates) updates->dismissUpdateNotice();
    })();
}

void PanelSectionContext::openURL(const std::string& address) const {
    if (openInBrowser) {
        openInBrowser(address);
        return;
    }
    // StrictMode makes a malformed address an invalid URL instead of letting Qt repair it into a
    // different one.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

UpdateNoticeSection::UpdateNoticeSection(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 6, 5);
    row->setSpacing(6);

    auto* link = new PanelContentButton(this);
    link->setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, but a mouse click does not move the focus here.
    link->setFocusPolicy(Qt::TabFocus);
    link_ = link;
    auto* label = new QHBoxLayout(link);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    const AdaptiveColor accent = PanelAccent::blue();
    auto* symbol = new PanelSymbolView("arrow.down.circle", 12, {16, 16}, link);
    symbol->setColor(accent);
    // Without adopt() the child would receive the click itself; the same holds for the two labels
    // below.
    link->adopt(symbol);
    label->addWidget(symbol);
    title_ = new PanelElidedLabel(ProductFont::system(12), link);
    title_->setColor(accent);
    link->adopt(title_);
    // The stretch gives spare width to the title, which is also the part that can be cut, while
    // the download text does not wrap.
    label->addWidget(title_, 1);
    label->addSpacing(4);
    auto* download = new ProductLabel(L10n::qtext("下载更新"), ProductFont::system(12), link);
    download->setColor(accent);
    download->setWordWrap(false);
    link->adopt(download);
    label->addWidget(download);
    row->addWidget(link, 1);
    connect(link_, &QAbstractButton::clicked, this, [this] {
        // context_ is a reference, so the context must outlive this section.
        openUpdateDownload(context_.model, [this](const std::string& address) { context_.openURL(address); });
    });

    auto* close = new PanelPlainButton("xmark", {}, {24, 24}, this);
    close_ = close;
    close->setSymbolColor(PanelTextStyles::color(PanelTextStyle::secondary));
    close->setToolTip(L10n::qtext("关闭更新提示"));
    close->setAccessibleName(L10n::qtext("关闭更新提示"));
    close->setObjectName(QStringLiteral("dismiss-update-notice"));
    row->addWidget(close);
    connect(close_, &QAbstractButton::clicked, this, [this] { dismissUpdateNotice(context_.model); });
    // Comes last because it writes to title_, which must exist by then.
    refresh();
}

QString UpdateNoticeSection::title() const { return title_->fullText(); }

void UpdateNoticeSection::refresh() {
    const auto values = updateNoticeValues(context_.model);
    // Without an offer the previous title stays; showing or hiding the section is not done here.
    if (values) title_->setFullText(QString::fromStdString(values->title));
}

}  // namespace tessaly
