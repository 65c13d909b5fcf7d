#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessaly {

// Draws the keyboard focus on whichever control the keyboard moved it to, in every window of the
// app: most controls paint themselves and would otherwise show nothing while Tab walks through
// them. The ring is a child laid over the focused control, transparent to the mouse, drawn in the
// accent colour of the control's scheme. It shows only for focus that came from the keyboard (as
// the search field and the settings controls do), and stays away from controls that draw a ring
// of their own. Main thread only.
class KeyboardFocusRing final : public QObject {
    Q_OBJECT

public:
    // Watches the application's focus from now on; owned by the application object.
    static KeyboardFocusRing* install();
    // Marks a control that draws its own focus ring.
    static void markDrawsOwnRing(QWidget* control);
    static bool drawsOwnRing(const QWidget* control);

    // The ring's widget around `control`, when one is shown there.
    static QWidget* ringOn(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Ring;
    explicit KeyboardFocusRing(QObject* parent);
    void show(QWidget* control);
    void hide();

    QPointer<Ring> ring_;
};

}  // namespace tessaly
