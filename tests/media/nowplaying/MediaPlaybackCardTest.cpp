/*
 * Drives the real card widget with simulated clicks, drags and keys, and checks what it shows,
 * what it records and which commands it launches. Item reports enter through a scripted player,
 * pass through the real controller and reach the card; presses travel back as launched commands
 * whose variables are read here. Audio and demonstration models are fakes that log their calls,
 * and time moves only when a test advances the scheduler. Changes have to be settled before
 * geometry or text is read. One test places the card in the whole panel, and the last one renders
 * its variants in both colour schemes.
 */
#include "NowPlayingHarness.h"

#include "media/nowplaying/MediaPlaybackCard.h"
#include "media/nowplaying/MediaPlaybackCardWidgets.h"

#include "design/controls/ProductCardSurface.h"
#include "foundation/l10n/L10n.h"
#include "panel/PanelFakes.h"
#include "panel/menu/VolumeMenu.h"
#include "panel/sections/PanelSectionContext.h"
#include "design/controls/ProductToast.h"
#include "design/controls/ProductToastDisplay.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelGlassCard.h"
#include "telemetry/core/AppAnalytics.h"

#include "support/RenderSupport.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::NowPlayingHarness;
using test::playingItem;

// The panel is 380 wide and has a margin of 10 on both sides. The render helper adds the 20 back
// to get the full width.
constexpr int cardWidth = 380 - 20;

// Two calls with the same id must give equal identities, because tests compare a command's
// expected item with that of a freshly built one.
MediaPlaybackSnapshot shownItem(const std::string& id = "/track/1") {
    auto s = playingItem(id);
    s.title = "Clair de lune";
    s.artist = "Claude Debussy";
    s.duration = 200;
    s.elapsedTime = 75;
    return s;
}

// A card over a scripted player, the panel's fake controller and demonstration model.
struct CardHarness {
    // The order of the members matters. The audio fake holds on to the settings, so they come
    // first, and the host comes after everything the card refers to. Members are destroyed in
    // reverse, so the host and its card go while the controller and the fakes still exist.
    NowPlayingHarness player;
    SettingsStore settings;
    test::FakePanelAudioSource audio{settings};
    test::FakeDemoAudioSource demo;
    QWidget host;
    MediaPlaybackCard* card = nullptr;
    // Members are built before the constructor body runs, so recording is already in place when
    // the card is created.
    ScopedRecordingAnalytics analytics;

    CardHarness() {
        audio.applications = {application("org.example.player", 0.5f)};
        auto* layout = new QVBoxLayout(&host);
        // Zero margins and spacing let the layout's height drop to exactly 0 when the card is
        // hidden, which the first test checks.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        card = new MediaPlaybackCard(*player.controller, audio, audio, audio.applicationList, &demo, player.scheduler, &host);
        layout->addWidget(card);
        // The stretch takes the spare height of the 200 point host, so the card keeps the height
        // it asks for.
        layout->addStretch(1);
        host.resize(cardWidth, 200);
        host.show();
        // The controller starts last, when the card has been built and its host is on screen.
        player.controller->start();
    }

    static AudioApplication application(const std::string& bundleID, float volume, bool muted = false) {
        return AudioApplication(bundleID, "Player App", nullptr, {}, {}, volume, muted);
    }

    void report(const MediaPlaybackSnapshot& snapshot) {
        player.report(snapshot);
        settle();
    }
    // Processing events delivers queued updates, and activating the layout then applies new sizes
    // at once. Without it a test could read the geometry from before the change.
    void settle() {
        QApplication::processEvents();
        host.layout()->activate();
    }
    // Assigning to the fake's fields notifies nobody. The card learns of the new values through
    // this signal.
    void publishAudio() {
        Q_EMIT audio.changed();
        settle();
    }
    std::vector<test::ScriptedChild> commands() { return player.launched("command"); }
    std::string commandVariable(const std::string& name) {
        const auto* value = player.lastCommand().variable(name);
        return value ? *value : std::string("<none>");
    }
    void finishCommand() {
        // Status 0 lets the command end as a success. Until this is called the command counts as
        // running and the controller stays busy.
        player.lastCommand().exit(0);
        settle();
    }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
};

QString text(const std::string& sourceText) { return L10n::qtext(sourceText); }

