// tessaly-world: lists, changes and records the shared simulated audio world of
// $TESSALY_SHARED_WORLD (else "world" in the runtime folder), creating it when missing.
// Exit status: 0 done, 1 usage, 2 the problem named on stderr (nothing changed).

#include "foundation/Log.h"
#include "foundation/concurrency/Clock.h"
#include "foundation/text/Json.h"
#include "platform/audio/AudioSystem.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaly::world {
// A record's yes or no, in a listing.
void to_json(Json& json, const Flag& flag) { json = static_cast<bool>(flag); }
}  // namespace tessaly::world

using namespace tessaly;

namespace {

// Goes to stdout when help is asked for, and to stderr behind the reason when a Usage is thrown.
constexpr const char* usageText = R"(usage: tessaly-world <command> [arguments]

  list [--json]                         devices with native volume and mute per element,
                                        applications, taps, aggregates, IO procs and the
                                        attached processes; owners marked alive or dead
  set-volume <device-uid> <value> [--element N]
                                        native volume, 0...1 (element 0 is the main one)
  set-mute <device-uid> on|off
  set-default <device-uid>              the default output
  remove-device <device-uid>            the device goes, as when it is unplugged
  add-device <device-uid>               a device of the world definition comes back, as when
                                        it is plugged in again, with its defined controls
  start-app <bundle-id> [--name N] [--sine HZ LEVEL | --constant LEVEL | --silence]
            [--device UID] [--real]     a simulated application; --real backs it by an idle
                                        process of its own, which ends it when killed
  stop-app <bundle-id|pid>
  record <device-uid> <seconds> <file.wav>
                                        what the device plays, as 32-bit float WAV; Ctrl-C
                                        ends it early with a valid file
  watch                                 every change, with the process that made it
  reset                                 seeds the world again, or replaces a world file this
                                        build cannot use (not while a process is attached)

The world file is $TESSALY_SHARED_WORLD, else "world" in the runtime folder. On a PipeWire
session (TESSALY_AUDIO=pipewire, or unset while PipeWire answers) the tool refuses: pw-dump
and wpctl are the tools there.
)";

// A problem with what was asked: exit status 2, the reason on stderr.
struct Problem {
    std::string what;
};
// Not a command line the tool understands: exit status 1 with the usage.
struct Usage {
    std::string what;
};

// Set by the signal handler and polled by the loops of record() and watch(), which then finish in
// their normal way instead of being killed halfway.
std::atomic<bool> interrupted{false};

