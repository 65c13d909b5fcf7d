/*
 * Tracks the current media session by reading lines from a long-lived adapter process, and runs
 * one short adapter process for each transport command. Stream output goes through a line buffer
 * to consume, updateSession and setSnapshot, which also brings the artwork and the seek preview
 * into step. Commands pass the checks in perform, end in commandEnded, and are followed by a
 * signal asking the stream process for attention. Stream and command launches draw numbers from
 * one shared counter, and a callback whose number is no longer current does nothing. Demonstration
 * mode bypasses the processes and replaces the snapshot directly.
 */
#include "media/nowplaying/MediaPlaybackController.h"
#include "foundation/Log.h"
#include "foundation/Identity.h"

#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Json.h"
#include "foundation/text/Uuid.h"
#include "media/nowplaying/MediaArtworkComparison.h"
#include "media/nowplaying/MediaPlaybackLineBuffer.h"
#include "platform/desktop/workspace/Workspace.h"
#include "telemetry/core/AppAnalytics.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPainter>

#include <array>
#include <cmath>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

constexpr auto commandTimeLimit = 4s;
// Time between the terminate signal and the kill signal in stopProcess. A command that hangs is
// therefore killed 4.5 s after its launch.
constexpr auto killDelay = 500ms;
constexpr auto refreshDelay = 200ms;
constexpr auto sessionClearDelay = 600ms;
constexpr auto artworkClearDelay = 800ms;
// Longer than the 4.5 s after which a hanging command is killed, so the preview is normally still
// there when the command's result arrives.
constexpr auto seekPreviewLimit = 5s;

// An identifier matches when it equals a listed name or continues it after a dot.
// "com.google.Chrome.helper" matches "com.google.Chrome", while "com.google.Chromecast" does not,
// because the character after the name is not a dot.
bool isBrowserIdentifier(const std::string& identifier) {
    static const std::array<const char*, 19> browsers{
        "com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.google.Chrome", "com.microsoft.edgemac",
        "com.brave.Browser", "org.mozilla.firefox", "org.chromium.Chromium", "com.operasoftware.Opera",
        "com.vivaldi.Vivaldi", "company.thebrowser.Browser",
        // The desktop-file names of the browsers on Linux.
        "firefox", "firefox-esr", "chromium", "google-chrome", "microsoft-edge", "brave-browser", "vivaldi-stable",
        "opera", "org.gnome.Epiphany"};
    if (identifier.starts_with("com.apple.WebKit.")) return true;
    for (const std::string_view browser : browsers) {
        if (identifier == browser) return true;
        // The strict size comparison comes first so that the index of the following character is
        // within the string.
        if (identifier.size() > browser.size() && identifier.starts_with(browser) && identifier[browser.size()] == '.') {
            return true;
        }
    }
    return false;
}

// "Music.app" becomes "Music". The search starts from the beginning after each erasure, so a
// ".app" formed by joining the remaining pieces is removed too.
std::string withoutAppSuffix(std::string name) {
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app")) name.erase(at, 4);
    return name;
}

// Yields nothing for a missing icon and also for one that renders to a null image, so callers need
// to test only the optional.
std::optional<QImage> imageOf(const ApplicationIconPtr& icon) {
    if (!icon) return std::nullopt;
    const QImage image = QIcon(QString::fromStdString(icon->path())).pixmap(QSize(160, 160)).toImage();
    if (image.isNull()) return std::nullopt;
    return image;
}

bool isUsableNumber(std::optional<double> value) { return value && std::isfinite(*value); }

QImage demonstrationArtwork() {
    constexpr int side = 160;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgbF(0.13f, 0.23f, 0.34f));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The drawing is laid out from the bottom edge; rows of the image count from the top.
    painter.setBrush(QColor::fromRgbF(0.91f, 0.85f, 0.67f));
    // Converts a distance from the bottom into a row from the top: 160 - 82 - 48 puts the circle's
    // upper edge at row 30 and its lower edge at row 78.
    painter.drawEllipse(QRectF(83, side - 82 - 48, 48, 48));
    const std::array<std::pair<int, float>, 5> bars{{{24, 0.12f}, {32, 0.145f}, {40, 0.17f}, {48, 0.195f}, {56, 0.22f}}};
    for (const auto& [y, opacity] : bars) {
        painter.setBrush(QColor::fromRgbF(0.85f, 0.85f, 0.85f, opacity));
        // The bar at height 24 starts at row 134 and the one at height 56 at row 102, so the bars
        // grow more opaque going up.
        painter.drawRect(QRectF(20, side - y - 2, 120, 2));
    }
    return image;
}

}  // namespace

