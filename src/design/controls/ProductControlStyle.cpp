/*
 * Restyles menus, horizontal sliders, scroll bars and framed line edits, and hands other controls
 * to the base style it wraps. Qt asks a style for sizes, for the rectangles of parts and for
 * painting in separate calls, so the answers have to agree: the menu constants serve both the
 * sizing and the painting of entries, and the scroll bar is painted from the same thumb rectangle
 * that it reports. Colours are resolved at paint time from the widget, so no scheme is stored
 * here.
 */
#include "design/controls/ProductControlStyle.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ApplicationSearchField.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtMath>

namespace tessaly {

namespace {

// The column before the title holds either the icon, from 3 to 19 points, or the checkmark, from 6
// to 16. It is kept on entries with neither, so that titles line up.
constexpr int checkColumn = 22;
constexpr int trailingRoom = 14;
// An entry that opens a submenu keeps its arrow clear of the title.
constexpr int submenuArrowRoom = 26;
constexpr int separatorHeight = 9;
constexpr int sectionHeight = 24;
constexpr qreal itemRadius = 5;

QFont sectionFont() { return ProductFont::system(11, QFont::DemiBold); }

// The room a one-line text takes, rounded up: a rounded advance can fall short of the text by a
// fraction of a point, and the text would then be elided in the room it was given.
int textRoom(const QFont& font, const QString& text) { return qCeil(QFontMetricsF(font).horizontalAdvance(text)); }

// Where the thumb lies in a bar of `length` points for the bar's range, page and position.
std::pair<int, int> thumbSpan(const QStyleOptionSlider& bar, int length, int minimumLength) {
    const int range = bar.maximum - bar.minimum;
    // With nothing to scroll the thumb fills the bar.
    if (range <= 0) return {0, length};
    // A page of zero counts as 1, and the 64-bit type keeps the product of length and page below
    // from overflowing an int.
    const qint64 page = std::max(bar.pageStep, 1);
    // The thumb takes the share of the bar that the page takes of the whole content: a range of
    // 300 with a page of 100 in a bar of 200 gives 200 * 100 / 400 = 50. The inner minimum keeps
    // the lower bound from passing the upper one, which std::clamp does not allow, when the bar is
    // shorter than the smallest thumb.
    const int thumb = std::clamp(static_cast<int>(length * page / (range + page)), std::min(minimumLength, length), length);
    // The position is scaled over the room left beside the thumb, so that the thumb ends flush
    // with the bar at the maximum. In the example above, position 150 of 300 lands at 75 of the
    // 150 free points.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb,
                                                      bar.upsideDown);
    return {start, thumb};
}

void paintMenuItem(const QStyleOptionMenuItem& item, QPainter& painter, ColorScheme scheme) {
    const QRect box = item.rect;
    if (item.menuItemType == QStyleOptionMenuItem::EmptyArea) return;
    if (item.menuItemType == QStyleOptionMenuItem::Separator) {
        if (item.text.isEmpty()) {
            // The half point puts the 1-point line on a single pixel row: in a box 9 high starting
            // at 0 the centre is 4, and the line at 4.5 covers 4 to 5.
            const qreal y = box.center().y() + 0.5;
            painter.setPen(QPen(ProductPalette::border().resolve(scheme), 1));
            painter.drawLine(QPointF(box.left() + 8, y), QPointF(box.right() - 8, y));
            return;
        }
        painter.setFont(sectionFont());
        painter.setPen(ProductPalette::secondaryLabel().resolve(scheme));
        painter.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetrics(sectionFont()).elidedText(item.text, Qt::ElideRight, box.width() - 16));
        return;
    }
    const bool enabled = item.state & QStyle::State_Enabled;
    // A disabled entry can still be the current one in the menu; it gets no highlight, and so no
    // white text either.
    const bool selected = enabled && (item.state & QStyle::State_Selected);
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ProductPalette::accent().resolve(scheme));
        painter.drawRoundedRect(QRectF(box).adjusted(0, 0.5, 0, -0.5), itemRadius, itemRadius);
    }
    const QColor text = selected  ? QColor(Qt::white)
                        : enabled ? ProductPalette::label().resolve(scheme)
                                  : ProductPalette::secondaryLabel().resolve(scheme);
    const bool checked = item.checkType != QStyleOptionMenuItem::NotCheckable && item.checked;
    if (!item.icon.isNull()) {
        // A checked entry with a symbol of its own shows the symbol on a pressed-in square.
        const QRectF iconBox(box.left() + 3, box.center().y() - 8, 16, 16);
        // On a selected entry the accent highlight already lies behind the icon, so the square is
        // left out.
        if (checked && !selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ProductPalette::controlFill().resolve(scheme));
            painter.drawRoundedRect(iconBox.adjusted(-1, -1, 1, 1), 4, 4);
        }
        // A disabled entry's icon fades once; the icon's own disabled form is shaded for the app's
        // palette, the light scheme's, and vanishes on a dark menu.
        painter.save();
        if (!enabled) painter.setOpacity(0.35);
        item.icon.paint(&painter, iconBox.toRect(), Qt::AlignCenter, QIcon::Normal);
        painter.restore();
    } else if (checked) {
        SystemSymbol::paint(painter, "checkmark", QRectF(box.left() + 6, box.center().y() - 5, 10, 10), text);
    }
    QString label = item.text;
    QString shortcut;
    // Qt passes title and shortcut as one string with a tab between them: "Open\tCtrl+O" is drawn
    // as "Open" on the left and "Ctrl+O" on the right. The sizing splits it the same way.
    if (const qsizetype tab = label.indexOf(QLatin1Char('\t')); tab >= 0) {
        shortcut = label.mid(tab + 1);
        label.truncate(tab);
    }
    painter.setFont(item.font);
    painter.setPen(text);
    const bool submenu = item.menuItemType == QStyleOptionMenuItem::SubMenu;
    const QRect textBox = box.adjusted(checkColumn, 0, submenu ? -submenuArrowRoom : -trailingRoom, 0);
    // Measured as the entry was sized, not in the device's hinting (a render at twice the density
    // advances a little wider and would cut a title that fits).
    const QFontMetrics metrics(item.font);
    // The 12 points are the gap between title and shortcut, and sizeFromContents adds the same 12.
    // If the two differed, titles would be elided in menus sized to fit them.
    const int shortcutWidth = shortcut.isEmpty() ? 0 : textRoom(item.font, shortcut) + 12;
    painter.drawText(textBox.adjusted(0, 0, -shortcutWidth, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextShowMnemonic,
                     metrics.elidedText(label, Qt::ElideRight, textBox.width() - shortcutWidth));
    if (!shortcut.isEmpty()) painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignRight, shortcut);
    if (submenu) {
        SystemSymbol::paint(painter, "chevron.right", QRectF(box.right() - 12, box.center().y() - 4.5, 6, 9), text);
    }
}