void catchInterrupts() {
    struct sigaction action {};
    // The handler does nothing but set the flag, since little else is allowed inside a signal
    // handler. The flags stay zero, so a blocked call returns with EINTR; writeAll() retries in
    // that case.
    action.sa_handler = [](int) { interrupted = true; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

double number(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "0.5x" leaves `end` short of the end
    // and is refused. Empty text needs its own test: there `end` equals both the start and the
    // end.
    if (text.empty() || end != text.c_str() + text.size()) throw Problem{what + " \"" + text + "\" is not a number"};
    // Refuses "inf" and "nan", and also values too large for a double, which strtod returns as
    // infinity. Callers can therefore compare ranges without thinking of NaN.
    if (!std::isfinite(value)) throw Problem{what + " \"" + text + "\" is not finite"};
    return value;
}

std::uint32_t whole(const std::string& text, const std::string& what) {
    double value = number(text, what);
    // The value goes through number(), so "1e3" counts as 1000 while "2.5" and "-1" are refused.
    // The upper bound of one million keeps the cast below within range.
    if (value < 0 || value > 1e6 || value != std::floor(value)) throw Problem{what + " \"" + text + "\" is not a whole number"};
    return static_cast<std::uint32_t>(value);
}

WorldDefinition seedDefinition() { return worldFile::loadForApplication(Logger("AudioWorld")); }

std::unique_ptr<SharedAudioWorld> openWorld() {
    try {
        // The definition is loaded inside the try as well, so that a bad definition file and a
        // refused world both become a Problem with its own wording.
        return SharedAudioWorld::open(SharedAudioWorld::defaultPath(), seedDefinition());
    } catch (const SharedWorldRefused& refused) {
        throw Problem{std::string("world refused: ") + refused.what()};
    } catch (const WorldFileError& error) {
        throw Problem{std::string("world definition refused: ") + error.what()};
    }
}

// What a changing command works with: the opened world and the hardware attached to it. The order
// of the members matters: `hardware` is built last from the other two and destroyed first, while
// both still exist.
struct Session {
    std::unique_ptr<SharedAudioWorld> world = openWorld();
    ManualClock clock;
    std::unique_ptr<SimulatedAudioHardware> hardware = SimulatedAudioHardware::attach(*world, clock, "tool");

    AudioObjectID device(const std::string& uid) const {
        AudioObjectID id = hardware->deviceID(uid);
        // An ID of 0 stands for no such device. Throwing here lets commands use the result without
        // a test of their own.
        if (id == 0) throw Problem{"unknown device UID \"" + uid + "\""};
        return id;
    }
};

std::string ownerText(const world::OwnerRecord& owner) {
    // A record without a positive pid belongs to no process, so there is nothing to check for
    // life. The start token is compared along with the pid because a pid can be given to a later
    // process.
    if (owner.pid <= 0) return "world";
    return "pid " + std::to_string(owner.pid) + (SharedAudioWorld::ownerAlive(owner.pid, owner.startToken) ? " alive" : " dead");
}

Json ownerJson(const world::OwnerRecord& owner) {
    if (owner.pid <= 0) return nullptr;
    return Json{{"pid", owner.pid}, {"alive", SharedAudioWorld::ownerAlive(owner.pid, owner.startToken)}};
}

// ---- list

int list(bool asJson) {
    // Takes one copy of the world under its lock and builds everything from that copy, so that
    // formatting and the checks for living owners do not hold up other processes. The JSON
    // document is built in either case; the text form reads the same copied records again.
    std::unique_ptr<SharedAudioWorld> world = openWorld();
    // Kept on the heap, as the whole state is copied by value.
    auto state = std::make_unique<world::WorldState>();
    std::vector<sharedworld::Attachment> attached;
    std::array<std::uint64_t, world::maxOutputDevices> late{};
    {
        std::lock_guard lock(*world);
        std::memcpy(state.get(), &world->state(), sizeof(world::WorldState));
        for (std::size_t i = 0; i < world::maxOutputDevices; ++i) {
            // These counters sit beside the state, in the rings, so the memcpy does not bring them
            // along. Ring i belongs to output slot i, which is why the device loops below go by
            // slot number.
            late[i] = std::atomic_ref<std::uint64_t>(world->image().rings[i].lateContributions).load();
        }
        for (const auto& entry : world->image().attached) {
            // Copies the entries in use while the lock is held; whether their processes still live
            // is asked later, without it.
            if (std::atomic_ref<const std::uint32_t>(entry.inUse).load() != 0) attached.push_back(entry);
        }
    }
    const world::WorldState& w = *state;
    auto uidOf = [&](AudioObjectID id) -> std::string {
        for (const auto& d : w.outputs) {
            if (d.inUse && d.id == id) return std::string(d.uid.view());
        }
        for (const auto& a : w.aggregates) {
            if (a.inUse && a.id == id) return std::string(a.uid.view());
        }
        // An object that is neither an output nor an aggregate in the copy is shown by its number,
        // for example "57", so a record pointing at a device that has gone can still be listed.
        return std::to_string(id);
    };
    Json document{{"world", world->path().string()}};
    Json& devices = document["devices"] = Json::array();
    for (std::size_t slot = 0; slot < world::maxOutputDevices; ++slot) {
        const world::OutputDeviceRecord& d = w.outputs[slot];
        if (!d.inUse) continue;
        Json device{{"id", d.id}, {"uid", d.uid.view()}, {"name", d.name.view()}, {"sampleRate", d.sampleRate},
                    {"channels", d.channels}, {"alive", d.alive}, {"default", d.id == w.defaultOutput},
                    {"system", d.id == w.systemOutput}, {"lateContributions", late[slot]}};
        Json& controls = device["controls"] = Json::array();
        // The bound is inclusive because element 0 is the main control and the channels follow it:
        // a stereo device is asked for elements 0, 1 and 2. Elements with neither volume nor mute
        // are left out.
        for (std::uint32_t e = 0; e <= world::count(d.channels, world::maxChannels); ++e) {
            if (!d.volume[e].present && !d.mute[e].present) continue;
            Json control{{"element", e}};
            if (d.volume[e].present) control["volume"] = d.volume[e].value;
            // The mute is stored as a number; 0.5 and above reads as on, so 1 gives true and 0
            // gives false.
            if (d.mute[e].present) control["mute"] = d.mute[e].value >= 0.5f;
            controls.push_back(control);
        }
        devices.push_back(device);
    }
    Json& applications = document["applications"] = Json::array();
    for (const auto& p : w.processes) {
        if (!p.inUse) continue;
        // An output device of 0 means that the application follows the default output, so it is
        // not looked up as an object.
        applications.push_back({{"id", p.id}, {"pid", p.pid}, {"bundleID", p.bundleID.view()}, {"name", p.name.view()},
                                {"runningOutput", p.runningOutput},
                                {"device", p.outputDevice == 0 ? std::string("default") : uidOf(p.outputDevice)},
                                {"owner", ownerJson(p.owner)}});
    }
    Json& taps = document["taps"] = Json::array();
    for (const auto& t : w.taps) {
        if (!t.inUse) continue;
        Json processes = Json::array();
        for (std::uint32_t i = 0; i < world::count(t.processCount, world::maxTapProcesses); ++i) processes.push_back(t.processes[i]);
        taps.push_back({{"id", t.id}, {"uuid", t.uuid.view()}, {"name", t.name.view()},
                        {"muteBehavior", static_cast<std::uint32_t>(t.muteBehavior)}, {"processes", processes},
                        {"owner", ownerJson(t.owner)}});
    }
    Json& aggregates = document["aggregates"] = Json::array();
    for (const auto& a : w.aggregates) {
        if (!a.inUse) continue;
        Json tapIDs = Json::array();
        for (std::uint32_t i = 0; i < world::count(a.tapCount, world::maxAggregateTaps); ++i) tapIDs.push_back(a.taps[i]);
        aggregates.push_back({{"id", a.id}, {"uid", a.uid.view()}, {"main", uidOf(a.mainDevice)}, {"taps", tapIDs},
                              {"owner", ownerJson(a.owner)}});
    }
    Json& procs = document["ioProcs"] = Json::array();
    for (const auto& p : w.ioProcs) {
        if (!p.inUse) continue;
        procs.push_back({{"id", p.id}, {"device", uidOf(p.device)}, {"started", p.started}, {"owner", ownerJson(p.owner)}});
    }
    Json& processes = document["attached"] = Json::array();
    for (const auto& entry : attached) {
        processes.push_back({{"pid", entry.pid}, {"role", entry.role.view()},
                             {"alive", SharedAudioWorld::attachmentAlive(entry)}});
    }
    if (asJson) {
        // Names come from other programs, so invalid UTF-8 is replaced; the listing would
        // otherwise end in an exception.
        std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
        return 0;
    }

    std::ostringstream out;
    out << "world " << world->path().string() << "\n\ndevices\n";
    for (std::size_t slot = 0; slot < world::maxOutputDevices; ++slot) {
        const world::OutputDeviceRecord& d = w.outputs[slot];
        if (!d.inUse) continue;
        out << "  " << d.uid.view() << "  \"" << d.name.view() << "\"  " << d.sampleRate << " Hz, " << d.channels << " ch"
            << (d.alive ? "" : ", not alive") << (d.id == w.defaultOutput ? ", default" : "")
            << (d.id == w.systemOutput ? ", system" : "");
        // The text form mentions dropped contributions only when there are some; the JSON form
        // gives the count even when it is 0.
        if (late[slot] != 0) out << ", " << late[slot] << " late contributions dropped";
        out << "\n";
        for (std::uint32_t e = 0; e <= world::count(d.channels, world::maxChannels); ++e) {
            if (!d.volume[e].present && !d.mute[e].present) continue;
            out << "    element " << e << ":";
            // That a volume is fixed shows only in the text form; the JSON controls do not carry
            // it.
            if (d.volume[e].present) out << " volume " << d.volume[e].value << (d.volume[e].settable ? "" : " (fixed)");
            if (d.mute[e].present) out << " mute " << (d.mute[e].value >= 0.5f ? "on" : "off");
            out << "\n";
        }
    }
    out << "\napplications\n";
    for (const auto& p : w.processes) {
        if (!p.inUse) continue;
        out << "  pid " << p.pid << "  " << p.bundleID.view() << "  \"" << p.name.view() << "\""
            << (p.runningOutput ? "  playing" : "  silent") << " on "
            << (p.outputDevice == 0 ? std::string("the default output") : uidOf(p.outputDevice)) << "  (" << ownerText(p.owner)
            << ")\n";
    }
    out << "\ntaps\n";
    for (const auto& t : w.taps) {
        if (t.inUse) out << "  " << t.id << "  " << t.uuid.view() << "  \"" << t.name.view() << "\"  (" << ownerText(t.owner) << ")\n";
    }
    out << "\naggregates\n";
    for (const auto& a : w.aggregates) {
        if (a.inUse) out << "  " << a.id << "  " << a.uid.view() << " on " << uidOf(a.mainDevice) << "  (" << ownerText(a.owner) << ")\n";
    }
    out << "\nIO procs\n";
    for (const auto& p : w.ioProcs) {
        if (p.inUse) {
            out << "  " << p.id << " on " << uidOf(p.device) << (p.started ? ", started" : "") << "  (" << ownerText(p.owner) << ")\n";
        }
    }
    out << "\nattached\n";
    for (const auto& entry : attached) {
        out << "  pid " << entry.pid << "  " << entry.role.view()
            << (SharedAudioWorld::attachmentAlive(entry) ? "  alive" : "  dead") << "\n";
    }
    std::cout << out.str();
    return 0;
}

// ---- changes

void check(AudioStatus status, const std::string& what) {
    // Turns a status other than ok into a Problem that names the step and the status code as text,
    // so a failed change ends the tool with status 2.
    if (status != status::ok) throw Problem{what + " failed (" + fourCCText(static_cast<std::uint32_t>(status)) + ")"};
}

// Checks the form and range of the arguments before the Session is made, so a mistyped command
// never attaches to the world. The control is then tested for presence and for being settable,
// which gives each case its own message instead of a bare status code.
int setVolume(const std::vector<std::string>& args) {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--element")) throw Usage{"set-volume <device-uid> <value> [--element N]"};
    double value = number(args[1], "volume");
    if (value < 0 || value > 1) throw Problem{"volume " + args[1] + " is outside 0...1"};
    // Without --element the main control, element 0, is set. An element number the device lacks
    // passes here and is caught by hasProperty() below.
    std::uint32_t element = args.size() == 4 ? whole(args[3], "element") : 0;
    Session session;
    AudioObjectID device = session.device(args[0]);
    PropertyAddress address{selector::volumeScalar, scope::output, element};
    if (!session.hardware->hasProperty(device, address)) {
        throw Problem{"no volume control on element " + std::to_string(element) + " of \"" + args[0] + "\""};
    }
    AudioResult<bool> settable = session.hardware->isPropertySettable(device, address);
    if (!settable.ok() || !settable.value) throw Problem{"the volume of \"" + args[0] + "\" cannot be set"};
    check(session.hardware->setPropertyData(device, address, static_cast<float>(value)), "set-volume");
    return 0;
}

int setMute(const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) throw Usage{"set-mute <device-uid> on|off"};
    Session session;
    AudioObjectID device = session.device(args[0]);
    PropertyAddress address{selector::mute, scope::output};
    if (!session.hardware->hasProperty(device, address)) throw Problem{"no mute control on \"" + args[0] + "\""};
    AudioResult<bool> settable = session.hardware->isPropertySettable(device, address);
    if (!settable.ok() || !settable.value) throw Problem{"the mute of \"" + args[0] + "\" cannot be set"};
    // The mute is passed as an unsigned 32-bit 1 or 0, whereas the volume goes as a float: the
    // type of the argument is part of the property.
    check(session.hardware->setPropertyData(device, address, std::uint32_t{args[1] == "on" ? 1u : 0u}), "set-mute");
    return 0;
}

int setDefault(const std::vector<std::string>& args) {
    if (args.size() != 1) throw Usage{"set-default <device-uid>"};
    Session session;
    AudioObjectID device = session.device(args[0]);
    // The default output is a property of the system object, with the device's ID as its value;
    // the device itself is not changed.
    AudioStatus result = session.hardware->setPropertyData(systemObject, {selector::defaultOutputDevice}, device);
    if (result != status::ok) throw Problem{"\"" + args[0] + "\" cannot be the default output (" + fourCCText(static_cast<std::uint32_t>(result)) + ")"};
    return 0;
}

int removeDevice(const std::vector<std::string>& args) {
    if (args.size() != 1) throw Usage{"remove-device <device-uid>"};
    Session session;
    // The lookup runs first and throws for an unknown UID, so removal is asked only for a device
    // that was found.
    check(session.hardware->removeOutputDevice(session.device(args[0])), "remove-device");
    return 0;
}

// Brings back only devices that the world definition describes, with the controls given there. A
// device that is present is refused first, before the definition is loaded.
int addDevice(const std::vector<std::string>& args) {
    if (args.size() != 1) throw Usage{"add-device <device-uid>"};
    Session session;
    if (session.hardware->deviceID(args[0]) != 0) throw Problem{"\"" + args[0] + "\" is present already"};
    const WorldDefinition definition = seedDefinition();
    const auto defined = std::find_if(definition.devices.begin(), definition.devices.end(),
                                      [&](const DeviceDefinition& device) { return device.uid == args[0]; });
    if (defined == definition.devices.end()) throw Problem{"no device \"" + args[0] + "\" in the world definition"};
    AudioResult<AudioObjectID> added = session.hardware->addOutputDevice(*defined);
    if (!added.ok()) throw Problem{"device refused (" + fourCCText(static_cast<std::uint32_t>(added.status)) + ")"};
    std::cout << "added " << args[0] << " object " << added.value << "\n";
    return 0;
}

// An idle process that stands for a real application: it only waits to be killed.
pid_t startIdleProcess() {
    // fork() returns in both processes: the child goes into the branch below and never leaves it,
    // the parent gets the child's pid, or -1 when no process could be made. The caller handles
    // that failure.
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The child lets go of the tool's own streams; otherwise a caller reading the tool's
        // output through a pipe would wait until the idle process ended. This descriptor closes at
        // exec, while the duplicates made by dup2 do not inherit that flag.
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execlp("sleep", "sleep", "infinity", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Works in an order that leaves nothing behind when the request is refused: options, validation,
// device lookup and the count of free places all come before the idle process is started. From
// then on a refusal has to end that process again.
int startApp(const std::vector<std::string>& args) {
    // A first argument that starts with "--" means the bundle ID was forgotten; it must not become
    // the application's name.
    if (args.empty() || args[0].rfind("--", 0) == 0) throw Usage{"start-app <bundle-id> [options]"};
    ProcessDefinition process;
    process.bundleID = args[0];
    // Without a signal option the application plays a 440 Hz sine at level 0.25. When several
    // signal options are given, the last one wins.
    process.signal = SignalDefinition::sine(440, 0.25f);
    std::string name = args[0];
    bool real = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Steps the loop's own index, so that a value is not read again as an option. With
        // "--sine" at index 1, two calls take indexes 2 and 3 and the loop goes on at 4.
        auto next = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) throw Usage{std::string(what) + " needs a value"};
            return args[++i];
        };
        if (args[i] == "--name") {
            name = next("--name");
        } else if (args[i] == "--sine") {
            // Two separate statements, because the order in which the arguments of one call are
            // evaluated is not fixed and the frequency must be taken before the level.
            double frequency = number(next("--sine"), "frequency");
            double level = number(next("--sine"), "level");
            process.signal = SignalDefinition::sine(frequency, static_cast<float>(level));
        } else if (args[i] == "--constant") {
            process.signal = SignalDefinition::constant(static_cast<float>(number(next("--constant"), "level")));
        } else if (args[i] == "--silence") {
            process.signal = SignalDefinition::silence();
        } else if (args[i] == "--device") {
            process.deviceUID = next("--device");
        } else if (args[i] == "--real") {
            real = true;
        } else {
            throw Usage{"unknown option " + args[i]};
        }
    }
    try {
        // Checks the finished definition, after all options are in, and reports a bad value in the
        // same way as any other Problem.
        worldFile::validateProcess(process, "application");
    } catch (const WorldFileError& error) {
        throw Problem{error.what()};
    }
    Session session;
    // Called only for its exception: an unknown device is refused here, and the ID is not needed.
    if (!process.deviceUID.empty()) session.device(process.deviceUID);
    std::size_t used = 0;
    // Only entries with an object count as taking up a place. The test comes before the fork so
    // that a full world does not start a process in vain.
    for (const SimulatedProcessInfo& info : session.hardware->processes()) used += info.object != 0 ? 1 : 0;
    if (used >= world::maxProcesses) throw Problem{"world full: " + std::to_string(used) + " applications"};
    world::OwnerRecord owner{};
    if (real) {
        pid_t child = startIdleProcess();
        if (child < 0) throw Problem{std::string("cannot start a process: ") + std::strerror(errno)};
        process.pid = child;
        process.executable = "/bin/sleep";
        // The child owns the application: its pid and start token are what later checks for life
        // compare. The attachment of 0 says that it is no attached program, which lets stopApp()
        // stop it.
        owner = world::OwnerRecord{child, SharedAudioWorld::startTokenOf(child), 0};
    }
    AudioResult<AudioObjectID> added = session.hardware->addProcess(process, name, owner);
    if (!added.ok()) {
        // Nothing would refer to the idle process after a refusal, so it is ended here. The pid is
        // set whenever `real` is.
        if (real) ::kill(*process.pid, SIGTERM);
        throw Problem{"application refused (" + fourCCText(static_cast<std::uint32_t>(added.status)) + ")"};
    }
    std::int32_t pid = 0;
    // The pid is read back from the hardware by object ID, because without --real this function
    // never chose one.
    for (const SimulatedProcessInfo& info : session.hardware->processes()) {
        if (info.object == added.value) pid = info.pid;
    }
    std::cout << "started " << args[0] << " pid " << pid << " object " << added.value << "\n";
    return 0;
}

