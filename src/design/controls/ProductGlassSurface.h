#pragma once

#include "design/appearance/CachedPicture.h"

#include "design/appearance/ProductShape.h"
#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QWidget>

namespace tessaly {

// The translucent fills that stand in for the desktop's visual-effect materials (there is no
// backdrop blur here): the regular material, the heads-up window (13) and the under-window
// background (21).
namespace PanelGlassMaterial {
enum class Material { regular = 0, hudWindow = 13, underWindowBackground = 21 };
QColor fill(Material material, ColorScheme scheme);
void paint(QPainter& painter, const QPainterPath& shape, Material material, ColorScheme scheme);
}  // namespace PanelGlassMaterial

struct GlassSurfaceOptions {
    // Also covers the window's title area; the dimming layer then has square corners.
    bool extendsIntoTitlebar = false;
    // Only with extendsIntoTitlebar: a denser, frosted window background under the glass.
    bool usesFrostedWindowBackground = false;
    // Opacity of the black layer over the surface in the dark scheme; 0 = none.
    double darkBackdropDimming = 0;
    double cornerRadius = 16;
    // A card laid over other content: this desktop blurs nothing behind a window, so the glass
    // lies on the window's opaque background rather than letting the texts below run through.
    bool opaque = false;
    friend bool operator==(const GlassSurfaceOptions&, const GlassSurfaceOptions&) = default;
};

// What a glass surface draws. This desktop has no system glass, so the surface always takes the
// material fills that stand in for the visual-effect materials.
struct GlassSurfaceChoice {
    enum class Kind {
        windowBackground,       // the opaque window background (reduced transparency)
        underWindowMaterial,    // material 21: a frosted window reaching under the title bar
        regularMaterial,        // the regular material (light scheme)
        hudMaterial,            // material 13: the heads-up window material (dark scheme)
    };
    Kind kind = Kind::regularMaterial;
    // Corner radius of the glass shapes: 0 when the surface reaches under the title bar.
    double cornerRadius = 0;
    // Opacity of the black layer over the surface; 0 = none.
    double dimming = 0;
    friend bool operator==(const GlassSurfaceChoice&, const GlassSurfaceChoice&) = default;
};

// The app's glass: a translucent surface behind a window's or panel's whole content (there is no
// backdrop blur on this desktop, so the glass tints what lies beneath instead). With reduced
// transparency it is the solid window background; in the dark scheme an optional black layer
// dims it. A container: put the content in it with a layout.
class ProductGlassSurface : public QWidget {
    Q_OBJECT
public:
    using Options = GlassSurfaceOptions;

    // The surface for `options` in `scheme`: reduced transparency gives the window background
    // (no dimming); a frosted surface reaching under the title bar the under-window material;
    // otherwise the regular material in the light scheme and the heads-up material in the dark
    // one. Dimming applies only in the dark scheme.
    static GlassSurfaceChoice surfaceFor(const Options& options, ColorScheme scheme, bool reduceTransparency);

    explicit ProductGlassSurface(Options options = Options(), QWidget* parent = nullptr);

    const Options& options() const { return options_; }
    void setOptions(const Options& options);

    static void paint(QPainter& painter, const QRectF& shape, const Options& options, ColorScheme scheme,
                      bool reduceTransparency);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    // The surface drawn once per size, scheme and options: children that repaint often (a
    // spectrum) would otherwise have the whole shape filled again under them every time.
    struct PictureKey {
        Options options;
        ColorScheme scheme = ColorScheme::light;
        bool reduceTransparency = false;
        bool operator==(const PictureKey&) const = default;
    };
    CachedPicture<PictureKey> picture_;
};

}  // namespace tessaly
