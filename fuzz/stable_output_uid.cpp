// A node name from the sound server turned into the UID an output keeps across profiles.

#include "FuzzSupport.h"

#include "platform/audio/StableOutputUID.h"

#include <string>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const std::string name(fuzz::text(data, size));
    const std::string uid = stableOutputUID(name);
    fuzz::expect(uid.size() <= name.size() + 7, "a UID is never much longer than the name");
    fuzz::expect(stableOutputUID(uid) == uid, "a stable UID is its own");
    return 0;
}