void paintSlider(const QStyle& style, const QStyleOptionSlider& slider, QPainter& painter, const QWidget* widget,
                 ColorScheme scheme) {
    const QRect handle = style.subControlRect(QStyle::CC_Slider, &slider, QStyle::SC_SliderHandle, widget);
    const qreal knob = ProductControlStyle::sliderKnob;
    const qreal track = ProductControlStyle::sliderTrack;
    // Only the handle's horizontal place is used; vertically the knob sits in the middle of the
    // slider. QRect::center names a whole pixel, and the half point moves to the middle of that
    // pixel.
    const QPointF centre(handle.center().x() + 0.5, slider.rect.center().y() + 0.5);
    // The groove stops half a knob short of each end, so a knob centred on either end of it still
    // lies within the slider's rectangle.
    const QRectF groove(slider.rect.left() + knob / 2, centre.y() - track / 2, slider.rect.width() - knob, track);
    const bool enabled = slider.state & QStyle::State_Enabled;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ProductPalette::controlFill().resolve(scheme));
    painter.drawRoundedRect(groove, track / 2, track / 2);
    QRectF filled = groove;
    // The fill ends under the knob's centre, where the knob drawn later hides its rounded end.
    filled.setRight(centre.x());
    QColor fill = ProductPalette::sliderAccent().resolve(scheme);
    if (!enabled) {
        fill = ProductPalette::secondaryLabel().resolve(scheme);
        fill.setAlphaF(fill.alphaF() * 0.5);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(filled, track / 2, track / 2);

    const QRectF knobBox(centre.x() - knob / 2, centre.y() - knob / 2, knob, knob);
    painter.setBrush(QColor(0, 0, 0, scheme == ColorScheme::dark ? 90 : 40));
    // A disc shifted down by 0.75 and drawn before the knob, so that only a thin crescent of it
    // shows as a shadow.
    painter.drawEllipse(knobBox.translated(0, 0.75));
    painter.setBrush(scheme == ColorScheme::dark ? QColor(222, 222, 226) : QColor(Qt::white));
    painter.setPen(QPen(ProductPalette::border().resolve(scheme), 0.5));
    // Inset by half the pen's width, which keeps the outline inside the knob's own circle.
    painter.drawEllipse(knobBox.adjusted(0.25, 0.25, -0.25, -0.25));
    if (slider.state & QStyle::State_HasFocus) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ProductPalette::accent().resolve(scheme), 2));
        // A 2-point pen on a circle 2 points out covers 1 to 3 points from the knob, leaving a gap
        // of 1 between knob and ring.
        painter.drawEllipse(knobBox.adjusted(-2, -2, 2, 2));
    }
}