// Works in three passes: collect the matching applications, refuse if one of them must not be
// stopped, and only then stop them. A bundle ID can match several applications, and all of them
// are stopped.
int stopApp(const std::vector<std::string>& args) {
    if (args.size() != 1) throw Usage{"stop-app <bundle-id|pid>"};
    Session session;
    // An argument made only of digits is taken as a pid: "4242" is compared with pids,
    // "org.example.player" with bundle IDs.
    const bool byPid = !args[0].empty() && args[0].find_first_not_of("0123456789") == std::string::npos;
    std::vector<world::ProcessRecord> matching;
    {
        // The records are copied so that the lock is released before the removals below, which go
        // through the hardware and not through this view of the state.
        std::lock_guard lock(*session.world);
        for (const world::ProcessRecord& p : session.world->state().processes) {
            if (!p.inUse) continue;
            if (byPid ? std::to_string(p.pid) == args[0] : p.bundleID.view() == args[0]) matching.push_back(p);
        }
    }
    if (matching.empty()) throw Problem{"no application \"" + args[0] + "\""};
    // The whole list is checked before the first removal, so a refusal leaves every match running.
    for (const world::ProcessRecord& p : matching) {
        // An attached program's own object is not an application the tool may stop.
        if (p.owner.pid > 0 && p.owner.attachment != 0) throw Problem{"pid " + std::to_string(p.pid) + " is an attached program"};
    }
    for (const world::ProcessRecord& p : matching) {
        // Uses the object ID from the copied record, not the pid or bundle ID the user typed.
        session.hardware->removeProcess(p.id);
        // The idle process behind a --real application is ended too, but only while it is still
        // the very process that was started for it (same pid and start token).
        if (p.owner.pid > 0 && p.owner.pid == p.pid && SharedAudioWorld::ownerAlive(p.owner.pid, p.owner.startToken)) {
            ::kill(p.pid, SIGTERM);
        }
        std::cout << "stopped " << p.bundleID.view() << " pid " << p.pid << "\n";
    }
    return 0;
}

