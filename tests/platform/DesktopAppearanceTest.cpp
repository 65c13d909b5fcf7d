#include "platform/desktop/appearance/PortalDesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "support/StandInSettingsPortal.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


namespace tessaly {
namespace {

using Settings = DesktopAppearance::Settings;

TEST(PortalDesktopAppearance, ReadsThePortalSettingsItFollows) {
    // applies is the result expected from apply, expected the whole Settings afterwards. Each row
    // starts from the defaults, so it also shows that no other field moved.
    struct Row {
        const char* name;
        const char* group;
        const char* key;
        QVariant value;
        bool applies;
        Settings expected;
    };
    // The result tells whether the value was understood, not whether it changed anything:
    // color-scheme 2 returns true and leaves the light default, while the string "dark" returns
    // false because a number belongs there.
    const Row rows[] = {
        {"prefers dark", "org.freedesktop.appearance", "color-scheme", QVariant(uint(1)), true, {ColorScheme::dark}},
        {"prefers light", "org.freedesktop.appearance", "color-scheme", QVariant(uint(2)), true, {}},
        {"no preference", "org.freedesktop.appearance", "color-scheme", QVariant(uint(0)), true, {}},
        {"wrapped as Read answers it", "org.freedesktop.appearance", "color-scheme",
         QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(uint(1)))))), true,
         {ColorScheme::dark}},
        {"wrong type", "org.freedesktop.appearance", "color-scheme", QVariant(QString("dark")), false, {}},
        {"high contrast", "org.freedesktop.appearance", "contrast", QVariant(uint(1)), true,
         {ColorScheme::light, false, false, true}},
        {"reduced motion", "org.freedesktop.appearance", "reduced-motion", QVariant(uint(1)), true,
         {ColorScheme::light, true}},
        {"animations off", "org.gnome.desktop.interface", "enable-animations", QVariant(false), true,
         {ColorScheme::light, true}},
        {"other key", "org.freedesktop.appearance", "accent-color", QVariant(uint(1)), false, {}},
        {"other group", "org.kde.kdeglobals", "color-scheme", QVariant(uint(1)), false, {}},
    };
    for (const auto& row : rows) {
        Settings settings;
        EXPECT_EQ(PortalDesktopAppearance::apply(settings, row.group, row.key, row.value), row.applies) << row.name;
        EXPECT_EQ(settings, row.expected) << row.name;
    }
}

TEST(PortalDesktopAppearance, WithoutABusStaysLight) {
    // No connection was ever opened under this name, so Qt hands back a disconnected one and the
    // reader has nobody to ask.
    PortalDesktopAppearance desktop(QDBusConnection(QStringLiteral("not connected")));
    EXPECT_EQ(desktop.settings(), Settings{});
}

TEST(PortalDesktopAppearance, ReadsThePortalAndFollowsItsChanges) {
    test::PrivateBusDaemon daemon;
    ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
    // Two connections to one daemon make the portal and the app separate peers, so the messages
    // really cross the bus.
    auto portalBus = QDBusConnection::connectToBus(daemon.address(), "portal-side");
    auto appBus = QDBusConnection::connectToBus(daemon.address(), "app-side");
    ASSERT_TRUE(portalBus.isConnected() && appBus.isConnected());
    test::StandInSettingsPortal portal(portalBus);
    ASSERT_TRUE(portal.registered());
    // Set before the reader exists, so these values can reach it only through its own first read,
    // not as a change signal.
    portal.preset("org.freedesktop.appearance", "color-scheme", QVariant(uint(1)));
    portal.preset("org.gnome.desktop.interface", "enable-animations", QVariant(false));

    {
        // The inner scope destroys the reader before its connection is closed below.
        PortalDesktopAppearance desktop(appBus);
        EXPECT_EQ(desktop.settings(), Settings{});  // answers arrive later, never blocking
        // Waits for both answers: color-scheme 1 gives dark, and enable-animations false gives
        // reduceMotion.
        ASSERT_TRUE(test::runEventLoopUntil([&] { return desktop.settings().colorScheme == ColorScheme::dark && desktop.settings().reduceMotion; }));

        portal.set("org.freedesktop.appearance", "color-scheme", QVariant(uint(2)));
        EXPECT_TRUE(test::runEventLoopUntil([&] { return desktop.settings().colorScheme == ColorScheme::light; }));
    }
    // Qt keeps named connections for the whole process until they are disconnected by name.
    QDBusConnection::disconnectFromBus("portal-side");
    QDBusConnection::disconnectFromBus("app-side");
}

TEST(FakeDesktopAppearance, ReportsOnlyRealChanges) {
    FakeDesktopAppearance desktop;
    int changes = 0;
    QObject::connect(&desktop, &DesktopAppearance::changed, [&] { ++changes; });
    desktop.setColorScheme(ColorScheme::dark);
    desktop.setColorScheme(ColorScheme::dark);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(desktop.settings().colorScheme, ColorScheme::dark);
}

}  // namespace
}  // namespace tessaly