// Whether a text field takes the app's field look: a line edit with a frame of its own. One without
// a frame paints its own surround (the search field), and one inside a spin box or a combo box sits
// in that control's frame; both keep the look they have.
bool isFramedField(const QStyleOption* option, const QWidget* widget) {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const auto* edit = qobject_cast<const QLineEdit*>(widget);
    if (!frame || !edit || !edit->hasFrame()) return false;
    const QWidget* holder = edit->parentWidget();
    return !qobject_cast<const QAbstractSpinBox*>(holder) && !qobject_cast<const QComboBox*>(holder);
}

void paintField(const QStyleOption& option, QPainter& painter, const QWidget* widget) {
    const QRectF shape = option.rect;
    const qreal radius = ProductControlStyle::fieldRadius;
    painter.fillPath(continuousRoundedRect(shape, radius), ProductPalette::inset().resolve(widget));
    // Borrows the search field's border, so focus changes its colour and width in the same way in
    // both kinds of field.
    const auto stroke = ApplicationSearchField::border(option.state & QStyle::State_HasFocus, widget);
    painter.strokePath(insetStrokePath(shape, radius, stroke.width), QPen(stroke.color, stroke.width));
}

}  // namespace

// The application takes ownership of the style and deletes the one it replaces.
void ProductControlStyle::installOnApplication() { QApplication::setStyle(new ProductControlStyle); }

// Wraps a fresh instance made from the current style's name, not the current object, which would
// be deleted once this style takes its place. QProxyStyle owns the instance it is given.
ProductControlStyle::ProductControlStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void ProductControlStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        // The panel's rounded corners show the window behind them.
        menu->setAttribute(Qt::WA_TranslucentBackground);
        menu->setFont(ProductFont::body());
    }
}

int ProductControlStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    // No frame width is reserved: the border is painted as part of the panel, and the margins
    // below keep the entries off it.
    case PM_MenuPanelWidth: return 0;
    case PM_MenuHMargin:
    case PM_MenuVMargin: return menuPadding;
    case PM_SubMenuOverlap: return -menuPadding;
    // Length and thickness are both the knob's size, so the handle Qt places and hit-tests is the
    // square that paintSlider draws its circle in.
    case PM_SliderLength:
    case PM_SliderControlThickness: return sliderKnob;
    case PM_SliderThickness: return sliderKnob + 4;
    case PM_ScrollBarExtent: return scrollBarWidth;
    // subControlRect reads this back as the shortest thumb, so that long content still leaves
    // something to grab.
    case PM_ScrollBarSliderMin: return 24;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ProductControlStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                   QStyleHintReturn* returnData) const {
    switch (hint) {
    // A menu taller than the screen scrolls instead of breaking into columns.
    case SH_Menu_Scrollable: return 1;
    // A left click on the groove moves the knob straight to that point instead of by a page step.
    case SH_Slider_AbsoluteSetButtons: return Qt::LeftButton;
    case SH_ScrollBar_ContextMenu: return 0;
    default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QSize ProductControlStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                            const QWidget* widget) const {
    if (type == CT_LineEdit && isFramedField(option, widget)) {
        const QSize framed = QProxyStyle::sizeFromContents(type, option, size, widget);
        // The extra width is what subElementRect takes off again at the sides, so the text keeps
        // the room the base style measured for it.
        return {framed.width() + 2 * fieldPadding, framed.height() + 4};
    }
    if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item) return QProxyStyle::sizeFromContents(type, option, size, widget);
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        if (item->text.isEmpty()) return {size.width(), separatorHeight};
        // The 16 points are the 8 on each side that paintMenuItem leaves around a section title.
        return {textRoom(sectionFont(), item->text) + 16, sectionHeight};
    }
    QString label = item->text;
    int shortcut = 0;
    if (const qsizetype tab = label.indexOf(QLatin1Char('\t')); tab >= 0) {
        shortcut = textRoom(item->font, label.mid(tab + 1)) + 12;
        label.truncate(tab);
    }
    const int text = textRoom(item->font, label);
    const int trailing = item->menuItemType == QStyleOptionMenuItem::SubMenu ? submenuArrowRoom : trailingRoom;
    // The sum mirrors paintMenuItem. A title of 60 and a shortcut of 40 give 22 + 60 + 52 + 14 =
    // 148; painting takes off 22 and 14, then 52 for the shortcut, and is left with exactly 60 for
    // the title. A large font raises the height past menuItemHeight.
    return {checkColumn + text + shortcut + trailing, std::max(menuItemHeight, QFontMetrics(item->font).height() + 6)};
}