// ---- record

void putU32(std::string& out, std::uint32_t value) {
    // Writes the lowest byte first whatever the machine's byte order, as WAV requires: 44100,
    // which is 0xAC44, becomes 44 AC 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Builds a header that is 58 bytes long for any input, which lets record() write it over the old
// one in place. One second of stereo at 48000 Hz gives 48000 * 2 * 4 = 384000 data bytes and a
// RIFF size of 384050.
std::string wavHeader(std::uint32_t rate, std::uint32_t channels, std::uint64_t frames) {
    // The size fields have 32 bits. The limit leaves room for the 50 header bytes that the RIFF
    // size adds, so that the sum below cannot wrap.
    const std::uint64_t dataBytes = std::min<std::uint64_t>(frames * channels * 4, 0xFFFFFFFFull - 50);
    std::string header = "RIFF";
    // The RIFF size counts what follows its own field: the 58 header bytes less the first 8, plus
    // the data.
    putU32(header, static_cast<std::uint32_t>(dataBytes + 50));
    header += "WAVEfmt ";
    // The format chunk has 18 bytes and not 16 because it ends with the size of an extension, here
    // zero.
    putU32(header, 18);
    header += std::string("\x03\x00", 2);  // IEEE float
    header += std::string(1, static_cast<char>(channels)) + std::string(1, '\0');
    putU32(header, rate);
    // Bytes per second: rate times channels times the 4 bytes of a float.
    putU32(header, rate * channels * 4);
    header += std::string(1, static_cast<char>(channels * 4)) + std::string(1, '\0');
    header += std::string("\x20\x00\x00\x00", 4);  // 32 bits, no extension
    header += "fact";
    putU32(header, 4);
    // The "fact" chunk holds the number of frames, that is samples per channel, and not the number
    // of values across all channels.
    putU32(header, static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFull)));
    header += "data";
    putU32(header, static_cast<std::uint32_t>(dataBytes));
    return header;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        // A signal may interrupt the write before anything is written; it is then tried again, so
        // Ctrl-C during a recording does not count as a write error.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // write() may take less than it was given; the pointer and the rest move on by what was
        // taken.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Follows the device cycle by cycle and appends each cycle to the file, with silence for those it
