// A client's properties as the PipeWire audio layer reads them to find the process and the
// application behind a stream, and the session manager's version. The input is "key=value" lines.

#include "PipeWireFuzz.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<pipewire::OwnedDictionary> dictionary = fuzz::pipewireProperties(data, size);
    if (!dictionary) return 0;
    const pipewire::ClientDescription client = pipewire::decodeClientProperties(dictionary->dict());
    fuzz::expect(!client.pid || (*client.pid > 0 && *client.pid <= pipewire::maxPid), "a pid within bounds");
    fuzz::expect(!client.sessionManager || (client.sessionManager->version.size() <= 32 && client.sessionManager->major >= 0 &&
                                            client.sessionManager->minor >= 0),
                 "a session manager version within bounds");
    fuzz::expect(client.snapName.empty() || (client.snapName.size() <= 51 && client.snapName.find_first_of("/.") == std::string::npos),
                 "a snap's name never reaches another folder");
    fuzz::expect(client.applicationIconName.find('/') == std::string::npos, "an icon name is never a path");
    return 0;
}
