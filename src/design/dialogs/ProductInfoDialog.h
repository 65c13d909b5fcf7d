#pragma once

#include "design/dialogs/ProductInfoDialogConfiguration.h"
#include "design/appearance/ProductShape.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tessaly {

class ProductButton;
class ProductInfoLinkedMessage;

// The app's information card: a title (with an optional status at its end), a message whose
// inline links choose actions, and a row with the close button, an optional status, the action
// buttons and an optional link. Escape closes it (once per press), recording `dismissAnalytics`.
// The card only reports: closing calls `dismiss`, choosing an action calls `select` with its id.
class ProductInfoDialog : public QWidget {
    Q_OBJECT
public:
    using Dismiss = std::function<void()>;
    using Select = std::function<void(const std::string& actionID)>;
    using OpenAddress = std::function<void(const std::string& address)>;

    static constexpr int padding = 24;
    static constexpr int spacing = 16;
    static constexpr int maximumWidth = 480;
    static constexpr qreal cornerRadius = 16;
    // Room around the card for its drop shadow (blur 16, 6 down).
    static QMargins shadowMargins() { return {16, 10, 16, 22}; }

    // How a status shows: in the header (symbol, header colours) or in the button row.
    struct StatusAppearance {
        enum class Tone { secondary, success, warning };
        std::string text;
        std::string symbol;  // empty: text only
        bool slashed = false;
        Tone tone = Tone::secondary;
        qreal fontSize = 12;
        friend bool operator==(const StatusAppearance&, const StatusAppearance&) = default;
    };
    static std::optional<StatusAppearance> headerStatus(const ProductInfoDialogConfiguration& configuration);
    static std::optional<StatusAppearance> rowStatus(const ProductInfoDialogConfiguration& configuration);
    // The actions shown as buttons (those without inlineText), in order.
    static std::vector<std::size_t> buttonActions(const ProductInfoDialogConfiguration& configuration);

    ProductInfoDialog(ProductInfoDialogConfiguration configuration, Dismiss dismiss, Select select,
                      QWidget* parent = nullptr);

    const ProductInfoDialogConfiguration& configuration() const { return configuration_; }
    // Shows another description of the same dialog in place; keyboard focus stays.
    void setConfiguration(ProductInfoDialogConfiguration configuration);
    // Opens the link's address (the desktop's handler unless set).
    void setOpenAddress(OpenAddress open) { openAddress_ = std::move(open); }

    // Records a click of `dismissAnalytics`, then calls `dismiss`.
    void requestClose();

    ProductButton* closeButton() const { return closeButton_; }
    ProductInfoLinkedMessage* message() const { return message_; }
    // The action buttons in order, and the link button (nullptr without a link).
    const std::vector<ProductButton*>& actionButtons() const { return actionButtons_; }
    QWidget* linkButton() const { return linkButton_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildHeaderStatus();
    void rebuildButtonRow();

    ProductInfoDialogConfiguration configuration_;
    Dismiss dismiss_;
    Select select_;
    OpenAddress openAddress_;

    QVBoxLayout* layout_;
    QHBoxLayout* header_;
    QLabel* title_;
    QWidget* headerStatus_ = nullptr;
    ProductInfoLinkedMessage* message_;
    QHBoxLayout* buttonRow_;
    ProductButton* closeButton_ = nullptr;
    std::vector<ProductButton*> actionButtons_;
    QWidget* linkButton_ = nullptr;
    SoftShadow shadow_;
};

}  // namespace tessaly