// cannot get, so that the file keeps the device's timing. The header is brought up to date after
// each cycle. The loop ends at the wanted number of frames or at an interrupt.
int record(const std::vector<std::string>& args) {
    if (args.size() != 3) throw Usage{"record <device-uid> <seconds> <file.wav>"};
    double seconds = number(args[1], "seconds");
    if (seconds <= 0 || seconds > 24 * 3600) {
        throw Problem{"seconds " + args[1] + " must be above 0 and at most 86400"};
    }
    Session session;
    AudioObjectID device = session.device(args[0]);
    const double rate = session.hardware->property<double>(device, {selector::nominalSampleRate}).value;
    const StreamConfiguration layout =
        session.hardware->property<StreamConfiguration>(device, {selector::streamConfiguration, scope::output}).value;
    std::uint32_t channels = 0;
    // The channels may be spread over several buffers: two buffers of one channel each make a
    // stereo file.
    for (std::uint32_t c : layout.channelsPerBuffer) channels += c;
    // The status of the two reads above is not looked at; what counts is a usable layout and rate.
    // The negated comparison also catches a rate that is NaN.
    if (channels == 0 || !(rate > 0)) throw Problem{"\"" + args[0] + "\" has no output"};
    // Opened only after the device has passed its checks, because opening empties an existing
    // file. A path whose last part is a symbolic link is refused, not followed.
    const int fd = ::open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw Problem{"cannot write " + args[2] + ": " + std::strerror(errno)};
    // Installed before recording is switched on, so that an interrupt from here on ends the loop
    // and reaches the line that switches it off.
    catchInterrupts();
    // A fraction of a frame is cut off: 0.5 seconds at 48000 Hz are 24000 frames, and 0.00001
    // seconds are none.
    const auto totalFrames = static_cast<std::uint64_t>(seconds * rate);
    std::string header = wavHeader(static_cast<std::uint32_t>(rate), channels, 0);
    // This header for zero frames takes up the first 58 bytes, so the samples that follow land at
    // their final place.
    writeAll(fd, header.data(), header.size());

    check(session.hardware->setRecording(device, true), "record");
    std::uint64_t frames = 0, gaps = 0;
    float peak = 0;
    // The number of the next cycle to write; empty until the device has finished a first one.
    std::optional<std::uint64_t> next;
    // The length of one cycle: with 480 frames at 48000 Hz it is 10 ms, and the loop below then
    // looks for a new one every 2.5 ms.
    const auto period = std::chrono::duration<double>(session.world->framesPerCycle() / rate);
    while (frames < totalFrames && !interrupted) {
        std::optional<std::uint64_t> last = session.hardware->lastCycle(device);
        // Nothing to do yet: either no cycle has been played, or the newest one is already in the
        // file.
        if (!last || (next && *last < *next)) {
            std::this_thread::sleep_for(period / 4);
            continue;
        }
        // Recording begins with the newest cycle at that moment; older ones are not fetched.
        if (!next) next = *last;
        // Catches up when several cycles went by during a sleep or a slow write: with `next` at 10
        // and `last` at 12 it writes 10, 11 and 12 and leaves `next` at 13. An interrupt is
        // noticed once this backlog is written.
        for (; *next <= *last && frames < totalFrames; ++*next) {
            std::optional<SpeakerOutput> cycle = session.hardware->cycleOutput(device, *next);
            const std::uint32_t cycleFrames = session.world->framesPerCycle();
            // Starts as a full cycle of silence, which is what gets written when the real samples
            // cannot be used.
            std::vector<float> samples(static_cast<std::size_t>(cycleFrames) * channels, 0.0f);
            // A cycle that is no longer there, or whose layout differs from the one in the header,
            // counts as a gap. Writing it as it is would shift the channels or the timing of
            // everything after it.
            if (cycle && cycle->channels == channels && cycle->frames == cycleFrames) {
                samples = cycle->samples;
                peak = std::max(peak, cycle->peak());
            } else {
                ++gaps;
            }
            // Cuts the last cycle to the wanted length: of 1000 frames in cycles of 512, the
            // second cycle gives 488.
            const std::uint64_t take = std::min<std::uint64_t>(cycleFrames, totalFrames - frames);
            if (!writeAll(fd, samples.data(), take * channels * sizeof(float))) {
                ::close(fd);
                throw Problem{"cannot write " + args[2] + ": " + std::strerror(errno)};
            }
            frames += take;
            // The header always counts what is in the file, so an interrupted recording stays valid.
            header = wavHeader(static_cast<std::uint32_t>(rate), channels, frames);
            ::pwrite(fd, header.data(), header.size(), 0);
        }
    }
    session.hardware->setRecording(device, false);
    ::close(fd);
    // The frame count is what was written, so it is below the wanted length after an interrupt. It
    // includes the silent frames of the gaps.
    std::cout << "frames " << frames << " peak " << peak << " gaps " << gaps << std::endl;
    return 0;
}