TEST(MediaPlaybackCard, WithoutASnapshotItTakesNoRoomUntilOneIsPublished) {
    CardHarness h;
    h.settle();
    EXPECT_TRUE(h.card->isHidden());
    EXPECT_EQ(h.host.layout()->sizeHint().height(), 0);
    // The pointer is kept to prove that the first report fills the existing label rather than
    // building a new one.
    auto* title = h.card->titleLine();

    h.report(shownItem());
    EXPECT_TRUE(h.card->isVisible());
    EXPECT_GT(h.card->height(), 40);
    EXPECT_EQ(h.card->titleLine()->fullText(), "Clair de lune");
    EXPECT_EQ(h.card->titleLine(), title) << "updated in place";

    h.player.reportNothing();
    // The card does not vanish with the empty report itself. The scheduler has to pass the
    // controller's grace, and 600 ms is enough for that.
    h.player.scheduler.advance(600ms);
    h.settle();
    EXPECT_TRUE(h.card->isHidden()) << "gone after the controller's grace";
}

TEST(MediaPlaybackCard, SubtitleJoinsArtistAndPlayer) {
    CardHarness h;
    // The running application supplies the player's name, so "P" is the second half of the
    // subtitle.
    h.player.workspace.setRunningApplications({{4242, "org.example.player", ApplicationActivationPolicy::regular, "P"}});
    auto item = shownItem();
    item.artist = "A";
    h.report(item);
    EXPECT_EQ(h.card->subtitleLine()->fullText(), "A · P");
    // An empty artist must take the separator with it, leaving "P" alone.
    item.artist = "";
    h.report(item);
    EXPECT_EQ(h.card->subtitleLine()->fullText(), "P");
}

TEST(MediaPlaybackCard, PlayPauseRecordsThenSendsForTheShownItem) {
    const struct {
        bool playing;
        std::string symbol, label, action;
    } cases[] = {{true, "pause.fill", "暂停播放", "pause"}, {false, "play.fill", "播放", "play"}};
    for (const auto& c : cases) {
        // Every case gets a fresh harness, so the recorded interactions and launched commands
        // start empty and can be compared exactly.
        CardHarness h;
        auto item = shownItem();
        item.playing = c.playing;
        h.report(item);
        auto* button = h.card->transportButton(1);
        EXPECT_EQ(button->symbol(), c.symbol);
        EXPECT_EQ(button->toolTip(), text(c.label));
        h.click(button);
        EXPECT_EQ(h.analytics->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::playerPlayPause});
        ASSERT_EQ(h.commands().size(), 1u) << c.action;
        EXPECT_EQ(h.commandVariable("QZ_MEDIA_ACTION"), c.action);
        // The command carries the identity of the item that was on the card when the button was
        // pressed, written as JSON text, so the expected item travels with the action.
        EXPECT_EQ(h.commandVariable("QZ_MEDIA_EXPECTED"), item.identity().toJson().dump());
    }
}

