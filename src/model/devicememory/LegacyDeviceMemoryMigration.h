#pragma once

namespace tessaly {
class SettingsStore;
}

// Earlier versions kept each output's sound settings together with its volumes in one record
// under keys::deviceAudioProfiles. This splits those records once: their sound settings become the
// per-device snapshots of the audio-settings memory, and the two per-device memory switches are
// turned on unless the user set them. The profiles themselves are left in place, and a copy of
// their bytes is kept under keys::deviceMemorySplitBackup as the source of every later run.
namespace tessaly::LegacyDeviceMemoryMigration {

// Runs on every launch; after the first success it is a single flag test. Answers true when
// nothing is left to do (split now or before, or nothing to split) and false when the source
// cannot be read or the result cannot be encoded: only the backup is written then, and the next
// launch tries again.
bool run(SettingsStore& defaults);

}  // namespace tessaly::LegacyDeviceMemoryMigration
