#pragma once

#include <QBrush>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>


namespace tessaly {

// The full-size layer under a modal card: it swallows every mouse press, release and wheel
// event that reaches it (also the first click into an inactive window), and while it is inside
// a window it makes that window opaque with the standard window background, giving the window
// back its own background when it leaves. Keys take their normal path, so the card's keyboard
// handling keeps working.
class ProductModalInputShield : public QWidget {
    Q_OBJECT
public:
    explicit ProductModalInputShield(QWidget* parent = nullptr);
    ~ProductModalInputShield() override;

    // Protects the window the shield is now in, after giving back a different one it protected.
    void syncWindow();
    // Gives the protected window back its own background and opacity; idempotent.
    void restoreWindow();
    QWidget* protectedWindow() const { return protectedWindow_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct SavedWindow {
        QPalette palette;
        bool hadOwnPalette;
        bool autoFillBackground;
    };
    QPointer<QWidget> protectedWindow_;
    std::optional<SavedWindow> saved_;
};

// Lays a modal card over a view: while presented, the view is blurred and takes no input, the
// input shield covers it and the card sits centred on top; the change is animated (a fade with
// a slight scale, 0.2 s; a fade alone in 0.12 s with reduced motion). The card is any widget.
class ProductModalPresentation : public QWidget {
    Q_OBJECT
public:
    static constexpr int duration = 200;
    static constexpr int reducedMotionDuration = 120;
    static constexpr qreal blurRadius = 4;
    static constexpr qreal insertionScale = 0.97;

    // Shows `content` filling this widget.
    explicit ProductModalPresentation(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    bool isPresented() const { return presented_; }
    void setPresented(bool presented);
    // The card shown while presented; replaces (and deletes) the previous one. nullptr: none.
    void setDialog(QWidget* dialog);
    QWidget* dialog() const { return dialog_; }
    ProductModalInputShield* shield() const { return shield_; }

    bool isTransitioning() const { return animation_.state() == QAbstractAnimation::Running; }
    // Ends a running transition at once, in its final state.
    void finishTransitions();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TransitionLayer;
    class PageBlur;

    void animate(bool in);
    void progressChanged(qreal progress);
    void transitionFinished();
    void layoutOverlay();

    QWidget* content_;
    ProductModalInputShield* shield_;
    TransitionLayer* transitionLayer_;
    QPointer<QWidget> dialog_;
    // The control of the content that had the focus when the dialog came up; it gets it back.
    QPointer<QWidget> returnFocus_;
    PageBlur* blur_ = nullptr;
    QVariantAnimation animation_;
    bool presented_ = false;
    bool reducedMotionTransition_ = false;
};

}  // namespace tessaly