// The quick panel around the live player's card: every failed press of the card shows its text
// in the panel's toast, the same text again at the second failure.
TEST(MediaPlaybackCard, EachFailedCommandToastsInThePanel) {
    // The card harness is not used because here the menu creates the card itself, through the
    // factory handed over in its parts.
    NowPlayingHarness player;
    InMemorySettingsStore settings;
    test::FakePanelAudioSource audio{settings};
    test::FakeDemoAudioSource demo;
    test::FakeBrowserTabSource tabs;
    test::FakeEqualizerEditor editor;
    test::FakeWindowServices windows;
    ScopedRecordingAnalytics analytics;
    // One audio fake fills most of the model's roles, and the controller passed in is the live one
    // from the harness. The cast in the card factory below depends on that.
    VolumeMenuModel model({audio, audio, audio, audio, audio, audio, audio, audio.visibility, audio.bluetooth, audio.soundOptions, audio.applicationList, audio.routeControls, audio.mediaKeys, audio.introduction, demo, tabs, *player.controller, editor, windows, settings, player.scheduler,
                           PanelBundle{"org.tessaly.Tessaly", std::nullopt}});
    PanelSectionContext context{model, windows, settings, player.scheduler, [] { return false; }, std::nullopt};
    VolumeMenu::Parts parts;
    // The factory captures the locals by reference. The menu is declared after them and is
    // therefore destroyed before them.
    parts.mediaCards = [&](PanelMediaPlayback& shown, QWidget* parent) -> QWidget* {
        // The downcast holds because the playback object given to the model is *player.controller.
        return new MediaPlaybackCard(static_cast<MediaPlaybackController&>(shown), audio, audio, audio.applicationList, &demo, player.scheduler, parent);
    };
    VolumeMenu menu(model, context, std::move(parts));
    menu.resize(380, 700);
    menu.show();
    // Qt events and scheduled work can each set off the other, so the two are run in turn. Six
    // rounds is a fixed bound that keeps the loop from running on.
    auto settle = [&] {
        for (int turn = 0; turn < 6; ++turn) {
            QApplication::processEvents();
            player.scheduler.runDue();
        }
    };
    settle();
    ASSERT_TRUE(player.stream()) << "the panel starts its player";
    player.report(shownItem());
    settle();
    auto* card = menu.findChild<MediaPlaybackCard*>();
    ASSERT_TRUE(card);

    ProductToastDisplay& toast = menu.toast()->display();
    int appearances = 0;
    // Only changes that leave a message on display are counted; a toast going away adds 0. The
    // count therefore has to equal the number of presses, which also catches a second failure
    // whose identical text is never shown anew.
    QObject::connect(&toast, &ProductToastDisplay::displayChanged, [&] { appearances += toast.displayedMessage() ? 1 : 0; });
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(card->transportButton(1), Qt::LeftButton, {}, card->transportButton(1)->rect().center());
        settle();
        // A status other than 0 makes the command fail, in contrast to finishCommand in the card
        // harness.
        player.lastCommand().exit(1);
        settle();
        EXPECT_EQ(toast.displayedMessage(), std::optional<QString>(text(MediaPlaybackController::unavailableText))) << press;
        EXPECT_EQ(appearances, press);
        // Eight seconds is long enough for the toast to go. The second press then starts from an
        // empty display, so its message cannot be the first one still showing.
        player.scheduler.advance(8s);
        EXPECT_FALSE(toast.displayedMessage()) << press;
    }
    EXPECT_EQ(player.launched("command").size(), 2u);
}

TEST(MediaPlaybackCard, WhileBusyButtonsAndSeekIgnoreInputAndLookTheSame) {
    CardHarness h;
    h.report(shownItem());
    // The command started here is left running, and that keeps the controller busy until
    // finishCommand.
    h.click(h.card->transportButton(2));
    ASSERT_TRUE(h.player.controller->isBusy());
    // Clearing removes the press that started the command, so an empty log further down means that
    // the ignored input recorded nothing.
    h.analytics->clear();
    const auto symbols = std::array{h.card->transportButton(0)->symbol(), h.card->transportButton(1)->symbol()};

    for (std::size_t i = 0; i < 3; ++i) h.click(h.card->transportButton(i));
    auto* seek = h.card->seekSlider();
    const double before = seek->shownValue();
    // A complete drag from near the right end to near the left. If the card took it, the slider
    // would move and the release would send a seek.
    QTest::mousePress(seek, Qt::LeftButton, {}, QPoint(seek->width() - 8, seek->height() / 2));
    QTest::mouseMove(seek, QPoint(10, seek->height() / 2));
    QTest::mouseRelease(seek, Qt::LeftButton, {}, QPoint(10, seek->height() / 2));
    h.settle();

    EXPECT_EQ(h.commands().size(), 1u) << "nothing more was sent";
    EXPECT_TRUE(h.analytics->entries().empty());
    EXPECT_EQ(seek->shownValue(), before);
    // No drag may have begun at all. One begun while busy could still send its position after the
    // command ended.
    EXPECT_FALSE(h.card->state().dragIdentity());
    // The buttons stay enabled while busy: the card drops the input instead of greying the
    // controls out, which would make them flicker at every command.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(h.card->transportButton(i)->isEnabled());
    EXPECT_EQ(h.card->transportButton(0)->symbol(), symbols[0]);
    EXPECT_EQ(h.card->transportButton(1)->symbol(), symbols[1]);
    EXPECT_TRUE(seek->isEnabled());

    h.finishCommand();
    h.click(h.card->transportButton(2));
    EXPECT_EQ(h.commands().size(), 2u) << "input again once the command ended";
}

