/*
 * Turns a JSON description of devices and applications into a WorldDefinition, or throws a
 * WorldFileError that names the member at fault. Control runs from load to parseText to parse to
 * parseDocument, which calls parseDevice, parseProcess and parseSignal for the nested objects and
 * carries a text path along for the messages. The first problem ends the parse, so a caller gets a
 * whole world or none. Ranges and text lengths are checked by validateDevice and validateProcess,
 * which take finished definitions and so also serve callers that have no JSON. loadForApplication
 * alone turns a rejected file into the default world.
 */
#include "platform/audio/WorldFile.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::worldFile {
namespace {

// Element 2 of "devices" becomes "devices[2]"; indices count from 0, as in the JSON array.
std::string indexPath(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Always throws, but its type does not tell the compiler so; a function with a result still needs
// a return after calling it. The document itself has the empty path, which is shown as "$".
void fail(const std::string& path, const std::string& problem) {
    throw WorldFileError((path.empty() ? std::string("$") : path) + ": " + problem);
}

void requireObject(const Json& value, const std::string& path) {
    if (!value.is_object()) fail(path, std::string("expected an object, found ") + value.type_name());
}

// Keys are compared exactly, case included, so a misspelt optional key is reported instead of
// silently leaving its default in place. The value must already be known to be an object.
void rejectUnknownKeys(const Json& object, std::initializer_list<std::string_view> allowed, const std::string& path) {
    for (const auto& item : object.items()) {
        bool known = false;
        for (std::string_view key : allowed) known = known || item.key() == key;
        if (!known) fail(json::joinPath(path, item.key()), "unknown key");
    }
}

// Null counts as absent and gives nullptr, while an empty array gives a pointer to it and the
// caller's loop simply runs zero times. The pointer leads into `object` and is good only while
// that document lives.
const Json* arrayMember(const Json& object, std::string_view key, const std::string& path) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_array()) fail(json::joinPath(path, key), std::string("expected an array, found ") + it->type_name());
    return &*it;
}

ControlElements parseElements(const std::string& text, const std::string& path) {
    if (text == "main") return ControlElements::main;
    if (text == "channels") return ControlElements::channels;
    if (text == "none") return ControlElements::none;
    fail(path, "expected \"main\", \"channels\" or \"none\", found \"" + text + "\"");
    // Never reached, since fail() throws; it only gives every path a return value.
    return ControlElements::none;
}

// The capacity is in bytes, not characters: a text of 255 bytes passes a limit of 255, and
// accented letters in UTF-8 use up more than one byte each.
void checkText(const std::string& text, std::size_t capacity, const std::string& path) {
    if (text.size() > capacity) fail(path, "longer than " + std::to_string(capacity) + " bytes");
}

// What is required depends on the kind: a sine needs level and frequency, a constant only level,
// silence neither. A member that the kind does not use is an allowed key but is not read, so the
// field keeps its default of 0.
SignalDefinition parseSignal(const Json& value, const std::string& path) {
    requireObject(value, path);
    rejectUnknownKeys(value, {"kind", "level", "frequency"}, path);
    std::string kind = json::required<std::string>(value, "kind", path);
    SignalDefinition signal;
    if (kind == "silence") {
        signal.kind = world::SignalKind::silence;
    } else if (kind == "constant") {
        signal.kind = world::SignalKind::constant;
    } else if (kind == "sine") {
        signal.kind = world::SignalKind::sine;
        signal.frequency = json::required<double>(value, "frequency", path);
    } else {
        fail(json::joinPath(path, "kind"), "expected \"silence\", \"constant\" or \"sine\", found \"" + kind + "\"");
    }
    if (signal.kind != world::SignalKind::silence) signal.level = json::required<float>(value, "level", path);
    return signal;
}

// Serves applications and their helpers. A helper may have neither "name" nor "helpers", so
// nesting ends after one level; for an application those two keys are only let through here, and
// parseDocument reads them. Checks that need the rest of the world, such as duplicate pids and
// device references, are left to parseDocument too.
ProcessDefinition parseProcess(const Json& value, const std::string& path, bool allowApplicationKeys) {
    requireObject(value, path);
    if (allowApplicationKeys) {
        rejectUnknownKeys(value,
                          {"bundleID", "name", "executable", "pid", "signal", "device", "runningOutput", "helpers"}, path);
    } else {
        rejectUnknownKeys(value, {"bundleID", "executable", "pid", "signal", "device", "runningOutput"}, path);
    }
    ProcessDefinition process;
    process.bundleID = json::required<std::string>(value, "bundleID", path);
    process.executable = json::optional<std::string>(value, "executable", path).value_or("");
    // Stays without a value when absent, which keeps "no pid given" apart from any number;
    // validateProcess refuses 0 and below.
    process.pid = json::optional<std::int32_t>(value, "pid", path);
    if (auto it = value.find("signal"); it != value.end() && !it->is_null()) {
        process.signal = parseSignal(*it, json::joinPath(path, "signal"));
    }
    process.deviceUID = json::optional<std::string>(value, "device", path).value_or("");
    process.runningOutput = json::optional<bool>(value, "runningOutput", path).value_or(true);
    validateProcess(process, path);
    return process;
}

