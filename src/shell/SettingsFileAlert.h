#pragma once

#include "design/dialogs/ProductInfoDialogConfiguration.h"

#include <optional>
#include <string>

namespace tessaly {

class JsonFileSettingsStore;
class ProductAlertWindow;

// What the user is told once at start of their settings file, so that settings on their defaults
// never pass for a first run: where an unreadable file was kept, or that a link in its place
// (another user's file, one the app cannot write) is not followed and no change will be saved.
// Main thread only.
namespace SettingsFileAlert {

struct Notice {
    enum class Kind { setAside, refusedLink };
    Kind kind = Kind::setAside;
    std::string path;  // the file kept aside, or the link left as it is
    friend bool operator==(const Notice&, const Notice&) = default;
};

// Nothing when the store read its file (or had none).
std::optional<Notice> noticeOf(const JsonFileSettingsStore& store);
ProductInfoDialogConfiguration configuration(const Notice& notice);
// The alert itself, not yet shown (deleted on close).
ProductAlertWindow* make(const Notice& notice);
// Shows the alert when the store has something to tell.
void presentIfNeeded(const JsonFileSettingsStore& store);

}  // namespace SettingsFileAlert
}  // namespace tessaly
