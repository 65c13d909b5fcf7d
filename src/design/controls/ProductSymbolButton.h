#pragma once

#include <QAbstractButton>

#include <functional>
#include <string>

namespace tessaly {

// A borderless button whose face is one symbol, drawn `symbolSide` points square about the
// button's centre in the secondary text colour (or a colour of its own), faded while disabled or
// pressed. Its whole area takes clicks; it answers its frame as its size. Main thread.
class ProductSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    using Color = std::function<QColor(const QWidget* button)>;

    ProductSymbolButton(std::string symbol, QSize frame, qreal symbolSide, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(const std::string& symbol);
    void setColor(Color color);
    // Stretches the drawn symbol about the centre and moves it down by `dy` (narrow chevrons).
    void setSymbolTransform(qreal scaleX, qreal scaleY, qreal dy);
    // The face's own opacity, on top of the disabled and pressed fading; at 0 nothing is drawn.
    void setFaceOpacity(qreal opacity);
    QSize sizeHint() const override { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QSize frame_;
    qreal symbolSide_;
    Color color_;
    qreal scaleX_ = 1, scaleY_ = 1, dy_ = 0;
    qreal faceOpacity_ = 1;
};

}  // namespace tessaly
