#pragma once

#include "model/applications/AudioApplication.h"
#include "panel/ApplicationMenu.h"
#include "panel/rows/ApplicationRowValues.h"
#include "panel/visual/PanelMotion.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDrag;

namespace tessaly {

class ApplicationActionsMenu;
class ApplicationContextMenu;
class ApplicationRowDragMargins;
class ApplicationOutputDragSession;
class ApplicationReorderDropDelegate;
class PanelDigitsLabel;
class PanelElidedLabel;
class PanelSymbolView;
class PanelVolumeSlider;

// Runs a row drag. QDrag::exec runs a nested event loop until the drop, so tests hand the rows a
// launcher that only keeps the drag. Main thread.
class ApplicationDragLauncher {
public:
    virtual ~ApplicationDragLauncher() = default;
    // Runs `drag` (owned by the row that made it) to its end.
    virtual Qt::DropAction exec(QDrag& drag) = 0;
};

class QtApplicationDragLauncher final : public ApplicationDragLauncher {
public:
    Qt::DropAction exec(QDrag& drag) override;
};

// Draws an application's icon (an image file, or a template symbol in `tint`) fitted into a box;
// nothing drawn for no icon.
void paintApplicationIcon(QPainter& painter, const ApplicationIconPtr& icon, const QRectF& box, const QColor& tint);

// The icon that is also the mute button: the icon, and over it the crossed-out speaker, small in
// the lower right corner while muted and in place of the icon while the pointer is over it. Hover
// and mute changes move over the panel's motion (none with reduced motion).
class ApplicationMuteButton final : public QAbstractButton {
    Q_OBJECT
public:
    ApplicationMuteButton(Scheduler& scheduler, std::function<bool()> reduceMotion, QWidget* parent = nullptr);
    ~ApplicationMuteButton() override;

    void setIcon(ApplicationIconPtr icon);
    void setShownMuted(bool muted);
    bool isShownMuted() const { return muted_; }
    bool isHovered() const { return hovered_; }
    MuteBadgeState badge() const { return muteBadgeState(muted_, hovered_); }

    QSize sizeHint() const override { return {22, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    ApplicationIconPtr icon_;
    bool muted_ = false;
    bool hovered_ = false;
    double mutedProgress_ = 0;
    double hoverProgress_ = 0;
    std::unique_ptr<PanelAnimator> mutedMotion_;
    std::unique_ptr<PanelAnimator> hoverMotion_;
};

// One line of the panel's application list: the icon that mutes, the name (for a browser with
// tabs, a button that shows or hides them), the volume slider, the percentage and the menu
// button. It holds no audio state: it shows the application it is given and reports gestures.
// A press outside its controls that moves 3 points starts a row drag. Main thread.
class ApplicationVolumeRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 34;

    struct Inputs {
        AudioApplication application;
        ApplicationMenuState menuState{};
        bool dragEnabled = false;
        bool browserHasDetails = false;
        bool browserExpanded = false;
    };
    struct Callbacks {
        std::function<void(float volume)> setVolume{};
        std::function<void(bool editing)> editingChanged{};
        std::function<void()> toggleMute{};
        std::function<void()> toggleBrowser{};
        ApplicationMenuPerform perform{};
    };
    struct Services {
        Scheduler& scheduler;
        std::function<bool()> reduceMotion;
        ApplicationOutputDragSession& session;
        ApplicationDragLauncher& launcher;
    };

    ApplicationVolumeRow(Services services, Inputs inputs, Callbacks callbacks, QWidget* parent = nullptr);
    ~ApplicationVolumeRow() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }
    const ApplicationRowValues& values() const { return values_; }
    // Makes the row a reorder target (none: it takes no drops).
    void setDropDelegate(std::unique_ptr<ApplicationReorderDropDelegate> delegate);
    ApplicationReorderDropDelegate* dropDelegate() const { return dropDelegate_.get(); }
    // The 2-point insertion mark at this distance below the row's top; none hides it.
    void setInsertionMark(std::optional<double> offset);
    std::optional<double> insertionMark() const { return markOffset_; }

    // The frames of the controls a drag never starts from, in the row's coordinates.
    std::vector<QRectF> excludedRects() const;
    bool isSliderHeld() const;

    ApplicationMuteButton* muteButton() const { return mute_; }
    QAbstractButton* disclosureButton() const { return disclosure_; }
    PanelVolumeSlider* slider() const { return slider_; }
    ApplicationActionsMenu* menuButton() const { return menu_; }
    ApplicationContextMenu* contextMenu() const { return contextMenu_; }
    // The strips beside the row where its drag starts too.
    const ApplicationRowDragMargins& dragMargins() const { return *dragMargins_; }

    QSize sizeHint() const override { return {320, height}; }
    QSize minimumSizeHint() const override { return {200, height}; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();
    void startDrag(QPointF pointer);

    Services services_;
    Inputs inputs_;
    Callbacks callbacks_;
    ApplicationRowValues values_;
    ApplicationMuteButton* mute_;
    QWidget* nameColumn_;
    PanelElidedLabel* name_;
    QAbstractButton* disclosure_;
    PanelElidedLabel* disclosureName_;
    PanelSymbolView* chevron_;
    PanelVolumeSlider* slider_;
    PanelDigitsLabel* percent_;
    ApplicationActionsMenu* menu_;
    ApplicationContextMenu* contextMenu_;
    QWidget* mark_;
    std::optional<double> markOffset_;
    std::unique_ptr<PanelAnimator> chevronMotion_;
    std::unique_ptr<ApplicationReorderDropDelegate> dropDelegate_;
    std::optional<QPointF> press_;
    std::unique_ptr<ApplicationRowDragMargins> dragMargins_;
};

}  // namespace tessaly
