#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"

#include <filesystem>

namespace tessaly {

// The settings domain kept in one JSON file, written atomically after changes are batched
// (one write per `saveDelay`). Every type survives the file: integers and doubles stay apart,
// data, NaN and infinities are tagged objects (see SettingsCoding).
//
// An unreadable file is moved aside as "<name>.corrupt-<unix time>" and the store starts empty
// with a logged error, so nothing the user had is silently overwritten.
class JsonFileSettingsStore : public SettingsStore {
public:
    JsonFileSettingsStore(std::filesystem::path file, Scheduler& scheduler,
                          Duration saveDelay = std::chrono::milliseconds(200));
    ~JsonFileSettingsStore() override;

    // Writes pending changes now; nothing when nothing changed since the last write.
    void flush() override;
    const std::filesystem::path& file() const { return file_; }
    // The file an unreadable settings file was moved to at start, if any.
    const std::optional<std::filesystem::path>& setAsideFile() const { return setAside_; }

    // The settings file of the app: "<XDG config>/tessaly/settings.json".
    static std::filesystem::path defaultFile();

protected:
    void valuesChanged() override;

private:
    std::filesystem::path file_;
    Scheduler& scheduler_;
    Duration saveDelay_;
    TimerHandle pendingSave_;
    bool dirty_ = false;
    std::optional<std::filesystem::path> setAside_;
};

}  // namespace tessaly
