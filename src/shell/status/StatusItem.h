#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <optional>
#include <string>

class QWindow;

namespace tessaly {

// The app's permanent place on the desktop: a tray icon where a tray host runs, else a small
// window of its own. A click (left, right or middle, as a release) is reported as clicked(); the
// button's screen geometry anchors the quick panel. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~StatusItem() override = default;

    // "tray" or "fallback window", for the log.
    virtual QString kind() const = 0;
    // Shows the symbol (a system symbol name); an unknown name clears the image.
    virtual void setSymbol(const std::string& name) = 0;
    virtual bool hasImage() const = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    // The button's frame on the screen (Qt coordinates), when known.
    virtual std::optional<QRect> buttonGeometry() const = 0;
    // The window that holds the button, when it is one of the app's own; else null.
    virtual QWindow* buttonWindow() const { return nullptr; }

Q_SIGNALS:
    // A finished click; `button` is the Qt mouse button number (1 left, 2 right, 4 middle).
    void clicked(int button);
};

}  // namespace tessaly
