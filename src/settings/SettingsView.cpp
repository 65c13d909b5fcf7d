/*
 * Lays out the settings window's content and keeps its widgets in step with the SettingsViewState
 * it owns. Input goes one way and display the other: the picker writes to the state, whose signals
 * then rebuild the selected tab, block input, show a toast or open the restart alert. The handlers
 * read the state again where they need more than the signal carries. Show, hide and minimise
 * events of the view and its enclosing window are reduced to one visibility flag for the state. On
 * destruction the recorder is stopped first, then the widgets go, and the state last.
 */
#include "settings/SettingsView.h"

#include "design/controls/ProductGlassSurface.h"
#include "design/controls/ProductToast.h"
#include "design/dialogs/ProductAlertWindow.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "foundation/l10n/L10n.h"
#include "platform/desktop/UrlOpener.h"
#include "settings/kit/SettingsScroll.h"
#include "settings/panes/ApplicationsPane.h"
#include "settings/panes/DevicesPane.h"
#include "settings/panes/DiagnosticsPane.h"
#include "settings/panes/GeneralPane.h"
#include "settings/panes/KeysPane.h"
#include "settings/panes/SoundPane.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace tessaly {

namespace {

QWidget* buildPane(SettingsPane pane, const SettingsPaneContext& context, QWidget* parent) {
    switch (pane) {
        case SettingsPane::general: return generalPane(context, parent);
        case SettingsPane::devices: return devicesPane(context, parent);
        case SettingsPane::sound: return soundPane(context, parent);
        case SettingsPane::applications: return applicationsPane(context, parent);
        case SettingsPane::shortcuts: return shortcutsPane(context, parent);
        case SettingsPane::diagnostics: return diagnosticsPane(context, parent);
    }
    // Reached only by a value outside the enumerators above; showPane() then leaves the column
    // without a tab.
    return nullptr;
}

// Titles are looked up once, when the view is built, and come in the order of settingsPaneTabs.
std::vector<SettingsTabPicker<SettingsPane>::Tab> pickerTabs() {
    std::vector<SettingsTabPicker<SettingsPane>::Tab> tabs;
    for (const auto& tab : settingsPaneTabs) tabs.emplace_back(tab.pane, L10n::qtext(tab.titleKey));
    return tabs;
}

}  // namespace