// ---- watch and reset

int watch() {
    std::unique_ptr<SharedAudioWorld> world = openWorld();
    catchInterrupts();
    // Starting at the head shows only changes made from now on, not the history still held in the
    // journal.
    std::uint64_t cursor = world->journalHead();
    std::cout << "watching " << world->path().string() << " from change " << cursor << std::endl;
    while (!interrupted) {
        // Read before the head, and handed to waitForChange() below: a change that comes in after
        // this line differs from what was seen, so it is not slept through.
        const std::uint32_t seen = world->wakeWord();
        const std::uint64_t head = world->journalHead();
        // The journal keeps a limited number of changes, so a slow reader can fall behind. With a
        // capacity of 1000, a cursor at 100 and a head at 1500, 400 are reported as missed and the
        // cursor moves to 500.
        if (head - cursor > sharedworld::journalCapacity) {
            std::cout << "(" << head - cursor - sharedworld::journalCapacity << " changes missed)" << std::endl;
            cursor = head - sharedworld::journalCapacity;
        }
        for (; cursor < head; ++cursor) {
            bool overwritten = false;
            std::optional<sharedworld::Change> change = world->change(cursor, overwritten);
            // The cursor stays where it is, so the next round asks for the same change again or
            // skips it as missed.
            if (!change) break;
            std::string role;
            // The attachment slot may have gone to another process since the change was made. The
            // role is printed only if the pid still matches, so that a change is not credited to
            // the wrong program.
            if (sharedworld::Attachment* entry = world->attachment(change->attachment); entry != nullptr && entry->pid == change->pid) {
                role = " (" + std::string(entry->role.view()) + ")";
            }
            std::cout << change->sequence << " " << sharedworld::changeKindName(change->kind) << " " << change->object;
            // Only a property change has an address worth printing; the other kinds are told by
            // kind and object alone.
            if (change->kind == sharedworld::ChangeKind::property) {
                std::cout << " " << fourCCText(change->address.selector) << " " << fourCCText(change->address.scope) << " "
                          << change->address.element;
            }
            // Flushed line by line, so that a program reading through a pipe sees each change as
            // it happens.
            std::cout << " by pid " << change->pid << role << std::endl;
        }
        // The time limit makes the loop look at the interrupt flag at least about every 200 ms,
        // even when nothing changes.
        world->waitForChange(seen, std::chrono::milliseconds(200));
    }
    return 0;
}

