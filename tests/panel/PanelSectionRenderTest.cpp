// Renders the quick panel's sections in the light and the dark scheme to PNG files under the
// build's test-output folder ("panel-section-*.png"), for a person to look at. The fake controller
// holds the shipped world's outputs and applications; the texts are the Chinese source texts.

#include "PanelRenderFixture.h"
#include "PanelSectionFixture.h"

#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductGlassSurface.h"
#include "panel/sections/ApplicationsSection.h"
#include "panel/sections/MasterVolumeSection.h"
#include "panel/sections/OutputSection.h"
#include "panel/sections/PanelFooter.h"
#include "panel/sections/PanelHeader.h"
#include "panel/sections/PanelHints.h"
#include "panel/sections/PanelWidgets.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "panel/visual/PanelGlassCard.h"
#include "panel/visual/QuickPanelListRegion.h"

#include "support/RenderSupport.h"

#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

TEST(PanelSectionRender, HeaderWithFooterRunningAndPaused) {
    SectionHarness running, paused;
    running.loadDefaultWorld();
    paused.loadDefaultWorld();
    paused.audio.controlEnabled = false;
    render("panel-section-header-footer", [&] {
        auto* desktop = new Desktop();
        auto* column = panel(desktop);
        column->addWidget(new PanelHeader(running.context));
        column->addWidget(new ProductDivider(Qt::Horizontal));
        column->addWidget(new PanelFooter(running.context));
        column->addWidget(new PanelFooter(paused.context));
        return desktop;
    });
}

TEST(PanelSectionRender, OutputSectionClosedAndOpen) {
    for (bool open : {false, true}) {
        SectionHarness h;
        h.loadDefaultWorld();
        h.model->setShowsOutputDevices(open);
        render(std::string("panel-section-output-") + (open ? "open" : "closed"), [&] {
            auto* desktop = new Desktop();
            auto* column = panel(desktop);
            column->addWidget(card(new OutputSection(h.context), desktop));
                return desktop;
        });
    }
}

// The line under the output's name shows every part whole, in every language the run shows (the
// suite runs again per language), for every kind of connection and both kinds of volume, under a
// long name as real sound servers give: where the row is short of room it takes a second line.
TEST(PanelSectionRender, OutputSubtitleIsNeverCut) {
    SectionHarness h;
    h.loadDefaultWorld();
    AudioOutputDeviceInfo& device = h.audio.devices.front();
    device.name = h.audio.name = "Family 17h/19h HD Audio Controller Analog Stereo";
    device.sampleRate = 48000;
    auto desktop = std::make_unique<Desktop>();
    auto* section = new OutputSection(h.context);
    panel(desktop.get())->addWidget(card(section, desktop.get()));
    desktop->resize(panelWidth + 24, 240);
    desktop->show();
    PanelPartsLabel* detail = section->detailLabel();
    for (const std::uint32_t kind : {transport::unknown, transport::builtIn, transport::usb, transport::hdmi,
                                     transport::displayPort, transport::pci, transport::fireWire, transport::thunderbolt,
                                     transport::airPlay, transport::bluetooth, transport::aggregate,
                                     transport::virtualDevice, transport::avb}) {
        for (const bool native : {true, false}) {
            device.connection = OutputDeviceCatalogue::transportDescription(kind).name;
            device.supportsNativeVolume = native;
            section->refresh();
            // A label that takes a second line asks its layouts again once it has its width.
            for (int pass = 0; pass < 3; ++pass) {
                desktop->layout()->activate();
                QApplication::processEvents();
            }
            const QString shown = detail->text();
            EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
            EXPECT_EQ(QString(shown).replace('\n', PanelPartsLabel::separator), detail->fullText());
            EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << shown.toStdString();
            for (const std::string& line : cutTexts(desktop.get())) ADD_FAILURE() << line;
        }
    }
    // What a person sees: the longest line of the shipped world's outputs, under the long name.
    device.connection = OutputDeviceCatalogue::transportDescription(transport::virtualDevice).name;
    device.supportsNativeVolume = true;
    render("panel-section-output-long-subtitle", [&] {
        auto* view = new Desktop();
        panel(view)->addWidget(card(new OutputSection(h.context), view));
        return view;
    });
}

