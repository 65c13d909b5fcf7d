/*
 * Holds the dialog's optional description and passes each change of it through setItem(), so
 * presenting, closing and choosing reach both observers in the same way.
 */
#include "design/dialogs/ProductInfoDialogPresentation.h"

namespace tessaly {

void ProductInfoDialogPresentation::setItem(std::optional<ProductInfoDialogConfiguration> item) {
    if (item == item_) return;
    // Stored before the observers run, because the host's observer reads the new value back
    // through item().
    item_ = std::move(item);
    if (observer_) observer_();
    if (ownerObserver_) ownerObserver_();
}

void ProductInfoDialogPresentation::dismiss() { setItem(std::nullopt); }

void ProductInfoDialogPresentation::select(const std::string& actionID) {
    if (!(item_ && keepsDialogOpen(*item_, actionID))) setItem(std::nullopt);
    if (onAction_) onAction_(actionID);
}

bool ProductInfoDialogPresentation::keepsDialogOpen(const ProductInfoDialogConfiguration& configuration,
                                                    const std::string& actionID) {
    for (const auto& action : configuration.actions) {
        if (action.id == actionID) return action.keepsDialogOpen;
    }
    return false;
}

}  // namespace tessaly