QRect ProductControlStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    if (element == SE_LineEditContents && isFramedField(option, widget)) {
        // The text is held off the field's rounded border here; the padding has to match the width
        // added in sizeFromContents.
        return option->rect.adjusted(fieldPadding, 1, -fieldPadding, -1);
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect ProductControlStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                          SubControl subControl, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Sliders share the option type with scroll bars, so the control is checked as well as the
    // cast.
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, subControl, widget);
    // No arrows: the whole bar is the groove the thumb runs in.
    const QRect rect = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? rect.width() : rect.height();
    const auto [start, thumb] = thumbSpan(*bar, length, pixelMetric(PM_ScrollBarSliderMin, option, widget));
    // Turns a stretch along the bar into a rectangle across its full thickness, for either
    // orientation.
    const auto span = [&](int from, int extent) {
        return horizontal ? QRect(rect.left() + from, rect.top(), extent, rect.height())
                          : QRect(rect.left(), rect.top() + from, rect.width(), extent);
    };
    // Thumb and page areas tile the bar without gaps. With a length of 200, a start of 75 and a
    // thumb of 50, they run from 0 to 75, 75 to 125 and 125 to 200.
    switch (subControl) {
    case SC_ScrollBarSlider: return span(start, thumb);
    case SC_ScrollBarSubPage: return span(0, start);
    case SC_ScrollBarAddPage: return span(start + thumb, length - start - thumb);
    case SC_ScrollBarGroove: return rect;
    // The arrow buttons get an empty rectangle, so there is nothing of them to press.
    default: return {};
    }
}

void ProductControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const {
    // The menu's border is already drawn with its panel below; the base style's frame would add a
    // second, square one.
    if (element == PE_FrameMenu) return;
    if (element == PE_PanelLineEdit || element == PE_FrameLineEdit) {
        if (isFramedField(option, widget)) {
            if (element == PE_PanelLineEdit) {
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                paintField(*option, *painter, widget);
                painter->restore();
            }
            // The frame request ends here without painting, since the panel request has drawn both
            // fill and border. Passing it on would put the base style's frame over them.
            return;
        }
    }
    if (element != PE_PanelMenu) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const ColorScheme scheme = colorScheme(widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Half of the 1-point pen falls outside its path, and this inset keeps that half within the
    // menu.
    const QRectF shape = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(ProductPalette::border().resolve(scheme), 1));
    painter->setBrush(ProductPalette::windowBackground().resolve(scheme));
    painter->drawPath(continuousRoundedRect(shape, menuRadius));
    painter->restore();
}

void ProductControlStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    if (element == CE_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            paintMenuItem(*item, *painter, colorScheme(widget));
            painter->restore();
            return;
        }
    }
    // The area below the last entry stays as the panel painted it.
    if (element == CE_MenuEmptyArea) return;
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ProductControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                             QPainter* painter, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Vertical sliders go on to the base style, because paintSlider lays its groove out from left
    // to right.
    if (control == CC_Slider && slider && slider->orientation == Qt::Horizontal) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintSlider(*this, *slider, *painter, widget, colorScheme(widget));
        painter->restore();
        return;
    }
    if (control == CC_ScrollBar && slider) {
        // Nothing at all is drawn when there is nothing to scroll; the thumb would otherwise fill
        // the whole bar.
        if (slider->maximum <= slider->minimum) return;
        const ColorScheme scheme = colorScheme(widget);
        const bool horizontal = slider->orientation == Qt::Horizontal;
        const bool active = slider->state & (State_MouseOver | State_Sunken);
        QRectF thumb = subControlRect(CC_ScrollBar, slider, SC_ScrollBarSlider, widget);
        // The painted thumb is slimmer than the rectangle that takes the mouse, which spans the
        // bar's full thickness and is easier to hit.
        thumb = horizontal ? thumb.adjusted(2, 2.5, -2, -2.5) : thumb.adjusted(2.5, 2, -2.5, -2);
        QColor color = ProductPalette::label().resolve(scheme);
        color.setAlphaF(active ? 0.5 : 0.3);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        // Half the thumb's thickness rounds its ends into full semicircles.
        const qreal radius = (horizontal ? thumb.height() : thumb.width()) / 2;
        painter->drawRoundedRect(thumb, radius, radius);
        painter->restore();
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace tessaly