// Either identifier is enough, so a helper process with an unlisted identifier is still caught
// through its parent. A session with neither identifier does not count as a browser.
bool isBrowserMediaSession(const MediaPlaybackSnapshot& snapshot) {
    return (snapshot.bundleIdentifier && isBrowserIdentifier(*snapshot.bundleIdentifier)) ||
           (snapshot.parentApplicationBundleIdentifier && isBrowserIdentifier(*snapshot.parentApplicationBundleIdentifier));
}

MediaPlaybackController::MediaPlaybackController(SettingsStore& defaults, bool sessionOnly, Services services,
                                                 QObject* parent)
    : PanelMediaPlayback(parent), defaults_(defaults), sessionOnly_(sessionOnly), services_(std::move(services)),
      feedbackID_(uuid::makeV4()), isEnabled_(defaults.boolValue(enabledKey).value_or(true)) {
    // Both numbers come from the same counter, here 1 and 2, so a stream launch and a command
    // launch never share one.
    streamGeneration_ = nextGeneration_++;
    commandGeneration_ = nextGeneration_++;
    if (auto* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &MediaPlaybackController::stop);
    }
}

MediaPlaybackController::~MediaPlaybackController() {
    // QPointer is still set while this destructor body runs, so the guard in the callbacks would
    // not stop them yet. Moving both generations on does.
    streamGeneration_ = nextGeneration_++;
    commandGeneration_ = nextGeneration_++;
    for (auto* task : {&commandTimeout_, &refreshTask_, &clearSessionTask_, &clearArtworkTask_, &seekPreviewTimeout_}) {
        task->cancel();
    }
    // The processes end on their own time: the kill follow-ups hold them, not this controller.
    for (auto* process : {&stream_, &command_}) {
        stopProcess(*process);
        release(std::move(*process));
    }
}

void MediaPlaybackController::release(std::shared_ptr<ChildProcess> process) {
    if (!process) return;
    if (auto* application = QCoreApplication::instance()) {
        // The queued function has an empty body; its capture is what keeps the process alive until
        // the event has been handled. Callers move their pointer in, which leaves their own member
        // null.
        QMetaObject::invokeMethod(application, [process = std::move(process)] {}, Qt::QueuedConnection);
    }
}

// The choice is stored even when it is unchanged, and start still runs then, so enabling again
// relaunches a stream that has ended. isEnabled_ must be assigned before start, which returns
// early without it.
void MediaPlaybackController::setEnabled(bool enabled) {
    defaults_.set(enabledKey, SettingsValue(enabled));
    if (isEnabled_ != enabled) {
        isEnabled_ = enabled;
        Q_EMIT isEnabledChanged();
        publishChanged();
    }
    if (enabled) {
        start();
    } else {
        stop();
    }
}

void MediaPlaybackController::start() {
    // A non-null stream_ means a stream is already held. streamEnded, stop and a failed launch set
    // it to null, which is what permits the next launch.
    if (!isEnabled_ || stream_) return;
    const auto launch = services_.adapter.makeProcess("stream");
    if (!launch) {
        // The stream starts with the panel or the settings window, not at the user's request:
        // its failure is logged, and a toast answers only a command the user gave.
        Logger("NowPlaying").error("Now playing: no adapter to start");
        return;
    }
    std::shared_ptr<ChildProcess> process = services_.processes();
    const auto generation = nextGeneration_++;
    streamGeneration_ = generation;
    // Each launch gets its own buffer, so an unfinished line from an earlier stream cannot be
    // joined to the output of this one.
    auto buffer = std::make_shared<MediaPlaybackLineBuffer>();
    QPointer<MediaPlaybackController> self(this);
    ChildProcess::Callbacks callbacks;
    callbacks.output = [self, generation, buffer](std::string_view chunk) {
        for (const auto& line : buffer->append(chunk)) {
            // Checked for each line, not once per chunk: consuming a line emits signals, and a
            // slot may stop or delete the controller before the next line is handled.
            if (!self || self->streamGeneration_ != generation) return;
            self->consume(line);
        }
    };
    callbacks.finished = [self, generation](ChildProcess::Exit exit) {
        if (self) self->streamEnded(generation, exit.status != 0);
    };
    process->setCallbacks(std::move(callbacks));
    stream_ = process;
    // A value that tests true here means the launch failed.
    if (process->start(*launch)) {
        stream_.reset();
        release(std::move(process));
        Logger("NowPlaying").error("Now playing: the adapter's stream did not start");
    }
}

