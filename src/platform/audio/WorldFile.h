#pragma once

// The simulated audio world as a JSON document: output devices and the applications that play.
//
// {
//   "defaultOutput": "<device uid>",            required
//   "systemOutput": "<device uid>",             optional, defaults to defaultOutput
//   "bluetoothConnectDelay": 1.0,               optional, seconds 0...30: how long a connected
//                                               Bluetooth output takes to appear
//   "devices": [{
//     "uid", "name", "manufacturer": string,    uid and name required
//     "transport": "bltn",                      four characters; "" for unknown
//     "sampleRate": 48000, "channels": 2,       rate 8000...384000 Hz; 1...8 channels
//     "layout": "interleaved" | "perChannel",
//     "volume": {"controls": "main" | "channels" | "none", "value": 0.5, "settable": true},
//     "mute": {"controls": "main" | "channels" | "none", "muted": false, "settable": true},
//     "alive": true
//   }],
//   "applications": [{
//     "bundleID", "name", "executable": string, bundleID required
//     "pid": 123,                               optional; simulated pids are assigned otherwise
//     "signal": {"kind": "silence" | "constant" | "sine", "level": 0.25, "frequency": 440},
//     "device": "<device uid>",                 optional; absent follows the default output
//     "runningOutput": true,
//     "helpers": [{ "bundleID", "executable", "pid", "signal", "device", "runningOutput" }]
//   }]
// }
//
// Unknown keys, wrong types, duplicate device UIDs or pids, unknown device references and
// out-of-range numbers are refused with a WorldFileError naming the member.

#include "foundation/text/Json.h"
#include "platform/audio/WorldState.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {

class Logger;

class WorldFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SignalDefinition {
    world::SignalKind kind = world::SignalKind::silence;
    float level = 0;
    double frequency = 0;

    static SignalDefinition silence() { return {}; }
    static SignalDefinition constant(float level) { return {world::SignalKind::constant, level, 0}; }
    static SignalDefinition sine(double frequency, float level) { return {world::SignalKind::sine, level, frequency}; }
};

enum class ControlElements { none, main, channels };

struct VolumeControlDefinition {
    ControlElements controls = ControlElements::main;
    float value = 1.0f;
    bool settable = true;
};

struct MuteControlDefinition {
    ControlElements controls = ControlElements::main;
    bool muted = false;
    bool settable = true;
};

struct DeviceDefinition {
    std::string uid{};
    std::string name{};
    std::string manufacturer{};
    std::uint32_t transport = 0;
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    bool interleaved = true;
    VolumeControlDefinition volume{};
    MuteControlDefinition mute{};
    bool alive = true;
};

struct ProcessDefinition {
    std::string bundleID{};
    std::string executable{};
    std::optional<std::int32_t> pid{};
    SignalDefinition signal{};
    std::string deviceUID{};  // empty: follows the default output
    bool runningOutput = true;
};

struct ApplicationDefinition {
    std::string name{};
    ProcessDefinition process{};
    std::vector<ProcessDefinition> helpers{};
};

struct WorldDefinition {
    std::string defaultOutputUID{};
    std::string systemOutputUID{};  // empty: the default output
    std::vector<DeviceDefinition> devices{};
    std::vector<ApplicationDefinition> applications{};
    double bluetoothConnectDelay = 1.0;
};

namespace worldFile {

// The variable that names a world file for the app to load instead of the default world.
inline constexpr const char* environmentVariable = "TESSALY_WORLD";

WorldDefinition parse(const Json& document);
WorldDefinition parseText(std::string_view text);
// Throws WorldFileError "<file>: <member>: <problem>". The file must be a regular file (not a
// link or a FIFO) owned by the user and writable by nobody else.
WorldDefinition load(const std::filesystem::path& file);

// The world shipped with the app: built-in speakers, a wired headset, a Bluetooth headset and an
// HDMI display; a music player, a web browser with a helper, a video call, a game, a silent app.
std::string_view defaultWorldText();
WorldDefinition defaultWorld();

// The file named by $TESSALY_WORLD when set and valid; otherwise the default world. A rejected
// file is logged with the reason.
WorldDefinition loadForApplication(const Logger& log);

// Checks that cannot be expressed per member (used by parse and by scripted additions):
// throws WorldFileError naming `path`.
void validateDevice(const DeviceDefinition& device, const std::string& path);
void validateProcess(const ProcessDefinition& process, const std::string& path);

}  // namespace worldFile
}  // namespace tessaly
