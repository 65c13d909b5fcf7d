/*
 * Turns the bridge's messages into JSON text and back. Decoding goes from the outside in: size,
 * outer object, then the members one after another, and the first failure throws, so the caller
 * gets a whole message or none.
 */
#include "browser/core/BrowserBridgeMessage.h"

namespace tessaly {

BrowserBridgeMessage BrowserBridgeMessage::decode(std::string_view text) {
    // Exactly 512000 bytes still pass. The check stands before the parse so that oversized text
    // costs no parsing.
    if (text.size() > browserBridgeMaximumMessageBytes) throw JsonReadError("$", "message too large");
    const Json value = json::parse(text);
    if (!value.is_object()) throw JsonReadError("$", "not an object");
    BrowserBridgeMessage message;
    const auto token = value.find("token");
    // Read by hand so that a mistyped token never lands in an error text.
    if (token == value.end() || !token->is_string()) throw JsonReadError("token", "missing or not a string");
    message.token = token->get<std::string>();
    const auto snapshot = value.find("snapshot");
    // An explicit null counts as missing here, so the snapshot's own reader is not asked to handle
    // one.
    if (snapshot == value.end() || snapshot->is_null()) throw JsonReadError("snapshot", "missing");
    message.snapshot = BrowserTabSnapshot::fromJson(*snapshot);
    if (const auto events = json::optional<Json>(value, "events")) {
        if (!events->is_array()) throw JsonReadError("events", "not an array");
        // The index goes into the error's path: a number in second place is reported at
        // "events[1]".
        for (std::size_t i = 0; i < events->size(); ++i)
            message.events.push_back(json::as<std::string>((*events)[i], "events[" + std::to_string(i) + "]"));
    }
    return message;
}

Json BrowserBridgeMessage::toJson() const {
    Json value{{"token", token}, {"snapshot", snapshot.toJson()}};
    // Left out when empty; decode reads the missing key as no events.
    if (!events.empty()) value["events"] = events;
    return value;
}

std::string BrowserBridgeResponse::encode() const {
    // The array is present even without commands, because decode requires the key.
    Json value{{"commands", Json::array()}};
    for (const auto& command : commands) value["commands"].push_back(command.toJson());
    json::putOptional(value, "extensionRevision", extensionRevision);
    return value.dump();
}

BrowserBridgeResponse BrowserBridgeResponse::decode(std::string_view text) {
    const Json value = json::parse(text);
    if (!value.is_object()) throw JsonReadError("$", "not an object");
    BrowserBridgeResponse response;
    const Json commands = json::required<Json>(value, "commands");
    if (!commands.is_array()) throw JsonReadError("commands", "not an array");
    for (const auto& command : commands) response.commands.push_back(BrowserTabCommand::fromJson(command));
    response.extensionRevision = json::optional<std::string>(value, "extensionRevision");
    return response;
}

}  // namespace tessaly
