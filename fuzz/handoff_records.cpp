// The records the app, its quit-transition service and its restart guardian exchange in the
// protection root. Any process of the user can write there, so every record is read as the
// reader reads it (from a file, through RestartAudioFiles::read); one that decodes is written
// and read back, and must come back the same. The first byte picks the record, the rest is the
// file. Native-volume backups are also listed and restored from a guardian folder holding the
// input, as a new instance does after a crash.

#include "FuzzSupport.h"

#include "handoff/core/restart/ProtectedRestartRequester.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"

#include <fstream>
#include <string>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

template <typename Record>
std::string text(const Record& record) {
    if constexpr (requires { record.toJson(); }) return record.toJson().dump();
    else return OrderedJson(record).dump();
}

// A record that decodes must survive its own writer: written, read back, and written again to
// the same text. Compared as text because the dates pass through the clock's resolution once.
template <typename Record>
void roundTrip(const fs::path& folder, std::string_view name) {
    const auto record = RestartAudioFiles::read<Record>(folder / "input.json");
    if (!record) return;
    std::string first;
    try {
        first = text(*record);
        RestartAudioFiles::write(*record, folder / "first.json");
    } catch (const JsonWriteError&) {
        return;  // a value JSON cannot carry is refused by the writer, not written
    }
    const auto reread = RestartAudioFiles::read<Record>(folder / "first.json");
    fuzz::expect(reread.has_value(), "a written record reads back", name);
    fuzz::expect(text(*reread) == first, "a written record reads back the same", name);
}

void nativeVolumes(const fs::path& folder, std::string_view content) {
    fs::create_directories(folder / "native-volumes");
    writeFile(folder / "native-volumes" / "uid-input.json", content);
    writeFile(folder / "snapshot.json", content);
    const auto backups = RestartNativeVolumeBackup::backups(folder);
    fuzz::expect(backups.size() <= 1, "one backup per file");
    int restored = 0;
    RestartNativeVolumeBackup::restore(
        folder, [] { return true; }, nullptr,
        [&](const RestartNativeVolumeBackup& control) {
            fuzz::expect(control.controls.size() == 1, "each restore writes one control");
            ++restored;
            return true;
        });
    // Each control is restored once: a second pass over the same folder restores none again.
    const int first = restored;
    RestartNativeVolumeBackup::restore(folder, [] { return true; }, nullptr,
                                       [&](const RestartNativeVolumeBackup&) { return ++restored > 0; });
    fuzz::expect(restored == first, "a restored control is not restored again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size == 0) return 0;
    const fs::path folder = fuzz::scratchFolder("handoff-records");
    const std::string_view content = fuzz::text(data + 1, size - 1);
    writeFile(folder / "input.json", content);

    switch (data[0] % 12) {
        case 0: roundTrip<RestartAudioFiles::Heartbeat>(folder, "heartbeat"); break;
        case 1: roundTrip<RestartAudioFiles::Command>(folder, "command"); break;
        case 2: roundTrip<RestartAudioFiles::Request>(folder, "request"); break;
        case 3: roundTrip<RestartAudioRecoveryFailure>(folder, "recovery failure"); break;
        case 4: roundTrip<QuitAudioSnapshot>(folder, "quit snapshot"); break;
        case 5: roundTrip<RestartAudioSnapshot>(folder, "restart snapshot"); break;
        case 6: roundTrip<RestartNativeVolumeBackup>(folder, "native-volume backup"); break;
        case 7: roundTrip<QuitAudioProcessIdentity>(folder, "process identity"); break;
        case 8: roundTrip<RestartPlaybackDiagnostics::Failure>(folder, "playback failure"); break;
        case 9: roundTrip<std::vector<std::string>>(folder, "string list"); break;
        case 10:
            (void)RestartAudioFiles::readDate(folder / "input.json");
            (void)RestartAudioFiles::readTrue(folder / "input.json");
            (void)ProtectedRestartRequester::readReply(folder / "input.json");
            break;
        default: nativeVolumes(folder, content); break;
    }
    return 0;
}
