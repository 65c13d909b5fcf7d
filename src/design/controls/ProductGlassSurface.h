#pragma once

#include "design/appearance/ProductShape.h"
#include "platform/desktop/DesktopAppearance.h"

#include <QWidget>

namespace tessaly {

struct GlassSurfaceOptions {
    // Also covers the window's title area; the dimming layer then has square corners.
    bool extendsIntoTitlebar = false;
    // Only with extendsIntoTitlebar: a denser, frosted window background under the glass.
    bool usesFrostedWindowBackground = false;
    // Opacity of the black layer over the surface in the dark scheme; 0 = none.
    double darkBackdropDimming = 0;
    double cornerRadius = 16;
    friend bool operator==(const GlassSurfaceOptions&, const GlassSurfaceOptions&) = default;
};

// The app's glass card: a translucent, lightly lit surface behind a card's content (there is no
// backdrop blur on this desktop, so the glass tints what lies beneath instead). With reduced
// transparency it is the solid window background; in the dark scheme an optional black layer
// dims it. A container: put the content in it with a layout.
class ProductGlassSurface : public QWidget {
    Q_OBJECT
public:
    using Options = GlassSurfaceOptions;

    explicit ProductGlassSurface(Options options = Options(), QWidget* parent = nullptr);

    const Options& options() const { return options_; }
    void setOptions(const Options& options);

    static void paint(QPainter& painter, const QRectF& shape, const Options& options, ColorScheme scheme,
                      bool reduceTransparency);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
};

}  // namespace tessaly
