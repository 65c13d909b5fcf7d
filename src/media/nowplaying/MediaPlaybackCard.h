#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "media/nowplaying/MediaPlaybackCardState.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <optional>

class QAction;
class QMenu;
class QStackedWidget;

namespace tessaly {

class DemoAudioSource;
class MediaCardArtwork;
class MediaCardButton;
class MediaCardSlider;
class MediaPlaybackController;
class OutputStateReadings;
class PanelAudioSource;
class ApplicationListControls;
class PanelDigitsLabel;
class PanelElidedLabel;

// The quick panel's card of what one player plays: artwork, title and subtitle, previous, play or
// pause and next, the playing application's own volume, and the position with a seek slider. It
// observes its player and the audio controller and is built once: a change updates its parts in
// place, and only the position row is read again every second (on the scheduler). Without a
// session it is hidden and takes no room. It draws no background: the host puts it on a card.
//
// The application's volume and mute are its row's in the application list (`applications`), a
// demonstration player's those of the demonstration model (`demo`), which may be null when the
// card shows no demonstration player.
//
// Main thread only.
class MediaPlaybackCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr Duration positionInterval = std::chrono::seconds(1);

    MediaPlaybackCard(MediaPlaybackController& controller, PanelAudioSource& audio, const OutputStateReadings& outputs,
                      ApplicationListControls& applications, DemoAudioSource* demo,
                      Scheduler& scheduler, QWidget* parent = nullptr);
    ~MediaPlaybackCard() override;

    const MediaPlaybackCardState& state() const { return state_; }
    const MediaPlaybackCardValues& values() const { return values_; }

    // The parts, for the tests.
    MediaCardArtwork* artwork() const { return artwork_; }
    PanelElidedLabel* titleLine() const { return title_; }
    PanelElidedLabel* subtitleLine() const { return subtitle_; }
    MediaCardButton* transportButton(std::size_t index) const { return transport_[index]; }
    MediaCardButton* volumeButton() const { return volumeButton_; }
    QAction* muteAction() const { return muteAction_; }
    QWidget* volumeRow() const { return volumeRow_; }
    MediaCardSlider* volumeSlider() const { return volumeSlider_; }
    PanelDigitsLabel* volumePercent() const { return volumePercent_; }
    MediaCardSlider* seekSlider() const { return seekSlider_; }
    PanelDigitsLabel* elapsedLabel() const { return elapsed_; }
    PanelDigitsLabel* durationLabel() const { return duration_; }
    bool showsVolumeRow() const;

    // Reads the player and the audio controller again (also done at each change they report).
    void refresh();

private:
    void refreshPosition();
    void transportClicked(std::size_t index);
    void seekBegan();
    void seekWritten(double value);
    void seekEnded();
    void volumeClicked();
    void muteTriggered();
    void volumeWritten(double value);

    MediaPlaybackController& controller_;
    PanelAudioSource& audio_;
    const OutputStateReadings& outputs_;
    ApplicationListControls& applications_;
    DemoAudioSource* demo_;
    Scheduler& scheduler_;
    MediaPlaybackCardState state_;
    MediaPlaybackCardValues values_;
    // The snapshot last drawn: what the user saw, and what a command is meant for.
    std::optional<MediaPlaybackSnapshot> shown_;
    double shownPosition_ = 0;
    bool hiddenWithoutSession_ = false;
    std::optional<std::string> playerKey_;
    bool playerIsDemo_ = false;
    std::optional<QImage> playerIcon_;
    std::string playerName_;
    OwnedTimer positionTimer_;

    MediaCardArtwork* artwork_ = nullptr;
    PanelElidedLabel* title_ = nullptr;
    PanelElidedLabel* subtitle_ = nullptr;
    QStackedWidget* controlArea_ = nullptr;
    std::array<MediaCardButton*, 3> transport_{};
    QWidget* volumeRow_ = nullptr;
    MediaCardSlider* volumeSlider_ = nullptr;
    PanelDigitsLabel* volumePercent_ = nullptr;
    MediaCardButton* volumeButton_ = nullptr;
    QMenu* muteMenu_ = nullptr;
    QAction* muteAction_ = nullptr;
    PanelDigitsLabel* elapsed_ = nullptr;
    MediaCardSlider* seekSlider_ = nullptr;
    PanelDigitsLabel* duration_ = nullptr;
};

}  // namespace tessaly
