/*
 * Builds the now-playing card's widgets once and then keeps them in step with the player and the
 * audio sources. Change signals lead to refresh(), which takes a snapshot, gathers the sources,
 * lets state_ derive values_ from them and copies the result into the widgets. refreshPosition()
 * is the lighter path for the time row alone, driven by a repeating timer, the seek preview and
 * the seek slider. Transport, seek and mute handlers work from shown_ and values_, so they act on
 * what the card last displayed.
 */
#include "media/nowplaying/MediaPlaybackCard.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "foundation/l10n/L10n.h"
#include "media/nowplaying/MediaPlaybackCardWidgets.h"
#include "media/nowplaying/MediaPlaybackController.h"
#include "panel/DemoAudioSource.h"
#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "panel/PanelAudioSource.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVisualElements.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// Lengths of the card, in points.
constexpr int rowSpacing = 10;
constexpr int topRowSpacing = 10;
// Used twice: between the control area and the volume button, and between the transport buttons.
constexpr int clusterSpacing = 12;
constexpr int controlAreaWidth = 104;
constexpr int controlAreaHeight = 28;
constexpr int horizontalPadding = 14;
constexpr int topPadding = 12;
constexpr int bottomPadding = 12;
constexpr qreal titleSize = 13;
constexpr qreal subtitleSize = 11;
constexpr qreal transportSymbolSize = 14;
constexpr qreal volumeSymbolSize = 12;
constexpr QSize buttonFrame{20, 28};
constexpr qreal smallTextSize = 10;
// A minimum width, so that changing digits do not move the slider beside them while the text fits
// in 30.
constexpr int timeTextWidth = 30;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The secondary case leaves the switch for the final return, which also gives any value outside
// the enumeration a colour.
AdaptiveColor colorOf(MediaVolumeButtonColor color) {
    switch (color) {
    case MediaVolumeButtonColor::accent:
        return ProductPalette::sliderAccent();
    case MediaVolumeButtonColor::orange:
        return ProductPalette::systemOrange();
    case MediaVolumeButtonColor::secondary:
        break;
    }
    return ProductPalette::secondaryLabel();
}

PanelDigitsLabel* smallDigits(bool trailing, QWidget* parent) {
    auto* label = new PanelDigitsLabel(ProductFont::system(smallTextSize), parent);
    label->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    label->setTrailing(trailing);
    label->setMinimumWidth(timeTextWidth);
    return label;
}

}  // namespace

