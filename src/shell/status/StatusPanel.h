#pragma once

#include "design/appearance/CachedPicture.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace tessaly {

// The quick panel's window: frameless, above other windows, a tool window (never a popup: a popup
// closes when the app's own dialogs open over it). It draws its own shadow in a margin around the
// content frame and reports what the shell's dismissal rules need: Escape pressed in it, focus
// lost, the content's measured size, a move to another screen. Content taller than the screen lets
// the panel have scrolls inside the frame, with a scroll bar that shows more follows. Main thread
// only.
class StatusPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int shadowMargin = 18;
    static constexpr double cornerRadius = 24;

    explicit StatusPanel(QWidget* parent = nullptr);

    // Takes the content; its measured size (the width given, the height it asks for) is reported
    // as contentSizeReported() whenever its layout changes.
    void setContent(QWidget* content);
    QWidget* content() const { return content_.data(); }

    // The content's frame on the screen (Qt coordinates); the window is that plus the shadow.
    QRect contentFrame() const;
    void setContentFrame(const QRect& frame);
    // Measures the content at `width`.
    QSize measuredContentSize(int width) const;

    void setDarkAppearance(std::optional<bool> dark) { darkAppearance_ = dark; update(); }
    // The scroll area that holds the content within the frame.
    QScrollArea* scrollArea() const { return scroll_; }

Q_SIGNALS:
    void escapePressed();
    void resignedKey();
    void contentSizeReported(QSizeF size);
    void screenChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reportContentSize();
    // The content at the frame's width and at least the height it asks for.
    void layoutContent();

    QScrollArea* scroll_ = nullptr;
    // The shadow and the card, drawn once per size and scheme: a translucent window repaints
    // them under every child that repaints (a spectrum, twenty times a second).
    CachedPicture<bool> background_;
    QPointer<QWidget> content_;
    std::optional<bool> darkAppearance_;
    bool reportPending_ = false;
};

}  // namespace tessaly