DeviceDefinition parseDevice(const Json& value, const std::string& path) {
    requireObject(value, path);
    rejectUnknownKeys(value,
                      {"uid", "name", "manufacturer", "transport", "sampleRate", "channels", "layout", "volume", "mute",
                       "alive"},
                      path);
    DeviceDefinition device;
    device.uid = json::required<std::string>(value, "uid", path);
    device.name = json::required<std::string>(value, "name", path);
    device.manufacturer = json::optional<std::string>(value, "manufacturer", path).value_or("");
    std::string transport = json::optional<std::string>(value, "transport", path).value_or("");
    // An absent or empty transport leaves the code at 0; any other text must convert to a
    // four-character code.
    if (!transport.empty()) {
        auto code = fourCCFromText(transport);
        if (!code) fail(json::joinPath(path, "transport"), "expected four characters, found \"" + transport + "\"");
        device.transport = *code;
    }
    device.sampleRate = json::optional<double>(value, "sampleRate", path).value_or(48000);
    device.channels = json::optional<std::uint32_t>(value, "channels", path).value_or(2);
    std::string layout = json::optional<std::string>(value, "layout", path).value_or("interleaved");
    if (layout != "interleaved" && layout != "perChannel") {
        fail(json::joinPath(path, "layout"), "expected \"interleaved\" or \"perChannel\", found \"" + layout + "\"");
    }
    device.interleaved = layout == "interleaved";
    // Without this object the definition keeps its defaults: a settable main control at 1.0. Once
    // the object is there, "controls" must be given, so a device without volume control has to say
    // "none".
    if (auto it = value.find("volume"); it != value.end() && !it->is_null()) {
        std::string volumePath = json::joinPath(path, "volume");
        requireObject(*it, volumePath);
        rejectUnknownKeys(*it, {"controls", "value", "settable"}, volumePath);
        device.volume.controls =
            parseElements(json::required<std::string>(*it, "controls", volumePath), json::joinPath(volumePath, "controls"));
        device.volume.value = json::optional<float>(*it, "value", volumePath).value_or(1.0f);
        device.volume.settable = json::optional<bool>(*it, "settable", volumePath).value_or(true);
    }
    if (auto it = value.find("mute"); it != value.end() && !it->is_null()) {
        std::string mutePath = json::joinPath(path, "mute");
        requireObject(*it, mutePath);
        rejectUnknownKeys(*it, {"controls", "muted", "settable"}, mutePath);
        device.mute.controls =
            parseElements(json::required<std::string>(*it, "controls", mutePath), json::joinPath(mutePath, "controls"));
        device.mute.muted = json::optional<bool>(*it, "muted", mutePath).value_or(false);
        device.mute.settable = json::optional<bool>(*it, "settable", mutePath).value_or(true);
    }
    device.alive = json::optional<bool>(value, "alive", path).value_or(true);
    // Runs last because it needs every field filled in; ranges such as the channel count are not
    // checked before this point.
    validateDevice(device, path);
    return device;
}