// Clears the session at once, without the 600 ms grace that a "no session" line gets, since no
// further line can come from this stream. It does not relaunch; the emptied stream_ lets a later
// start do so.
void MediaPlaybackController::streamEnded(std::uint64_t generation, bool failed) {
    if (generation != streamGeneration_) return;
    release(std::move(stream_));
    clearSessionTask_.cancel();
    clearSessionTask_ = {};
    setHasCurrentSession(false);
    setSnapshot(std::nullopt);
    if (failed) Logger("NowPlaying").error("Now playing: the adapter's stream ended with a failure");
}

// Since the old callbacks are now ignored, neither streamEnded nor commandEnded will tidy up, and
// the busy flag, session and timers have to be reset here. isEnabled_ stays as it is, so start can
// be called again.
void MediaPlaybackController::stop() {
    streamGeneration_ = nextGeneration_++;
    commandGeneration_ = nextGeneration_++;
    for (auto* process : {&stream_, &command_}) {
        if (!*process) continue;
        // The new generations already make their callbacks do nothing.
        stopProcess(*process);
        release(std::move(*process));
    }
    for (auto* task : {&commandTimeout_, &refreshTask_, &clearSessionTask_}) {
        task->cancel();
        *task = {};
    }
    clearSeekPreview();
    setHasCurrentSession(false);
    // Also removes the artwork and its timer, because setSnapshot runs updateArtwork, which calls
    // clearArtwork when there is no snapshot. That is why clearArtworkTask_ is absent from the
    // loop above.
    setSnapshot(std::nullopt);
    setBusy(false);
    if (errorMessage_) {
        errorMessage_.reset();
        Q_EMIT errorMessageChanged();
        publishChanged();
    }
}

void MediaPlaybackController::stopProcess(const std::shared_ptr<ChildProcess>& process) {
    if (!process || !process->isRunning()) return;
    process->sendSignal(ChildProcess::Signal::terminate);
    // The follow-up holds the process; a child already reaped by then is never signalled.
    services_.scheduler.after(killDelay, [process] {
        if (process->isRunning()) process->sendSignal(ChildProcess::Signal::kill);
    });
}

// An ignored line leaves the state and the running timers untouched; only the other two kinds
// reach updateSession.
void MediaPlaybackController::consume(std::string_view line) {
    auto decoded = decodeMediaPlaybackLine(line);
    switch (decoded.kind) {
    case MediaPlaybackLine::Kind::ignored: return;
    case MediaPlaybackLine::Kind::noSession: updateSession(std::nullopt); return;
    case MediaPlaybackLine::Kind::session: updateSession(std::move(decoded.snapshot)); return;
    }
}

// A browser session clears the card immediately. Another session replaces the snapshot and cancels
// a pending clear. No session drops hasCurrentSession_ at once, so perform refuses commands, but
// keeps the snapshot for 600 ms: a session arriving after 300 ms replaces it without the card
// going empty in between.
void MediaPlaybackController::updateSession(std::optional<MediaPlaybackSnapshot> session) {
    if (session && isBrowserMediaSession(*session)) {
        clearSessionTask_.cancel();
        clearSessionTask_ = {};
        clearSeekPreview();
        setHasCurrentSession(false);
        setSnapshot(std::nullopt);
        return;
    }
    if (session) {
        clearSessionTask_.cancel();
        clearSessionTask_ = {};
        setHasCurrentSession(true);
        setSnapshot(std::move(session));
        return;
    }
    setHasCurrentSession(false);
    if (!snapshot_) return;
    // The running timer is not restarted, so repeated lines cannot postpone the clear. With lines
    // at 0 ms and 500 ms the snapshot still goes at 600 ms.
    if (clearSessionTask_.isActive()) return;
    QPointer<MediaPlaybackController> self(this);
    clearSessionTask_ = services_.scheduler.after(sessionClearDelay, [self] {
        if (!self) return;
        self->clearSessionTask_ = {};
        // setDemoTrack sets the flag without cancelling this timer, so the flag is tested again
        // before the snapshot is dropped.
        if (!self->hasCurrentSession_) self->setSnapshot(std::nullopt);
    });
}

