#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QMenu;

namespace tessaly {

class MenuFaceButton;
class ToneEqualizerStore;

// The per-application preset picker of the settings window's application rows: a borderless menu
// showing the preset assigned to one application, or "跟随全局方案". It keeps no state: the store's
// assignments are the selection, and every change the store announces redraws it. Hidden (taking
// no space) unless the equaliser and per-application presets are both on. Main thread.
class ApplicationTonePicker final : public QWidget {
    Q_OBJECT

public:
    ApplicationTonePicker(ToneEqualizerStore& store, std::string bundleID, QWidget* parent = nullptr);

    const std::string& bundleID() const { return bundleID_; }
    QString title() const;
    // The list of choices, built anew (also for tests and renders).
    QMenu* makeMenu(QWidget* parent);
    MenuFaceButton* face() const { return face_; }

private:
    void refresh();

    QPointer<ToneEqualizerStore> store_;
    std::string bundleID_;
    MenuFaceButton* face_;
};

}  // namespace tessaly
