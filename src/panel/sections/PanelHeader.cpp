/*
 * Shows the application's icon and name at the top of a panel and redraws them only when they
 * differ from what is on screen. The model's changed signal runs refresh(), which can come often,
 * so the icon is compared by cache key and pixel ratio and the name by its text. The source also
 * holds the context's choice between its own reduced-motion function and the shared setting.
 */
#include "panel/sections/PanelHeader.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductLabel.h"
#include "foundation/Resources.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelSectionValues.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace tessaly {

// Asked anew at each call, so a change of the setting reaches motions that start later. A function
// set in the context wins over the shared environment.
bool PanelSectionContext::reducesMotion() const {
    return reduceMotion ? reduceMotion() : AppearanceEnvironment::shared().reduceMotion();
}

QIcon PanelHeader::applicationIcon() {
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) return icon;  // a drawing (SVG) lists no sizes
    // Read once: the panel asks at every update.
    static const QIcon* resourceIcon = [] {
        // The first result is kept until the process ends, including the empty icon when there is
        // no resource root.
        auto root = resources::resourceRoot();
        return root ? new QIcon(QString::fromStdString((*root / "shell" / "tessaly.svg").string())) : new QIcon();
    }();
    return *resourceIcon;
}

PanelHeader::PanelHeader(PanelSectionContext& context, QWidget* parent)
    : QWidget(parent), context_(context), icon_(new QLabel(this)), name_(new ProductLabel({}, ProductFont::system(14, QFont::Medium), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(10);
    icon_->setFixedSize(28, 28);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName({});
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    name_->setWordWrap(false);
    name_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(name_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    connect(&context_.model, &VolumeMenuModel::changed, this, &PanelHeader::refresh);
    refresh();
}

void PanelHeader::refresh() {
    // Falls back to 1 so that the ratio is positive. drawnRatio_ starts at 0, so the first refresh
    // always draws.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    const QIcon icon = applicationIcon();
    if (icon.cacheKey() != drawnIcon_ || ratio != drawnRatio_) {
        drawnIcon_ = icon.cacheKey();
        drawnRatio_ = ratio;
        // Fitted into the square, its aspect kept.
        icon_->setPixmap(icon.pixmap(QSize(28, 28), ratio));
    }
    const QString name = QString::fromStdString(headerValues(context_.model).name);
    if (name_->text() != name) name_->setText(name);
}

QString PanelHeader::name() const { return name_->text(); }

}  // namespace tessaly
