#pragma once

#include "telemetry/core/AnalyticsControl.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The description of one information dialog: presenters build it, keep it in an optional value
// of state while the dialog shows, and learn of the user's choice only through the chosen
// action's `id`. Every text is shown as given, so presenters pass texts already looked up
// through L10n (only the default close title is the card's own).
struct ProductInfoDialogConfiguration {
    // A link shown last in the button row; opening it neither closes the dialog nor counts as
    // one of its actions.
    struct LinkAction {
        std::string title{};
        std::string destination{};  // an address opened by the desktop
        friend bool operator==(const LinkAction&, const LinkAction&) = default;
    };

    struct Action {
        std::string id{};      // handed to the presenter; the host of the inline link's address
        std::string title{};   // button title; the inline link's tool tip
        AnalyticsControl analytics = AnalyticsControl::infoBodyButton1;  // recorded as clicked
        bool isProminent = false;      // the filled, blue button
        bool keepsDialogOpen = false;  // choosing it leaves the dialog open
        // The action is no button: the first occurrence of this text in the message links to it.
        std::optional<std::string> inlineText{};
        // A symbol shown after the inline link; any action with one switches the message to the
        // view that can place symbols inside the text.
        std::optional<std::string> inlineSystemImage{};
        friend bool operator==(const Action&, const Action&) = default;
    };

    std::string id{};  // a description with another id is another dialog (a new card)
    std::string title{};
    std::string message{};  // plain text; parts become links through actions with inlineText
    std::optional<LinkAction> link{};
    std::vector<Action> actions{};  // in display order
    std::optional<std::string> status{};
    bool statusIsPositive = false;
    bool statusIsDisconnected = false;  // in the header it wins over statusIsPositive
    bool statusInHeader = false;        // else the status shows in the button row
    bool statusUsesPlainText = false;   // button row only: the text without a symbol
    std::optional<std::string> dismissTitle{};  // absent: "关闭" looked up through L10n
    // Recorded as clicked whenever the user closes the dialog (button, Escape).
    AnalyticsControl dismissAnalytics = AnalyticsControl::infoBodyButton1;
    bool showsDismissButton = true;  // without it the dialog still closes on Escape
    // false: the card records no click, for a presenter that records the answer itself.
    bool recordsInteractions = true;

    // Every field in declaration order.
    friend bool operator==(const ProductInfoDialogConfiguration&, const ProductInfoDialogConfiguration&) = default;
};

}  // namespace tessaly
