#pragma once

#include "design/dialogs/ProductInfoDialogConfiguration.h"

#include <QDialog>

#include <string>

namespace tessaly {

class ProductInfoDialog;

// A question asked in a window of its own, drawn as the app's information card: the card's close
// button answers "no", each action button answers with its id. Return chooses `defaultAction`
// (empty: the close button), Escape closes. The dialog finishes with Accepted when an action was
// chosen (see chosenAction()), Rejected when closed. Main thread only.
class ProductAlertWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProductAlertWindow(ProductInfoDialogConfiguration configuration, std::string defaultAction = {},
                                QWidget* parent = nullptr);

    ProductInfoDialog* card() const { return card_; }
    // The action that ended the dialog; empty until one was chosen.
    const std::string& chosenAction() const { return chosenAction_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ProductInfoDialog* card_;
    std::string defaultAction_;
    std::string chosenAction_;
};

}  // namespace tessaly
