// The shell with the app's own choice of status item (a StatusNotifierItem where the test's
// watcher runs), for the tray test: it runs on the display and session bus the
// test gives it and logs what the panel does ("panel shown x y w h screen-x screen-y screen-w").

#include "ShellFakes.h"

#include "shell/status/DesktopStatusItem.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv) {
    using namespace tessaly;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    test::ShellHarness* shell = nullptr;
    test::ShellHarness harness({}, true, [] { return DesktopStatusItem::make(); });
    shell = &harness;
    QObject::connect(harness.statusBar.get(), &StatusBarController::panelVisibilityChanged, [shell](bool visible) {
        const QRect frame = shell->panel().contentFrame();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        std::cout << (visible ? "panel shown " : "panel closed ") << frame.x() << ' ' << frame.y() << ' '
                  << frame.width() << ' ' << frame.height() << ' ' << screen.x() << ' ' << screen.y() << ' '
                  << screen.width() << std::endl;
    });
    // The manual scheduler is turned by the event loop.
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [shell] { shell->scheduler.advance(std::chrono::milliseconds(10)); });
    turns.start(10);
    std::cout << "probe ready" << std::endl;
    return app.exec();
}
