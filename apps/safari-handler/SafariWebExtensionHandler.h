#pragma once

#include "browser/core/BrowserTabExchange.h"
#include "foundation/text/Json.h"

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

// One native message of the Safari extension and the way to answer it.
struct SafariExtensionContext {
    // The message object; none when the request carried no message, or no JSON object.
    std::optional<Json> message;
    // Completes the request with the reply; called exactly once.
    std::function<void(const Json& reply)> completeRequest;
};

// The native half of the Safari extension: for each message it stores the session's snapshot in
// the exchange folder and answers the commands the app left there for that session. It keeps no
// state between messages, logs nothing and never answers with an error text: the reply is
// {"commands": [...]}, with "unavailable": true when the exchange failed.
//
// Any thread; requests may overlap (they share only the folder).
class SafariWebExtensionHandler {
public:
    // The largest message, serialised compactly, that is looked at.
    static constexpr std::size_t messageMaximumBytes = 512000;

    SafariWebExtensionHandler(BrowserTabExchange::DirectoryProvider exchangeDirectory, const Clock& clock)
        : exchangeDirectory_(std::move(exchangeDirectory)), clock_(clock) {}

    // Answers the request before it returns.
    void beginRequest(SafariExtensionContext& context) const;

    // This program's bundle identifier: the app's followed by ".browser".
    static std::string bundleIdentifier();

private:
    Json reply(const std::optional<Json>& message) const;

    BrowserTabExchange::DirectoryProvider exchangeDirectory_;
    const Clock& clock_;
};

}  // namespace tessaly
