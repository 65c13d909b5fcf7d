#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace tessaly {

// The settings domain kept in one JSON file, written atomically after changes are batched
// (one write per `saveDelay`). Every type survives the file: integers and doubles stay apart,
// data, NaN and infinities are tagged objects (see SettingsCoding).
//
// An unreadable file (damaged text, a link, a FIFO, anything but a regular file) is moved aside
// as "<name>.corrupt-<unix time>" and the store starts empty with a logged error, so nothing the
// user had is silently overwritten. A file the permissions keep from being read is left where it
// is, and the store then never writes over it. A file open to group or others is narrowed to
// 0600 at start, and temporary files left by interrupted saves are removed.
//
// Values may be set from any thread (see SettingsStore); the save timer always runs on the thread
// that created the store, which must run a Qt event loop when values are set from other threads.
class JsonFileSettingsStore : public SettingsStore {
public:
    // The store's thread.
    JsonFileSettingsStore(std::filesystem::path file, Scheduler& scheduler,
                          Duration saveDelay = std::chrono::milliseconds(200));
    ~JsonFileSettingsStore() override;

    // Writes pending changes now; nothing when nothing changed since the last write.
    // The store's thread.
    void flush() override;
    const std::filesystem::path& file() const { return file_; }
    // The file an unreadable settings file was moved to at start, if any.
    const std::optional<std::filesystem::path>& setAsideFile() const { return setAside_; }
    // Whether the file could not be read for its permissions and is therefore never written.
    bool keepsFileUntouched() const { return keepsFileUntouched_; }

    // The settings file of the app: "<XDG config>/tessaly/settings.json".
    static std::filesystem::path defaultFile();

protected:
    // Any thread.
    void valuesChanged() override;

private:
    void loadFile();
    void scheduleSave();

    std::filesystem::path file_;
    Scheduler& scheduler_;
    Duration saveDelay_;
    const std::thread::id ownThread_ = std::this_thread::get_id();
    std::mutex saveMutex_;
    bool dirty_ = false;          // guarded by saveMutex_
    bool saveScheduled_ = false;  // guarded by saveMutex_
    OwnedTimer pendingSave_;     // the store's thread only
    bool keepsFileUntouched_ = false;
    std::optional<std::filesystem::path> setAside_;
    // Receives the save timer's set-up from other threads; declared last, so that set-up still
    // queued when the store goes is dropped first.
    std::unique_ptr<QObject> context_;
};

}  // namespace tessaly
