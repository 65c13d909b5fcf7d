// The native host's input as a browser (or anything that can start it) hands it over: a framed
// message on standard input. The first byte picks whether the rest is taken as raw input, frame
// header included, or as a message body that gets its frame. Whatever comes in, the reply is one of
// the three the handler gives, and it survives its own framing.

#include "FuzzSupport.h"

#include "NativeMessaging.h"
#include "SafariWebExtensionHandler.h"

#include <cstring>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size == 0) return 0;
    std::string input(fuzz::text(data + 1, size - 1));
    if (data[0] % 2 == 1) {
        const auto length = static_cast<std::uint32_t>(input.size());
        std::string header(sizeof length, '\0');
        std::memcpy(header.data(), &length, sizeof length);
        input = header + input;
    }
    const auto folder = fuzz::scratchFolder("browser-extension-message");
    ManualClock clock;
    const SafariWebExtensionHandler handler([&] { return folder; }, clock);
    std::optional<Json> reply;
    SafariExtensionContext context{NativeMessaging::messageOfFrame(input), [&](const Json& answer) {
                                       fuzz::expect(!reply, "one reply per request");
                                       reply = answer;
                                   }};
    handler.beginRequest(context);
    fuzz::expect(reply.has_value(), "every request is answered");
    fuzz::expect(reply->is_object() && (*reply)["commands"].is_array(), "the reply lists commands", reply->dump());
    fuzz::expect(reply->size() == 1 || (reply->size() == 2 && reply->value("unavailable", false)),
                 "no other keys than commands and unavailable", reply->dump());
    fuzz::expect(NativeMessaging::messageOfFrame(NativeMessaging::frame(*reply)) == *reply, "the reply frames and reads back");
    return 0;
}
