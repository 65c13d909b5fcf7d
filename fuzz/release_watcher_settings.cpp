// The settings file as the release watcher reads it while the app stands still: which applications
// the app has muted. The file is the user's and may hold anything.

#include "FuzzSupport.h"

#include "handoff/roles/StreamReleaseWatcher.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::set<std::string> muted = StreamReleaseWatcher::mutedApplications(text);
    fuzz::expect(muted.size() <= size, "no more muted applications than the text could name");
    return 0;
}
