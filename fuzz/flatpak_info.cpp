// A Flatpak sandbox's /.flatpak-info, read through a playing process's root to name its
// application. Any process can run in a root of its own making, so the record is outside input.

#include "FuzzSupport.h"

#include "platform/processes/SandboxedApplication.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto id = flatpakApplicationID(text)) {
        fuzz::expect(!id->empty() && id->size() <= 255, "an application id of 1 to 255 bytes");
        fuzz::expect(id->find('/') == std::string::npos && id->find("..") == std::string::npos,
                     "an application id never reaches another folder");
    }
    return 0;
}
