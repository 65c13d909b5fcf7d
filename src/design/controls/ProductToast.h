#pragma once

#include "design/appearance/ProductShape.h"
#include "design/controls/ProductToastDisplay.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLayout;
class QPropertyAnimation;

namespace tessaly {

class ProductLabel;
class ProductProgressSpinner;

// The capsule of one toast message: an information symbol (or, for an operation still running,
// the spinner) beside the message in 13-point medium text, wrapping, on an opaque rounded
// window-coloured fill with a faint border and a soft shadow; at most 480 wide (and never wider
// than its host leaves room for), narrower for a short message, inside 20 points of padding that
// also holds the shadow. The message is shown as
// plain text, never rich text. Hosted by ProductToast, or alone.
class ProductToastContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumCapsuleWidth = 480;
    static constexpr int outerPadding = 20;
    static constexpr qreal cornerRadius = 14;

    ProductToastContent(const Clock& clock, QWidget* parent = nullptr);

    void setMessage(const QString& message, bool inProgress);
    // The widest the capsule may be where it shows (a host narrower than the maximum); the
    // message wraps within it.
    void setWidestCapsule(int width);
    QString message() const;
    bool inProgress() const { return inProgress_; }

    // The capsule's rectangle inside the widget.
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProductLabel* text_;
    QWidget* symbol_;
    ProductProgressSpinner* spinner_;
    bool inProgress_ = false;
    int widestCapsule_ = maximumCapsuleWidth;
    SoftShadow shadow_;
};

// The toast overlay of a window: a child laid over the whole of its host, transparent for the
// pointer so that everything under it stays usable, with the capsule centred along the host's
// bottom edge (or a bottom inset above it). So that it covers nothing, the host leaves roomNeeded()
// free at its foot while a capsule is up (reserveRoomIn() does it for a layout). The host says
// what to show with present() on every change of its state; ProductToastDisplay decides how
// long. The capsule fades in and out over 0.2 s only when a message appears or goes; a new
// text while one shows is not animated. Main thread.
class ProductToast : public QWidget {
    Q_OBJECT
public:
    static constexpr int fadeMilliseconds = 200;

    // Lays itself over `host` and follows its size; `scheduler` times the messages, its clock
    // also runs the spinner.
    ProductToast(QWidget* host, Scheduler& scheduler);

    void present(std::optional<QString> message, bool inProgress, std::optional<QUuid> presentationID);

    ProductToastDisplay& display() { return display_; }
    ProductToastContent* content() const { return content_; }
    // Whether the capsule is up (or fading in), as opposed to gone or fading out.
    bool isCapsuleShown() const { return capsuleShown_; }
    // Ends a running fade at once (renders and tests).
    void finishTransitions();
    // Sits the capsule `inset` points above the host's bottom edge (above the host's own buttons
    // there).
    void setBottomInset(int inset);
    // The height at the host's foot the capsule takes while it is up or fading, its bottom inset
    // included; 0 once it is gone.
    int roomNeeded() const;
    // Keeps the bottom margin of `layout` (the host's content) at least roomNeeded(), so that
    // the content ends above the capsule instead of under it.
    void reserveRoomIn(QLayout* layout);

Q_SIGNALS:
    void roomChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void fitToHost();
    void fadeTo(qreal opacity);
    void updateRoom();

    ProductToastDisplay display_;
    QPointer<QWidget> host_;
    ProductToastContent* content_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* fadeAnimation_;
    bool capsuleShown_ = false;
    int bottomInset_ = 0;
    int room_ = 0;
};

}  // namespace tessaly