void MediaPlaybackController::setSnapshot(std::optional<MediaPlaybackSnapshot> snapshot) {
    // Must be computed before the move below. An equal snapshot emits no snapshotChanged, yet the
    // artwork and the preview are still checked, the latter because its check also depends on the
    // current time.
    const bool changed = snapshot != snapshot_;
    snapshot_ = std::move(snapshot);
    // Runs after snapshot_ is assigned, since it reads the new value, and before snapshotChanged,
    // so slots of that signal find artwork that has already been updated.
    updateArtwork();
    if (seekPreview_) {
        if (!snapshot_ || !seekPreview_->shouldKeep(*snapshot_, services_.scheduler.wallNow())) clearSeekPreview();
    }
    if (changed) {
        Q_EMIT snapshotChanged();
        publishChanged();
    }
}

void MediaPlaybackController::setHasCurrentSession(bool value) {
    if (hasCurrentSession_ == value) return;
    hasCurrentSession_ = value;
    Q_EMIT hasCurrentSessionChanged();
    publishChanged();
}

void MediaPlaybackController::setBusy(bool value) {
    if (isBusy_ == value) return;
    isBusy_ = value;
    Q_EMIT isBusyChanged();
    publishChanged();
}

void MediaPlaybackController::publishChanged() { Q_EMIT changed(); }

// MARK: - Transport commands

void MediaPlaybackController::perform(std::string_view action, const MediaPlaybackSnapshot::Identity& expected,
                                      std::optional<double> position) {
    if (isDemoPlayer_) {
        performDemo(action, expected, position);
        return;
    }
    if (!isEnabled_ || !hasCurrentSession_ || isBusy_) return;
    // The item may have changed between the user's click and this call; the comparison keeps a
    // command meant for one track from reaching another.
    if (!snapshot_ || !snapshot_->identity().isSameItem(expected)) return;
    refreshTask_.cancel();
    if (action == "seek") {
        // A negative target is refused, whereas one past the end is accepted and shortened to the
        // duration further down.
        if (!snapshot_->canSeek() || !position || !std::isfinite(*position) || *position < 0) return;
    } else if (action == "next" || action == "previous") {
        // A flag the session does not report counts as false, so skipping is allowed unless it is
        // explicitly prohibited or an advertisement is playing.
        if (snapshot_->prohibitsSkip.value_or(false) || snapshot_->isAdvertisement.value_or(false)) return;
    } else if (action != "play" && action != "pause") {
        return;
    }
    auto launch = services_.adapter.makeProcess("command");
    if (!launch) {
        fail(unavailableText);
        return;
    }
    std::string expectedText;
    // Done before the busy flag and the generation are touched, so a failure here needs only the
    // error message and nothing to undo.
    try {
        expectedText = expected.toJson().dump();
    } catch (const std::exception&) {
        fail(unavailableText);
        return;
    }
    MediaPlaybackAdapter::setVariable(*launch, "QZ_MEDIA_EXPECTED", expectedText);
    MediaPlaybackAdapter::setVariable(*launch, "QZ_MEDIA_ACTION", std::string(action));
    if (position) {
        double value = *position;
        const auto duration = snapshot_->duration;
        // With a duration of 200 and a position of 250 the text becomes "200.0". A missing,
        // non-finite or zero duration sets no upper limit.
        if (isUsableNumber(duration) && *duration > 0 && *duration < value) value = *duration;
        std::string text = json::shortestText(value);
        // Always with a fraction: seventy-five seconds is "75.0".
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        MediaPlaybackAdapter::setVariable(*launch, "QZ_MEDIA_POSITION", text);
    }
    // The command's output is not read; its exit status alone tells the result.
    launch->outputMode = ChildProcess::OutputMode::discarded;
    std::shared_ptr<ChildProcess> process = services_.processes();
    const auto generation = nextGeneration_++;
    commandGeneration_ = generation;
    AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::playback);
    // Set before the launch, so a second perform is refused until commandEnded, stop or the
    // failure branch below resets it.
    setBusy(true);
    if (errorMessage_) {
        errorMessage_.reset();
        Q_EMIT errorMessageChanged();
        publishChanged();
    }
    QPointer<MediaPlaybackController> self(this);
    ChildProcess::Callbacks callbacks;
    callbacks.finished = [self, generation](ChildProcess::Exit exit) {
        // Only a normal exit with 3 means the item changed; SIGQUIT is signal 3 as well.
        if (self) self->commandEnded(generation, exit.status == 3, exit.status != 0);
    };
    process->setCallbacks(std::move(callbacks));
    command_ = process;
    // The preview starts before the process does, so the displayed position moves to the target at
    // once. Another kind of command ends a preview left from an earlier seek.
    if (action == "seek" && position) {
        beginSeekPreview(*snapshot_, *position);
    } else {
        clearSeekPreview();
    }
    if (process->start(*launch)) {
        clearSeekPreview();
        command_.reset();
        release(std::move(process));
        setBusy(false);
        fail(unavailableText);
        return;
    }
    commandTimeout_.cancel();
    // The timer only asks the process to end. The generation stays current, so the finished
    // callback still reaches commandEnded, which resets the busy flag. Capturing the process ties
    // the limit to this launch and not to whatever command_ holds later.
    commandTimeout_ = services_.scheduler.after(commandTimeLimit, [self, generation, process] {
        if (!self || self->commandGeneration_ != generation || !process->isRunning()) return;
        self->stopProcess(process);
    });
}

