/*
 * Wraps the information card in a frameless dialog and turns its two callbacks into the dialog's
 * result. Return and Escape are routed through the card's button or requestClose(), so a key press
 * takes the same path, recording included, as a click.
 */
#include "design/dialogs/ProductAlertWindow.h"

#include "design/controls/ProductButton.h"
#include "design/dialogs/ProductInfoDialog.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace tessaly {

ProductAlertWindow::ProductAlertWindow(ProductInfoDialogConfiguration configuration, std::string defaultAction,
                                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), defaultAction_(std::move(defaultAction)) {
    // The card draws its own rounded shape and shadow; the window around it stays clear.
    setAttribute(Qt::WA_TranslucentBackground);
    // Read before the configuration is moved into the card.
    setWindowTitle(QString::fromStdString(configuration.title));
    card_ = new ProductInfoDialog(
        std::move(configuration), [this] { reject(); },
        [this](const std::string& id) {
            chosenAction_ = id;
            accept();
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    setFixedSize(card_->sizeHint());
    card_->setFocus(Qt::OtherFocusReason);
}

void ProductAlertWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad arrives with KeypadModifier set, so that one is ignored; any other
    // modifier leaves the key to QDialog.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (defaultAction_.empty()) {
            card_->requestClose();
            return;
        }
        for (ProductButton* button : card_->actionButtons()) {
            // The card stores each action's id as its button's object name. If none matches, the
            // key is swallowed and the dialog stays open.
            if (button->objectName() == QString::fromStdString(defaultAction_)) {
                button->click();
                return;
            }
        }
        return;
    }
    // Escape reaches the card's own handling; QDialog's would end the dialog a second way.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        card_->requestClose();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tessaly