// Devices are read first, wherever they stand in the JSON, because the default output, the system
// output and each process are then checked against the set of their UIDs.
WorldDefinition parseDocument(const Json& document) {
    requireObject(document, "");
    rejectUnknownKeys(document, {"defaultOutput", "systemOutput", "devices", "applications", "bluetoothConnectDelay"}, "");
    WorldDefinition world;
    std::set<std::string> deviceUIDs;
    if (const Json* devices = arrayMember(document, "devices", "")) {
        // The shared state has a fixed array of 16 output records, so a 17th device could have no
        // slot. Counting first refuses such a document before any device is parsed.
        if (devices->size() > world::maxOutputDevices) {
            fail("devices", "more than " + std::to_string(world::maxOutputDevices) + " devices");
        }
        for (std::size_t i = 0; i < devices->size(); ++i) {
            std::string path = indexPath("devices", i);
            DeviceDefinition device = parseDevice((*devices)[i], path);
            if (!deviceUIDs.insert(device.uid).second) fail(json::joinPath(path, "uid"), "duplicate device UID \"" + device.uid + "\"");
            world.devices.push_back(std::move(device));
        }
    }
    // An empty UID passes, as it means that no device was named. `deviceUIDs` is captured by
    // reference and must be complete before the first call.
    auto checkDeviceReference = [&](const std::string& uid, const std::string& path) {
        if (!uid.empty() && deviceUIDs.count(uid) == 0) fail(path, "no device has the UID \"" + uid + "\"");
    };
    world.defaultOutputUID = json::optional<std::string>(document, "defaultOutput").value_or("");
    // Without a default output the first device listed takes its place; in a world without devices
    // the UID stays empty, which the check below accepts.
    if (world.defaultOutputUID.empty() && !world.devices.empty()) world.defaultOutputUID = world.devices.front().uid;
    checkDeviceReference(world.defaultOutputUID, "defaultOutput");
    world.systemOutputUID = json::optional<std::string>(document, "systemOutput").value_or("");
    checkDeviceReference(world.systemOutputUID, "systemOutput");
    if (auto delay = json::optional<double>(document, "bluetoothConnectDelay")) {
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // as well.
        if (!(*delay >= 0 && *delay <= 30)) fail("bluetoothConnectDelay", "must be 0 to 30 seconds");
        world.bluetoothConnectDelay = *delay;
    }

    std::set<std::int32_t> pids;
    std::size_t processCount = 0;
    // Applications and helpers share one pid set and one count: 100 applications with 27 helpers
    // in all make 127 and fit, one more process is refused. A process without a pid takes no part
    // in the duplicate check but is counted.
    auto checkProcess = [&](const ProcessDefinition& process, const std::string& path) {
        checkDeviceReference(process.deviceUID, json::joinPath(path, "device"));
        if (process.pid && !pids.insert(*process.pid).second) {
            fail(json::joinPath(path, "pid"), "duplicate pid " + std::to_string(*process.pid));
        }
        // One process record stays free for the program's own process object.
        if (++processCount > world::maxProcesses - 1) {
            fail(path, "more than " + std::to_string(world::maxProcesses - 1) + " processes");
        }
    };
    if (const Json* applications = arrayMember(document, "applications", "")) {
        for (std::size_t i = 0; i < applications->size(); ++i) {
            std::string path = indexPath("applications", i);
            const Json& value = (*applications)[i];
            ApplicationDefinition application;
            application.process = parseProcess(value, path, true);
            application.name = json::optional<std::string>(value, "name", path).value_or("");
            checkText(application.name, world::textCapacity - 1, json::joinPath(path, "name"));
            checkProcess(application.process, path);
            if (const Json* helpers = arrayMember(value, "helpers", path)) {
                for (std::size_t h = 0; h < helpers->size(); ++h) {
                    std::string helperPath = indexPath(json::joinPath(path, "helpers"), h);
                    ProcessDefinition helper = parseProcess((*helpers)[h], helperPath, false);
                    checkProcess(helper, helperPath);
                    application.helpers.push_back(std::move(helper));
                }
            }
            world.applications.push_back(std::move(application));
        }
    }
    return world;
}

}  // namespace

namespace {

// What real output hardware runs at, from telephone audio to the highest studio rate.
constexpr double minimumSampleRate = 8000;
constexpr double maximumSampleRate = 384000;

}  // namespace

void validateDevice(const DeviceDefinition& device, const std::string& path) {
    if (device.uid.empty()) fail(json::joinPath(path, "uid"), "must not be empty");
    checkText(device.uid, world::textCapacity - 1, json::joinPath(path, "uid"));
    checkText(device.name, world::textCapacity - 1, json::joinPath(path, "name"));
    checkText(device.manufacturer, world::textCapacity - 1, json::joinPath(path, "manufacturer"));
    // The render period is a buffer's length over the rate: a rate far outside real hardware's
    // would make it overflow or round to nothing.
    if (!(device.sampleRate >= minimumSampleRate && device.sampleRate <= maximumSampleRate)) {
        fail(json::joinPath(path, "sampleRate"), "must be 8000 to 384000 Hz, found " + json::shortestText(device.sampleRate));
    }
    if (device.channels < 1 || device.channels > world::maxChannels) {
        fail(json::joinPath(path, "channels"),
             "must be 1 to " + std::to_string(world::maxChannels) + ", found " + std::to_string(device.channels));
    }
    // The range test alone would let NaN through, since NaN is neither below 0 nor above 1;
    // isfinite stops it.
    if (!std::isfinite(device.volume.value) || device.volume.value < 0 || device.volume.value > 1) {
        fail(json::joinPath(path, "volume.value"), "must be 0 to 1, found " + json::shortestText(device.volume.value));
    }
}

