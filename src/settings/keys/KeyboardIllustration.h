#pragma once

#include <QImage>
#include <QWidget>

namespace tessaly {

// A keyboard's top rows with the volume keys marked, drawn as a one-colour template in the
// secondary text colour at 0.8 opacity and faded out towards every edge. Ignores the mouse.
// Main thread.
class KeyboardIllustration final : public QWidget {
public:
    static constexpr int frameWidth = 230;
    static constexpr int frameHeight = 77;

    explicit KeyboardIllustration(QWidget* parent = nullptr);

    // The faded template in `color` at `scale` device pixels per point (for checks and the
    // painter).
    static QImage render(const QColor& color, qreal scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage cached_;
    QColor cachedColor_;
};

}  // namespace tessaly
