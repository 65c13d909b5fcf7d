// Renders the whole quick panel in the light and the dark scheme ("panel-*.png" in the build's
// test-output folder): the fake controller holds the shipped world, whose silent applications are
// not listed; the texts are the Chinese source texts.

#include "design/controls/ProductLabel.h"
#include "panel/sections/PanelHints.h"
#include "PanelRenderFixture.h"
#include "PanelSectionFixture.h"

#include "design/controls/ProductToast.h"
#include "foundation/l10n/L10n.h"
#include "panel/menu/VolumeMenu.h"
#include "platform/audio/WorldFile.h"

#include "support/RenderSupport.h"

#include <QApplication>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

// The shipped world as the controller would list it: only the applications that make sound.
void loadPlayingWorld(SectionHarness& h) {
    h.loadDefaultWorld();
    for (const auto& definition : worldFile::defaultWorld().applications) {
        if (definition.process.signal.kind == world::SignalKind::silence) h.audio.observed.erase(definition.process.bundleID);
    }
}

// `shown` runs once the panel is on screen and settled, before it is drawn.
void renderPanel(const std::string& stem, SectionHarness& h, const std::function<void(VolumeMenu&)>& shown = {}) {
    constexpr int margin = 12;
    QSize size;
    auto build = [&]() -> QWidget* {
        auto* backdrop = new Desktop();
        auto* layout = new QVBoxLayout(backdrop);
        layout->setContentsMargins(margin, margin, margin, margin);
        auto* menu = new VolumeMenu(*h.model, h.context, {}, backdrop);
        layout->addWidget(menu);
        backdrop->resize(VolumeMenu::width + 2 * margin, 800);
        backdrop->show();
        // Rows fade in on entry: let every motion end.
        for (int turn = 0; turn < 6; ++turn) {
            QApplication::processEvents();
            h.scheduler.advance(std::chrono::milliseconds(500));
        }
        if (shown) shown(*menu);
        layout->activate();
        size = {VolumeMenu::width + 2 * margin, menu->sizeHint().height() + 2 * margin};
        return backdrop;
    };
    delete build();
    renderBothSchemes(stem, size, build);
}

TEST(VolumeMenuRender, MainPanelOverTheDefaultWorld) {
    SectionHarness h;
    loadPlayingWorld(h);
    h.audio.masterVolume = 0.62f;
    h.audio.masterPercent = 62;
    renderPanel("panel-main", h);
    // The silent application is not listed.
    for (const auto& application : h.model->visibleApplications()) EXPECT_NE(application.name(), "Notes");
}

// Over the simulated world the panel says, under its header, that its devices and applications are
// invented and what real sound needs; whether that world was asked for or no PipeWire answered.
TEST(VolumeMenuRender, TheSimulatedSoundSystemIsNamedUnderTheHeader) {
    for (const bool requested : {false, true}) {
        SectionHarness h;
        loadPlayingWorld(h);
        h.audio.soundSystem = soundSystemNotice({AudioSystemKind::simulated, {}, requested});
        renderPanel(requested ? "panel-simulated-requested" : "panel-simulated", h, [&](VolumeMenu& menu) {
            EXPECT_TRUE(menu.plan().has(PanelSectionKind::simulatedSoundNotice));
            EXPECT_EQ(menu.simulatedSoundNotice()->title()->text().toStdString(), h.audio.soundSystem->title);
            EXPECT_NE(menu.simulatedSoundNotice()->detail()->text().indexOf(QStringLiteral("PipeWire")), -1);
        });
    }
}

// The toast sits under the footer, in room the panel keeps for it while it shows; that room
// counts for nothing in the panel's measurement (it would move the equaliser out or shorten a list).
TEST(VolumeMenuRender, AFailedPlayerCommandShowsItsToast) {
    SectionHarness h;
    loadPlayingWorld(h);
    renderPanel("panel-media-toast", h, [&](VolumeMenu& menu) {
        const double restingTotal = menu.lastMeasurements().total;
        h.media.fail(L10n::text("暂时无法控制播放器，请稍后重试。"));
        for (int turn = 0; turn < 4; ++turn) {
            QApplication::processEvents();
            h.scheduler.runDue();
        }
        menu.toast()->finishTransitions();
        for (int turn = 0; turn < 2; ++turn) {
            QApplication::processEvents();
            h.scheduler.runDue();
        }
        ASSERT_TRUE(menu.toast()->isCapsuleShown());
        const auto* capsule = menu.toast()->content();
        const QRectF drawn = capsule->capsuleRect().translated(capsule->pos());
        EXPECT_GT(drawn.top(), menu.section(PanelSectionKind::footer)->geometry().bottom());
        EXPECT_EQ(menu.lastMeasurements().total, restingTotal);
    });
}

}  // namespace
}  // namespace tessaly
