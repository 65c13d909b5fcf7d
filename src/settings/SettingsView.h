#pragma once

#include "settings/SettingsPaneContext.h"
#include "settings/SettingsViewState.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsTabPicker.h"

#include "design/dialogs/ProductAlertWindow.h"
#include <QPointer>
#include <QWidget>

#include <memory>


class QVBoxLayout;

namespace tessaly {

class ProductInfoDialogHost;
class ProductToast;

// The settings window's content: the tab picker above the selected tab, on the window's glass,
// with the two information dialogs, the toast and the language-restart alert over it. One per
// window: the shell's window controller builds a new one each time it opens the window. The
// state it shows lives in SettingsViewState; the tabs are built by the functions of
// src/settings/panes (see SettingsPaneContext). Main thread.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimumSize{560, 420};
    static constexpr QSize idealSize{620, 520};

    SettingsView(SettingsViewServices services, SettingsPaneServices paneServices, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsViewState& state() { return *state_; }
    const SettingsKit& kit() const { return kit_; }
    SettingsSegmentedControl* tabPicker() const { return picker_->widget(); }
    // The selected tab's content.
    QWidget* paneContent() const { return pane_; }
    ProductInfoDialogHost* supportDialogHost() const { return supportHost_; }
    ProductInfoDialogHost* deviceSettingsDialogHost() const { return deviceHost_; }
    ProductToast* toast() const { return toast_; }
    ProductAlertWindow* languageRestartAlert() const { return alert_; }

    QSize sizeHint() const override { return idealSize; }
    QSize minimumSizeHint() const override { return minimumSize; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showPane(SettingsPane pane);
    void applyInteractionBlocked();
    void syncToast();
    void syncLanguageRestartAlert(bool presented);
    void syncWindowVisible();

    std::unique_ptr<SettingsViewState> state_;
    SettingsPaneServices paneServices_;
    SettingsKit kit_;
    std::unique_ptr<SettingsTabPicker<SettingsPane>> picker_;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> pane_;
    ProductInfoDialogHost* supportHost_ = nullptr;
    ProductInfoDialogHost* deviceHost_ = nullptr;
    ProductToast* toast_ = nullptr;
    QPointer<ProductAlertWindow> alert_;
    QPointer<QWidget> watchedWindow_;
    bool appeared_ = false;
};

}  // namespace tessaly
