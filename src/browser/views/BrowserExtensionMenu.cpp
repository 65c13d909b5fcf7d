/*
 * Provides the small menu button of a browser row and carries the choice made in its menu to the
 * settings callback. The anchor builds the menu on request, the chosen action goes to its handler,
 * and BrowserExtensionMenu::perform() filters it. An accessibility factory, registered with Qt
 * when the first anchor is constructed, lets assistive tools open the same menu.
 */
#include "browser/views/BrowserExtensionMenu.h"

#include "foundation/l10n/L10n.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QMenu>

namespace tessaly {

namespace {

// Announced as a menu button whose one action opens the menu.
class AnchorAccessible final : public QAccessibleWidget {
public:
    explicit AnchorAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ButtonMenu) {}
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        // The cast relies on anchorAccessible(), which creates this interface for anchors alone.
        if (name == showMenuAction() || name == pressAction())
            static_cast<BrowserExtensionMenuAnchor*>(widget())->openMenu();
    }
};

// Qt asks by class name, so the text must keep the namespace and follow a renaming. Null leaves
// other objects to Qt's remaining factories.
QAccessibleInterface* anchorAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("tessaly::BrowserExtensionMenuAnchor") && object && object->isWidgetType())
        return new AnchorAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

BrowserExtensionMenuAnchor::BrowserExtensionMenuAnchor(BrowserKind browser, ApplicationMenuPerform perform,
                                                       QWidget* parent)
    : ApplicationMenuButton(parent), browser_(browser) {
    static const bool installed = [] {
        QAccessible::installFactory(anchorAccessible);
        return true;
    }();
    (void)installed;
    setBordered(false);
    update(browser, std::move(perform));
}

void BrowserExtensionMenuAnchor::update(BrowserKind browser, ApplicationMenuPerform perform) {
    browser_ = browser;
    setAccessibleName(QString::fromUtf8(browser.shortName().data(), static_cast<int>(browser.shortName().size())) +
                      " · " + L10n::qtext("更多"));
    // The provider owns its copy of the handler, so update() replaces browser, name and handler
    // together.
    setMenuProvider([perform = std::move(perform)](QWidget* parent) {
        QMenu* menu = ApplicationNativeMenu::build({ApplicationNativeMenu::browserItem()}, perform, parent);
        return menu;
    });
}

BrowserExtensionMenu::BrowserExtensionMenu(BrowserExtensionMenuArguments arguments, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)), anchor_(nullptr) {
    setFixedSize(24, 34);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Reads the member because the parameter has been moved from. The handler may capture this, as
    // the anchor is this widget's child.
    anchor_ = new BrowserExtensionMenuAnchor(
        arguments_.browser, [this](const ApplicationMenuAction& action) { perform(action); }, this);
    layout->addWidget(anchor_, 0, Qt::AlignCenter);
}

void BrowserExtensionMenu::perform(const ApplicationMenuAction& action) const {
    // Other action kinds and an empty callback are ignored.
    if (action.kind() == ApplicationMenuAction::Kind::tabSettings && arguments_.openTabSettings) arguments_.openTabSettings();
}

}  // namespace tessaly
