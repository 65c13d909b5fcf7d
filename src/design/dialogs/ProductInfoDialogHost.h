#pragma once

#include "design/dialogs/ProductInfoDialogPresentation.h"
#include "design/dialogs/ProductModalPresentation.h"

namespace tessaly {

class ProductInfoDialog;

// Shows a view with the app's information dialog over it: while `presentation().item()` holds
// a description, its card is laid over the view (see ProductModalPresentation). A description
// with the same id updates the open card in place; another id replaces the card.
class ProductInfoDialogHost : public ProductModalPresentation {
    Q_OBJECT
public:
    ProductInfoDialogHost(QWidget* content, ProductInfoDialogPresentation::ActionHandler onAction,
                          QWidget* parent = nullptr);
    // Shows the dialog state a presenter keeps apart from its widgets (a view model); it must
    // outlive the host, which observes it until the host goes.
    ProductInfoDialogHost(QWidget* content, ProductInfoDialogPresentation& presentation, QWidget* parent = nullptr);
    ~ProductInfoDialogHost() override;

    ProductInfoDialogPresentation& presentation() { return *presentation_; }
    ProductInfoDialog* card() const;
    // Opens the dialogs' links (the desktop's handler unless set).
    void setOpenAddress(std::function<void(const std::string&)> open);

private:
    void sync();

    ProductInfoDialogPresentation ownPresentation_;
    ProductInfoDialogPresentation* presentation_;
    std::function<void(const std::string&)> openAddress_;
};

}  // namespace tessaly
