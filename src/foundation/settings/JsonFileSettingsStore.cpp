#include "foundation/settings/JsonFileSettingsStore.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/Files.h"
#include "foundation/text/Json.h"
#include "foundation/Log.h"
#include "foundation/settings/SettingsCoding.h"

#include <QObject>

#include <chrono>
#include <exception>
#include <unistd.h>

namespace tessaly {
namespace {

const Logger& log() {
    static const Logger logger("Settings");
    return logger;
}

// One setting a line, each value compact: readable, and never much larger than the data it holds
// (an indented dump grows with the square of the nesting: a 16 KB file became 128 MB).
std::string settingsText(const Json& document) {
    auto compact = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    if (!document.is_object() || document.empty()) return compact(document);
    std::string text = "{";
    for (auto member = document.begin(); member != document.end(); ++member) {
        text += member == document.begin() ? "\n  " : ",\n  ";
        text += compact(Json(member.key())) + ": " + compact(member.value());
    }
    return text + "\n}";
}

}  // namespace

JsonFileSettingsStore::JsonFileSettingsStore(std::filesystem::path file, Scheduler& scheduler, Duration saveDelay)
    : file_(std::move(file)), scheduler_(scheduler), saveDelay_(saveDelay), context_(std::make_unique<QObject>()) {
    files::removeLeftoverTemporaries(file_);
    loadFile();
}

void JsonFileSettingsStore::loadFile() {
    std::error_code error;
    int fd = files::openForReading(file_, error);
    if (fd < 0 && error == std::errc::no_such_file_or_directory) return;
    if (fd < 0 && (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)) {
        // The content may be fine: moving it aside would make every setting look reset.
        keepsFileUntouched_ = true;
        log().error("Settings file " + file_.string() + " cannot be read (" + error.message() +
                    "); left in place and not saved over, starting empty");
        return;
    }
    std::optional<std::string> text;
    if (fd >= 0) {
        files::narrowPermissions(fd, file_, 0600);
        text = files::readAll(fd, error);
        ::close(fd);
    }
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
            SettingsStore::load(*values);
            return;
        } catch (const JsonReadError& failure) {
            problem = failure.what();
        }
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(scheduler_.wallNow().time_since_epoch()).count();
    std::filesystem::path aside = file_;
    aside += ".corrupt-" + std::to_string(seconds);
    std::filesystem::rename(file_, aside, error);
    if (!error) setAside_ = aside;
    log().error("Settings file " + file_.string() + " is unreadable (" + problem + "); kept aside as " +
                (error ? std::string("<failed: ") + error.message() + ">" : aside.string()) + ", starting empty");
}

JsonFileSettingsStore::~JsonFileSettingsStore() { flush(); }

std::filesystem::path JsonFileSettingsStore::defaultFile() { return paths::config() / "settings.json"; }

void JsonFileSettingsStore::valuesChanged() {
    {
        std::lock_guard lock(saveMutex_);
        dirty_ = true;
        if (saveScheduled_) return;
        saveScheduled_ = true;
    }
    // A timer belongs to the thread that starts it: one started on a worker would never fire.
    if (std::this_thread::get_id() == ownThread_) {
        scheduleSave();
    } else {
        postToContext(context_.get(), [this] { scheduleSave(); });
    }
}

void JsonFileSettingsStore::scheduleSave() {
    if (pendingSave_.isActive()) return;
    pendingSave_ = scheduler_.after(saveDelay_, [this] { flush(); });
}

void JsonFileSettingsStore::flush() {
    pendingSave_.cancel();
    pendingSave_ = {};
    {
        std::lock_guard lock(saveMutex_);
        saveScheduled_ = false;
        if (!dirty_) return;
        dirty_ = false;
    }
    if (keepsFileUntouched_) return;
    // Runs from a timer and from the destructor: nothing may escape. Text that is not UTF-8 (a
    // bundle identifier taken from a file name) is written with replacement characters.
    try {
        std::string text = settingsText(SettingsCoding::encode(snapshot()));
        std::error_code error;
        if (!files::ensureDirectory(file_.parent_path(), error, 0700) ||
            !files::atomicWrite(file_, text, error, 0600)) {
            log().error("Cannot write settings file " + file_.string() + ": " + error.message());
        }
    } catch (const std::exception& failure) {
        log().error("Cannot write settings file " + file_.string() + ": " + failure.what());
    }
}

}  // namespace tessaly