// After a successful seek the preview is left in place; it goes when a later snapshot fails
// shouldKeep or when its 5 s run out. The refresh follows failures as well, since the state shown
// may be outdated then too.
void MediaPlaybackController::commandEnded(std::uint64_t generation, bool itemChanged, bool failed) {
    if (generation != commandGeneration_) return;
    commandTimeout_.cancel();
    commandTimeout_ = {};
    release(std::move(command_));
    setBusy(false);
    if (failed) {
        clearSeekPreview();
        fail(itemChanged ? itemChangedText : unavailableText);
    }
    refresh();
}

void MediaPlaybackController::refresh() {
    refreshTask_.cancel();
    QPointer<MediaPlaybackController> self(this);
    refreshTask_ = services_.scheduler.after(refreshDelay, [self] {
        // Conditions are tested when the timer fires, because the stream may have ended or been
        // disabled during the 200 ms.
        if (!self || !self->isEnabled_ || !self->stream_ || !self->stream_->isRunning()) return;
        self->stream_->sendSignal(ChildProcess::Signal::user1);
    });
}

void MediaPlaybackController::fail(std::string_view sourceText) {
    errorMessage_ = L10n::text(sourceText);
    // A new identifier for each failure lets observers tell two failures with the same text apart.
    // Both members are assigned before the first signal, so slots see a matching pair.
    feedbackID_ = uuid::makeV4();
    Q_EMIT errorMessageChanged();
    Q_EMIT feedbackIDChanged();
    publishChanged();
}

// MARK: - Position and seek preview

double MediaPlaybackController::displayedPosition(const MediaPlaybackSnapshot& snapshot, WallTime at) const {
    // The target is a fixed value, so the displayed position does not advance while the preview
    // lasts, even during playback.
    if (seekPreview_ && seekPreview_->identity.isSameItem(snapshot.identity())) return seekPreview_->target;
    return snapshot.position(at);
}

void MediaPlaybackController::beginSeekPreview(const MediaPlaybackSnapshot& item, double position) {
    // Also cancels the previous preview's timeout, which could otherwise cut the new preview
    // short.
    clearSeekPreview();
    setSeekPreview(MediaPlaybackSeekPreview::make(item, position, services_.scheduler.wallNow()));
    QPointer<MediaPlaybackController> self(this);
    seekPreviewTimeout_ = services_.scheduler.after(seekPreviewLimit, [self] {
        if (!self) return;
        self->seekPreviewTimeout_ = {};
        self->clearSeekPreview();
    });
}

void MediaPlaybackController::clearSeekPreview() {
    seekPreviewTimeout_.cancel();
    seekPreviewTimeout_ = {};
    if (seekPreview_) setSeekPreview(std::nullopt);
}

void MediaPlaybackController::setSeekPreview(std::optional<MediaPlaybackSeekPreview> preview) {
    if (preview == seekPreview_) return;
    seekPreview_ = std::move(preview);
    Q_EMIT seekPreviewChanged();
    publishChanged();
}

