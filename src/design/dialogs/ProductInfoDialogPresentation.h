#pragma once

#include "design/dialogs/ProductInfoDialogConfiguration.h"

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

// The state behind an information dialog: the presenter's optional description and what
// closing and choosing do to it. The presenter opens a dialog by storing a description and
// closes it by storing nothing; the card closes itself the same way. Main thread.
class ProductInfoDialogPresentation {
public:
    using ActionHandler = std::function<void(const std::string& actionID)>;

    explicit ProductInfoDialogPresentation(ActionHandler onAction = {}) : onAction_(std::move(onAction)) {}

    const std::optional<ProductInfoDialogConfiguration>& item() const { return item_; }
    bool isPresented() const { return item_.has_value(); }
    // Stores a description (or nothing); observers hear of a real change.
    void setItem(std::optional<ProductInfoDialogConfiguration> item);

    // The card was closed (button, Escape): the state empties. onAction is not called.
    void dismiss();
    // The user chose an action. When the first action with that id keeps the dialog open,
    // onAction runs and the state stays; in every other case (also an unknown id) the state
    // empties first and onAction runs after, so it may store the next description.
    void select(const std::string& actionID);

    void setOnAction(ActionHandler onAction) { onAction_ = std::move(onAction); }
    // The host's observer, which shows the card.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    // The owner's observer (a view model that derives state from the dialog, such as whether
    // the view behind it takes input); called after the host's.
    void setOwnerObserver(std::function<void()> observer) { ownerObserver_ = std::move(observer); }

    static bool keepsDialogOpen(const ProductInfoDialogConfiguration& configuration, const std::string& actionID);

private:
    std::optional<ProductInfoDialogConfiguration> item_;
    ActionHandler onAction_;
    std::function<void()> observer_;
    std::function<void()> ownerObserver_;
};

}  // namespace tessaly
