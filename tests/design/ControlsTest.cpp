/*
 * Checks the shared controls in two ways. Sizes, strengths and animation steps come from static
 * functions and are compared with plain numbers, while focus, typing, disabled colours and drawn
 * pixels are checked on real widgets. Edits in the search field are seen through a recording that
 * lasts as long as the test's scope. The focus checks need an active window, so that test waits
 * for one before it goes on.
 */
#include "telemetry/core/AppAnalytics.h"
#include "design/controls/ApplicationSearchField.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductProgressSpinner.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace tessaly {
namespace {

TEST(ProductSecondaryButton, DimsItsLabelWhenDisabledAndItselfWhenHeld) {
    using Look = ProductButton::Look;
    // The flags are enabled and held; the pair is the label's strength and the whole button's
    // strength. Disabling lowers only the first, to 0.4, and holding lowers only the second, to
    // 0.7.
    EXPECT_EQ(ProductButton::secondaryLook(true, false), (Look{0.9, 1.0}));
    EXPECT_EQ(ProductButton::secondaryLook(true, true), (Look{0.9, 0.7}));
    EXPECT_EQ(ProductButton::secondaryLook(false, false), (Look{0.4, 1.0}));
}

TEST(ProductSecondaryButton, IsAtLeast72WideAndGrowsWithItsLabel) {
    struct Row {
        qreal labelWidth;
        QSizeF expected;
    };
    // The width is the label plus 24, rounded up, and at least 72: 48 gives exactly 72, 120 gives
    // 144, and 120.2 gives 144.2 and so 145. The height stays at 28.
    const Row rows[] = {{0, {72, 28}}, {47.5, {72, 28}}, {48, {72, 28}}, {120, {144, 28}}, {120.2, {145, 28}}};
    for (const auto& row : rows) EXPECT_EQ(ProductButton::secondarySize(row.labelWidth), row.expected) << row.labelWidth;

    ProductButton shortLabel("OK");
    ProductButton longLabel("A label long enough to need far more than seventy-two points");
    EXPECT_EQ(shortLabel.sizeHint(), QSize(72, 28));
    EXPECT_GT(longLabel.sizeHint().width(), 200);
    // With a fixed policy a layout can neither squeeze the label nor stretch the button past its
    // hint.
    EXPECT_EQ(longLabel.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

// A label's colour does not hang on its window's palette or on what it sits in: in a disabled
// row or button it stays the colour it was given, its own or the default one, so that the row
// dims all of its parts alike.
TEST(ProductLabel, KeepsItsColourInADisabledParent) {
    for (const bool inButton : {false, true}) {
        for (const bool ownColour : {false, true}) {
            // Owns the label as well: it is created as a child of the row and deleted with it.
            std::unique_ptr<QWidget> row(inButton ? new QPushButton : new QWidget);
            // The window's palette, whose active text is the label's default colour.
            row->setPalette(ProductPalette::widgetPalette(ColorScheme::light));
            auto* label = new ProductLabel("Chrome", QFont(), row.get());
            if (ownColour) label->setColor(ProductPalette::secondaryLabel());
            row->show();
            // Read before the row is disabled. A disabled widget paints from the palette's
            // Disabled group, so that group must carry the same colour as the Active one.
            const QColor enabled = label->palette().color(QPalette::Active, label->foregroundRole());
            row->setEnabled(false);
            EXPECT_EQ(label->palette().color(QPalette::Disabled, label->foregroundRole()), enabled)
                << inButton << ownColour;
            // Pins the colour itself; the check above would also pass if both groups held the same
            // wrong colour.
            EXPECT_EQ(enabled, (ownColour ? ProductPalette::secondaryLabel() : ProductPalette::label()).resolve(ColorScheme::light))
                << inButton << ownColour;
        }
    }
}

TEST(ProductProgressSpinner, HeadMovesOnceASecondWithAFadingTail) {
    struct Row {
        double seconds;
        bool reduceMotion;
        int step;
    };
    // Twelve steps make one second, and the step is the whole part of seconds times 12, wrapped to
    // 0 through 11. So 0.99 gives 11.88 and step 11, 25.5 gives 306 and step 6, and -0.01 wraps
    // back to 11. Reduced motion holds step 0 at any time.
    const Row rows[] = {{0, false, 0},       {1.0 / 12, false, 1}, {0.99, false, 11}, {1.0, false, 0},
                        {25.5, false, 6},    {25.5, true, 0},      {-0.01, false, 11}};
    for (const auto& row : rows) {
        EXPECT_EQ(ProductProgressSpinner::activeStep(row.seconds, row.reduceMotion), row.step) << row.seconds;
    }
    // With the head at 0 (reduced motion): bar 11 is opaque, bar 0 faintest.
    EXPECT_DOUBLE_EQ(ProductProgressSpinner::barOpacity(11, 0), 1.0);
    // The opacity grows with the distance from the head to the bar, counted forwards around twelve
    // bars: 0.22 + 0.78 * distance / 11. Bar 5 with head 4 is 1 away; bar 3 with head 4 is 11 away
    // and thus opaque.
    EXPECT_DOUBLE_EQ(ProductProgressSpinner::barOpacity(0, 0), 0.22);
    EXPECT_DOUBLE_EQ(ProductProgressSpinner::barOpacity(5, 4), 0.22 + 0.78 / 11);
    EXPECT_DOUBLE_EQ(ProductProgressSpinner::barOpacity(3, 4), 1.0);
}

TEST(ProductDivider, OneDevicePixelWithContrastAwareStrength) {
    // The thickness is 1 divided by the pixel ratio, but never above 1, so a ratio of 0.5 gives 1
    // and not 2.
    EXPECT_DOUBLE_EQ(ProductDivider::thickness(2), 0.5);
    EXPECT_DOUBLE_EQ(ProductDivider::thickness(1), 1.0);
    EXPECT_DOUBLE_EQ(ProductDivider::thickness(0.5), 1.0);
    EXPECT_DOUBLE_EQ(ProductDivider::strength(ColorScheme::light, false), 0.15);
    EXPECT_DOUBLE_EQ(ProductDivider::strength(ColorScheme::dark, false), 0.22);
    // With increased contrast both schemes share one strength, above either normal value.
    EXPECT_DOUBLE_EQ(ProductDivider::strength(ColorScheme::light, true), 0.34);
    EXPECT_DOUBLE_EQ(ProductDivider::strength(ColorScheme::dark, true), 0.34);
}

TEST(ApplicationSearchField, CountsEditsNotTheTextAndShowsFocus) {
    ScopedRecordingAnalytics recording;
    QWidget window;
    auto* field = new ApplicationSearchField(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Moves the focus away from the search field first, so that the later setFocus() is a real
    // change.
    other->setFocus();

    field->setText("preset");  // the owner's own change is not the user's edit
    EXPECT_TRUE(recording->entries().empty());
    EXPECT_FALSE(field->isFocused());

    field->setFocus();
    EXPECT_TRUE(field->isFocused());
    EXPECT_EQ(ApplicationSearchField::border(true, field).width, 1.0);
    // Two key presses make two entries, added after the preset text.
    QTest::keyClicks(field->lineEdit(), "ab");
    EXPECT_EQ(field->text(), "presetab");
    ASSERT_EQ(recording->entries().size(), 2u);
    for (const auto& entry : recording->entries()) {
        EXPECT_EQ(entry.control, AnalyticsControl::sharedBodyTextField1);
        EXPECT_EQ(entry.action, AnalyticsInteraction::edit);
    }
    other->setFocus();
    EXPECT_FALSE(field->isFocused());
    EXPECT_EQ(ApplicationSearchField::border(false, field).width, 0.5);
    EXPECT_EQ(ApplicationSearchField::border(false, field).color, ProductPalette::border().resolve(field));
}

// The rows that hold ink (anything apart from the fill) inside the search field's text edit.
std::pair<int, int> inkRows(ApplicationSearchField& field) {
    const QImage image = field.grab().toImage();
    const QRect edit = field.lineEdit()->geometry();
    // The fill is sampled near the right end of the edit, which the short text does not reach.
    const QColor fill = image.pixelColor(edit.right() - 2, edit.center().y());
    // Both stay at -1 when no ink is found, which the caller must check.
    int top = -1, bottom = -1;
    for (int y = edit.top(); y <= edit.bottom(); ++y) {
        for (int x = edit.left(); x < edit.right() - 4; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The threshold, on a lightness scale of 0 to 255, passes over faint smoothing at the
            // edges of letters.
            if (std::abs(pixel.lightness() - fill.lightness()) > 30) {
                if (top < 0) top = y;
                bottom = y;
                // One inked pixel settles the row. This leaves only the inner loop, so bottom
                // moves on to the last inked row.
                break;
            }
        }
    }
    return {top, bottom};
}

TEST(ApplicationSearchField, ThePlaceholderSitsOnTheLineTheTypedTextTakes) {
    ApplicationSearchField field;
    field.resize(240, field.sizeHint().height());
    const auto placeholder = inkRows(field);
    // Using the placeholder's own words gives both pictures the same letters, so their top and
    // bottom rows can be compared.
    field.setText(field.lineEdit()->placeholderText());
    const auto typed = inkRows(field);
    // Without this, two blank pictures would agree at -1 and pass.
    ASSERT_GE(placeholder.first, 0);
    EXPECT_NEAR(placeholder.first, typed.first, 1);
    EXPECT_NEAR(placeholder.second, typed.second, 1);
}

}  // namespace
}  // namespace tessaly