// MARK: - Artwork and player

void MediaPlaybackController::setArtwork(std::optional<QImage> image, bool isPlayerIcon) {
    // Compares cache keys, not pixels. Copies of one QImage share a key, so passing artworkImage_
    // back in can change the icon flag without announcing a new image, while decoding the same
    // bytes again counts as a change.
    const bool imageChanged = image.has_value() != artworkImage_.has_value() ||
                              (image && artworkImage_ && image->cacheKey() != artworkImage_->cacheKey());
    artworkImage_ = std::move(image);
    const bool iconChanged = artworkIsPlayerIcon_ != isPlayerIcon;
    artworkIsPlayerIcon_ = isPlayerIcon;
    if (imageChanged) Q_EMIT artworkImageChanged();
    if (iconChanged) Q_EMIT artworkIsPlayerIconChanged();
    if (imageChanged || iconChanged) publishChanged();
}

// playerIcon reads snapshot_, so the comparison is only meaningful once the snapshot of the
// artwork's player has been assigned.
bool MediaPlaybackController::isPlayerIcon(const QImage& artwork) const {
    return MediaArtworkComparison::isApplicationIcon(artwork, playerIcon());
}

// Artwork with unchanged bytes is kept without decoding, and new bytes are decoded and shown.
// Without usable data the old image stays for the same item, stays up to 800 ms for another item
// of the same player, and goes at once for another player. The clear timer does not recheck
// anything when it fires, so each branch that settles on an image has to cancel it.
void MediaPlaybackController::updateArtwork() {
    if (!snapshot_) {
        clearArtwork();
        return;
    }
    const auto key = snapshot_->playerKey();
    const auto identity = snapshot_->identity();
    const auto& data = snapshot_->artworkData;
    if (data && data == displayedArtworkData_ && artworkImage_) {
        // The image is the same but the player is not, so whether it equals the player's icon has
        // to be decided again.
        if (artworkPlayerKey_ != key) {
            setArtwork(artworkImage_, isPlayerIcon(*artworkImage_));
            artworkPlayerKey_ = key;
        }
        clearArtworkTask_.cancel();
        clearArtworkTask_ = {};
        displayedArtworkIdentity_ = identity;
        return;
    }
    if (data) {
        // Data that cannot be decoded falls through and is treated like missing artwork.
        if (auto image = decodeMediaArtwork(*data)) {
            clearArtworkTask_.cancel();
            clearArtworkTask_ = {};
            displayedArtworkData_ = data;
            displayedArtworkIdentity_ = identity;
            const bool icon = isPlayerIcon(*image);
            artworkPlayerKey_ = key;
            setArtwork(std::move(image), icon);
            return;
        }
    }
    // An image without a recorded identity is left alone. setDemoTrack's drawing is such a case,
    // as it is set through setArtwork directly.
    if (!artworkImage_ || !displayedArtworkIdentity_) return;
    if (identity.isSameItem(*displayedArtworkIdentity_)) {
        if (artworkPlayerKey_ != key) {
            setArtwork(artworkImage_, isPlayerIcon(*artworkImage_));
            artworkPlayerKey_ = key;
        }
        clearArtworkTask_.cancel();
        clearArtworkTask_ = {};
        return;
    }
    if (identity.pid == displayedArtworkIdentity_->pid && identity.bundle == displayedArtworkIdentity_->bundle) {
        // As with the session timer, further updates do not extend the delay. If the new track's
        // cover arrives after 300 ms, it replaces the old one directly.
        if (clearArtworkTask_.isActive()) return;
        QPointer<MediaPlaybackController> self(this);
        clearArtworkTask_ = services_.scheduler.after(artworkClearDelay, [self] {
            if (self) self->clearArtwork();
        });
        return;
    }
    clearArtwork();
}

void MediaPlaybackController::clearArtwork() {
    clearArtworkTask_.cancel();
    clearArtworkTask_ = {};
    displayedArtworkData_.reset();
    displayedArtworkIdentity_.reset();
    artworkPlayerKey_.reset();
    setArtwork(std::nullopt, false);
}

