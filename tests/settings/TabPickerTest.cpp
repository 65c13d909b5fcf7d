/*
 * Checks the segmented tab picker of the settings window, from the arithmetic of its segment
 * widths to real clicks in a shown window. The widths are tested as a plain function of the title
 * widths. The other tests go through a host that owns the selection and hands it to the picker as
 * a binding, so each write is recorded and can be told apart from what the control merely
 * displays. A selection changed behind the picker's back appears only after update().
 */
#include "settings/kit/SettingsTabPicker.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

namespace tessaly {
namespace {

TEST(SettingsTabPicker, SegmentsTakeTheirTitlesShareOfFiveHundredPoints) {
    // Each title gets 24 points of padding and then its share of 500: 26 and 51 become 50 and 75
    // of 125, so 200 and 300.
    EXPECT_EQ(SettingsSegmentedControl::segmentWidths({26, 51}), (std::vector<int>{200, 300}));
    EXPECT_TRUE(SettingsSegmentedControl::segmentWidths({}).empty());
    const std::vector<std::vector<qreal>> titleSets = {
        {10}, {13.3, 27.1, 40.9}, {26, 26, 26, 26, 26, 26}, {0, 0, 0, 0, 0, 0, 0}, {1, 200, 3, 44.4, 5.5}};
    for (const auto& titles : titleSets) {
        const auto widths = SettingsSegmentedControl::segmentWidths(titles);
        ASSERT_EQ(widths.size(), titles.size());
        // Rounding each width alone would lose points: seven equal tabs are 71.43 each, and seven
        // times 71 is only 497. The sum must still be 500, so single widths may be off by up to
        // one.
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), 500) << titles.size() << " tabs";
        for (std::size_t index = 0; index < titles.size(); ++index) {
            // The start value is a double on purpose; with an integer, accumulate would cut the
            // fraction after every addition.
            const qreal natural = (titles[index] + 24) * 500 / std::accumulate(titles.begin(), titles.end(), 24.0 * titles.size());
            EXPECT_NEAR(widths[index], natural, 1) << index;
        }
    }
}

// The last value has no segment in sixTabs(), which gives the tests a selection that no tab stands
// for.
enum class Pane { general, devices, sound, applications, keys, diagnostics, privacy };

std::vector<std::pair<Pane, QString>> sixTabs() {
    return {{Pane::general, "通用"},       {Pane::devices, "设备"}, {Pane::sound, "声音"},
            {Pane::applications, "应用"}, {Pane::keys, "按键"},    {Pane::diagnostics, "诊断"}};
}

// The picker comes after the parent and the selection it uses, and is destroyed before them. Its
// binding captures this, so a host must stay where it was built.
struct PickerHost {
    QWidget parent;
    Pane selection = Pane::devices;
    std::vector<Pane> writes;
    SettingsTabPicker<Pane> picker{Binding<Pane>{[this] { return selection; },
                                                 [this](const Pane& pane) {
                                                     writes.push_back(pane);
                                                     selection = pane;
                                                 }},
                                   sixTabs(), &parent};

    PickerHost() {
        parent.resize(540, 60);
        parent.show();
        // Clicks go through the native window, so it has to be on screen first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    void click(int segment) {
        auto* button = picker.widget()->segment(segment);
        // Sent to the window and not to the button, so Qt finds the target itself and a disabled
        // picker is passed over as under a real mouse.
        QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, button->mapTo(&parent, button->rect().center()));
        QApplication::processEvents();
    }
};

TEST(SettingsTabPicker, AClickWritesOneSelectionAndShowsIt) {
    PickerHost host;
    auto* control = host.picker.widget();
    EXPECT_EQ(control->size(), QSize(500, 24));
    EXPECT_EQ(control->sizeHint(), QSize(500, 24));
    EXPECT_EQ(control->accessibleName(), "设置");
    EXPECT_EQ(control->segment(4)->toolTip(), "按键");
    EXPECT_EQ(control->selectedSegment(), 1);

    host.click(5);
    EXPECT_EQ(host.writes, std::vector<Pane>{Pane::diagnostics});
    EXPECT_EQ(control->selectedSegment(), 5);
    int right = 0;
    for (int index = 0; index < control->count(); ++index) right = std::max(right, control->segment(index)->geometry().right());
    // QRect::right() is left + width - 1, so a row filling 500 points ends at 499.
    EXPECT_EQ(right, 499);
}

TEST(SettingsTabPicker, ASelectionOfNoTabShowsTheFirstAndWritesNothing) {
    PickerHost host;
    host.selection = Pane::privacy;
    host.picker.update();
    EXPECT_EQ(host.picker.widget()->selectedSegment(), 0);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(host.selection, Pane::privacy);
}

TEST(SettingsTabPicker, WhileItsParentIsDisabledAClickChangesNothing) {
    PickerHost host;
    host.parent.setEnabled(false);
    EXPECT_FALSE(host.picker.widget()->isEnabled());
    host.click(3);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(host.picker.widget()->selectedSegment(), 1);
    host.parent.setEnabled(true);
    // The same click works once the parent is enabled, which shows that it was aimed properly
    // before.
    host.click(3);
    EXPECT_EQ(host.writes, std::vector<Pane>{Pane::applications});
}

TEST(SettingsTabPicker, NewTitlesRelabelAndResizeUnchangedOnesDoNot) {
    PickerHost host;
    auto* control = host.picker.widget();
    const int configured = control->widthConfigurations();
    const int firstWidth = control->segment(0)->width();
    host.picker.update();
    EXPECT_EQ(control->widthConfigurations(), configured);

    host.picker.setTitles({"General", "Devices", "Sound", "Applications", "Keys", "Diagnostics"});
    // Exactly one more: the widths are worked out once for the whole set of titles, not once per
    // segment.
    EXPECT_EQ(control->widthConfigurations(), configured + 1);
    EXPECT_EQ(control->title(3), "Applications");
    EXPECT_EQ(control->segment(3)->toolTip(), "Applications");
    EXPECT_NE(control->segment(0)->width(), firstWidth);
}

}  // namespace
}  // namespace tessaly