// Seeds a usable world again in place, and replaces the file only when opening it is refused. It
// opens the world itself and not through openWorld(), which would turn that refusal into a Problem
// and so hide the case that leads to the replacement.
int reset() {
    const std::filesystem::path path = SharedAudioWorld::defaultPath();
    std::unique_ptr<SharedAudioWorld> world;
    try {
        world = SharedAudioWorld::open(path, seedDefinition());
    } catch (const SharedWorldRefused&) {
        // A file this build cannot use (another version or layout, after an upgrade): replaced by
        // a fresh one unless a process still holds it.
        try {
            // A second refusal, now from replace(), is final and is reported. The handler is
            // nested here because an exception thrown inside a catch block is not seen by the
            // other catch blocks of the same try.
            world = SharedAudioWorld::replace(path, seedDefinition(), SharedAudioWorld::Options{});
        } catch (const SharedWorldRefused& refused) {
            throw Problem{std::string("reset refused: ") + refused.what()};
        } catch (const WorldFileError& error) {
            throw Problem{std::string("world definition refused: ") + error.what()};
        }
        std::cout << "world replaced: " << world->path().string() << "\n";
        return 0;
    } catch (const WorldFileError& error) {
        throw Problem{std::string("world definition refused: ") + error.what()};
    }
    try {
        // A world that could be opened may still refuse this, as when a process is attached; the
        // refusal goes to the user and the world is not replaced.
        world->reseed(seedDefinition());
    } catch (const SharedWorldRefused& refused) {
        throw Problem{std::string("reset refused: ") + refused.what()};
    }
    std::cout << "world seeded again: " << world->path().string() << "\n";
    return 0;
}

