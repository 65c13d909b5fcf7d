/*
 * Converts the restart snapshot to JSON and back, so that one process can store the audio state
 * and another can resume it. Both directions must agree on the member names and on which members
 * may be absent: only "independentMutes" is optional. Reading carries a path down through nested
 * objects, so an error can name the value that failed, and a failure yields no partly filled
 * snapshot.
 */
#include "handoff/core/restart/RestartAudioSnapshot.h"

namespace tessaly {
namespace {

// The members of a required object member, each read by `read(value, path)`.
template <typename Value, typename Read>
std::map<std::string, Value> readMap(const Json& json, std::string_view key, std::string_view path, Read read) {
    const Json& object = json::required<Json>(json, key, path);
    // Extended at each level, so an error inside an entry points to that entry and not just to the
    // enclosing object.
    const std::string objectPath = json::joinPath(path, key);
    // Checked before the loop, so that an array or a plain value is reported as an error and not
    // walked as if it had named members.
    if (!object.is_object()) throw JsonReadError(objectPath, "expected an object");
    std::map<std::string, Value> map;
    for (const auto& [member, value] : object.items()) map[member] = read(value, json::joinPath(objectPath, member));
    return map;
}

}  // namespace

OrderedJson RestartAudioSnapshot::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["sourcePID"] = sourcePID;
    json["outputUID"] = outputUID;
    // JSON has no number for NaN or infinity, so every level written here goes through
    // finiteFloatNumber together with the name of its member.
    json["volume"] = json::finiteFloatNumber(volume, "volume");
    json["muted"] = muted;
    json["routes"] = OrderedJson(routes);
    OrderedJson volumes = OrderedJson::object();
    for (const auto& [uid, level] : independentVolumes) {
        volumes[uid] = json::finiteFloatNumber(level, "independentVolumes." + uid);
    }
    json["independentVolumes"] = std::move(volumes);
    OrderedJson applicationsJson = OrderedJson::object();
    for (const auto& [bundleID, application] : applications) {
        applicationsJson[bundleID] = {
            {"volume", json::finiteFloatNumber(application.volume, "applications." + bundleID + ".volume")},
            {"muted", application.muted}};
    }
    json["applications"] = std::move(applicationsJson);
    json["processing"] = processing.toJson();
    OrderedJson tones = OrderedJson::object();
    for (const auto& [bundleID, tone] : applicationTones) tones[bundleID] = tone.toJson();
    json["applicationTones"] = std::move(tones);
    // Left out when unset, which keeps "not known" distinct from an empty map after reading the
    // file back.
    if (independentMutes) json["independentMutes"] = OrderedJson(*independentMutes);
    return json;
}

RestartAudioSnapshot RestartAudioSnapshot::fromJson(const Json& json, std::string_view path) {
    RestartAudioSnapshot snapshot;
    // RestartAudioSafety compares this with its own pid to tell a guardian of its own audio from
    // one left by an earlier instance.
    snapshot.sourcePID = json::required<std::int32_t>(json, "sourcePID", path);
    snapshot.outputUID = json::required<std::string>(json, "outputUID", path);
    snapshot.volume = json::required<float>(json, "volume", path);
    snapshot.muted = json::required<bool>(json, "muted", path);
    snapshot.routes = readMap<std::string>(json, "routes", path, json::as<std::string>);
    snapshot.independentVolumes = readMap<float>(json, "independentVolumes", path, json::as<float>);
    snapshot.applications =
        readMap<Application>(json, "applications", path, [](const Json& value, std::string_view at) {
            // Both members are required: an application entry without a volume or mute state fails
            // the whole read and gets no default.
            return Application{json::required<float>(value, "volume", at), json::required<bool>(value, "muted", at)};
        });
    snapshot.processing = OutputProcessingConfiguration::fromJson(json::required<Json>(json, "processing", path),
                                                                  json::joinPath(path, "processing"));
    snapshot.applicationTones = readMap<ToneParameters>(
        json, "applicationTones", path,
        [](const Json& value, std::string_view at) { return ToneParameters::fromJson(value, at); });
    // Tested first because readMap treats its member as required. A member that is present but
    // malformed is still an error, not an absent value.
    if (json::optional<Json>(json, "independentMutes", path)) {
        snapshot.independentMutes = readMap<bool>(json, "independentMutes", path, json::as<bool>);
    }
    return snapshot;
}

}  // namespace tessaly
