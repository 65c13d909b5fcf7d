#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

namespace tessaly {

// The settings domain kept in one JSON file, written atomically after changes are batched
// (one write per `saveDelay`). Every type survives the file: integers and doubles stay apart,
// data, NaN and infinities are tagged objects (see SettingsCoding).
//
// An unreadable file (damaged text, a FIFO, a folder, anything but a regular file) is moved
// aside as "<name>.corrupt-<unix time>" and the store starts empty with a logged error, so
// nothing the user had is silently overwritten. A file the permissions keep from being read is
// left where it is, and the store then never writes over it. A file open to group or others is
// narrowed to 0600 at start, and temporary files left by interrupted saves are removed.
//
// The file, or the folder holding it, may be a link the user keeps to a file or folder of their
// own (files::followOwnLink): it is read and saved through, and what it leads to keeps its
// mode. Any other link is left as it is, the store starts empty and never saves (refusedLink()).
// A save that fails is made again on the next change and by flush() (at quit).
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
    // Whether the file could not be read for its permissions, or is a link not followed, and is
    // therefore never written.
    bool keepsFileUntouched() const { return keepsFileUntouched_; }
    // The link in place of the file or its folder that is not followed (the log says why).
    const std::optional<std::filesystem::path>& refusedLink() const { return refusedLink_; }
    // Where reads and saves go: the file, or what the user's link leads to.
    const std::filesystem::path& target() const { return target_; }

    // The settings file of the app: "<XDG config>/tessaly/settings.json".
    static std::filesystem::path defaultFile();

protected:
    // Any thread.
    void valuesChanged() override;

private:
    void followLinks();
    void loadFile();
    void scheduleSave();
    bool save(const std::string& text, std::error_code& error);

    std::filesystem::path file_;
    std::filesystem::path target_;
    bool followsLink_ = false;
    Scheduler& scheduler_;
    Duration saveDelay_;
    const std::thread::id ownThread_ = std::this_thread::get_id();
    std::mutex saveMutex_;
    bool dirty_ = false;          // guarded by saveMutex_
    bool saveScheduled_ = false;  // guarded by saveMutex_
    OwnedTimer pendingSave_;     // the store's thread only
    bool keepsFileUntouched_ = false;
    bool saveFailing_ = false;  // the store's thread only
    std::optional<std::filesystem::path> setAside_;
    std::optional<std::filesystem::path> refusedLink_;
    // Receives the save timer's set-up from other threads; declared last, so that set-up still
    // queued when the store goes is dropped first.
    std::unique_ptr<QObject> context_;
};

}  // namespace tessaly
