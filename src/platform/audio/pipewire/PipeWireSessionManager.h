#pragma once

// What the layer does differently for the session manager's versions, in one place. The version
// is read from the server (the session manager's own client), never guessed from ours.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spa/utils/dict.h>

namespace tessaly::pipewire {

// WirePlumber, as its client's properties show it. 0.5 says its version ("application.version");
// 0.4 says none, so a WirePlumber that does not is taken for 0.4.
//
// What both do alike, and the layer relies on: a stream's remembered output is saved from the
// last "target.object" or "target.node" written for any stream of its key (0.4's restore-stream,
// 0.5's state-stream), which is how the user's choice is kept when a stream goes back. WirePlumber
// 0.4 stalls all its routing when a node goes while it still prepares it; the holding node is made
// at start (prepareProcessTaps) for every version, as that costs the others nothing.
struct SessionManager {
    int major = 0;
    int minor = 0;
    std::string version;  // as it says it, "0.4" when it says none

    // Node properties that keep a node of ours from growing the session manager's saved state:
    // 0.5 saves nothing of a node saying "state.restore-props"/"state.restore-target" = "false";
    // 0.4 saves virtual sinks too and never matches those (it compares them with a boolean), so
    // its entry gets a key that is the same for every run (media.name) and is overwritten.
    std::vector<std::pair<std::string, std::string>> unsavedNodeProperties(const std::string& stableKey) const;
    // The properties for a session manager not known yet (before its client is seen): both.
    static std::vector<std::pair<std::string, std::string>> unsavedNodePropertiesForAny(const std::string& stableKey);

    bool operator==(const SessionManager&) const = default;
};

// The session manager a client is, or nothing for any other client. A version that does not read
// as "<major>.<minor>" counts as none.
std::optional<SessionManager> sessionManagerOf(const spa_dict* clientProperties);

}  // namespace tessaly::pipewire
