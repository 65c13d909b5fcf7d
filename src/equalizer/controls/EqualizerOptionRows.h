#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace tessaly {

class EqualizerEditor;
class ProductSwitch;

// The two option rows at the end of the full editor: per-application presets (with the link
// "前往配置" while they are on) and the extended range, each a title, a help text and a switch.
// The switches show the edited store's values again after every change, so a refused narrowing
// stays visibly on. Main thread.
class EqualizerOptionRows final : public QWidget {
    Q_OBJECT

public:
    EqualizerOptionRows(EqualizerEditor& editor, QWidget* parent = nullptr);

    ProductSwitch* overridesSwitch() const { return overrides_; }
    ProductSwitch* rangeSwitch() const { return range_; }
    QAbstractButton* configureButton() const { return configure_; }

private:
    void refresh();

    QPointer<EqualizerEditor> editor_;
    ProductSwitch* overrides_;
    ProductSwitch* range_;
    QAbstractButton* configure_;
};

}  // namespace tessaly
