#pragma once

#include <string>
#include <string_view>

namespace tessaly {
class SettingsStore;
}

// The last two physical outputs the system played on, for returning to the previous one:
// "audioDriverKitHistoryCurrentUID" and "audioDriverKitHistoryPreviousUID".
namespace tessaly::OutputDeviceHistory {

// Whether `uid` is one of the outputs history never records (the former private outputs of the
// program and the remote-desktop virtual output).
bool isIgnored(std::string_view uid);

// Records that the system plays on `uid` now. Nothing happens for a software output, an empty or
// ignored UID, or the UID already current; otherwise a current UID that is neither empty nor
// ignored becomes the previous one and `uid` the current one.
void record(const std::string& uid, bool softwareOutput, SettingsStore& defaults);

}  // namespace tessaly::OutputDeviceHistory
