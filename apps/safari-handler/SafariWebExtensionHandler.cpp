/*
 * Answers one extension message with the commands waiting in the exchange folder. beginRequest()
 * wraps reply() so that an exception still ends in an answer, and reply() filters the message step
 * by step: object, size, snapshot form, validity, browser. Only a snapshot that passes them all
 * reaches the exchange. A refused message gets an empty command list, a failed exchange the same
 * list marked unavailable.
 */
#include "SafariWebExtensionHandler.h"

#include "foundation/Identity.h"

namespace tessaly {
namespace {

Json commandsReply(Json commands) { return Json{{"commands", std::move(commands)}}; }
Json defaultReply() { return commandsReply(Json::array()); }
Json unavailableReply() { return Json{{"commands", Json::array()}, {"unavailable", true}}; }

}  // namespace

std::string SafariWebExtensionHandler::bundleIdentifier() {
#if TESSALY_PRODUCTION_BUILD
    const std::string app = identity::productionBundleID;
#else
    const std::string app = identity::developmentBundleID;
#endif
    return app + identity::browserExtensionSuffix;
}

void SafariWebExtensionHandler::beginRequest(SafariExtensionContext& context) const {
    Json answer = defaultReply();
    try {
        answer = reply(context.message);
    } catch (...) {
        // Whatever went wrong, Safari gets an answer; the default one.
    }
    if (context.completeRequest) context.completeRequest(answer);
}

Json SafariWebExtensionHandler::reply(const std::optional<Json>& message) const {
    if (!message || !message->is_object()) return defaultReply();
    std::string serialised;
    try {
        // dump() throws on text that is not valid UTF-8, so such a message is refused here, before
        // its size is measured.
        serialised = message->dump();
    } catch (const nlohmann::json::exception&) {
        return defaultReply();
    }
    if (serialised.size() > messageMaximumBytes) return defaultReply();

    BrowserTabSnapshot snapshot;
    try {
        snapshot = BrowserTabSnapshot::fromJson(*message);
    } catch (const JsonReadError&) {
        return defaultReply();
    }
    if (!snapshot.isValid(secondsSince1970(clock_.wallNow()))) return defaultReply();
    // A snapshot that names no browser is let through; one that names another than Safari is not.
    if (snapshot.browser && *snapshot.browser != BrowserKind::safari) return defaultReply();

    Json commands = Json::array();
    try {
        for (const auto& command : BrowserTabExchange::synchronize(snapshot, exchangeDirectory_, clock_)) {
            Json object = command.toJson();
            if (object.is_object()) commands.push_back(std::move(object));
        }
    } catch (const std::system_error&) {
        return unavailableReply();
    } catch (const JsonWriteError&) {
        return unavailableReply();
    }
    return commandsReply(std::move(commands));
}

}  // namespace tessaly
