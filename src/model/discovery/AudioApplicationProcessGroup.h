#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

// The audio process objects of one application as one discovery pass found them: helpers are
// counted under the application that owns them. Plain value; made on the discovery thread and
// handed to the main thread as it is.
struct AudioApplicationProcessGroup {
    std::string bundleID;                      // the owner's bundle identifier: the group key
    std::vector<std::uint32_t> processObjectIDs;  // ascending, no duplicates
    std::vector<std::int32_t> pids;               // ascending, no duplicates
    std::vector<std::string> reportedBundleIDs;   // what the members reported; ascending, no duplicates
    std::optional<std::string> applicationURL;    // the members' bundle URL that sorts first
    // Reported identifiers of this group whose processes landed in more than one group in the pass.
    std::set<std::string> ambiguousReportedBundleIDs;
    bool isRunningOutput = false;
    // The output the desktop chose for its first member that has one (the user's routing outside
    // this program, or the application's own choice); 0: the default output.
    std::uint32_t chosenOutputDevice = 0;

    bool operator==(const AudioApplicationProcessGroup&) const = default;
};

}  // namespace tessaly
