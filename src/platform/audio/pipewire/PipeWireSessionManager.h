#pragma once

// What the layer does differently for the session manager's versions, in one place. The version
// is read from the server (the session manager's own client), never guessed from ours.

#include <optional>
#include <string>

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

    bool operator==(const SessionManager&) const = default;
};

// Node properties that keep a node of ours out of the session manager's saved state, the same for
// every version (a node is often made before the session manager's client is seen). WirePlumber
// 0.4's restore-stream and 0.5's state-stream save and restore the volume of every node of an
// "Audio/*" class whose "device.routes" is absent or "0" (no device's routes keep its volume), under
// a key of its names that they never forget; a node with routes is left to its device's state and
// neither saved nor restored (WirePlumber's own Bluetooth loopback source says "1" so). Ours have no
// device, and nothing of theirs is the user's to keep. 0.5 also honours
// "state.restore-props"/"state.restore-target" = "false"; 0.4 compares those with a boolean, which a
// node's properties never are, so it would save the node without the routes count.
struct NodeProperty {
    const char* key;
    const char* value;
};
inline constexpr NodeProperty unsavedNodeProperties[] = {
    {"device.routes", "1"}, {"state.restore-props", "false"}, {"state.restore-target", "false"}};

// The session manager a client is, or nothing for any other client. A version that does not read
// as "<major>.<minor>" counts as none.
std::optional<SessionManager> sessionManagerOf(const spa_dict* clientProperties);

}  // namespace tessaly::pipewire
