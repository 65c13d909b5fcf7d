#pragma once

// The quick panel's backdrop for offscreen renders: a colourful desktop, the panel's glass with a
// column of sections, a card, and a render at the panel's width.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductGlassSurface.h"
#include "panel/visual/PanelGlassCard.h"

#include "support/RenderSupport.h"

#include <QApplication>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>

namespace tessaly::test {

constexpr int panelWidth = 380;

// A desktop behind the panel: colourful, so that what a translucent surface lets through shows.
class Desktop final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool dark = colorScheme(this) == ColorScheme::dark;
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, dark ? QColor(40, 30, 90) : QColor(120, 170, 255));
        gradient.setColorAt(0.5, dark ? QColor(90, 30, 60) : QColor(255, 170, 200));
        gradient.setColorAt(1, dark ? QColor(20, 70, 80) : QColor(150, 230, 200));
        painter.fillRect(rect(), gradient);
    }
};

// The panel's glass on the desktop, with a column for sections; returns the column's layout.
inline QVBoxLayout* panel(QWidget* desktop) {
    auto* outer = new QVBoxLayout(desktop);
    outer->setContentsMargins(12, 12, 12, 12);
    auto* glass = new ProductGlassSurface(GlassSurfaceOptions{false, true, 0.16, 24}, desktop);
    outer->addWidget(glass);
    auto* column = new QVBoxLayout(glass);
    column->setContentsMargins(8, 10, 8, 10);
    column->setSpacing(6);
    return column;
}

// A section on the panel's card.
inline PanelGlassCard* card(QWidget* section, QWidget* parent) {
    auto* result = new PanelGlassCard(parent);
    auto* layout = new QVBoxLayout(result);
    layout->setContentsMargins(PanelGlassCard::shadowMargins());
    layout->setSpacing(0);
    section->setParent(result);
    layout->addWidget(section);
    return result;
}

// Renders at the panel's width and at the height the view needs there.
inline void render(const std::string& stem, const std::function<QWidget*()>& build, int width = panelWidth + 24) {
    int height = 0;
    {
        std::unique_ptr<QWidget> probe(build());
        probe->resize(width, 100);
        probe->show();
        QApplication::processEvents();
        if (probe->layout()) probe->layout()->activate();
        height = probe->hasHeightForWidth() ? probe->heightForWidth(width) : probe->sizeHint().height();
    }
    renderBothSchemes(stem, {width, height}, build);
}

}  // namespace tessaly::test
