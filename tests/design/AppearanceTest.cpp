/*
 * Checks how a theme choice turns into colours. The choice is a string under the key appTheme;
 * AppThemeStore reads and writes it and passes it to an AppearanceEnvironment, which weighs it
 * against the desktop's scheme and updates the QApplication palette. Tests that touch this
 * app-wide state use the fixture, which installs an environment of its own and puts the earlier
 * one back at the end. The other tests use separate settings or look colours up for a scheme they
 * name themselves.
 */
#include "design/appearance/AppThemeStore.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/MenuBarVisibilityStore.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "foundation/settings/SettingsStore.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// A desktop of our own, installed as the app's appearance for one test.
class AppearanceFixture : public ::testing::Test {
protected:
    // install() returns the environment that was in force before, and the destructor needs it. The
    // assignment sits in the body, after the nullptr initializer of previous has run, so it is not
    // overwritten.
    AppearanceFixture() : environment(desktop) { previous = AppearanceEnvironment::install(&environment); }
    // The body runs before the members are destroyed, so the app lets go of this environment while
    // it is still alive.
    ~AppearanceFixture() override { AppearanceEnvironment::install(previous); }

    // Must stay above environment: members are built in order of declaration, and environment is
    // constructed from the desktop.
    FakeDesktopAppearance desktop;
    AppearanceEnvironment environment;
    AppearanceEnvironment* previous = nullptr;
    // Shared so that a store under test and the test itself work on the same settings, and the
    // test can read or remove keys behind the store's back.
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();
};

// The match is exact and case-sensitive, so "Light" and "SYSTEM" fall back to dark just as an
// unknown word like "auto" does.
TEST(AppTheme, StoredChoiceReadsAsDarkUnlessExactlyLightOrSystem) {
    struct Row {
        std::optional<std::string> stored;
        AppTheme expected;
    };
    const Row rows[] = {
        {std::nullopt, AppTheme::dark}, {"dark", AppTheme::dark},     {"light", AppTheme::light},
        {"system", AppTheme::system},   {"Light", AppTheme::dark},    {"SYSTEM", AppTheme::dark},
        {"auto", AppTheme::dark},       {"", AppTheme::dark},
    };
    for (const auto& row : rows) {
        // Fresh settings for each row keep one row's value from leaking into the next; the nullopt
        // row leaves the key absent.
        SettingsStore settings;
        if (row.stored) settings.set("appTheme", *row.stored);
        EXPECT_EQ(selectedAppTheme(settings), row.expected) << row.stored.value_or("(nothing)");
    }
    // A value of the wrong type counts as no valid choice: the number 1 reads as dark.
    SettingsStore numeric;
    numeric.set("appTheme", 1);
    EXPECT_EQ(selectedAppTheme(numeric), AppTheme::dark);
}

TEST_F(AppearanceFixture, FirstLaunchIsDarkOnALightDesktop) {
    AppThemeStore store(settings, &environment);
    EXPECT_EQ(environment.colorScheme(), ColorScheme::light);  // creating the store applies nothing
    store.apply();
    EXPECT_EQ(store.selection(), AppTheme::dark);
    EXPECT_EQ(environment.colorScheme(), ColorScheme::dark);
    // The scheme alone is not enough: the application's palette must have been filled with the
    // dark values too.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), ProductPalette::windowBackground().dark);
}

TEST_F(AppearanceFixture, ChoosingSystemFollowsTheDesktopLive) {
    AppThemeStore store(settings, &environment);
    QSignalSpy changes(&environment, &AppearanceEnvironment::changed);
    QSignalSpy selections(&store, &AppThemeStore::selectionChanged);
    // The desktop is light at this point, so following it leaves the scheme as it was, and changes
    // stays at 0.
    store.setSelection(AppTheme::system);
    EXPECT_EQ(settings->stringValue("appTheme"), "system");
    EXPECT_EQ(environment.colorScheme(), ColorScheme::light);

    desktop.setColorScheme(ColorScheme::dark);
    EXPECT_EQ(environment.colorScheme(), ColorScheme::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), ProductPalette::windowBackground().dark);

    store.setSelection(AppTheme::light);
    EXPECT_EQ(environment.colorScheme(), ColorScheme::light);
    desktop.setColorScheme(ColorScheme::light);  // not followed: no change published
    // The two changes are the desktop turning dark while it is followed and the switch from that
    // dark to the light choice. The two selections are system and light.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(selections.count(), 2);

    // Removing the key behind the store's back shows that a repeated choice is written again,
    // although it sends no signal.
    settings->remove("appTheme");
    store.setSelection(AppTheme::light);  // the same choice is still stored
    EXPECT_EQ(settings->stringValue("appTheme"), "light");
    EXPECT_EQ(selections.count(), 2);
}

TEST_F(AppearanceFixture, ObserversHearAChoiceOnlyOnceItIsStoredAndApplied) {
    // Starting from a dark desktop means that a light scheme seen by the observer can only come
    // from the choice itself.
    desktop.setColorScheme(ColorScheme::dark);
    AppThemeStore store(settings, &environment);
    std::optional<std::string> storedWhenHeard;
    std::optional<ColorScheme> schemeWhenHeard;
    // Connected without a context object, the lambda runs inside the emit, so it captures the
    // state at the very moment of the signal.
    QObject::connect(&store, &AppThemeStore::selectionChanged, [&] {
        storedWhenHeard = settings->stringValue("appTheme");
        schemeWhenHeard = environment.colorScheme();
    });
    store.setSelection(AppTheme::light);
    EXPECT_EQ(storedWhenHeard, "light");
    EXPECT_EQ(schemeWhenHeard, ColorScheme::light);

    MenuBarVisibilityStore visibility(settings);
    std::optional<bool> hiddenWhenHeard;
    QObject::connect(&visibility, &MenuBarVisibilityStore::isHiddenChanged,
                     [&] { hiddenWhenHeard = settings->boolValue("hideStatusBarIcon"); });
    visibility.setHidden(true);
    EXPECT_EQ(hiddenWhenHeard, true);
}

