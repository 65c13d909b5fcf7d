// A process's /proc/<pid>/cgroup, read to find the snap a playing process runs in. Unit names in
// the user's own slice are the user's to choose, so the record is outside input.

#include "FuzzSupport.h"

#include "platform/processes/SandboxedApplication.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto snap = snapApplicationFromCgroup(text)) {
        fuzz::expect(snap->kind == SandboxedApplication::Kind::snap, "a cgroup names a snap only");
        fuzz::expect(snap->id.size() >= 2 && snap->id.size() <= 51 && snap->snapApplication.size() <= 64, "names within bounds");
        fuzz::expect((snap->id + snap->snapApplication).find_first_of("/.") == std::string::npos,
                     "a desktop entry's name never reaches another folder");
    }
    return 0;
}