TEST(MediaPlaybackCard, PositionRowAndItsSecondTimer) {
    CardHarness h;
    h.report(shownItem());
    EXPECT_EQ(h.card->elapsedLabel()->text(), "1:15");
    EXPECT_EQ(h.card->durationLabel()->text(), "3:20");
    EXPECT_EQ(h.card->seekSlider()->upperEnd(), 200);
    // No new report arrives here. The card's own timer reads the position again and moves it from
    // 75 to 76 seconds.
    h.player.scheduler.advance(1s);
    EXPECT_EQ(h.card->elapsedLabel()->text(), "1:16") << "the position row is read every second";

    auto unknown = shownItem();
    unknown.duration.reset();
    h.report(unknown);
    // With an unknown duration the slider falls back to a range that ends at 1 and is disabled, so
    // a press cannot seek to a meaningless position.
    EXPECT_EQ(h.card->seekSlider()->upperEnd(), 1);
    EXPECT_EQ(h.card->durationLabel()->text(), QString::fromUtf8("—:—"));
    EXPECT_FALSE(h.card->seekSlider()->isEnabled());
}

// Presses the seek slider of a card whose slider spans 0...200 over 200 points, so that x is the
// position in seconds.
struct SeekHarness : CardHarness {
    SeekHarness() {
        report(shownItem());
        // The slider needs 6 points beyond the track at either end, hence 200 + 12. Settling
        // afterwards makes the new width take effect before a position is pressed.
        seek()->setFixedWidth(200 + 12);
        settle();
    }
    MediaCardSlider* seek() const { return card->seekSlider(); }
    // The 6 skips the left end of the slider, so at(90) is x = 96 and stands for 90 seconds.
    QPoint at(int seconds) const { return {6 + seconds, seek()->height() / 2}; }
};

TEST(MediaPlaybackCard, SeekDragSendsOnceAtReleaseForTheItemItBeganOn) {
    SeekHarness h;
    QTest::mousePress(h.seek(), Qt::LeftButton, {}, h.at(80));
    QTest::mouseMove(h.seek(), h.at(90));
    h.settle();
    EXPECT_EQ(h.card->elapsedLabel()->text(), "1:30") << "the elapsed text follows the slider";
    // The report carries 75 seconds, so a slider that followed it would jump back from 90.
    h.report(shownItem());  // the controller's report does not move a held slider
    EXPECT_DOUBLE_EQ(h.seek()->shownValue(), 90);
    EXPECT_TRUE(h.commands().empty()) << "nothing before the release";

    QTest::mouseRelease(h.seek(), Qt::LeftButton, {}, h.at(90));
    h.settle();
    ASSERT_EQ(h.commands().size(), 1u);
    EXPECT_EQ(h.commandVariable("QZ_MEDIA_ACTION"), "seek");
    // The position is sent as decimal text in seconds, with a fraction even for whole numbers.
    EXPECT_EQ(h.commandVariable("QZ_MEDIA_POSITION"), "90.0");
    EXPECT_EQ(h.commandVariable("QZ_MEDIA_EXPECTED"), shownItem().identity().toJson().dump());
    const auto seeks = h.analytics->interactions();
    EXPECT_FALSE(seeks.empty());
    // The number of recorded interactions is left open. What matters is that they all belong to
    // the seek slider.
    EXPECT_TRUE(std::all_of(seeks.begin(), seeks.end(), [](auto c) { return c == AnalyticsControl::playerBodySlider1; }));
}