TEST(MenuBarVisibilityStore, StoresEveryAssignmentAndSignalsChanges) {
    auto settings = std::make_shared<SettingsStore>();
    MenuBarVisibilityStore store(settings);
    EXPECT_FALSE(store.isHidden());
    QSignalSpy spy(&store, &MenuBarVisibilityStore::isHiddenChanged);
    store.setHidden(true);
    EXPECT_EQ(settings->boolValue("hideStatusBarIcon"), true);
    settings->remove("hideStatusBarIcon");
    // The value is the same as before, so it is written back to the settings but not signalled;
    // the spy therefore stays at 1.
    store.setHidden(true);
    EXPECT_EQ(settings->boolValue("hideStatusBarIcon"), true);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(MenuBarVisibilityStore(settings).isHidden());  // after a relaunch
}

TEST(ProductPalette, TokensHaveTheirLightAndDarkValues) {
    // Turns each channel into whole thousandths, so that rounding inside QColor cannot upset the
    // comparison: 0.34 becomes 340, and an alpha of 0.065 becomes 65.
    auto rgba = [](const QColor& color) {
        return std::array<int, 4>{qRound(color.redF() * 1000), qRound(color.greenF() * 1000),
                                  qRound(color.blueF() * 1000), qRound(color.alphaF() * 1000)};
    };
    using Values = std::array<int, 4>;
    struct Row {
        const char* name;
        AdaptiveColor color;
        Values light;
        Values dark;
    };
    const Row rows[] = {
        {"accent", ProductPalette::accent(), {40, 340, 700, 1000}, {300, 680, 1000, 1000}},
        {"sliderAccent", ProductPalette::sliderAccent(), {0, 400, 850, 1000}, {300, 680, 1000, 1000}},
        {"successText", ProductPalette::successText(), {47, 431, 204, 1000}, rgba(ProductPalette::systemGreen().dark)},
        {"warningText", ProductPalette::warningText(), {480, 345, 0, 1000}, rgba(ProductPalette::systemYellow().dark)},
        {"neutral", ProductPalette::neutral(), {250, 250, 250, 1000}, {900, 900, 900, 1000}},
        {"cardTop", ProductPalette::cardTop(), {1000, 1000, 1000, 300}, {1000, 1000, 1000, 55}},
        {"cardBottom", ProductPalette::cardBottom(), {1000, 1000, 1000, 140}, {1000, 1000, 1000, 25}},
        {"border", ProductPalette::border(), {0, 0, 0, 65}, {1000, 1000, 1000, 120}},
        {"controlFill", ProductPalette::controlFill(), {0, 0, 0, 90}, {1000, 1000, 1000, 90}},
        {"inset", ProductPalette::inset(), {0, 0, 0, 35}, {1000, 1000, 1000, 60}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rgba(row.color.resolve(ColorScheme::light)), row.light) << row.name;
        EXPECT_EQ(rgba(row.color.resolve(ColorScheme::dark)), row.dark) << row.name;
    }
}

TEST_F(AppearanceFixture, AWindowForcedDarkGetsDarkValuesInALightApp) {
    environment.setApplicationScheme(ColorScheme::light);
    QWidget window;
    auto* child = new QWidget(&window);
    QWidget other;
    // The override belongs to the window. The child finds it through its window, while the other
    // window keeps the application's light scheme.
    forceColorScheme(&window, ColorScheme::dark);
    EXPECT_EQ(ProductPalette::accent().resolve(child), ProductPalette::accent().dark);
    EXPECT_EQ(ProductPalette::accent().resolve(&other), ProductPalette::accent().light);
    // nullopt lifts the override, and the child falls back to the application's scheme.
    forceColorScheme(&window, std::nullopt);
    EXPECT_EQ(colorScheme(child), ColorScheme::light);
}

TEST(ProductTextStyle, LightIsAFixedGreyDarkFollowsTheForeground) {
    // Red cannot be mistaken for one of the fixed greys, so it shows whether the foreground was
    // used.
    const QColor red = Qt::red;
    EXPECT_EQ(resolve(ProductTextStyle::secondary, ColorScheme::light, red), QColor::fromRgbF(0.34, 0.34, 0.34));
    EXPECT_EQ(resolve(ProductTextStyle::tertiary, ColorScheme::light, red), QColor::fromRgbF(0.36, 0.36, 0.36));
    const QColor secondary = resolve(ProductTextStyle::secondary, ColorScheme::dark, red);
    const QColor tertiary = resolve(ProductTextStyle::tertiary, ColorScheme::dark, red);
    // rgb() leaves the alpha out, so this compares the hue alone. The strengths are checked below
    // by their order only: tertiary is fainter than secondary, and secondary is not fully opaque.
    EXPECT_EQ(secondary.rgb(), red.rgb());
    EXPECT_LT(tertiary.alphaF(), secondary.alphaF());
    EXPECT_LT(secondary.alphaF(), 1.0);
}

}  // namespace
}  // namespace tessaly
