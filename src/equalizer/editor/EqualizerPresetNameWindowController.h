#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "panel/PanelServices.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;
class QWidget;

namespace tessaly {

class QuickPanelDialogCoordinator;

// The failure toast beside the preset-name dialog: a frameless translucent window of its own that
// takes no input and never becomes active, drawing the design system's toast capsule, registered
// with the dialog coordinator and closed after its time (PresetNamePlacement::toastDuration).
// One at a time: a new one replaces the old and starts its time again. Main thread.
class PresetFailureToastController {
public:
    PresetFailureToastController(QuickPanelDialogCoordinator& dialogs, Scheduler& scheduler);
    ~PresetFailureToastController();
    PresetFailureToastController(const PresetFailureToastController&) = delete;
    PresetFailureToastController& operator=(const PresetFailureToastController&) = delete;

    void show(const QString& message, QWidget& beside);
    void close();

    // The toast window while it shows.
    QWidget* panel() const { return panel_.data(); }

private:
    QuickPanelDialogCoordinator& dialogs_;
    Scheduler& scheduler_;
    QPointer<QWidget> panel_;
    OwnedTimer dismissal_;
};

// The dialog that names a new preset or renames one, over the quick panel: a frameless translucent
// window with the title, a name field, "取消" and "完成", kept above the panel through the dialog
// coordinator. It knows nothing of presets: the caller gives a title, a starting name, whether
// saving is possible, a failure message and a callback that answers whether the name was taken.
//
// The callback gets the name exactly as typed (trimming and limits are the store's); a name that
// is empty once trimmed is never submitted. A refused name keeps the dialog open and shows the
// failure message in a toast beside it. While a dialog is open, present() only brings it forward.
//
// The window appears at opacity 0, is placed over the panel on the next turn of the event loop
// (PresetNamePlacement::dialogOrigin) and then shown. Main thread only.
class EqualizerPresetNameWindowController : public QObject {
    Q_OBJECT

public:
    EqualizerPresetNameWindowController(QuickPanelDialogCoordinator& dialogs, Scheduler& scheduler,
                                        QObject* parent = nullptr);
    ~EqualizerPresetNameWindowController() override;

    // Title and failure message are source texts, looked up when shown.
    void present(PresetNameRequest request);

    // The name field's text; set by the field (recorded as an edit when it differs).
    const QString& name() const { return name_; }
    void setName(const QString& name);
    // A save was refused since the dialog opened.
    bool failed() const { return failed_; }
    const std::string& title() const { return title_; }
    bool canSave() const { return canSave_; }
    // Saving is possible and the name is not empty once trimmed.
    bool valid() const;

    // Submits the name when valid: a taken name closes the dialog, a refused one shows the toast.
    void save();
    // "完成" and Return: recorded, then save().
    void submit();
    // "取消" and Escape: recorded, then the dialog closes without calling back.
    void cancel();

    QWidget* window() const { return window_.data(); }
    QLineEdit* nameField() const;
    PresetFailureToastController& failureToast() { return failureToast_; }

Q_SIGNALS:
    // The name, the failure state or whether a dialog is open changed.
    void changed();

private:
    void close();
    QWidget* buildWindow();
    void place();

    QuickPanelDialogCoordinator& dialogs_;
    Scheduler& scheduler_;
    QString name_;
    bool failed_ = false;
    std::string title_ = "新建方案…";
    std::string failureMessage_ = "无法创建方案，请确认设备支持均衡器且方案数量未达上限。";
    bool canSave_ = false;
    std::function<bool(const std::string&)> onSave_;
    QPointer<QWidget> window_;
    QPointer<QLineEdit> field_;
    PresetFailureToastController failureToast_;
    OwnedTimer placement_;
};

}  // namespace tessaly
