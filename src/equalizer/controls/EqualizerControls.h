#pragma once

#include "equalizer/editor/EqualizerEditorParts.h"
#include "foundation/concurrency/Scheduler.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QMenu;
class QLineEdit;

namespace tessaly {

class EqualizerEditor;
class GraphicGainSlider;
class ProductLabel;

// The editor's own controls in its slots: the header (title, target menu, preset menu, close
// button or switch), the preset menu, the preset actions with the inline name field, and the band
// controls. Main thread.
class EqualizerControlParts final : public EqualizerEditorParts {
public:
    QWidget* makeHeader(EqualizerEditor& editor, QWidget* parent) override;
    QWidget* makePresetControls(EqualizerEditor& editor, QWidget* parent) override;
    QWidget* makePresetActions(EqualizerEditor& editor, QWidget* parent) override;
    QWidget* makeGraphicControls(EqualizerEditor& editor, QWidget* parent) override;
};

// The pop-up menus, built anew each time they open (also for tests and renders).
QMenu* makePresetMenu(EqualizerEditor& editor, QWidget* parent);
QMenu* makeTargetMenu(EqualizerEditor& editor, QWidget* parent);

// A borderless face (an optional picture, an optional text cut at its end, and the up-down
// chevron) on a rounded control fill that opens its menu when clicked anywhere on it.
class MenuFaceButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        int fontSize = 12;
        int height = 24;
        int padding = 10;
        int spacing = 12;
        int textWidth = -1;  // fixed text width (trailing aligned); -1: the text's own width
        bool filled = true;
        bool bordered = false;
        int chevronSize = 9;
        int chevronWeight = QFont::DemiBold;
        bool secondaryText = false;
        QString leadingSymbol{};  // a symbol before the picture and text
    };
    MenuFaceButton(Look look, std::function<QMenu*(QWidget* parent)> menu, QWidget* parent = nullptr);

    void setPicture(QImage picture);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Opens the menu below the face; the open menu, for tests.
    QMenu* openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    std::function<QMenu*(QWidget*)> menu_;
    QImage picture_;
    QPointer<QMenu> open_;
};

// The band controls: the scale column and one column per band (frequency, slider, step row).
class GraphicBandControls final : public QWidget {
    Q_OBJECT

public:
    // The spectrum bars move at most 30 times a second: smooth for a meter, and each frame
    // repaints part of a translucent window.
    static constexpr Duration spectrumFrameInterval = std::chrono::milliseconds(33);

    GraphicBandControls(EqualizerEditor& editor, QWidget* parent = nullptr);

    GraphicGainSlider* slider(int band) const { return sliders_[band]; }
    QAbstractButton* decreaseButton(int band) const { return decrease_[band]; }
    QAbstractButton* increaseButton(int band) const { return increase_[band]; }
    QWidget* stepRow(int band) const { return stepRows_[band]; }
    // The gain text under band `band`'s slider.
    QString gainText(int band) const;
    std::array<QString, 3> scaleTexts() const;

private:
    void refresh();
    void refreshLevels();
    void stepSpectrum();

    EqualizerEditor& editor_;
    // Its frames call back into this view: going with it, it stops them.
    OwnedTimer spectrumFrames_;
    std::array<GraphicGainSlider*, 10> sliders_{};
    std::array<QAbstractButton*, 10> decrease_{};
    std::array<QAbstractButton*, 10> increase_{};
    std::array<QWidget*, 10> stepRows_{};
    std::array<QWidget*, 10> gainTexts_{};
    std::array<ProductLabel*, 3> scale_{};
};

}  // namespace tessaly
