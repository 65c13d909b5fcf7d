// A text message a client of the loopback browser bridge sends: whatever comes in, the pairing
// test and the message decoder answer without crashing, and a decoded message survives its own
// encoding.

#include "FuzzSupport.h"

#include "browser/core/BrowserBridgeMessage.h"
#include "browser/core/BrowserBridgePolicy.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const auto input = fuzz::text(data, size);
    if (BrowserBridgePolicy::isPairingRequest(input)) {
        fuzz::expect(input.size() <= BrowserBridgePolicy::pairingRequestMaximumBytes, "pairing requests are short");
        return 0;
    }
    BrowserBridgeMessage message;
    try {
        message = BrowserBridgeMessage::decode(input);
    } catch (const JsonReadError&) {
        return 0;
    }
    BrowserBridgePolicy::authenticates(message.token, "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
    message.snapshot.isValid(0);
    std::string encoded;
    try {
        encoded = message.toJson().dump();
    } catch (const std::exception&) {
        return 0;  // a number JSON cannot carry, or text that is not UTF-8
    }
    if (encoded.size() <= browserBridgeMaximumMessageBytes) {
        const auto again = BrowserBridgeMessage::decode(encoded);
        fuzz::expect(again.token == message.token && again.events == message.events, "the message reads back");
    }
    return 0;
}