// Keys alone: Tab reaches the transport buttons and the seek slider, Space presses a button, an
// arrow key on the slider is one seek of a twentieth of the item.
TEST(MediaPlaybackCard, KeysPressTheButtonsAndSeek) {
    SeekHarness h;
    EXPECT_EQ(h.card->transportButton(1)->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(h.seek()->focusPolicy(), Qt::TabFocus);
    QTest::keyClick(h.card->transportButton(1), Qt::Key_Space);
    h.settle();
    ASSERT_EQ(h.commands().size(), 1u);
    // The play or pause command has to end first, because the card ignores the arrow key while the
    // controller is busy.
    h.finishCommand();
    const double before = h.seek()->shownValue();
    QTest::keyClick(h.seek(), Qt::Key_Right);
    h.settle();
    ASSERT_EQ(h.commands().size(), 2u);
    EXPECT_EQ(h.commandVariable("QZ_MEDIA_ACTION"), "seek");
    // A twentieth of 200 seconds is 10, so a slider at 75 asks for 85. The starting value is read
    // from the slider, and the tolerance absorbs rounding in the text.
    EXPECT_NEAR(std::stod(h.commandVariable("QZ_MEDIA_POSITION")), before + 10, 0.01);
}

TEST(MediaPlaybackCard, ItemChangingDuringTheDragSendsNothing) {
    SeekHarness h;
    QTest::mousePress(h.seek(), Qt::LeftButton, {}, h.at(80));
    QTest::mouseMove(h.seek(), h.at(90));
    // The new id gives a different identity, which cancels the drag although the mouse button is
    // still down.
    auto next = shownItem("/track/2");
    next.elapsedTime = 10;
    h.report(next);
    QTest::mouseMove(h.seek(), h.at(95));
    // The slider still gets the rest of the gesture, but the release at 95 must not seek in an
    // item the user did not grab.
    QTest::mouseRelease(h.seek(), Qt::LeftButton, {}, h.at(95));
    h.settle();
    EXPECT_TRUE(h.commands().empty());
    EXPECT_DOUBLE_EQ(h.seek()->shownValue(), 10) << "back at the controller's position";
    EXPECT_EQ(h.card->elapsedLabel()->text(), "0:10");
}

TEST(MediaPlaybackCard, VolumeButtonShowsTheApplicationsState) {
    const struct {
        const char* name;
        float volume;
        bool muted;
        std::string symbol;
        AdaptiveColor color;
        double slider;
        QString percent;
    } cases[] = {
        {"muted", 0.7f, true, "speaker.slash.fill", ProductPalette::systemOrange(), 0, "0%"},
        {"audible", 0.426f, false, "speaker.wave.2", ProductPalette::secondaryLabel(), 0.426, "43%"},
        {"at 0", 0.0f, false, "speaker.slash.fill", ProductPalette::systemOrange(), 0, "0%"},
    };
    for (const auto& c : cases) {
        CardHarness h;
        // The list is replaced before the report, so the card first shows the item with the volume
        // of this case.
        h.audio.applications = {CardHarness::application("org.example.player", c.volume, c.muted)};
        h.report(shownItem());
        auto* button = h.card->volumeButton();
        ASSERT_TRUE(button->isVisible()) << c.name;
        EXPECT_EQ(button->symbol(), c.symbol) << c.name;
        EXPECT_EQ(button->symbolColor(), c.color) << c.name;
        EXPECT_EQ(button->toolTip(), text("应用音量"));
        EXPECT_EQ(button->accessibleName(), "Player App · " + text("应用音量"));
        // The volume is stored as a float, so 0.426f differs slightly from the double 0.426. The
        // small tolerance covers that. The muted case shows 0 although the application still holds
        // 0.7.
        EXPECT_NEAR(h.card->volumeSlider()->shownValue(), c.slider, 0.0005) << c.name;
        EXPECT_EQ(h.card->volumePercent()->text(), c.percent) << c.name;
    }
}

TEST(MediaPlaybackCard, VolumeButtonFlipsTheRowAndTheMenuToggles) {
    CardHarness h;
    h.report(shownItem());
    auto* button = h.card->volumeButton();
    h.click(button);
    EXPECT_TRUE(h.card->showsVolumeRow());
    // The application is audible at 0.5, so the open row gives the button its accent colour. A
    // muted one would stay orange.
    EXPECT_EQ(button->symbolColor(), ProductPalette::sliderAccent());
    h.click(button);
    EXPECT_FALSE(h.card->showsVolumeRow());
    EXPECT_EQ(h.analytics->interactions(), (std::vector{AnalyticsControl::playerVolumeButtonButton1,
                                                         AnalyticsControl::playerVolumeButtonButton1}));

    h.analytics->clear();
    EXPECT_EQ(h.card->muteAction()->text(), text("静音"));
    // The action is triggered directly, without opening the context menu. It records a different
    // control than a plain click on the button.
    h.card->muteAction()->trigger();
    EXPECT_EQ(h.analytics->interactions(), std::vector{AnalyticsControl::playerVolumeButtonButton2});
    EXPECT_EQ(h.audio.calls, std::vector<std::string>{"toggleApplicationMute org.example.player"});

    h.click(button);
    // Clearing after the click drops the record of reopening the row, so the slider's own record
    // can be compared exactly.
    h.analytics->clear();
    // Emitting the slider's signal stands for a user moving it and keeps the test independent of
    // the slider's geometry.
    Q_EMIT h.card->volumeSlider()->valueWritten(0.25);
    EXPECT_EQ(h.audio.calls.back(), "setApplicationVolume org.example.player 0.250000");
    EXPECT_EQ(h.analytics->interactions(), std::vector{AnalyticsControl::playerVolumeRowSlider1});
}

TEST(MediaPlaybackCard, ControlSwitchOffDisablesAndDimsTheVolumeControls) {
    CardHarness h;
    h.report(shownItem());
    // The row is opened while the button still works, since a disabled button could not open it.
    h.click(h.card->volumeButton());
    h.audio.controlEnabled = false;
    h.publishAudio();
    EXPECT_FALSE(h.card->volumeButton()->isEnabled());
    EXPECT_FALSE(h.card->volumeRow()->isEnabled());
    // The dimming is a graphics effect on the row itself, with the same 0.55 that the state object
    // gives as the row's opacity.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(h.card->volumeRow()->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.55);
    h.analytics->clear();
    h.click(h.card->volumeButton());
    EXPECT_TRUE(h.card->showsVolumeRow()) << "a disabled button does nothing";
    EXPECT_TRUE(h.analytics->entries().empty());
}

TEST(MediaPlaybackCard, DemonstrationPlayerControlsTheDemonstrationModel) {
    CardHarness h;
    h.player.controller->setDemoPlayer(true);
    // The live list also holds "org.example.player", so seeing the volume button is not enough.
    // The two call logs at the end show which model was really addressed.
    h.demo.sample = {CardHarness::application("org.example.player", 0.4f)};
    auto item = shownItem();
    // No row exists for the host. Under the rule for live players this parent would hide the
    // volume button, so its presence proves that the demonstration looks at the bundle identifier
    // alone.
    item.parentApplicationBundleIdentifier = "org.example.host";
    h.report(item);
    ASSERT_TRUE(h.card->volumeButton()->isVisible()) << "found by bundle identifier alone";
    h.card->muteAction()->trigger();
    h.click(h.card->volumeButton());
    Q_EMIT h.card->volumeSlider()->valueWritten(0.9);
    EXPECT_EQ(h.demo.calls, (std::vector<std::string>{"toggleMute org.example.player", "setVolume org.example.player"}));
    EXPECT_TRUE(h.audio.calls.empty());
}

TEST(MediaPlaybackCard, OutsideTextIsShownAsWritten) {
    CardHarness h;
    auto item = shownItem();
    item.title = "<img src=x>";
    item.artist = "<b>bold</b>";
    h.report(item);
    auto* title = h.card->titleLine();
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(h.card->subtitleLine()->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "<img src=x>");
    EXPECT_EQ(title->accessibleName(), "<img src=x>");
    // Qt reads a tooltip that looks like markup as rich text, so the tooltip has to be escaped.
    // The label keeps the raw characters because its format is plain text.
    EXPECT_TRUE(title->toolTip().contains("&lt;img src=x&gt;")) << title->toolTip().toStdString();
    EXPECT_FALSE(title->toolTip().contains("<img"));
    EXPECT_TRUE(h.card->subtitleLine()->fullText().startsWith("<b>bold</b>"));

    // A long title is cut on one line between whole characters.
    QString accented;
    // Each visible character is two code units, the letter and a combining accent. Two hundred of
    // them are far too wide for the card, so the title has to be cut.
    for (int i = 0; i < 200; ++i) accented += QString::fromUtf8("e\u0301");
    item.title = accented.toStdString();
    h.report(item);
    const QString shown = title->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The unit before the ellipsis must be an accent. A plain "e" there would mean that the cut
    // fell inside a character.
    EXPECT_EQ(shown.at(shown.size() - 2), QChar(0x0301)) << "no accent is cut from its letter";
    EXPECT_EQ(title->height(), QFontMetrics(title->font()).height());
}

// MARK: - Renders

QImage squareImage(int side, QColor background, QColor mark) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(mark);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(side * 0.3, side * 0.3, side * 0.45, side * 0.45));
    return image;
}

