/*
 * Gathers a fixed list of settings, the device profiles and the settings memory from the store
 * into one configuration, and writes such a configuration back. On the way out the result of
 * snapshot goes to encode; on the way in the text from readFile goes to decode and its result to
 * apply. Errors in opening, parsing or decoding are thrown before apply touches the store. The key
 * list bounds both directions: snapshot looks up just those keys and apply passes over others.
 */
#include "model/configuration/ConfigurationTransfer.h"

#include "foundation/Files.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::ConfigurationTransfer {
namespace {

// Goes by the stored value's own type and not by its key, so the same setting can leave in
// different kinds: 1 becomes the flag true, 0.85 a float.
std::optional<CodableSetting> classify(const SettingsValue& value) {
    if (const bool* flag = value.ifBool()) return CodableSetting::ofBool(*flag);
    if (value.isNumber()) {
        // An integer is widened first, so that both number forms meet the same test for 0 and 1.
        const double number = value.ifInteger() ? static_cast<double>(*value.ifInteger()) : *value.ifDouble();
        if (number == 0 || number == 1) return CodableSetting::ofBool(number == 1);
        return CodableSetting::ofFloat(static_cast<float>(number));
    }
    if (const std::string* text = value.ifString()) return CodableSetting::ofString(*text);
    if (const SettingsValue::Array* array = value.ifArray()) {
        std::vector<std::string> texts;
        for (const SettingsValue& element : *array) {
            const std::string* text = element.ifString();
            // One element that is not text rejects the whole list, so a list is not exported with
            // entries missing. An empty list passes and stays an empty list.
            if (!text) return std::nullopt;
            texts.push_back(*text);
        }
        return CodableSetting::ofStrings(std::move(texts));
    }
    return std::nullopt;
}

// The same document with every object's members in ascending order.
Json sorted(const OrderedJson& value) {
    if (value.is_object()) {
        Json object = Json::object();
        // Json orders its members by key while OrderedJson keeps insertion order, so copying
        // member by member is what sorts.
        for (const auto& [key, member] : value.items()) object[key] = sorted(member);
        return object;
    }
    if (value.is_array()) {
        Json array = Json::array();
        for (const auto& element : value) array.push_back(sorted(element));
        return array;
    }
    return Json(value);
}

}  // namespace

// The array has static storage, so the returned reference stays valid. A new key needs the size
// raised here and in the header.
const std::array<std::string_view, 31>& portableSettingKeys() {
    static constexpr std::array<std::string_view, 31> keys{
        "toneEqualizerConfiguration", "scrollApplicationVolumeList", "inactiveApplicationTimeout",
        "hideInactiveOnlyAfterExit", "maximumVolumeEnabled", "maximumVolume", "volumeBoostEnabled",
        "volumeBoostGain", "deviceSwitchProtectionEnabled", "suddenChangeProtectionEnabled", "startupFadeInEnabled",
        "lifecycleTransitionEnabled", "nightModeEnabled", "channelBalance", "monoOutputEnabled",
        "swapChannelsEnabled", "automaticDeviceSwitchEnabled", "preferredOutputDeviceUID", "outputArrivalBehavior",
        "deviceConfigurationMemoryEnabled", "deviceMemoryEnabledUIDs", "deviceMemoryDisabledUIDs",
        "deviceMemoryMasterEnabled", "audioSettingsMemoryEnabled", "pinnedApplications", "hiddenApplications",
        "defaultApplicationVolume", "defaultDeviceVolume", "muteNewApplications", "applicationSortMode",
        "applicationCustomOrder"};
    return keys;
}

AppConfiguration snapshot(const SettingsStore& defaults, WallTime now) {
    AppConfiguration configuration;
    configuration.schemaVersion = AppConfiguration::currentSchemaVersion;
    // The fraction is dropped, not rounded: 7.9 seconds is stamped as 7.
    configuration.exportedAt = std::chrono::floor<std::chrono::seconds>(now);
    for (std::string_view key : portableSettingKeys()) {
        const std::optional<SettingsValue> stored = defaults.object(key);
        if (!stored) continue;
        // A value with no portable form is skipped like an absent one, and the export goes on
        // without it.
        if (auto setting = classify(*stored)) configuration.settings.emplace(std::string(key), std::move(*setting));
    }
    configuration.deviceProfiles =
        DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles).value_or(DeviceAudioProfiles{});
    configuration.deviceSettingsMemory = DeviceSettingsMemoryStore::load(defaults);
    return configuration;
}

std::string encode(const AppConfiguration& configuration) {
    const Json document = sorted(configuration.toJson());
    try {
        // The strict handler makes dump throw on bytes that are not UTF-8 instead of replacing
        // them. The conversion above stays outside the try, so its own JsonWriteError passes
        // through unchanged.
        return document.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        // A stored text that is not UTF-8.
        throw JsonWriteError(error.what());
    }
}

AppConfiguration decode(std::string_view text) {
    AppConfiguration configuration = AppConfiguration::fromJson(json::parse(text));
    // Clamping follows a complete decode, so a volume out of range is adjusted while a value of
    // the wrong type still throws.
    configuration.clampProfileVolumes();
    return configuration;
}

std::string readFile(const std::filesystem::path& path) {
    std::error_code error;
    const int fd = files::openForReading(path, error, files::Links::follow);
    if (fd < 0) throw FileError(error.message());
    struct stat status {};
    // A file of exactly 8388608 bytes passes this test and one more byte fails it.
    if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) > maximumImportBytes) {
        ::close(fd);
        throw FileError("the file is larger than 8 MiB");
    }
    // The limit is passed again because the file can grow after fstat. The descriptor is closed
    // before the result is judged, so success and failure share one close.
    std::optional<std::string> text = files::readAll(fd, error, maximumImportBytes);
    ::close(fd);
    if (!text) throw FileError(error ? error.message() : "the file is larger than 8 MiB");
    return std::move(*text);
}

void apply(SettingsStore& defaults, const AppConfiguration& configuration) {
    const auto& portable = portableSettingKeys();
    for (const auto& [key, setting] : configuration.settings) {
        // The keys come from the file, so each is checked against the export list; an unknown one
        // does not fail the import.
        if (std::find(portable.begin(), portable.end(), key) == portable.end()) continue;
        if (const bool* flag = setting.ifBool()) defaults.set(key, SettingsValue(*flag));
        else if (const float* number = setting.ifFloat()) defaults.set(key, SettingsValue(*number));
        else if (const std::string* text = setting.ifString()) defaults.set(key, SettingsValue(*text));
        else if (const auto* texts = setting.ifStrings()) defaults.set(key, SettingsValue::stringArray(*texts));
    }
    DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, configuration.deviceProfiles);
    if (configuration.deviceSettingsMemory) DeviceSettingsMemoryStore::save(defaults, *configuration.deviceSettingsMemory);
}

}  // namespace tessaly::ConfigurationTransfer
