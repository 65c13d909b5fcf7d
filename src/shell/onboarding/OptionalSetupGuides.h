#pragma once

#include "design/dialogs/ProductInfoDialogConfiguration.h"

// The guides of the optional set-up steps, shared by the first-time setup and the settings window.
namespace tessaly::OptionalSetupGuides {

// The action of the key guide that asks for the key permission again.
inline constexpr const char* enableMediaKeysAction = "enable-website-media-keys";

// The guide to the key permission: why and how to grant it, whether it is granted, and, while it
// is not, the action that asks for it. Where the desktop offers no global shortcuts (not
// `available`) there is nothing to ask for: it says so, without the action.
ProductInfoDialogConfiguration keyboard(bool authorized, bool available = true);

}  // namespace tessaly::OptionalSetupGuides