// paneServices is copied, but holds references and pointers, so what they name must outlive the
// view. Tabs get a reference to the member copy, never to this parameter.
SettingsView::SettingsView(SettingsViewServices services, SettingsPaneServices paneServices, QWidget* parent)
    : QWidget(parent),
      state_(std::make_unique<SettingsViewState>(std::move(services))),
      paneServices_(paneServices),
      kit_{paneServices.scheduler.clock()} {
    setObjectName(QStringLiteral("settingsView"));
    setMinimumSize(minimumSize);

    auto* glass = new ProductGlassSurface(ProductGlassSurface::Options{.extendsIntoTitlebar = true,
                                                                       .usesFrostedWindowBackground = true,
                                                                       .darkBackdropDimming = 0,
                                                                       .cornerRadius = 24});
    column_ = new QVBoxLayout(glass);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    // The binding captures the heap object rather than the view; picker_ is declared after state_,
    // so it is destroyed before it.
    SettingsViewState& state = *state_;
    picker_ = std::make_unique<SettingsTabPicker<SettingsPane>>(
        Binding<SettingsPane>{[&state] { return state.selectedPane(); },
                              [&state](const SettingsPane& pane) { state.choosePane(pane); }},
        pickerTabs(), glass);
    picker_->widget()->setFixedSize(SettingsSegmentedControl::totalWidth, SettingsSegmentedControl::height);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(18, 6, 18, 18);
    pickerRow->addStretch(1);
    pickerRow->addWidget(picker_->widget());
    pickerRow->addStretch(1);
    column_->addLayout(pickerRow);
    // The tab keys of every desktop's tabbed windows, wherever the focus is in the window.
    const std::pair<QKeySequence, int> tabKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},          {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
    // Shift+Tab can arrive as Backtab, so both spellings step backwards; a step of 1 goes forward,
    // -1 back.
    for (const auto& [keys, step] : tabKeys) {
        auto* shortcut = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        const int by = step;  // clang before 16 cannot capture a structured binding
        connect(shortcut, &QShortcut::activated, this, [this, by] { picker_->widget()->stepSelection(by); });
    }

    // The hosts nest: the glass goes into the support host, that one into the device host, and
    // only the device host is placed in the view's layout.
    supportHost_ = new ProductInfoDialogHost(glass, state.supportDialog());
    deviceHost_ = new ProductInfoDialogHost(supportHost_, state.deviceSettingsDialog());
    if (UrlOpener* urls = paneServices_.urls) {
        auto open = [urls](const std::string& address) { urls->open(address); };
        supportHost_->setOpenAddress(open);
        deviceHost_->setOpenAddress(open);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(deviceHost_);

    toast_ = new ProductToast(this, paneServices_.scheduler);
    // The page ends above the capsule, so that it covers no row.
    toast_->reserveRoomIn(column_);

    // The selection can also change without the picker, through selectPane() or a browser-tab
    // request, so the picker is refreshed here as well.
    connect(&state, &SettingsViewState::selectedPaneChanged, this, [this](SettingsPane pane) {
        picker_->update();
        showPane(pane);
    });
    connect(&state, &SettingsViewState::interactionBlockedChanged, this, [this] { applyInteractionBlocked(); });
    connect(&state, &SettingsViewState::toastChanged, this, [this] { syncToast(); });
    connect(&state, &SettingsViewState::languageRestartAlertChanged, this,
            [this](bool presented) { syncLanguageRestartAlert(presented); });
    // The signal comes only on a change, so the first tab has to be shown by hand.
    showPane(state.selectedPane());
}

SettingsView::~SettingsView() {
    // The window closes: what the tabs run ends with it.
    state_->disappear();
    // Both pointers are QPointers: if the window or the alert is already gone, these lines do
    // nothing. The alert is a child of this view and would otherwise be deleted by the base
    // destructor, after the state its handler uses.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    delete alert_.data();
    // The dialog hosts and the tab observe the state: they go before it.
    delete deviceHost_;
}

// The switch may start inside a handler of the old tab's own widgets, so that tab is hidden now
// and deleted from the event loop. Until then both tabs exist, and a builder must not count on the
// old one being gone.
void SettingsView::showPane(SettingsPane pane) {
    if (pane_) {
        pane_->hide();
        pane_->deleteLater();
    }
    QWidget* glass = picker_->widget()->parentWidget();
    // The context is a temporary made of references: a tab may keep a copy of it, but not its
    // address.
    pane_ = buildPane(pane, SettingsPaneContext{*state_, kit_, paneServices_}, glass);
    if (pane_) {
        column_->addWidget(pane_, 1);
        // Shown now, not on the layout's next turn, so that the tab's work starts at once.
        if (isVisible()) pane_->show();
    }
    // A new widget starts enabled, so a block already in force has to be applied to it again.
    applyInteractionBlocked();
}

void SettingsView::applyInteractionBlocked() {
    const bool blocked = state_->isSettingsInteractionBlocked();
    picker_->widget()->setEnabled(!blocked);
    if (!pane_) return;
    if (auto* scroll = qobject_cast<SettingsScroll*>(pane_.data())) scroll->setInteractionBlocked(blocked);
    else pane_->setEnabled(!blocked);
}

void SettingsView::syncToast() {
    const auto& message = state_->toastMessage();
    // Each showToast() brings a new identifier, so two equal messages in a row still arrive as two
    // presentations.
    toast_->present(message ? std::optional<QString>(QString::fromStdString(*message)) : std::nullopt,
                    state_->toastInProgress(), state_->toastPresentationID());
}

void SettingsView::syncLanguageRestartAlert(bool presented) {
    if (!presented) {
        // Qt does not emit finished for hide(), so an alert withdrawn by the state does not count
        // as an answer. After a real answer the dialog is already hidden and this changes nothing.
        if (alert_) alert_->hide();
        return;
    }
    // Built on first need and reused afterwards, so finished is connected only once.
    if (!alert_) {
        ProductInfoDialogConfiguration question{
            .id = "language-restart",
            .title = L10n::text("是否重新启动 Tessaly？"),
            .message = L10n::text("语言更改将在重启后生效。是否立即重启？"),
            .actions = {{.id = "restart", .title = L10n::text("立即重启"), .isProminent = true}},
            .dismissTitle = L10n::text("稍后"),
            .recordsInteractions = false};  // the state records the answer
        auto* alert = new ProductAlertWindow(std::move(question), "restart", this);
        alert->setObjectName(QStringLiteral("languageRestartAlert"));
        connect(alert, &QDialog::finished, this, [this, alert](int result) {
            // Both tests must hold for a restart; closing the alert in another way, such as with
            // Escape, answers "later".
            state_->answerLanguageRestartAlert(result == QDialog::Accepted && alert->chosenAction() == "restart");
        });
        alert_ = alert;
    }
    // open() returns at once; the answer comes later through finished.
    alert_->open();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The view may have been moved into another window since it was last shown, so the filter
    // moves with it.
    if (window() != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    // Visibility is published before appear(), so a tab selected there for a waiting request
    // already finds itself on screen.
    syncWindowVisible();
    // Showing the view again after a hide must not repeat the first-time work.
    if (!appeared_) {
        appeared_ = true;
        state_->appear();
    }
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncWindowVisible();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    // Minimising is reported to the window, not to this child, hence the filter. Events are only
    // observed and still go on to their receiver.
    if (watched == watchedWindow_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowStateChange: syncWindowVisible(); break;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::syncWindowVisible() {
    QWidget* shell = window();
    // A view that is visible inside a minimised window counts as not visible. Repeated calls are
    // harmless, since the state ignores an unchanged value.
    state_->setWindowVisible(isVisible() && shell && !shell->isMinimized());
}

}  // namespace tessaly
