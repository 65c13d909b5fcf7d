#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "media/core/MediaPlaybackSeekPreview.h"
#include "media/core/MediaPlaybackSnapshot.h"
#include "media/nowplaying/MediaPlaybackAdapter.h"
#include "panel/PanelServices.h"
#include "platform/processes/ChildProcess.h"
#include "platform/desktop/workspace/ApplicationIcon.h"

#include <QImage>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class SettingsStore;
class Workspace;

// Whether a session is played by a web browser (or its helpers). Those are controlled through
// the panel's browser tabs, so the now-playing card never shows them.
bool isBrowserMediaSession(const MediaPlaybackSnapshot& snapshot);

// Follows what is playing through the now-playing adapter and sends it transport commands. One
// stream process runs while the controller is enabled and started; each command runs a process of
// its own with a 4 s limit. Demonstration players show a fixed pair of tracks and start nothing.
//
// Main thread only. Timers run on the scheduler; process callbacks carry the generation of the
// launch that installed them and are dropped once it has moved on.
class MediaPlaybackController final : public PanelMediaPlayback {
    Q_OBJECT

public:
    struct Services {
        Scheduler& scheduler;
        ChildProcessFactory processes;
        const Workspace& workspace;
        MediaPlaybackAdapter adapter;
        // The icon of a demonstration application by bundle identifier (demonstration players).
        std::function<ApplicationIconPtr(const std::string& bundleID)> demonstrationIcon{};
    };

    static constexpr const char* enabledKey = "mediaPlaybackControlsEnabled";
    static constexpr const char* unavailableText = "暂时无法控制播放器，请稍后重试。";
    static constexpr const char* itemChangedText = "歌曲或播放器已切换，请重新操作。";

    MediaPlaybackController(SettingsStore& defaults, bool sessionOnly, Services services, QObject* parent = nullptr);
    ~MediaPlaybackController() override;

    // Published state.
    std::optional<MediaPlaybackSnapshot> snapshot() const override { return snapshot_; }
    bool isEnabled() const override { return isEnabled_; }
    const std::optional<QImage>& artworkImage() const { return artworkImage_; }
    bool artworkIsPlayerIcon() const { return artworkIsPlayerIcon_; }
    bool isBusy() const { return isBusy_; }
    bool hasCurrentSession() const { return hasCurrentSession_; }
    const std::optional<MediaPlaybackSeekPreview>& seekPreview() const { return seekPreview_; }
    const std::optional<std::string>& errorMessage() const override { return errorMessage_; }
    const std::string& feedbackID() const override { return feedbackID_; }
    bool sessionOnly() const { return sessionOnly_; }

    // Stores the choice and starts or stops.
    void setEnabled(bool enabled);
    // Launches the stream when enabled and none runs.
    void start() override;
    // Ends both processes and clears the session.
    void stop() override;
    // "play", "pause", "next", "previous" or "seek" (with `position`) for the item the user saw.
    // Refused silently while busy, for another item, or when the session does not allow it.
    void perform(std::string_view action, const MediaPlaybackSnapshot::Identity& expected,
                 std::optional<double> position = std::nullopt);

    std::string playerName() const;
    std::optional<QImage> playerIcon() const;
    // The seek preview's target while it is for this item, else the extrapolated position.
    double displayedPosition(const MediaPlaybackSnapshot& snapshot, WallTime at) const;

    bool isDemoPlayer() const { return isDemoPlayer_; }
    void setDemoPlayer(bool demo) { isDemoPlayer_ = demo; }
    // Shows demonstration track `index` (0 or 1) with a drawn artwork.
    void setDemoTrack(int index, bool playing, double position);

    // One line of the stream (without its line feed).
    void consume(std::string_view line);

Q_SIGNALS:
    void snapshotChanged();
    void artworkImageChanged();
    void artworkIsPlayerIconChanged();
    void isBusyChanged();
    void hasCurrentSessionChanged();
    void seekPreviewChanged();
    void errorMessageChanged();
    void feedbackIDChanged();
    void isEnabledChanged();

private:
    void updateSession(std::optional<MediaPlaybackSnapshot> session);
    // Every assignment runs the artwork update and then the seek-preview check.
    void setSnapshot(std::optional<MediaPlaybackSnapshot> snapshot);
    void setHasCurrentSession(bool value);
    void setBusy(bool value);
    void setArtwork(std::optional<QImage> image, bool isPlayerIcon);
    void updateArtwork();
    void clearArtwork();
    void beginSeekPreview(const MediaPlaybackSnapshot& item, double position);
    void clearSeekPreview();
    void setSeekPreview(std::optional<MediaPlaybackSeekPreview> preview);
    void refresh();
    void fail(std::string_view sourceText);
    void stopProcess(const std::shared_ptr<ChildProcess>& process);
    // Lets go of a process once the event loop is back: it may be delivering a callback now.
    static void release(std::shared_ptr<ChildProcess> process);
    void streamEnded(std::uint64_t generation, bool failed);
    void commandEnded(std::uint64_t generation, bool itemChanged, bool failed);
    void performDemo(std::string_view action, const MediaPlaybackSnapshot::Identity& expected,
                     std::optional<double> position);
    bool isPlayerIcon(const QImage& artwork) const;
    void publishChanged();

    SettingsStore& defaults_;
    bool sessionOnly_;
    Services services_;

    std::optional<MediaPlaybackSnapshot> snapshot_;
    std::optional<QImage> artworkImage_;
    bool artworkIsPlayerIcon_ = false;
    bool isBusy_ = false;
    bool hasCurrentSession_ = false;
    std::optional<MediaPlaybackSeekPreview> seekPreview_;
    std::optional<std::string> errorMessage_;
    std::string feedbackID_;
    bool isEnabled_ = true;
    bool isDemoPlayer_ = false;

    std::shared_ptr<ChildProcess> stream_;
    std::shared_ptr<ChildProcess> command_;
    std::uint64_t streamGeneration_ = 0;
    std::uint64_t commandGeneration_ = 0;
    std::uint64_t nextGeneration_ = 1;

    OwnedTimer commandTimeout_;
    OwnedTimer refreshTask_;
    OwnedTimer clearSessionTask_;
    OwnedTimer clearArtworkTask_;
    OwnedTimer seekPreviewTimeout_;

    std::optional<std::string> displayedArtworkData_;
    std::optional<MediaPlaybackSnapshot::Identity> displayedArtworkIdentity_;
    std::optional<std::string> artworkPlayerKey_;
};

}  // namespace tessaly