TEST(PanelSectionRender, MasterSectionInBothForms) {
    SectionHarness alone, grouped;
    for (auto* h : {&alone, &grouped}) {
        h->loadDefaultWorld();
        h->audio.masterVolume = 0.62f;
        h->audio.masterPercent = 62;
    }
    grouped.audio.independentOutputs = {grouped.audio.devices[1]};
    grouped.audio.routes = {{"org.tessaly.demo.starfall", "tessaly:usb-headset"}};
    // The master section and the default output's applications on one card; in the card form
    // the output row heads it.
    auto masterCard = [](SectionHarness& h, bool withOutputRow) {
        auto* desktop = new Desktop();
        auto* column = panel(desktop);
        auto* content = new QWidget();
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (withOutputRow) layout->addWidget(new OutputSection(h.context));
        layout->addWidget(new MasterVolumeSection(h.context));
        layout->addWidget(new ApplicationsSection(h.context, [&h] { return h.model->applications(std::nullopt); }, true,
                                                  true, std::nullopt));
        column->addWidget(card(content, desktop));
        return static_cast<QWidget*>(desktop);
    };
    render("panel-section-master-standalone", [&] { return masterCard(alone, false); });
    render("panel-section-master-card", [&] { return masterCard(grouped, true); });
}

TEST(PanelSectionRender, PermissionIntroduction) {
    SectionHarness h;
    render("panel-section-permission-introduction", [&] { return new PermissionIntroduction(h.context); },
           PermissionIntroduction::fixedWidth);
}

TEST(PanelSectionRender, UnsupportedNoticeAndMediaKeyHint) {
    SectionHarness h;
    h.loadDefaultWorld();
    h.audio.permissionGranted = false;
    render("panel-section-unsupported", [&] {
        auto* desktop = new Desktop();
        auto* column = panel(desktop);
        column->addWidget(card(new UnsupportedSection(h.context), desktop));
        return desktop;
    });
    render("panel-section-media-key-hint", [&] {
        auto* desktop = new Desktop();
        auto* column = panel(desktop);
        column->addWidget(new MediaKeyPermissionSection(h.context));
        return desktop;
    });
}

// Glass cards straight on a colourful desktop, holding the panel's own sections.
TEST(PanelSectionRender, GlassCardOnAColourfulBackdrop) {
    SectionHarness h;
    h.loadDefaultWorld();
    render("panel-section-glass-card", [&] {
        auto* desktop = new Desktop();
        auto* layout = new QVBoxLayout(desktop);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        layout->addWidget(card(new OutputSection(h.context), desktop));
        layout->addWidget(card(new MasterVolumeSection(h.context), desktop));
        return desktop;
    });
}

TEST(PanelSectionRender, ScrollingRegion) {
    SectionHarness h;
    h.loadDefaultWorld();
    for (int i = 0; i < 8; ++i) {
        const std::string id = "org.example.player" + std::to_string(i);
        h.audio.applications.push_back(application(id, "Player " + std::to_string(i + 1)));
        h.audio.observed.insert(id);
    }
    h.model->setRegionHeights({{"applications", 120}});
    render("panel-section-scrolling-region", [&] {
        auto* desktop = new Desktop();
        auto* column = panel(desktop);
        auto* section = new ApplicationsSection(h.context, [&] { return h.model->applications(std::nullopt); }, true,
                                                true, std::nullopt);
        column->addWidget(card(section, desktop));
        EXPECT_TRUE(section->region()->isScrolling());
        return desktop;
    });
}

}  // namespace
}  // namespace tessaly
