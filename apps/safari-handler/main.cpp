// The Safari extension's handler: the browser starts it once per native message, hands it the
// message on standard input and reads the reply from standard output. Arguments (the browser
// passes the caller's origin) are ignored.

#include "NativeMessaging.h"
#include "SafariWebExtensionHandler.h"

#include <unistd.h>

int main() {
    using namespace tessaly;
    SystemClock clock;
    const SafariWebExtensionHandler handler(
        BrowserTabExchange::directoryProvider(SafariWebExtensionHandler::bundleIdentifier()), clock);
    SafariExtensionContext context{NativeMessaging::readMessage(STDIN_FILENO),
                                   [](const Json& reply) { NativeMessaging::writeMessage(STDOUT_FILENO, reply); }};
    handler.beginRequest(context);
    return 0;
}