// A card over its own harness, on the panel's card surface at the panel's card width.
struct RenderedCard final : QWidget {
    std::unique_ptr<CardHarness> harness = std::make_unique<CardHarness>();
    test::TemporaryDirectory folder;

    explicit RenderedCard(const std::function<void(CardHarness&, RenderedCard&)>& setUp) {
        auto& h = *harness;
        // The set-up runs while the card is still in the harness's shown host, so it can click and
        // settle as the other tests do.
        setUp(h, *this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* surface = new PanelGlassCard(this);
        auto* inner = new QVBoxLayout(surface);
        inner->setContentsMargins(PanelGlassCard::shadowMargins());
        // Moving the card to the glass surface changes its parent, and Qt hides a widget when that
        // happens. The refresh runs last, once the card is in its new place.
        h.card->setParent(surface);
        inner->addWidget(h.card);
        layout->addWidget(surface);
        h.card->refresh();
    }
    std::string iconFile() {
        // The icon is written to disk because the application icon is given as a file path. It
        // lies in this widget's own folder.
        const auto path = (folder / "icon.png").string();
        squareImage(64, QColor(250, 90, 60), Qt::white).save(QString::fromStdString(path));
        return path;
    }
};

void renderCard(const std::string& stem, const std::function<void(CardHarness&, RenderedCard&)>& setUp) {
    // The image is 380 wide, and the layout's margins of 10 leave 360 for the surface. The factory
    // builds a new card whenever it is called, so a set-up must create all it needs and not count
    // on an earlier run.
    test::renderBothSchemes(stem, {cardWidth + 20, 134}, [&] { return new RenderedCard(setUp); });
}

TEST(MediaPlaybackCardRender, Variants) {
    // Artwork together with a player icon gives the picture with a badge.
    renderCard("media-card-playing", [](CardHarness& h, RenderedCard& r) {
        h.player.workspace.setRunningApplications(
            {{4242, "org.example.player", ApplicationActivationPolicy::regular, "Melody", std::nullopt, std::nullopt,
              ApplicationIcon::file(r.iconFile())}});
        auto item = shownItem();
        item.artworkData = test::pngBase64(squareImage(160, QColor(40, 60, 110), QColor(240, 210, 150)));
        h.report(item);
    });
    // The player has an icon but the item is given no artwork, so the icon takes its place.
    // Playback is paused to show the play symbol.
    renderCard("media-card-icon", [](CardHarness& h, RenderedCard& r) {
        h.player.workspace.setRunningApplications(
            {{4242, "org.example.player", ApplicationActivationPolicy::regular, "Melody", std::nullopt, std::nullopt,
              ApplicationIcon::file(r.iconFile())}});
        auto item = shownItem();
        item.playing = false;
        h.report(item);
    });
    // No running application is registered, so there is no player icon from one to fall back on.
    // The long title shows the cut beside the buttons.
    renderCard("media-card-fallback", [](CardHarness& h, RenderedCard&) {
        auto item = shownItem();
        item.artist.reset();
        item.title = "A rather long title that has to be cut before the transport buttons";
        h.report(item);
    });
    // A volume of 0.426 appears as 43% in the open row.
    renderCard("media-card-volume", [](CardHarness& h, RenderedCard&) {
        h.audio.applications = {CardHarness::application("org.example.player", 0.426f)};
        h.report(shownItem());
        h.click(h.card->volumeButton());
    });
    renderCard("media-card-disabled", [](CardHarness& h, RenderedCard&) {
        h.report(shownItem());
        // The click has to come before control is switched off, because the disabled button would
        // ignore it and the row would stay closed.
        h.click(h.card->volumeButton());
        h.audio.controlEnabled = false;
        h.publishAudio();
    });
    // The track comes from the controller's own demonstration calls instead of a report by the
    // scripted player, with the demonstration mode switched on first.
    renderCard("media-card-demo", [](CardHarness& h, RenderedCard&) {
        h.player.controller->setDemoPlayer(true);
        h.player.controller->setDemoTrack(0, true, 42);
    });
}

}  // namespace
}  // namespace tessaly
