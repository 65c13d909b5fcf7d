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
    : file_(std::move(file)), target_(file_), scheduler_(scheduler), saveDelay_(saveDelay),
      context_(std::make_unique<QObject>()) {
    followLinks();
    if (keepsFileUntouched_) return;
    files::removeLeftoverTemporaries(target_);
    loadFile();
}

void JsonFileSettingsStore::followLinks() {
    std::error_code error;
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    std::optional<std::filesystem::path> followed = files::followOwnLink(folder, error);
    if (followed) followed = files::followOwnLink(*followed / file_.filename(), error);
    if (!followed) {
        // Another user's file, or one the app cannot save to: using it would lose every change.
        keepsFileUntouched_ = true;
        refusedLink_ = file_;
        log().error("Settings file " + file_.string() + " is a link that is not followed (" + error.message() +
                    "); left as it is and not saved over, starting empty");
        return;
    }
    followsLink_ = *followed != folder / file_.filename();
    if (!followsLink_) return;
    target_ = *followed;
    log().notice("Settings file " + file_.string() + " is a link of the user's; read and saved at " + target_.string());
}

void JsonFileSettingsStore::loadFile() {
    std::error_code error;
    int fd = files::openForReading(target_, error);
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
        // The mode of a file reached through the user's link is theirs to choose.
        if (!followsLink_) files::narrowPermissions(fd, file_, 0600);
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
    std::filesystem::path aside = target_;
    aside += ".corrupt-" + std::to_string(seconds);
    std::filesystem::rename(target_, aside, error);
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
    std::optional<std::string> problem;
    try {
        std::error_code error;
        if (!save(settingsText(SettingsCoding::encode(snapshot())), error)) problem = error.message();
    } catch (const std::exception& failure) {
        problem = failure.what();
    }
    if (problem) {
        // Still to be saved: on the next change, or by the flush at quit (a full disk may have
        // room again by then).
        {
            std::lock_guard lock(saveMutex_);
            dirty_ = true;
        }
        if (!saveFailing_) {
            log().error("Cannot write settings file " + target_.string() + ": " + *problem + "; tried again on the next change");
        }
        saveFailing_ = true;
    } else if (saveFailing_) {
        saveFailing_ = false;
        log().notice("Settings file " + target_.string() + " saved again");
    }
}

bool JsonFileSettingsStore::save(const std::string& text, std::error_code& error) {
    if (!followsLink_) {
        return files::ensureDirectory(target_.parent_path(), error, 0700) && files::atomicWrite(target_, text, error, 0600);
    }
    // Through the user's link: the folder is theirs and the file keeps the mode they gave it.
    return files::atomicWrite(target_, text, error, files::permissions(target_).value_or(0600));
}

}  // namespace tessaly
