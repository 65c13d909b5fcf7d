#pragma once

#include "foundation/text/Json.h"
#include "platform/audio/AudioHardware.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// One output's native volume controls as they were before a restart guardian silenced them,
// kept in "native-volumes/uid-<SHA-256 of the UID>.json" of the guardian folder. A backup is
// written once and never replaced; restoring puts the values back, each control once, keeping
// the restored controls in the folder's "native-restored-controls.json" ledger.
// Every operation is stateless and synchronous on the caller's thread (not the render thread).
struct RestartNativeVolumeBackup {
    struct Control {
        std::uint32_t selector = 0;
        std::uint32_t scope = 0;
        std::uint32_t element = 0;
        float value = 0;

        OrderedJson toJson() const;
        static Control fromJson(const Json& json, std::string_view path = {});
        friend bool operator==(const Control&, const Control&) = default;
    };

    std::string uid;
    std::vector<Control> controls;

    // Restores one control (the backup holds exactly that one); answers whether it succeeded.
    using RestoreControl = std::function<bool(const RestartNativeVolumeBackup&)>;
    using ShouldContinue = std::function<bool()>;

    // 64 lower-case hexadecimal digits of the SHA-256 digest of the UID's UTF-8 bytes.
    static std::string digest(std::string_view uid);
    // folder/native-volumes/uid-<digest>.json
    static std::filesystem::path backupURL(std::string_view uid, const std::filesystem::path& folder);
    // The "<file>:<selector>:<scope>:<element>" key of a control in the ledger.
    static std::string controlKey(std::string_view uid, const Control& control);

    // The backups of a folder, at most one per UID: "uid-" files first, then by file name; entries
    // that do not decode are skipped.
    static std::vector<RestartNativeVolumeBackup> backups(const std::filesystem::path& folder);

    // Records `addresses` paired with `values` (as many as the shorter list) once: an existing valid
    // backup of the UID is kept byte for byte, one found under another name is copied to the
    // hashed name. Without a folder nothing happens. Throws the write's error.
    static void save(const std::string& uid, const std::vector<PropertyAddress>& addresses,
                     const std::vector<float>& values, const std::optional<std::filesystem::path>& folder);

    // Puts the backed-up controls of `folder` back, each at most once across calls. Entries of
    // native-volumes that do not decode are logged and skipped. Without any decodable backup the
    // folder's "snapshot.json" gives the targets: the main output's volume (0 when it was muted)
    // and the routed outputs' volumes, applied only to controls that read 0.0 now (a control at
    // another level was set since and keeps it). `restoreControl`, when given, replaces the
    // built-in write through `hardware`. True when every control is restored and `shouldContinue`
    // still answers true at the end.
    static bool restore(const std::filesystem::path& folder, const ShouldContinue& shouldContinue,
                        AudioHardware* hardware, const RestoreControl& restoreControl);

    OrderedJson toJson() const;
    static RestartNativeVolumeBackup fromJson(const Json& json, std::string_view path = {});
    friend bool operator==(const RestartNativeVolumeBackup&, const RestartNativeVolumeBackup&) = default;
};

}  // namespace tessaly
