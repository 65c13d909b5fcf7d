#include "design/controls/ProductAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace tessaly {
namespace {

class EnterPressesButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled()) return false;
        // A dialog's push buttons take Enter themselves.
        if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault())) return false;
        button->click();
        return true;
    }
};

// Reached only for widgets no other interface claims on the way up their classes: a plain
// QWidget would be an anonymous "filler" to a screen reader, a window among them too.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget")) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow()) return nullptr;
    return new QAccessibleWidget(widget, widget->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window);
}

}  // namespace

void ProductAccessibility::install() {
    const QString name = QStringLiteral("productAccessibility");
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application || application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new EnterPressesButtons(application);
    filter->setObjectName(name);
    application->installEventFilter(filter);
    QAccessible::installFactory(&windowAccessible);
}

}  // namespace tessaly