std::optional<QImage> MediaPlaybackController::playerIcon() const {
    if (!snapshot_) return std::nullopt;
    if (isDemoPlayer_ && snapshot_->bundleIdentifier) {
        if (!services_.demonstrationIcon) return std::nullopt;
        return imageOf(services_.demonstrationIcon(*snapshot_->bundleIdentifier));
    }
    // The parent application is preferred, so a helper process is shown as the application it
    // belongs to. The process identifier is consulted only when no identifier is present or the
    // workspace cannot resolve it.
    const auto& identifier = snapshot_->parentApplicationBundleIdentifier ? snapshot_->parentApplicationBundleIdentifier
                                                                          : snapshot_->bundleIdentifier;
    if (identifier) {
        if (const auto url = services_.workspace.urlForApplication(*identifier)) {
            return imageOf(services_.workspace.iconForFile(*url));
        }
    }
    if (const auto running = services_.workspace.runningApplication(snapshot_->processIdentifier)) {
        return imageOf(running->icon);
    }
    return std::nullopt;
}

std::string MediaPlaybackController::playerName() const {
    if (isDemoPlayer_) return identity::displayName;
    if (!snapshot_) return {};
    // The player's own desktop entry and name come before the application that runs its process:
    // on this desktop that may be the interpreter of a script ("Python (v3.11)").
    const auto& identifier = snapshot_->parentApplicationBundleIdentifier ? snapshot_->parentApplicationBundleIdentifier
                                                                          : snapshot_->bundleIdentifier;
    if (identifier) {
        if (const auto url = services_.workspace.urlForApplication(*identifier)) {
            if (const auto bundle = services_.workspace.bundle(*url)) {
                // Takes the display name if the bundle has one, else its plain name. With neither,
                // the search goes on to the name the player reports, then the running application,
                // then a general text.
                if (const auto& name = bundle->displayName ? bundle->displayName : bundle->name) {
                    return withoutAppSuffix(*name);
                }
            }
        }
    }
    if (snapshot_->playerIdentity && !snapshot_->playerIdentity->empty()) return *snapshot_->playerIdentity;
    if (const auto running = services_.workspace.runningApplication(snapshot_->processIdentifier);
        running && running->localizedName) {
        return *running->localizedName;
    }
    return L10n::text("正在播放");
}

// MARK: - Demonstration players

void MediaPlaybackController::setDemoTrack(int index, bool playing, double position) {
    MediaPlaybackSnapshot demo;
    demo.processIdentifier = 0;
    // An index other than 1 selects the first track, here and in the identifier below, which
    // performDemo reads back to find the current track.
    demo.title = index == 1 ? "Arabesque No. 1" : "Clair de lune";
    demo.artist = "Claude Debussy";
    demo.contentItemIdentifier = "demo-" + std::to_string(index == 1 ? 1 : 0);
    demo.duration = 300;
    demo.elapsedTime = position;
    demo.playbackRate = 0;
    demo.playing = playing;
    demo.prohibitsSkip = false;
    demo.isAdvertisement = false;
    demo.isLiveStream = false;
    // Must precede setArtwork: it runs updateArtwork, which could otherwise remove the drawing or
    // schedule its removal when real artwork was shown before.
    setSnapshot(std::move(demo));
    setHasCurrentSession(true);
    setArtwork(demonstrationArtwork(), false);
}

void MediaPlaybackController::performDemo(std::string_view action, const MediaPlaybackSnapshot::Identity& expected,
                                          std::optional<double> position) {
    // Only the item is compared here; the enabled, session and busy checks in perform do not apply
    // to demonstration tracks.
    if (!snapshot_ || !snapshot_->identity().isSameItem(expected)) return;
    const int index = snapshot_->contentItemIdentifier == "demo-1" ? 1 : 0;
    const double current = snapshot_->elapsedTime.value_or(42);
    const bool playing = snapshot_->playing;
    if (action == "play" || action == "pause") {
        setDemoTrack(index, action == "play", current);
    } else if (action == "next" || action == "previous") {
        // With two tracks, next and previous both lead to the other one: 1 - 0 is 1 and 1 - 1 is
        // 0. The playing state carries over and the position restarts at 0.
        setDemoTrack(1 - index, playing, 0);
    } else if (action == "seek") {
        if (!position || !std::isfinite(*position)) return;
        // The upper bound equals the duration given in setDemoTrack. A target of -5 becomes 0 and
        // 310 becomes 300, so negative values are adjusted here instead of refused.
        setDemoTrack(index, playing, std::clamp(*position, 0.0, 300.0));
    }
}

}  // namespace tessaly
