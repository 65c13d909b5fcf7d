#pragma once

#include <QProxyStyle>

class QWidget;

namespace tessaly {

// The app's look for the standard controls it still takes from Qt: menus (a rounded panel, items
// highlighted in the accent colour, the app's check mark), horizontal sliders (a thin track
// filled in the slider accent up to a round knob) and scroll bars (a thin rounded thumb, no
// arrows, no groove). Everything else is the desktop's style. Main thread.
class ProductControlStyle final : public QProxyStyle {
public:
    // Gives `widget` (a menu, a slider, a scroll area's bars) the app's look, through a style owned
    // by it, so the style lives exactly as long as what uses it. The style may serve the widget's
    // children too.
    static ProductControlStyle* apply(QWidget* widget);

    explicit ProductControlStyle(QObject* owner);

    void polish(QWidget* widget) override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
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
};

}  // namespace tessaly
