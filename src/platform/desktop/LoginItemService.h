#pragma once

#include <optional>
#include <string>

namespace tessaly {

enum class LoginItemStatus { notRegistered, enabled };

// Whether the app starts when the user logs in, and the switch for it. Main thread.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    // Nothing on success, else the failure's description for the user.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
};

}  // namespace tessaly
