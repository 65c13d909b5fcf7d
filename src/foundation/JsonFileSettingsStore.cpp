/*
 * Keeps settings in one JSON file: the constructor loads it, changes mark the store dirty and
 * start a delayed save, and flush() writes a snapshot of the values. A file that cannot be read or
 * decoded is moved aside and the store starts empty. The dirty flag and the pending save are
 * shared by valuesChanged() and flush(), so a flush with nothing new writes nothing.
 */
#include "foundation/JsonFileSettingsStore.h"

#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/SettingsCoding.h"

#include <chrono>

namespace tessaly {
namespace {

const Logger& log() {
    static const Logger logger("Settings");
    return logger;
}

}  // namespace

JsonFileSettingsStore::JsonFileSettingsStore(std::filesystem::path file, Scheduler& scheduler, Duration saveDelay)
    : file_(std::move(file)), scheduler_(scheduler), saveDelay_(saveDelay) {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return;
    auto text = files::readFile(file_, error);
    std::string problem;
    if (!text) {
        problem = "cannot read: " + error.message();
    } else {
        try {
            auto json = json::parse(*text);
            if (!json.is_object()) throw JsonReadError("$", "the settings file is not an object");
            // A top level that is one tagged value ({"$data": ...}) decodes to data or a number.
            auto decoded = SettingsCoding::decode(json);
            const auto* values = decoded.ifDictionary();
            if (!values) throw JsonReadError("$", "the settings file is not a dictionary");
            load(*values);
            return;
        } catch (const JsonReadError& failure) {
            problem = failure.what();
        }
    }
    // The seconds form the suffix, so settings.json becomes for example
    // settings.json.corrupt-1700000000, and the next save does not overwrite the unreadable file.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(scheduler_.wallNow().time_since_epoch()).count();
    std::filesystem::path aside = file_;
    aside += ".corrupt-" + std::to_string(seconds);
    std::filesystem::rename(file_, aside, error);
    if (!error) setAside_ = aside;
    log().error("Settings file " + file_.string() + " is unreadable (" + problem + "); kept aside as " +
                (error ? std::string("<failed: ") + error.message() + ">" : aside.string()) + ", starting empty");
}

// The pending save captures `this`, so flush() must cancel it here as well as write what is still
// unsaved.
JsonFileSettingsStore::~JsonFileSettingsStore() { flush(); }

std::filesystem::path JsonFileSettingsStore::defaultFile() { return paths::config() / "settings.json"; }

void JsonFileSettingsStore::valuesChanged() {
    dirty_ = true;
    // A running delay is not restarted: later changes join the first one's save, so a steady
    // stream of changes cannot postpone it forever.
    if (pendingSave_.isActive()) return;
    pendingSave_ = scheduler_.after(saveDelay_, [this] { flush(); });
}

void JsonFileSettingsStore::flush() {
    pendingSave_.cancel();
    pendingSave_ = {};
    if (!dirty_) return;
    dirty_ = false;
    std::string text = SettingsCoding::encode(snapshot()).dump(2);
    std::error_code error;
    // The folder comes first because atomicWrite needs it to exist; if that fails, the write is
    // skipped and `error` keeps the folder's failure.
    if (!files::ensureDirectory(file_.parent_path(), error, 0700) ||
        !files::atomicWrite(file_, text, error, 0600)) {
        log().error("Cannot write settings file " + file_.string() + ": " + error.message());
    }
}

}  // namespace tessaly
