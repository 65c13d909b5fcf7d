#pragma once

// The contrast of every text a shown window draws, measured on a render of the whole window: for
// each visible widget that shows text, the colour most of its box has (what lies behind the text)
// against the pixel of that box that stands out most from it (the core of a glyph). A text drawn in
// the colour of its page, or in a grey on a grey, shows as a low ratio whatever the code meant to
// draw. Header only, for the suites that render views.

#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tessaly::test {

inline double relativeLuminance(QRgb pixel) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

inline double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct TextContrast {
    std::string text;
    std::string widget;  // class and object name, for the failure message
    QRect box;           // in the window's render, device-independent pixels
    QRgb background = 0;
    QRgb foreground = 0;
    double ratio = 1;
};

// The window drawn as the screen shows it (opaque: the window's own background below everything).
inline QImage renderWindow(QWidget& window) {
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(window.palette().color(QPalette::Window));
    window.render(&image);
    return image.convertToFormat(QImage::Format_RGB32);
}

// The text a widget shows, or nothing for a widget that draws no text of its own.
inline QString shownText(const QWidget& widget) {
    if (auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (!label->pixmap().isNull()) return {};
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        return label->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(&widget)) return edit->text();
    return {};
}

// The text in `box` of `image`: what lies behind is the most common colour of the box (in bins that
// absorb dithering), the text the pixel that stands out most from it.
inline TextContrast measureBox(const QImage& image, QRect box, const QString& text, const std::string& what) {
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y) & 0xfff8f8f8];
    const QRgb binned =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    QRgb background = binned;
    for (int y = box.top(); y <= box.bottom() && background == binned; ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if ((image.pixel(x, y) & 0xfff8f8f8) == binned) {
                background = image.pixel(x, y);
                break;
            }
    TextContrast measured{text.left(40).toStdString(), what, box, background, background, 1};
    // The text is sought away from the box's edges, where a button's outline or the page around
    // its shape may lie.
    const int dx = std::min(6, box.width() / 10);
    const int dy = std::min(4, box.height() / 5);
    const QRect core = box.adjusted(dx, dy, -dx, -dy);
    for (int y = core.top(); y <= core.bottom(); ++y)
        for (int x = core.left(); x <= core.right(); ++x) {
            const double ratio = contrastRatio(image.pixel(x, y), background);
            if (ratio > measured.ratio) {
                measured.ratio = ratio;
                measured.foreground = image.pixel(x, y);
            }
        }
    return measured;
}

// Every enabled, visible text of `window` in `image` (its render at scale 1).
inline std::vector<TextContrast> measureTextContrast(QWidget& window, const QImage& image) {
    std::vector<TextContrast> found;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || !widget->isEnabled()) continue;
        const QString text = shownText(*widget).trimmed();
        if (text.isEmpty()) continue;
        // Only the part on screen: a scroll area shows a window of its content.
        const QRect visible = widget->visibleRegion().boundingRect();
        if (visible.height() < 8 || visible.width() < 6) continue;
        QRect box(widget->mapTo(&window, visible.topLeft()), visible.size());
        box = box.intersected(image.rect()).adjusted(1, 1, -1, -1);
        if (box.height() < 6) continue;
        found.push_back(measureBox(image, box, text, std::string(widget->metaObject()->className()) + " " +
                                                      widget->objectName().toStdString()));
    }
    return found;
}

// A popped-up menu's items: they are drawn by the menu, not by widgets of their own.
inline void addMenuItems(QWidget& window, const QImage& image, std::vector<TextContrast>& found) {
    auto* menu = qobject_cast<QMenu*>(&window);
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isEnabled() || action->text().isEmpty() || !action->isVisible()) continue;
        const QRect box = menu->actionGeometry(action).intersected(image.rect()).adjusted(1, 1, -1, -1);
        if (box.height() < 6) continue;
        found.push_back(measureBox(image, box, action->text(), "menu item"));
    }
}

// Renders the shown window to <test-output>/<stem>.png and expects every text to meet `minimum`.
// Returns how many texts were measured.
inline int expectReadableTexts(QWidget& window, const std::string& stem, double minimum = 4.5) {
    QApplication::processEvents();
    const QImage image = renderWindow(window);
    const auto path = outputFile(stem + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    auto texts = measureTextContrast(window, image);
    addMenuItems(window, image, texts);
    for (const auto& text : texts) {
        EXPECT_GE(text.ratio, minimum) << stem << ": \"" << text.text << "\" (" << text.widget << ") at "
                                       << text.box.x() << "," << text.box.y() << ": text #" << std::hex
                                       << (text.foreground & 0xffffff) << " on #" << (text.background & 0xffffff)
                                       << std::dec;
    }
    return static_cast<int>(texts.size());
}

}  // namespace tessaly::test