void validateProcess(const ProcessDefinition& process, const std::string& path) {
    if (process.bundleID.empty()) fail(json::joinPath(path, "bundleID"), "must not be empty");
    checkText(process.bundleID, world::textCapacity - 1, json::joinPath(path, "bundleID"));
    checkText(process.executable, world::pathCapacity - 1, json::joinPath(path, "executable"));
    // Owner records use pid 0 for the world itself, so no process may claim it.
    if (process.pid && *process.pid <= 0) fail(json::joinPath(path, "pid"), "must be above 0");
    const SignalDefinition& signal = process.signal;
    if (!std::isfinite(signal.level) || signal.level < -1 || signal.level > 1) {
        fail(json::joinPath(path, "signal.level"), "must be -1 to 1, found " + json::shortestText(signal.level));
    }
    // Only a sine is held to this: the other kinds normally carry the default frequency of 0,
    // which would fail.
    if (signal.kind == world::SignalKind::sine && (!std::isfinite(signal.frequency) || signal.frequency <= 0)) {
        fail(json::joinPath(path, "signal.frequency"),
             "must be a finite number above 0, found " + json::shortestText(signal.frequency));
    }
}

// The typed member readers throw JsonReadError; turning it into WorldFileError here leaves callers
// a single type to catch.
WorldDefinition parse(const Json& document) {
    try {
        return parseDocument(document);
    } catch (const JsonReadError& error) {
        throw WorldFileError(error.what());
    }
}

WorldDefinition parseText(std::string_view text) {
    // The handler is for json::parse, which runs before parse() is entered; a WorldFileError from
    // parse() passes through unchanged.
    try {
        return parse(json::parse(text));
    } catch (const JsonReadError& error) {
        throw WorldFileError(error.what());
    }
}

WorldDefinition load(const std::filesystem::path& file) {
    std::error_code error;
    const int fd = files::openForReading(file, error);
    if (fd < 0) throw WorldFileError(file.string() + ": cannot be read (" + error.message() + ")");
    // The world decides what the app plays and captures: only one the user alone could have written.
    struct stat info {};
    std::string refusal;
    // fstat asks about the open descriptor, not the path, so the answers hold for the very file
    // that is read below even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        refusal = "cannot be read (" + std::error_code(errno, std::generic_category()).message() + ")";
    } else if (info.st_uid != ::geteuid()) {
        // 022 picks the write bits of group and others: mode 0644 gives 0 and passes, 0664 leaves
        // 020 and is refused.
        refusal = "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        refusal = std::string("writable by group or others (mode ") + mode + ")";
    }
    std::optional<std::string> text;
    // A refused file is not read at all. Reading is limited to 16 MiB.
    if (refusal.empty()) text = files::readAll(fd, error, 16 * 1024 * 1024);
    ::close(fd);
    // Tested before `text`, which is empty after a refusal too and would otherwise be reported as
    // a read error.
    if (!refusal.empty()) throw WorldFileError(file.string() + ": " + refusal);
    if (!text) throw WorldFileError(file.string() + ": cannot be read (" + error.message() + ")");
    // Puts the file in front of the member, as in "world.json: devices: more than 16 devices".
    try {
        return parseText(*text);
    } catch (const WorldFileError& problem) {
        throw WorldFileError(file.string() + ": " + problem.what());
    }
}

// Parses the built-in text anew on each call, under the same rules as a user's file.
WorldDefinition defaultWorld() { return parseText(defaultWorldText()); }

WorldDefinition loadForApplication(const Logger& log) {
    const char* file = std::getenv(environmentVariable);
    // A variable set to nothing counts as unset, so no error is logged for it.
    if (file == nullptr || *file == '\0') return defaultWorld();
    try {
        WorldDefinition world = load(file);
        log.notice(std::string("Loaded audio world ") + file);
        return world;
    } catch (const WorldFileError& error) {
        // Only a WorldFileError leads to the fallback; the reason is logged because the caller
        // cannot tell from the result which world it got.
        log.error(std::string("Audio world rejected, using the default world: ") + error.what());
        return defaultWorld();
    }
}

}  // namespace tessaly::worldFile
