/*
 * Keeps the card over the content in step with a presentation state that is either the host's own
 * or a presenter's. Changes run one way: the state calls its observer, sync() reads the item and
 * updates or replaces the card, and the card's close and choose callbacks go back to the state,
 * not to the widget.
 */
#include "design/dialogs/ProductInfoDialogHost.h"

#include "design/dialogs/ProductInfoDialog.h"

namespace tessaly {

ProductInfoDialogHost::ProductInfoDialogHost(QWidget* content, ProductInfoDialogPresentation::ActionHandler onAction,
                                             QWidget* parent)
    : ProductModalPresentation(content, parent), ownPresentation_(std::move(onAction)), presentation_(&ownPresentation_) {
    presentation_->setObserver([this] { sync(); });
}

ProductInfoDialogHost::ProductInfoDialogHost(QWidget* content, ProductInfoDialogPresentation& presentation,
                                             QWidget* parent)
    : ProductModalPresentation(content, parent), presentation_(&presentation) {
    presentation_->setObserver([this] { sync(); });
    // A presenter's state may already hold a description, which no observer call would announce;
    // the host's own state starts empty, so the other constructor needs no first sync.
    sync();
}

// The observer captures this, and a presenter's state lives on after the host.
ProductInfoDialogHost::~ProductInfoDialogHost() { presentation_->setObserver({}); }

ProductInfoDialog* ProductInfoDialogHost::card() const { return qobject_cast<ProductInfoDialog*>(dialog()); }

void ProductInfoDialogHost::setOpenAddress(std::function<void(const std::string&)> open) {
    openAddress_ = std::move(open);
    if (auto* current = card(); current && openAddress_) current->setOpenAddress(openAddress_);
}

void ProductInfoDialogHost::sync() {
    const auto& item = presentation_->item();
    if (item) {
        auto* current = card();
        if (current && current->configuration().id == item->id) {
            current->setConfiguration(*item);
        } else {
            auto* next = new ProductInfoDialog(
                *item, [this] { presentation_->dismiss(); },
                [this](const std::string& actionID) { presentation_->select(actionID); });
            if (openAddress_) next->setOpenAddress(openAddress_);
            setDialog(next);
        }
    }
    // A closing card stays in place while it fades out.
    setPresented(item.has_value());
}

}  // namespace tessaly
