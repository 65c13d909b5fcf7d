/*
 * Reads and writes the records by which processes agree on a quit transition: which token is
 * active, whether its service is alive and ready, and whether protection is requested. ready
 * builds on alive, and serviceProcess on ready and processObject. The state lives in files that
 * other processes may change, so an answer can be out of date by the time it is used.
 */
#include "handoff/roles/QuitAudioTransition.h"

#include "foundation/text/Uuid.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "platform/audio/AudioHardware.h"

#include <cerrno>
#include <chrono>

namespace tessaly::QuitAudioTransition {
namespace fs = std::filesystem;

namespace {

fs::path activeRecord() { return RestartAudioFiles::quitRoot() / "active.json"; }

constexpr auto heartbeatLimit = std::chrono::seconds(2);

}  // namespace

std::optional<fs::path> folder(std::string_view token) {
    return RestartAudioFiles::folder(RestartAudioFiles::FolderKind::quitTransition, token);
}

std::optional<std::string> active() {
    std::optional<std::string> token = RestartAudioFiles::read<std::string>(activeRecord());
    if (!token) return std::nullopt;
    const std::optional<fs::path> transition = folder(*token);
    if (!transition) return std::nullopt;
    // A transition that is abandoned or has a cleanup request counts as not active, although the
    // record still names it.
    if (TerminalAudioProtection::isAbandoned(*transition) || TerminalAudioProtection::hasCleanupRequest(*transition)) {
        return std::nullopt;
    }
    return token;
}

void clearActive(std::string_view token) {
    // A record that names another token stays, so a service that ends late does not remove its
    // successor's. One that active() passes over stays too.
    if (active() != token) return;
    std::error_code ignored;
    fs::remove(activeRecord(), ignored);
}

// The owner record decides if it can be read, then the process in the heartbeat. With neither, the
// answer is true, so a transition without these records is not taken for dead; ready is the
// stricter test.
bool alive(std::string_view token, const ProcessIdentityProbe& probe) {
    const std::optional<fs::path> transition = folder(token);
    if (!transition) return false;
    if (auto owner = RestartAudioFiles::read<QuitAudioProcessIdentity>(*transition / "owner.json")) {
        return owner->isAlive(probe);
    }
    if (auto heartbeat = RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(*transition / "heartbeat.json")) {
        // Zero and negative pids address process groups when signalled, so they cannot stand for
        // one process.
        if (heartbeat->pid <= 0) return false;
        const int error = probe.signalZero(heartbeat->pid);
        // EPERM also proves that the process exists; the caller merely may not signal it.
        return error == 0 || error == EPERM;
    }
    return true;
}

bool ready(std::string_view token, const Clock& clock, const ProcessIdentityProbe& probe) {
    if (!alive(token, probe)) return false;
    const fs::path transition = *folder(token);
    const auto heartbeat = RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(transition / "heartbeat.json");
    if (!heartbeat) return false;
    const auto age = clock.wallNow() - heartbeat->time;
    // A heartbeat from the future is refused like an old one: an age of 1.9 s passes, while 2 s
    // and -0.1 s do not.
    if (age < WallTime::duration::zero() || age >= heartbeatLimit) return false;
    if (auto owner = RestartAudioFiles::read<QuitAudioProcessIdentity>(transition / "owner.json")) {
        // A fresh heartbeat from a process other than the recorded owner does not count; without
        // an owner record, freshness is enough.
        return owner->pid == heartbeat->pid;
    }
    return true;
}

std::shared_ptr<QuitAudioHandoff> handoff(std::string_view token, const Clock& clock) {
    const std::optional<fs::path> transition = folder(token);
    if (!transition) throw QuitAudioTransitionError::failure();
    return std::make_shared<QuitAudioHandoff>(*transition / "handoff.clock", false, clock);
}

std::uint32_t processObject(std::int32_t pid, AudioHardware& hardware) {
    const AudioResult<std::uint32_t> object =
        hardware.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, pid);
    // CoreAudio uses 0 for an unknown object, so a call that succeeds with 0 has still found no
    // process object for the pid.
    if (!object.ok() || object.value == 0) throw QuitAudioTransitionError::failure();
    return object.value;
}

std::uint32_t deviceID(std::string_view uid, AudioHardware& hardware) {
    const AudioResult<std::uint32_t> device =
        hardware.property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, std::string(uid));
    // As above, 0 with a successful call means that no device has this UID.
    if (!device.ok() || device.value == 0) throw QuitAudioTransitionError::failure();
    return device.value;
}

std::uint32_t serviceProcess(std::string_view token, AudioHardware& hardware, const Clock& clock,
                             const ProcessIdentityProbe& probe) {
    if (!ready(token, clock, probe)) throw QuitAudioTransitionError::failure();
    const auto heartbeat = RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(*folder(token) / "heartbeat.json");
    // ready has read this file already, but it may have gone since, so the second read needs its
    // own check.
    if (!heartbeat) throw QuitAudioTransitionError::failure();
    return processObject(heartbeat->pid, hardware);
}

void requestProtection(std::string_view token, bool systemTermination, const Clock& clock) {
    const std::optional<fs::path> transition = folder(token);
    if (!transition) return;
    try {
        handoff(token, clock)->request(systemTermination ? QuitAudioHandoff::Intent::systemTermination
                                                         : QuitAudioHandoff::Intent::protect);
    } catch (const std::exception&) {
        // The service reads the file below as well.
    }
    // Tried on its own, so the request file is written even when the handoff clock could not be
    // used.
    try {
        RestartAudioFiles::write(true, *transition / (systemTermination ? "system-termination.json" : "protect.json"));
    } catch (const std::exception&) {
    }
}

}  // namespace tessaly::QuitAudioTransition