// The controller, audio source, readings, application controls and scheduler are kept by reference
// and must outlive the card; `demo` may be null. Widgets are created first, signals connected
// next, and refresh() runs last because it uses nearly every widget pointer set here.
MediaPlaybackCard::MediaPlaybackCard(MediaPlaybackController& controller, PanelAudioSource& audio,
                                     const OutputStateReadings& outputs, ApplicationListControls& applications, DemoAudioSource* demo,
                                     Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      audio_(audio),
      outputs_(outputs),
      applications_(applications),
      demo_(demo),
      scheduler_(scheduler) {
    setObjectName(QStringLiteral("mediaPlaybackCard"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(horizontalPadding, topPadding, horizontalPadding, bottomPadding);
    rows->setSpacing(rowSpacing);

    auto* top = new QHBoxLayout();
    top->setSpacing(topRowSpacing);
    rows->addLayout(top);
    artwork_ = new MediaCardArtwork(this);
    top->addWidget(artwork_, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    // Titles, artists and player names are any player's text: plain, on one line, never markup.
    title_ = new PanelElidedLabel(ProductFont::system(titleSize, QFont::DemiBold), this);
    title_->setObjectName(QStringLiteral("mediaTitle"));
    subtitle_ = new PanelElidedLabel(ProductFont::system(subtitleSize), this);
    subtitle_->setObjectName(QStringLiteral("mediaSubtitle"));
    // Ignoring the width hint keeps a long title from widening the card. The labels take what the
    // row's stretch leaves them and shorten their text to fit.
    for (auto* line : {title_, subtitle_}) line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    subtitle_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    top->addLayout(titles, 1);

    auto* cluster = new QHBoxLayout();
    cluster->setSpacing(clusterSpacing);
    top->addLayout(cluster);
    // Transport buttons and volume slider share one fixed-size stack, so switching between them
    // does not move the titles or the volume button.
    controlArea_ = new QStackedWidget(this);
    controlArea_->setFixedSize(controlAreaWidth, controlAreaHeight);
    cluster->addWidget(controlArea_);

    auto* transportRow = new QWidget(controlArea_);
    auto* transportLayout = new QHBoxLayout(transportRow);
    transportLayout->setContentsMargins(0, 0, 0, 0);
    transportLayout->setSpacing(clusterSpacing);
    transportLayout->addStretch(1);
    for (std::size_t i = 0; i < transport_.size(); ++i) {
        transport_[i] = new MediaCardButton(transportSymbolSize, buttonFrame, transportRow);
        transportLayout->addWidget(transport_[i]);
        // The index is captured by value; it is also the button's place in values_.transport.
        connect(transport_[i], &QAbstractButton::clicked, this, [this, i] { transportClicked(i); });
    }
    transportLayout->addStretch(1);
    // Has to be added first: refresh() reaches this row as widget(0) of the stack.
    controlArea_->addWidget(transportRow);

    volumeRow_ = new QWidget(controlArea_);
    volumeRow_->setObjectName(QStringLiteral("mediaVolumeRow"));
    auto* volumeLayout = new QHBoxLayout(volumeRow_);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    volumeLayout->setSpacing(8);
    volumeSlider_ = new MediaCardSlider(volumeRow_);
    volumeSlider_->setTint(ProductPalette::sliderAccent());
    volumePercent_ = smallDigits(true, volumeRow_);
    volumeLayout->addWidget(volumeSlider_, 1);
    volumeLayout->addWidget(volumePercent_);
    controlArea_->addWidget(volumeRow_);
    // Each write goes straight to the source while dragging; the end of the drag triggers a
    // refresh, which puts the source's own volume back on the slider.
    connect(volumeSlider_, &MediaCardSlider::valueWritten, this, &MediaPlaybackCard::volumeWritten);
    connect(volumeSlider_, &MediaCardSlider::editingEnded, this, &MediaPlaybackCard::refresh);

    volumeButton_ = new MediaCardButton(volumeSymbolSize, buttonFrame, this);
    volumeButton_->setToolTip(L10n::qtext("应用音量"));
    volumeButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    cluster->addWidget(volumeButton_);
    connect(volumeButton_, &QAbstractButton::clicked, this, &MediaPlaybackCard::volumeClicked);
    muteMenu_ = new QMenu(this);
    muteAction_ = muteMenu_->addAction(L10n::qtext("静音"));
    connect(muteAction_, &QAction::triggered, this, &MediaPlaybackCard::muteTriggered);
    // The position arrives in the button's coordinates, while popup() wants global ones.
    connect(volumeButton_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { muteMenu_->popup(volumeButton_->mapToGlobal(at)); });

    auto* position = new QHBoxLayout();
    position->setSpacing(8);
    rows->addLayout(position);
    elapsed_ = smallDigits(false, this);
    seekSlider_ = new MediaCardSlider(this);
    seekSlider_->setTint(ProductPalette::neutral());
    seekSlider_->setAccessibleName(L10n::qtext("播放进度"));
    duration_ = smallDigits(true, this);
    position->addWidget(elapsed_);
    position->addWidget(seekSlider_, 1);
    position->addWidget(duration_);
    connect(seekSlider_, &MediaCardSlider::editingBegan, this, &MediaPlaybackCard::seekBegan);
    connect(seekSlider_, &MediaCardSlider::valueWritten, this, &MediaPlaybackCard::seekWritten);
    connect(seekSlider_, &MediaCardSlider::editingEnded, this, &MediaPlaybackCard::seekEnded);

    connect(&controller_, &PanelMediaPlayback::changed, this, &MediaPlaybackCard::refresh);
    connect(&controller_, &MediaPlaybackController::artworkImageChanged, this, &MediaPlaybackCard::refresh);
    connect(&controller_, &MediaPlaybackController::artworkIsPlayerIconChanged, this, &MediaPlaybackCard::refresh);
    // A seek preview touches the time row alone, so the full refresh is skipped.
    connect(&controller_, &MediaPlaybackController::seekPreviewChanged, this, &MediaPlaybackCard::refreshPosition);
    connect(&audio_, &PanelAudioSource::changed, this, &MediaPlaybackCard::refresh);
    // The player's row may change its volume or mute alone.
    connect(&applications_, &ApplicationListControls::applicationUpdated, this, [this](const AudioApplication& row) {
        // Updates of other applications are ignored, since the card shows the volume of one.
        if (values_.volumeApplication && values_.volumeApplication->bundleID() == row.bundleID()) refresh();
    });
    if (demo_) connect(demo_, &DemoAudioSource::changed, this, &MediaPlaybackCard::refresh);
    refresh();
}

// The timer's callback captures `this`, so it is stopped before the members go.
MediaPlaybackCard::~MediaPlaybackCard() { positionTimer_.cancel(); }

// Asks the stack itself, so the answer is the row last put in front, even if the state has been
// toggled since.
bool MediaPlaybackCard::showsVolumeRow() const { return controlArea_->currentWidget() == volumeRow_; }

// Rebuilds everything from the current sources and keeps nothing from the last round except the
// looked-up player and the hidden flag, so it can be called at any time and repeatedly. The order
// matters: snapshot, state, values, visibility, widgets, and then the time row, which relies on
// shown_ and values_ being current.
void MediaPlaybackCard::refresh() {
    shown_ = controller_.snapshot();
    // The state has to see the new snapshot before values() derives anything from it.
    state_.observe(shown_);

    MediaPlaybackCardSources sources;
    sources.snapshot = shown_;
    const auto artworkImage = controller_.artworkImage();
    // The player's name and icon are looked up in the desktop's application data once per player.
    const auto playerKey = shown_ ? std::optional(shown_->playerKey()) : std::nullopt;
    // A switch to or from the demo player also renews the lookup, even if the key stays the same.
    // With no snapshot, icon and name are cleared.
    if (playerKey != playerKey_ || controller_.isDemoPlayer() != playerIsDemo_) {
        playerKey_ = playerKey;
        playerIsDemo_ = controller_.isDemoPlayer();
        playerIcon_ = shown_ ? controller_.playerIcon() : std::nullopt;
        playerName_ = shown_ ? controller_.playerName() : std::string();
    }
    const auto& playerIcon = playerIcon_;
    sources.playerName = playerName_;
    sources.hasArtwork = artworkImage.has_value();
    sources.artworkIsPlayerIcon = controller_.artworkIsPlayerIcon();
    sources.hasPlayerIcon = playerIcon.has_value();
    sources.isBusy = controller_.isBusy();
    sources.hasCurrentSession = controller_.hasCurrentSession();
    sources.isDemoPlayer = controller_.isDemoPlayer();
    sources.isControlEnabled = outputs_.isControlEnabled();
    // The demo player's volume is looked for among the demo's applications, not the real ones.
    // Without a demo source the list stays as constructed.
    if (sources.isDemoPlayer) {
        if (demo_) sources.applications = demo_->applications();
    } else {
        sources.applications = applications_.audioApplications();
    }
    values_ = state_.values(sources);

    // Only what this card hid is shown again: a card without a parent never opens as a window.
    if (!values_.shown) {
        if (!isHidden()) hide();
        hiddenWithoutSession_ = true;
        // No time needs to advance on a hidden card. The widgets keep their old contents until a
        // refresh with something to show fills them again and restarts the timer.
        positionTimer_.cancel();
        return;
    }
    if (hiddenWithoutSession_) {
        hiddenWithoutSession_ = false;
        show();
    }

    title_->setFullText(qt(values_.title));
    subtitle_->setFullText(qt(values_.subtitle));
    // Gives three combinations: artwork alone, artwork with the player's icon as its badge, or no
    // artwork and the icon passed on its own. The last also covers a player without an icon, where
    // both are empty.
    artwork_->setContent(values_.artwork == MediaArtworkContent::artwork ? artworkImage : std::nullopt,
                         values_.artwork == MediaArtworkContent::artwork && !values_.showsBadge ? std::nullopt : playerIcon,
                         values_.showsBadge);

    for (std::size_t i = 0; i < transport_.size(); ++i) {
        const auto& button = values_.transport[i];
        transport_[i]->setSymbol(button.symbol);
        transport_[i]->setToolTip(qt(button.label));
        transport_[i]->setAccessibleName(qt(button.label));
        transport_[i]->setEnabled(button.enabled);
        // Enabled and accepting input are separate settings: the first is per button, the second
        // for the whole card. transportClicked() tests both again.
        transport_[i]->setAcceptsInput(values_.acceptsInput);
    }

    const bool hasApplication = values_.volumeApplication.has_value();
    volumeButton_->setVisible(hasApplication);
    // Chosen on every refresh, before the application test, so the stack returns to the transport
    // buttons as soon as the values no longer ask for the volume row.
    controlArea_->setCurrentWidget(values_.showsVolumeRow ? volumeRow_ : controlArea_->widget(0));
    if (hasApplication) {
        volumeButton_->setSymbol(values_.volumeSymbol);
        volumeButton_->setSymbolColor(colorOf(values_.volumeColor));
        volumeButton_->setEnabled(values_.volumeControlsEnabled);
        volumeButton_->setAccessibleName(qt(values_.volumeAccessibleName));
        volumeSlider_->setShownValue(values_.volumeValue);
        volumeSlider_->setAccessibleName(qt(values_.volumeAccessibleName));
        volumeSlider_->setAccessibleDescription(qt(values_.volumePercent));
        volumePercent_->setText(qt(values_.volumePercent));
        volumeRow_->setEnabled(values_.volumeControlsEnabled);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(volumeRow_->graphicsEffect());
        // The effect exists just while the row is dimmed. At full opacity it is removed, which
        // spares the row the detour through an off-screen image; setGraphicsEffect(nullptr) also
        // deletes it, so the next dimming creates a new one.
        if (values_.volumeRowOpacity < 1) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(volumeRow_);
                volumeRow_->setGraphicsEffect(effect);
            }
            effect->setOpacity(values_.volumeRowOpacity);
        } else if (effect) {
            volumeRow_->setGraphicsEffect(nullptr);
        }
    }

    refreshPosition();
    // A running timer is left alone; restarting it here would put off its next tick with every
    // refresh.
    if (!positionTimer_.isActive()) positionTimer_ = scheduler_.every(positionInterval, [this] { refreshPosition(); });
}

// Works from the stored snapshot and the scheduler's wall clock, so the time can move on between
// two reports from the player without a new snapshot.
void MediaPlaybackCard::refreshPosition() {
    if (!shown_) return;
    const double displayed = controller_.displayedPosition(*shown_, scheduler_.wallNow());
    const auto row = state_.positionRow(shown_, displayed);
    // Kept as the current value that seekWritten() hands to the tracking.
    shownPosition_ = row.value;
    elapsed_->setText(qt(row.elapsedText));
    duration_->setText(qt(row.durationText));
    // The end is set before the value, so that the value lands on the new track's scale and not
    // the previous one's.
    seekSlider_->setUpperEnd(row.maximum);
    seekSlider_->setShownValue(row.value);
    seekSlider_->setEnabled(row.seekEnabled);
    seekSlider_->setAcceptsInput(values_.acceptsInput);
}

// Looks the button up in the values last shown and drops the click if there is no snapshot, the
// card takes no input or the button is disabled.
void MediaPlaybackCard::transportClicked(std::size_t index) {
    if (!shown_ || !values_.acceptsInput) return;
    const auto& button = values_.transport[index];
    if (!button.enabled) return;
    // action() returns a callable, and the trailing parentheses run it at once. The identity of
    // the session on display goes along with the command, so the controller knows which one was
    // meant.
    AnalyticsUI::action(button.control, false, [this, action = button.action, expected = shown_->identity()] {
        controller_.perform(action, expected);
    })();
}

// Starts the seek against the snapshot on display; without one there is nothing to seek in.
void MediaPlaybackCard::seekBegan() {
    if (shown_) state_.beginSeek(*shown_);
}

// A move changes the state alone, and the time row is redrawn from it. The player hears nothing
// until seekEnded().
void MediaPlaybackCard::seekWritten(double value) {
    AnalyticsUI::tracking<double>(
        AnalyticsControl::playerBodySlider1, AnalyticsInteraction::adjust, [this] { return shownPosition_; },
        [this](const double& position) { state_.writeSeek(position); })(value);
    refreshPosition();
}

// Sends one seek for the whole drag: moving through 30 and 60 and letting go at 95 sends 95. If
// the state has no seek to give, nothing is sent, but the row is still redrawn.
void MediaPlaybackCard::seekEnded() {
    if (const auto seek = state_.endSeek()) controller_.perform("seek", seek->expected, seek->position);
    refreshPosition();
}

// Changes the card's own state and not the sound: the full refresh swaps the rows in the stack.
void MediaPlaybackCard::volumeClicked() {
    AppAnalytics::shared().interaction(AnalyticsControl::playerVolumeButtonButton1, AnalyticsInteraction::click);
    state_.toggleShowsVolume();
    refresh();
}

void MediaPlaybackCard::muteTriggered() {
    // Tested again here because the menu can stay open while a refresh takes the application away
    // or disables its controls.
    if (!values_.volumeApplication || !values_.volumeControlsEnabled) return;
    AppAnalytics::shared().interaction(AnalyticsControl::playerVolumeButtonButton2, AnalyticsInteraction::click);
    // Copied before the toggle: the sources' change signals can run refresh(), which replaces
    // values_ and the application in it.
    const std::string bundleID = values_.volumeApplication->bundleID();
    if (controller_.isDemoPlayer()) {
        if (demo_) demo_->toggleMute(bundleID);
    } else {
        applications_.toggleApplicationMute(bundleID);
    }
}

// Handles every step of a drag, so the volume follows the slider live, unlike a seek, which waits
// for the release. The application's ID is copied and captured by value because the write may lead
// to a refresh that replaces values_.
void MediaPlaybackCard::volumeWritten(double value) {
    if (!values_.volumeApplication) return;
    const std::string bundleID = values_.volumeApplication->bundleID();
    AnalyticsUI::tracking<double>(
        AnalyticsControl::playerVolumeRowSlider1, AnalyticsInteraction::adjust, [this] { return values_.volumeValue; },
        [this, bundleID](const double& volume) {
            // Compared with the next write until the source's answer is read.
            values_.volumeValue = volume;
            // Same split as in refresh(): a demo player's volume goes to the demo source, if there
            // is one, and never to a real application.
            if (controller_.isDemoPlayer()) {
                if (demo_) demo_->setVolume(static_cast<float>(volume), bundleID);
            } else {
                applications_.setApplicationVolume(bundleID, static_cast<float>(volume));
            }
        })(value);
}

}  // namespace tessaly