// Picks the command in a fixed order: help first, so that it works on any session, then the test
// of the sound system, which holds back all other commands, then the commands themselves. Their
// exceptions pass through to main().
int run(const std::vector<std::string>& all) {
    if (all.empty()) throw Usage{"no command"};
    const std::string& command = all[0];
    const std::vector<std::string> args(all.begin() + 1, all.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usageText;
        return 0;
    }
    // The app of this session speaks to PipeWire: a simulated world would change nothing it plays.
    if (const AudioSystemChoice choice = chooseAudioSystem(); choice.kind == AudioSystemKind::pipewire) {
        throw Problem{"this session's sound system is PipeWire (" + choice.reason +
                      "), not a simulated world; list it with pw-dump or wpctl status, change it with wpctl "
                      "(set-volume, set-mute, set-default); TESSALY_AUDIO=simulated chooses the simulated world"};
    }
    if (command == "list") {
        // With this test passed, a non-empty list can only be --json, so being non-empty is all
        // that list() needs to be told.
        if (!args.empty() && !(args.size() == 1 && args[0] == "--json")) throw Usage{"list [--json]"};
        return list(!args.empty());
    }
    if (command == "set-volume") return setVolume(args);
    if (command == "set-mute") return setMute(args);
    if (command == "set-default") return setDefault(args);
    if (command == "remove-device") return removeDevice(args);
    if (command == "add-device") return addDevice(args);
    if (command == "start-app") return startApp(args);
    if (command == "stop-app") return stopApp(args);
    if (command == "record") return record(args);
    // With extra arguments, watch and reset do not match and end in the unknown command error
    // below.
    if (command == "watch" && args.empty()) return watch();
    if (command == "reset" && args.empty()) return reset();
    throw Usage{"unknown command \"" + command + "\""};
}

}  // namespace

// Maps the outcome to the exit status. Usage and Problem do not derive from std::exception, so
// each needs its own handler; other standard exceptions are reported like a Problem, with status
// 2.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Usage& usage) {
        // Only a wrong command line prints the whole usage; for a Problem the reason alone is
        // shown, so that it does not get lost in the text.
        std::cerr << "tessaly-world: " << usage.what << "\n\n" << usageText;
        return 1;
    } catch (const Problem& problem) {
        std::cerr << "tessaly-world: " << problem.what << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "tessaly-world: " << error.what() << "\n";
        return 2;
    }
}
