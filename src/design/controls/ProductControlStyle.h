#pragma once

#include <QProxyStyle>

class QWidget;

namespace tessaly {

// The app's look for the standard controls it still takes from Qt: menus (a rounded panel, items
// highlighted in the accent colour, the app's check mark), horizontal sliders (a thin track
// filled in the slider accent up to a round knob), scroll bars (a thin rounded thumb, no
// arrows, no groove) and framed text fields (a rounded, padded inset field). Everything else is
// the desktop's style. Main thread.
class ProductControlStyle final : public QProxyStyle {
public:
    // Makes this the application's style, so that every menu, slider and field the app shows
    // takes the look, however and wherever it was made. Once, after the QApplication exists.
    static void installOnApplication();

    ProductControlStyle();

    void polish(QWidget* widget) override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;

    static constexpr int menuRadius = 8;
    static constexpr int menuPadding = 5;
    static constexpr int menuItemHeight = 24;
    static constexpr int sliderKnob = 16;
    static constexpr int sliderTrack = 4;
    static constexpr int scrollBarWidth = 10;
    static constexpr int fieldRadius = 6;
    static constexpr int fieldPadding = 7;
};

}  // namespace tessaly
