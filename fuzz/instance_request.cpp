// What a later launch sends the running app over the instance socket, read byte run by byte run
// as the socket delivers it.

#include "FuzzSupport.h"

#include "shell/SingleInstance.h"

#include <string_view>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const std::string_view received = fuzz::text(data, size);
    // Every prefix is a moment the socket may report: once refused or answered, a longer read
    // never turns incomplete again.
    auto previous = SingleInstance::Request::incomplete;
    for (std::size_t length = 0; length <= received.size(); ++length) {
        const auto request = SingleInstance::readRequest(received.substr(0, length));
        if (previous != SingleInstance::Request::incomplete)
            fuzz::expect(request != SingleInstance::Request::incomplete, "a decided request stays decided");
        if (request == SingleInstance::Request::reopen)
            fuzz::expect(received.substr(0, 7) == "reopen\n", "only a reopen line is answered");
        previous = request;
    }
    return 0;
}
