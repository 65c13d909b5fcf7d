/*
 * Turns the snapshot of an audio setup into JSON and back, from the output and its processing down
 * to each application's gain, tone and processes. The top-level functions call the Application
 * ones for each array entry and leave nested records to their own types. A path travels along in
 * both directions, so an error deep inside names the exact member. Reading is all or nothing: the
 * first missing or mistyped required member throws, and no partly filled snapshot is returned.
 * Optional members are written only when present, so absence survives the round trip.
 */
#include "handoff/core/quit/QuitAudioSnapshot.h"

namespace tessaly {
namespace {

// Keeps the order and any duplicates of the array, and accepts an empty one. The key must exist.
std::vector<std::uint32_t> readObjectIDs(const Json& json, std::string_view key, std::string_view path) {
    const Json& array = json::required<Json>(json, key, path);
    const std::string arrayPath = json::joinPath(path, key);
    if (!array.is_array()) throw JsonReadError(arrayPath, "expected an array");
    std::vector<std::uint32_t> ids;
    ids.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        // The index goes into the path, so a bad third entry is reported with "[2]" at its end.
        ids.push_back(json::as<std::uint32_t>(array[i], arrayPath + "[" + std::to_string(i) + "]"));
    }
    return ids;
}

}  // namespace

// `path` serves error messages only and does not appear in the JSON.
OrderedJson QuitAudioSnapshot::Application::toJson(std::string_view path) const {
    OrderedJson json = OrderedJson::object();
    json["bundleID"] = bundleID;
    json["processObjectIDs"] = processObjectIDs;
    // Checked on the way out because JSON has no notation for NaN or infinity.
    json["gain"] = json::finiteFloatNumber(gain, json::joinPath(path, "gain"));
    json["tone"] = tone.toJson();
    if (outputUID) json["outputUID"] = *outputUID;
    json["outputVolume"] = json::finiteFloatNumber(outputVolume, json::joinPath(path, "outputVolume"));
    // Names the processes by pid and start token, which another process can resolve; the object
    // numbers above mean nothing there. An empty list is still written and so stays distinct from
    // an absent one.
    if (processes) json["processes"] = namedProcesses::toJson(*processes);
    return json;
}

QuitAudioSnapshot::Application QuitAudioSnapshot::Application::fromJson(const Json& json, std::string_view path) {
    Application application;
    application.bundleID = json::required<std::string>(json, "bundleID", path);
    application.processObjectIDs = readObjectIDs(json, "processObjectIDs", path);
    application.gain = json::required<float>(json, "gain", path);
    // Tone extends the path before descending, so its errors show which application they belong
    // to.
    application.tone = ToneParameters::fromJson(json::required<Json>(json, "tone", path), json::joinPath(path, "tone"));
    application.outputUID = json::optional<std::string>(json, "outputUID", path);
    application.outputVolume = json::required<float>(json, "outputVolume", path);
    // The outer optional covers only absence. A member that is present but malformed makes the
    // conversion throw instead of being dropped.
    if (auto processes = json::optional<Json>(json, "processes", path)) {
        application.processes = namedProcesses::fromJson(*processes, json::joinPath(path, "processes"));
    }
    return application;
}

OrderedJson QuitAudioSnapshot::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["sourcePID"] = sourcePID;
    json["outputUID"] = outputUID;
    json["softwareVolume"] = json::finiteFloatNumber(softwareVolume, "softwareVolume");
    json["processing"] = processing.toJson();
    OrderedJson applicationsJson = OrderedJson::array();
    // Indexed rather than ranged, because the position is part of each application's path: the
    // second one reports its gain under "applications[1]".
    for (std::size_t i = 0; i < applications.size(); ++i) {
        applicationsJson.push_back(applications[i].toJson("applications[" + std::to_string(i) + "]"));
    }
    json["applications"] = std::move(applicationsJson);
    json["bypassedProcessObjectIDs"] = bypassedProcessObjectIDs;
    // Three states are kept apart here: absent, false and true. Writing false for an absent value
    // would change what the reader gets back.
    if (restartPlayback) json["restartPlayback"] = *restartPlayback;
    if (fullReset) json["fullReset"] = *fullReset;
    if (recovery) json["recovery"] = recovery->toJson();
    if (sourceIdentity) json["sourceIdentity"] = sourceIdentity->toJson();
    // The counterpart of bypassedProcessObjectIDs for a reader in another process, like
    // `processes` in an application.
    if (bypassedProcesses) json["bypassedProcesses"] = namedProcesses::toJson(*bypassedProcesses);
    return json;
}

QuitAudioSnapshot QuitAudioSnapshot::fromJson(const Json& json, std::string_view path) {
    QuitAudioSnapshot snapshot;
    snapshot.sourcePID = json::required<std::int32_t>(json, "sourcePID", path);
    snapshot.outputUID = json::required<std::string>(json, "outputUID", path);
    snapshot.softwareVolume = json::required<float>(json, "softwareVolume", path);
    snapshot.processing = OutputProcessingConfiguration::fromJson(json::required<Json>(json, "processing", path),
                                                                  json::joinPath(path, "processing"));
    const Json& applications = json::required<Json>(json, "applications", path);
    const std::string applicationsPath = json::joinPath(path, "applications");
    // Checked before the loop, since an object or a plain value also reports a size and would
    // otherwise be walked as if it were a list.
    if (!applications.is_array()) throw JsonReadError(applicationsPath, "expected an array");
    for (std::size_t i = 0; i < applications.size(); ++i) {
        snapshot.applications.push_back(
            Application::fromJson(applications[i], applicationsPath + "[" + std::to_string(i) + "]"));
    }
    snapshot.bypassedProcessObjectIDs = readObjectIDs(json, "bypassedProcessObjectIDs", path);
    // Read without a default, so the caller can still see that the writer said nothing.
    snapshot.restartPlayback = json::optional<bool>(json, "restartPlayback", path);
    snapshot.fullReset = json::optional<bool>(json, "fullReset", path);
    if (auto recovery = json::optional<Json>(json, "recovery", path)) {
        snapshot.recovery = RestartAudioSnapshot::fromJson(*recovery, json::joinPath(path, "recovery"));
    }
    // The identity adds a start time to what sourcePID says. It is optional, so a record that has
    // only the pid still loads.
    if (auto identity = json::optional<Json>(json, "sourceIdentity", path)) {
        snapshot.sourceIdentity = QuitAudioProcessIdentity::fromJson(*identity, json::joinPath(path, "sourceIdentity"));
    }
    if (auto bypassed = json::optional<Json>(json, "bypassedProcesses", path)) {
        snapshot.bypassedProcesses = namedProcesses::fromJson(*bypassed, json::joinPath(path, "bypassedProcesses"));
    }
    return snapshot;
}

}  // namespace tessaly
