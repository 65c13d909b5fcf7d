/*
 * Turns audio process objects into PIDs with start tokens that can be kept as JSON, and later back
 * into objects. of() notes the processes, the JSON functions write and read the list, and find()
 * looks each one up again, using the start token to tell the noted process from another that has
 * since got its PID.
 */
#include "handoff/core/NamedProcess.h"

#include "platform/processes/ProcessInformation.h"

namespace tessaly {

OrderedJson NamedProcess::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["pid"] = pid;
    // A missing token leaves the member out instead of writing null; fromJson() reads either as no
    // token.
    if (startToken) json["startToken"] = *startToken;
    return json;
}

NamedProcess NamedProcess::fromJson(const Json& json, std::string_view path) {
    if (!json.is_object()) throw JsonReadError(std::string(path), "expected an object");
    NamedProcess named;
    named.pid = json::required<std::int32_t>(json, "pid", path);
    named.startToken = json::optional<std::string>(json, "startToken", path);
    return named;
}

namespace namedProcesses {

std::vector<NamedProcess> of(std::span<const std::uint32_t> objects, AudioHardware& hardware,
                             const ProcessInformation& processes) {
    std::vector<NamedProcess> named;
    named.reserve(objects.size());
    for (std::uint32_t object : objects) {
        const AudioResult<std::int32_t> pid = hardware.property<std::int32_t>(object, {selector::processPID});
        // Objects without a usable PID are dropped, so the result can be shorter than the input
        // and its positions need not match.
        if (!pid.ok() || pid.value <= 0) continue;
        named.push_back({pid.value, processes.startToken(pid.value)});
    }
    return named;
}

std::vector<std::uint32_t> find(std::span<const NamedProcess> named, AudioHardware& hardware,
                                const ProcessInformation* processes) {
    std::vector<std::uint32_t> objects;
    objects.reserve(named.size());
    for (const NamedProcess& process : named) {
        if (process.pid <= 0) continue;
        // The token is compared only when the caller passes processes and a token was noted;
        // otherwise the PID alone decides.
        if (processes && process.startToken && processes->startToken(process.pid) != process.startToken) continue;
        const AudioResult<std::uint32_t> object = hardware.property<std::uint32_t>(
            systemObject, {selector::translatePIDToProcessObject}, PropertyQualifier{process.pid});
        // An object of 0 means the PID has no process object, and is skipped like a failed lookup.
        if (object.ok() && object.value != 0) objects.push_back(object.value);
    }
    return objects;
}

OrderedJson toJson(std::span<const NamedProcess> named) {
    OrderedJson array = OrderedJson::array();
    for (const NamedProcess& process : named) array.push_back(process.toJson());
    return array;
}

std::vector<NamedProcess> fromJson(const Json& array, std::string_view path) {
    if (!array.is_array()) throw JsonReadError(std::string(path), "expected an array");
    std::vector<NamedProcess> named;
    named.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        // With the path "apps", a second entry lacking its PID is reported as "apps[1].pid". One
        // bad entry refuses the whole list.
        named.push_back(NamedProcess::fromJson(array[i], std::string(path) + "[" + std::to_string(i) + "]"));
    }
    return named;
}

}  // namespace namedProcesses

}  // namespace tessaly
