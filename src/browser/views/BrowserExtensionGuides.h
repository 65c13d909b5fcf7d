#pragma once

#include "browser/BrowserExtensionSetupStatus.h"
#include "model/applications/BrowserKind.h"
#include "design/dialogs/ProductInfoDialogConfiguration.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class BrowserTabController;

// The set-up guides of the browser extensions as information dialogs: how to load the Chromium
// extension into Chrome or Edge from its prepared folder, each with the browser's set-up status in
// its header. A guide is read afresh from the
// controller every time, so a shown guide follows the connection when its owner reads it again.
// The owner carries out the actions (their ids below). Main thread only.
class BrowserExtensionGuides {
public:
    static constexpr std::string_view chromeGuideID = "chrome-tab-volume-guide";
    static constexpr std::string_view edgeGuideID = "edge-tab-volume-guide";

    // What a guide's action asks of its owner: the prepared folder's path or the browser's
    // extensions address put on the clipboard.
    struct Action {
        enum class Kind { copyFolder, copyExtensionsAddress };
        Kind kind;
        BrowserKind browser;
        friend bool operator==(const Action&, const Action&) = default;
    };

    explicit BrowserExtensionGuides(const BrowserTabController& tabs) : tabs_(tabs) {}

    ProductInfoDialogConfiguration chromeExtensionGuide() const;
    ProductInfoDialogConfiguration edgeExtensionGuide() const;
    // The guide of `browser`; none for Brave, which has no guide of its own, and for Safari, which
    // does not exist on this desktop.
    std::optional<ProductInfoDialogConfiguration> guide(BrowserKind browser) const;
    // A fresh read of the guide a dialog with `dialogID` shows; none when the id is no guide's.
    std::optional<ProductInfoDialogConfiguration> refreshed(std::string_view dialogID) const;

    // The action an id handed back by a guide names: "<chrome|edge>-extension-folder",
    // or "<chrome|edge>-extension-settings"; none for any other id.
    static std::optional<Action> action(std::string_view actionID);
    // "chrome://extensions" or "edge://extensions" (Brave loads Chrome's: "chrome://extensions").
    static std::string extensionsAddress(BrowserKind browser);

    // The header status of a guide: its text and whether it shows as good or as disconnected.
    static void applyStatus(ProductInfoDialogConfiguration& guide, BrowserExtensionSetupStatus status);

private:
    ProductInfoDialogConfiguration chromiumGuide(BrowserKind browser) const;

    const BrowserTabController& tabs_;
};

}  // namespace tessaly
