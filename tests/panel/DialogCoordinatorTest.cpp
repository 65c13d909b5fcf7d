/*
 * Checks how dialogs opened from the quick panel are kept above it and given back their own window
 * level afterwards. A dialog is registered with begin(), raised to one level above the panel while
 * the panel is visible, and restored when it closes, ends or the panel closes. Most tests run the
 * coordinator over plain objects that merely hold a level and a visibility, calling its
 * notifications by hand. The last one uses real Qt windows, where the same notifications arrive as
 * events.
 */
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace tessaly {
namespace {

// Derives from QObject so that its destruction can be noticed, which the test with reused storage
// depends on.
class FakeWindow : public QObject {
public:
    explicit FakeWindow(int level = 0, bool visible = true) : level(level), visible(visible) {}
    int level;
    bool visible;
    QObject* sheetParent = nullptr;
};

class FakeWindows final : public QuickPanelDialogCoordinator::Windows {
public:
    // The unchecked cast holds only because every window these tests pass in is a FakeWindow.
    static FakeWindow& of(QObject* window) { return *static_cast<FakeWindow*>(window); }
    int level(QObject* window) const override { return of(window).level; }
    void setLevel(QObject* window, int level) override { of(window).level = level; }
    bool isVisible(QObject* window) const override { return of(window).visible; }
    QObject* sheetParent(QObject* window) const override { return of(window).sheetParent; }
};

// The coordinator keeps working through windows, so windows is declared first and destroyed after
// it. The panel starts hidden at level 25, which makes 26 the level of a raised dialog throughout.
struct CoordinatorHarness {
    FakeWindows windows;
    QuickPanelDialogCoordinator coordinator{windows};
    FakeWindow panel{25, false};
    CoordinatorHarness() { coordinator.setSourceWindow(&panel); }
};

TEST(QuickPanelDialogCoordinator, LiftsRegisteredDialogsOnlyWhileThePanelIsShown) {
    CoordinatorHarness h;
    FakeWindow dialog(0);
    h.coordinator.begin(&dialog);
    EXPECT_EQ(dialog.level, 0);  // panel hidden
    h.panel.visible = true;
    // Making the panel visible raises nothing by itself here; the dialog rises when it next
    // becomes the key window.
    h.coordinator.windowDidBecomeKey(&dialog);
    EXPECT_EQ(dialog.level, 26);

    // Registering again keeps the first remembered level; closing restores it.
    h.coordinator.begin(&dialog);
    // The dialog was at 26 when it was registered again. Had that replaced the remembered level,
    // closing would leave it at 26 instead of 0.
    h.coordinator.windowWillClose(&dialog);
    EXPECT_EQ(dialog.level, 0);
    EXPECT_FALSE(h.coordinator.isPresented());

    // A dialog already above the panel keeps its level; an unregistered one is never lifted.
    FakeWindow nameWindow(30), stranger(0);
    h.coordinator.begin(&nameWindow);
    EXPECT_EQ(nameWindow.level, 30);
    h.coordinator.windowDidBecomeKey(&stranger);
    EXPECT_EQ(stranger.level, 0);
}

TEST(QuickPanelDialogCoordinator, ClosingThePanelDropsEveryDialogButKeepsThemRegistered) {
    CoordinatorHarness h;
    h.panel.visible = true;
    // Different starting levels show that each dialog gets back its own, not a common one.
    FakeWindow first(0), second(3);
    h.coordinator.begin(&first);
    h.coordinator.begin(&second);
    EXPECT_EQ(first.level, 26);
    EXPECT_EQ(second.level, 26);
    h.panel.visible = false;
    h.coordinator.sourceDidClose();
    EXPECT_EQ(first.level, 0);
    EXPECT_EQ(second.level, 3);
    // The dialogs are still open although lowered, so the presentation lasts until the last of
    // them closes.
    EXPECT_TRUE(h.coordinator.isPresented());
    h.coordinator.windowWillClose(&first);
    EXPECT_TRUE(h.coordinator.isPresented());
    h.coordinator.windowWillClose(&second);
    EXPECT_FALSE(h.coordinator.isPresented());
}

TEST(QuickPanelDialogCoordinator, OwnsSheetsOfRegisteredDialogsAtAnyDepth) {
    CoordinatorHarness h;
    FakeWindow dialog, sheet, sheetOfSheet, other;
    sheet.sheetParent = &dialog;
    // Ownership is found by following sheet parents: sheetOfSheet leads to sheet and then to the
    // registered dialog. Neither sheet is registered itself.
    sheetOfSheet.sheetParent = &sheet;
    h.coordinator.begin(&dialog);
    EXPECT_TRUE(h.coordinator.owns(&sheetOfSheet));
    EXPECT_FALSE(h.coordinator.owns(&other));
    EXPECT_FALSE(h.coordinator.owns(nullptr));
    h.panel.visible = true;
    h.coordinator.windowDidBecomeKey(&sheet);
    EXPECT_EQ(sheet.level, 26);  // the sheet itself rises
}

TEST(QuickPanelDialogCoordinator, EndingAnOrderedOutAlertEndsThePresentation) {
    CoordinatorHarness h;
    h.panel.visible = true;
    FakeWindow alert(0);
    h.coordinator.begin(&alert);
    alert.visible = false;  // ordered out after its modal run, never closed
    EXPECT_TRUE(h.coordinator.isPresented());
    // Being hidden is not enough to end the presentation, so whoever ran the alert has to call
    // end(), which also restores its level.
    h.coordinator.end(&alert);
    EXPECT_FALSE(h.coordinator.isPresented());
    EXPECT_EQ(alert.level, 0);
    FakeWindow unregistered(5);
    h.coordinator.end(&unregistered);
    EXPECT_EQ(unregistered.level, 5);
}

// Guards against remembering a dialog by its address alone, since a later window may be allocated
// at the same place.
TEST(QuickPanelDialogCoordinator, AWindowAtAFreedDialogsAddressInheritsNothing) {
    CoordinatorHarness h;
    h.panel.visible = true;
    // Constructing both windows in one buffer makes the shared address certain instead of leaving
    // it to the allocator.
    alignas(FakeWindow) unsigned char storage[sizeof(FakeWindow)];
    auto* dialog = new (storage) FakeWindow(0);
    h.coordinator.begin(dialog);
    EXPECT_EQ(dialog->level, 26);
    dialog->~FakeWindow();  // freed without a close
    EXPECT_FALSE(h.coordinator.isPresented());

    auto* newcomer = new (storage) FakeWindow(2);
    // Without equal addresses the checks below would pass without proving anything.
    ASSERT_EQ(static_cast<QObject*>(newcomer), static_cast<void*>(storage));
    EXPECT_FALSE(h.coordinator.owns(newcomer));  // a click into it must close the panel
    h.coordinator.windowWillClose(newcomer);
    EXPECT_EQ(newcomer->level, 2);  // no level of the freed dialog given to it
    h.coordinator.windowDidBecomeKey(newcomer);
    EXPECT_EQ(newcomer->level, 2);
    // Placement new leaves destruction to the test; the buffer does not do it.
    newcomer->~FakeWindow();
}

// The Qt adapter: a level above the panel becomes stays-on-top with the panel as transient
// parent, and window events reach the coordinator through the application's event filter.
TEST(QtDialogWindows, MapsLevelsToQtWindowsAndReportsActivationAndClose) {
    // Declared before the coordinator that refers to it, and so destroyed after it.
    QtDialogWindows windows;
    QuickPanelDialogCoordinator coordinator(windows);
    QWindow panel;
    coordinator.setSourceWindow(&panel);
    windows.attach(coordinator);
    panel.show();
    QWidget dialogWidget;
    dialogWidget.resize(120, 80);
    dialogWidget.show();
    QWindow* dialog = QtDialogWindows::windowOf(&dialogWidget);
    ASSERT_NE(dialog, nullptr);

    coordinator.begin(dialog);
    EXPECT_EQ(windows.level(dialog), 26);
    EXPECT_TRUE(dialog->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->transientParent(), &panel);
    EXPECT_TRUE(dialogWidget.isVisible());

    coordinator.sourceDidClose();
    EXPECT_EQ(windows.level(dialog), 0);
    EXPECT_FALSE(dialog->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->transientParent(), nullptr);

    QEvent activate(QEvent::WindowActivate);
    // Sent straight to the window, so the result does not depend on a window manager granting
    // activation. The panel window was never hidden, which is why the dialog rises again.
    QApplication::sendEvent(dialog, &activate);
    EXPECT_EQ(windows.level(dialog), 26);

    dialogWidget.close();
    EXPECT_FALSE(coordinator.isPresented());
    EXPECT_EQ(windows.level(dialog), 0);
}

}  // namespace
}  // namespace tessaly
