#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;

namespace tessaly {

class ProductLabel;
struct PanelSectionContext;

// The panel's top row: the app's icon (28 × 28, not announced) and its display name (14 pt
// medium, one line, never shortened), at the leading edge.
class PanelHeader final : public QWidget {
    Q_OBJECT
public:
    explicit PanelHeader(PanelSectionContext& context, QWidget* parent = nullptr);

    // The window icon, else the app's icon from the resources.
    static QIcon applicationIcon();

    void refresh();
    QString name() const;

private:
    PanelSectionContext& context_;
    QLabel* icon_;
    ProductLabel* name_;
    // The icon drawn last and its pixel ratio: it is drawn again only when either changes.
    qint64 drawnIcon_ = 0;
    qreal drawnRatio_ = 0;
};

}  // namespace tessaly
