#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "platform/desktop/appearance/DesktopAppearance.h"
#include "shell/onboarding/OnboardingWelcomeModel.h"
#include "shell/onboarding/WelcomeActivationView.h"
#include "shell/onboarding/WelcomeWordEmission.h"
#include "shell/onboarding/WelcomeWordImages.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;

namespace tessaly {


// The welcome page, the first step of the first-time setup: while it waits, the sixteen feature
// keywords float around the glowing outline of the app's icon above the prompt "点击任意位置或按
// 任意键开始"; the first click or key press (the activation surface laid over it) starts the
// convergence, in which every word, joined by 28 more flying in from beyond the edges, shrinks
// into the outline while the icon forms; 2 s later the title "欢迎使用" and the host's view
// (`next`) ease in. The page never moves the setup on by itself. Painted with QPainter from the
// model's frame values, redrawn by a 16 ms timer only while something moves; with reduced motion
// nothing moves and an activation shows the finished page at once. Main thread.
class OnboardingWelcomeView : public QWidget {
    Q_OBJECT

public:
    static constexpr Duration frameInterval = std::chrono::milliseconds(16);
    // While the page waits for its first press the words only drift and the glow breathes: a
    // slower frame rate keeps the wait cheap (every frame repaints the whole page).
    static constexpr Duration waitingFrameInterval = std::chrono::milliseconds(100);

    using NextFactory = std::function<QWidget*(QWidget* parent)>;
    OnboardingWelcomeView(Scheduler& scheduler, QIcon applicationIcon, const NextFactory& next,
                          QWidget* parent = nullptr);
    ~OnboardingWelcomeView() override;

    OnboardingWelcomeModel& model() { return model_; }
    // The surface while the page waits; none from the activation on.
    WelcomeActivationView* activationSurface() const { return surface_.data(); }
    QWidget* titleBlock() const { return titleBlock_; }
    WelcomeWordImageCache& wordImages() { return wordImages_; }
    bool isFrameTimerActive() const { return frameTimer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The icon's pre-rendered layers of one scheme: the blurred halos and the icon at a few blur
    // levels, so that a frame only draws images.
    struct IconLayers {
        std::optional<ColorScheme> scheme;
        QImage outerHalo;
        QImage innerHalo;
        std::vector<QImage> iconLevels;  // blur 0, 1.25, 2.5, 3.75, 5 points
    };

    void sync();
    void layoutChildren();
    const IconLayers& iconLayers(ColorScheme scheme);
    void paintFormingIcon(QPainter& painter, const WelcomeFrame& frame, ColorScheme scheme);
    // How far a word of `wordSize` at `placement` moves so that it keeps clear of the icon.
    QPointF clearOfIcon(const WelcomeWordPlacement& placement, QSizeF wordSize) const;

    Scheduler& scheduler_;
    QIcon applicationIcon_;
    OnboardingWelcomeModel model_;
    std::vector<WelcomeWordEmission> emissions_;
    WelcomeWordImageCache wordImages_;
    IconLayers iconLayers_;
    QPointer<WelcomeActivationView> surface_;
    QWidget* titleBlock_;
    QGraphicsOpacityEffect* titleOpacity_ = nullptr;
    OwnedTimer frameTimer_;
    Duration frameTimerInterval_{};
};

}  // namespace tessaly
