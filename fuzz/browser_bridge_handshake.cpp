// The head of a handshake request a client of the loopback browser bridge sends (at most 8 KB,
// before the blank line): its header lines are read and the Origin rule answers without crashing,
// and a head that passes names the extension exactly once.

#include "FuzzSupport.h"

#include "browser/core/BrowserBridgePolicy.h"
#include "foundation/Identity.h"

#include <cctype>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const auto headers = BrowserBridgePolicy::handshakeHeaders(fuzz::text(data, size));
    for (const auto& [name, value] : headers) {
        fuzz::expect(!name.empty(), "a header has a name");
        fuzz::expect(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos, "one line each");
    }
    if (BrowserBridgePolicy::acceptsOrigin(headers)) {
        const std::string own = std::string("chrome-extension://") + identity::chromiumExtensionID;
        int origins = 0;
        bool ownOrigin = false;
        for (const auto& [name, value] : headers) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower != "origin") continue;
            ++origins;
            ownOrigin = value == own;
        }
        fuzz::expect(origins == 1 && ownOrigin, "the accepted head names the extension in its one Origin");
    }
    return 0;
}
