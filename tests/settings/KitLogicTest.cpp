// The kit's decisions apart from any widget: readouts, slider steps, diagnostic row layout and
// the application icon look-up.

#include "design/controls/ProductLabel.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "settings/kit/DiagnosticRow.h"
#include "settings/kit/SettingsApplicationIcon.h"
#include "settings/kit/SettingsReadout.h"
#include "settings/kit/SettingsSliderRow.h"

#include "support/TestSupport.h"

#include <QImage>
#include <QPixmap>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessaly {
namespace {

TEST(SettingsReadout, PercentRoundsHalfAwayFromZeroInSinglePrecision) {
    // 0.125 is 12.5 percent and goes to 13, where rounding half to even would give 12; -0.125 goes
    // to -13 in the same way. 0.995f times 100 is 99.5 in single precision and so reads 100%.
    // -0.004 rounds to a negative zero, which must not show its sign.
    const std::pair<float, const char*> rows[] = {
        {0.125f, "13%"}, {0.5f, "50%"}, {0.994f, "99%"}, {0.995f, "100%"}, {0.004f, "0%"},
        {1.5f, "150%"},  {0.0f, "0%"},  {-0.004f, "0%"}, {-0.125f, "-13%"}, {1.0f, "100%"},
    };
    for (const auto& [value, expected] : rows) EXPECT_EQ(SettingsReadout::text(value, false), expected) << value;
}

TEST(SettingsReadout, IntensityHasTwoDecimalsWithAPointInEveryLocale) {
    test::ScopedDecimalCommaLocale locale;
    // A default-constructed QLocale is a copy of the current default, kept here to be put back.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SettingsReadout::text(1.25f, true), "1.25");
    EXPECT_EQ(SettingsReadout::text(4.0f, true), "4.00");
    EXPECT_EQ(SettingsReadout::text(0.999f, true), "1.00");
    // The default locale belongs to the whole process, so it is restored before the skip below can
    // leave the test. The checks above have run by then in either case; the skip only reports that
    // the C locale was not covered.
    QLocale::setDefault(previous);
    if (!locale.available()) GTEST_SKIP() << "no decimal-comma C locale on this machine";
}

TEST(SettingsSliderSteps, BothEndsAreExactAndValuesMapToTheNearestStep) {
    const double lower = 0.1, upper = 1.5;
    // Exact equality is meant at both ends. Computing lower plus a fraction of the width can miss
    // the upper end by a rounding error.
    EXPECT_EQ(SettingsSliderRow::valueAt(0, lower, upper), lower);
    EXPECT_EQ(SettingsSliderRow::valueAt(SettingsSliderRow::steps, lower, upper), upper);
    EXPECT_EQ(SettingsSliderRow::stepFor(lower, lower, upper), 0);
    EXPECT_EQ(SettingsSliderRow::stepFor(upper, lower, upper), SettingsSliderRow::steps);
    // 0.8 lies 0.7 above the lower end of a range 1.4 wide, which is one half, or step 500 of
    // 1000.
    EXPECT_EQ(SettingsSliderRow::stepFor(0.8, lower, upper), 500);
    // Outside the range, not a number, or a range without width: an end.
    EXPECT_EQ(SettingsSliderRow::stepFor(-3, lower, upper), 0);
    EXPECT_EQ(SettingsSliderRow::stepFor(9, lower, upper), SettingsSliderRow::steps);
    // Every ordered comparison with a NaN is false, so clamping alone would let it through to the
    // conversion to an integer.
    EXPECT_EQ(SettingsSliderRow::stepFor(std::numeric_limits<double>::quiet_NaN(), lower, upper), 0);
    // A range without width would otherwise mean dividing by zero.
    EXPECT_EQ(SettingsSliderRow::stepFor(0.5, 1, 1), 0);
    // Every step survives the round trip through a single-precision source.
    for (int step = 0; step <= SettingsSliderRow::steps; ++step) {
        // One step is 0.0014 here, far more than the error of a float near 1.5, so rounding to the
        // nearest step finds the same one again. Cutting off the fraction could land one step
        // lower.
        const float stored = float(SettingsSliderRow::valueAt(step, lower, upper));
        ASSERT_EQ(SettingsSliderRow::stepFor(stored, lower, upper), step);
    }
}

TEST(DiagnosticRowLayout, OneLineOnlyWhenBothFitWithTheGap) {
    struct Row {
        int label, value, available;
        bool oneLine;
    };
    // The first two rows fix the gap at 8: 100 + 100 + 8 fits into 208 but not into 207. The third
    // shows that the gap counts even between empty texts.
    const Row rows[] = {{100, 100, 208, true}, {100, 100, 207, false}, {0, 0, 8, true}, {300, 10, 200, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(DiagnosticRow::fitsOneLine(row.label, row.value, row.available), row.oneLine) << row.available;
    }
}

TEST(DiagnosticRowLayout, ALongValueMovesUnderItsLabelRightAligned) {
    DiagnosticRow row("输出设备", "Built-in Output", ProductPalette::successText());
    // Qt holds back the resize events of a hidden widget, so the row is shown before its layout is
    // measured.
    row.show();
    const int oneLineWidth = row.sizeHint().width();
    row.resize(oneLineWidth, row.heightForWidth(oneLineWidth));
    EXPECT_TRUE(row.isOneLine());
    // QRect::right() is the last column inside the rectangle, hence the width less one.
    EXPECT_EQ(row.valueLabel()->geometry().right(), row.width() - 1);

    const int narrow = oneLineWidth - 20;
    row.resize(narrow, row.heightForWidth(narrow));
    EXPECT_FALSE(row.isOneLine());
    EXPECT_GT(row.height(), row.sizeHint().height());
    // Once stacked, the value takes the full width, and its text alignment alone keeps it on the
    // right.
    EXPECT_EQ(row.valueLabel()->width(), narrow);
    EXPECT_TRUE(row.valueLabel()->alignment() & Qt::AlignRight);
    EXPECT_TRUE(row.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// A workspace with `bundleID` installed at an image file of its own.
struct InstalledApplication {
    test::TemporaryDirectory folder;
    ScriptedWorkspace workspace;

    // A fatal assertion returns from this function only, which therefore has to be void; the
    // calling test goes on, with the application left unregistered.
    void install(const std::string& bundleID) {
        const auto picture = folder / (bundleID + ".png");
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
        workspace.registerApplication(bundleID, picture.string());
    }
};

// Same size and, premultiplied, every channel of every pixel within one unit.
bool samePictureWithinOneUnit(const QImage& shown, const QImage& expected) {
    // Checked first, because the loops read both pictures at coordinates bounded by the first
    // one's size.
    if (shown.size() != expected.size()) return false;
    // Premultiplied, a fully transparent pixel is zero in every channel, so colours hidden behind
    // zero alpha cannot make the pictures differ.
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
                std::abs(qBlue(p) - qBlue(q)) > 1 || std::abs(qAlpha(p) - qAlpha(q)) > 1) {
                return false;
            }
        }
    }
    return true;
}

TEST(SettingsApplicationIcon, OwnPicturesComeFirstThenTheInstalledApplicationThenNothing) {
    InstalledApplication installed;
    // Safari is installed with a plain red picture as well, so taking the workspace's icon by
    // mistake would show in both the load count and the pixels.
    installed.install("com.apple.Safari");
    installed.install("org.example.Player");

    auto safari = settingsApplicationIcon("com.apple.Safari", installed.workspace);
    ASSERT_TRUE(safari);
    EXPECT_EQ(installed.workspace.iconLoads(), 0);  // the workspace is not asked
    const QImage own(*settingsApplicationIconResource("com.apple.Safari"));
    ASSERT_FALSE(own.isNull());
    // The own picture, not the installed application's: the rounding of the premultiplied round
    // trip depends on the processor's vector paths, so each channel may differ by one unit.
    EXPECT_TRUE(samePictureWithinOneUnit(safari->pixmap(own.size()).toImage(), own));

    // None of these four is installed in the workspace, so an icon can only come from the kit's
    // own pictures.
    for (const char* known : {"com.apple.Music", "com.spotify.client", "com.google.Chrome", "com.microsoft.edgemac"}) {
        EXPECT_TRUE(settingsApplicationIcon(known, installed.workspace)) << known;
    }

    auto player = settingsApplicationIcon("org.example.Player", installed.workspace);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->pixmap(8, 8).toImage().pixelColor(4, 4), QColor(Qt::red));
    // Nothing is cached: a second look-up asks the workspace again.
    settingsApplicationIcon("org.example.Player", installed.workspace);
    // Both loads come from the Player look-ups; Safari and the four known applications added none.
    EXPECT_EQ(installed.workspace.iconLoads(), 2);

    EXPECT_FALSE(settingsApplicationIcon("org.example.Unknown", installed.workspace));
    // This look-up knows only the kit's own pictures, so being installed makes no difference to
    // it.
    EXPECT_FALSE(settingsApplicationIconResource("org.example.Player"));
}

}  // namespace
}  // namespace tessaly
