#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "media/core/VolumeHUDControlling.h"
#include "media/hud/VolumeHUDModel.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessaly {

class VolumeHUDView;

// The volume overlay: a window that never takes focus or clicks, placed under the pointer's screen,
// held 0.9 s after the last request and faded out over 0.2 s (opacity stepped from the scheduler's
// clock). A request during the fade stops it. Main thread.
class VolumeHUDController final : public VolumeHUDControlling {
public:
    struct Placement {
        // Nothing where the desktop does not tell (Wayland tells no program where the pointer is
        // outside its own windows).
        std::function<std::optional<QPoint>()> pointer;
        std::function<std::vector<HUDScreen>()> screens;
        std::function<std::optional<std::size_t>()> primary;
        static Placement desktop();  // Qt's cursor (not under Wayland) and screens
    };

    VolumeHUDController(Scheduler& scheduler, Placement placement = Placement::desktop());
    ~VolumeHUDController() override;

    void show(float volume, bool isMuted) override;
    void showMessage(const std::string& message) override;
    void followLevel(float volume, bool isMuted) override;

    const VolumeHUDModel& model() const { return model_; }
    // The window once made; null before the first request.
    QWidget* window() const;
    bool isShown() const;
    double opacity() const { return opacity_; }

private:
    void ensureWindow();
    void present();
    void startFade();
    void stepFade();
    void setOpacity(double opacity);

    Scheduler& scheduler_;
    Placement placement_;
    VolumeHUDModel model_;
    std::unique_ptr<QWidget> window_;
    VolumeHUDView* view_ = nullptr;
    OwnedTimer hideStep_;
    OwnedTimer fadeTimer_;
    OwnedTimer fadeEnd_;
    MonotonicTime fadeStart_{};
    double opacity_ = 0;
};

}  // namespace tessaly
