/*
 * Keeps a set of outputs silent and gives them back once an app commits a takeover or the folder
 * is abandoned. run loads the snapshot and opens the audio world, start leaves the identity
 * records and begins muting, and pass then repeats, renewing the silence and the heartbeat and
 * handling at most one command. A "commit" needs an earlier "prepare" from the same pid, and that
 * preparation lasts between passes while host pulses arrive and the topology stays the same.
 * command.json stays in place after it is read, so lastAck_ is what stops a command from running
 * twice.
 */
#include "handoff/core/restart/RestartAudioGuardian.h"

#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/HelperAudioSystem.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "platform/audio/AudioStatusError.h"

#include <algorithm>
#include <map>
#include <thread>

namespace tessaly {
namespace fs = std::filesystem;
using Command = RestartAudioFiles::Command;

namespace {

// A host pulse keeps a preparation for less than this after its time.
constexpr Duration pulseLifetime = std::chrono::seconds(2);
// A command is honoured for less than this after its time.
constexpr Duration commandLifetime = std::chrono::seconds(5);

const Logger& logger() {
    static const Logger log("RestartAudioGuardian");
    return log;
}

// A date ahead of the clock is refused like an old one: with a 5 s lifetime, ages of 0 and 4.9 s
// pass, while -0.1 s and 5 s do not.
bool isFresh(Duration age, Duration lifetime) { return age >= Duration::zero() && age < lifetime; }

// The error's domain and code as "service-error.json" records them.
std::pair<std::string, int> domainAndCode(const std::exception& error) {
    if (auto* mute = dynamic_cast<const RestartMuteServiceError*>(&error)) return {RestartMuteServiceError::domain, mute->code()};
    if (auto* status = dynamic_cast<const AudioStatusError*>(&error)) return {AudioStatusError::domain, status->status()};
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) return {"NSPOSIXErrorDomain", system->code().value()};
    // An error of none of the types above still gets a pair, so start has something to record for
    // it.
    return {RestartMuteServiceError::domain, 1};
}

}  // namespace

std::optional<std::string> RestartAudioGuardian::requestedToken(const std::vector<std::string>& arguments) {
    auto flag = std::find(arguments.begin(), arguments.end(), roleArgument);
    // The flag as last argument has no token after it, and reading on would dereference the end
    // iterator.
    if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
    if (!uuid::isValid(*std::next(flag))) return std::nullopt;
    return *std::next(flag);
}

std::optional<RestartAudioSnapshot> RestartAudioGuardian::readSnapshot(const fs::path& folder) {
    return RestartAudioFiles::read<RestartAudioSnapshot>(folder / "snapshot.json");
}

// The folder parameter is moved from, so service_ is built from folder_. Members initialise in
// declaration order, which means folder_ must stay declared before service_.
RestartAudioGuardian::RestartAudioGuardian(fs::path folder, RestartAudioSnapshot snapshot, Services services)
    : folder_(std::move(folder)),
      snapshot_(std::move(snapshot)),
      services_(services),
      service_(services.hardware, services.clock, folder_) {}

// Returns the status to exit with, or nothing when the passes should begin.
std::optional<int> RestartAudioGuardian::start() {
    RestartAudioFiles::tryWrite(QuitAudioProcessIdentity::current(services_.probe), folder_ / "owner.json");
    killpoint::reach(killpoint::guardianAfterOwner);
    RestartAudioFiles::tryWrite(cleanupVersion, folder_ / "cleanup-version.json");
    // Checked before the service starts, so a folder already given up does not get its outputs
    // muted.
    if (TerminalAudioProtection::isAbandoned(folder_) || TerminalAudioProtection::hasCleanupRequest(folder_)) {
        logger().notice("Restart guardian folder already given up; nothing to protect");
        return 0;
    }
    // The set merges duplicates: output A with independent volumes for A and B gives A and B.
    std::set<std::string> outputs{snapshot_.outputUID};
    for (const auto& [uid, volume] : snapshot_.independentVolumes) outputs.insert(uid);
    RestartAudioFiles::tryWrite(protocolVersion, folder_ / "protocol.json");
    // A failed start does not end the guardian, as each ordinary pass calls maintain again. No
    // heartbeat is written until a pass finds silence, so guardianAlive does not report this
    // guardian meanwhile.
    try {
        service_.start(outputs);
    } catch (const std::exception& error) {
        const auto [domain, code] = domainAndCode(error);
        logger().error("Restart mute service did not start (" + domain + " " + std::to_string(code) +
                       "); it keeps trying");
        const std::map<std::string, std::string> record{
            {"stage", "service_start_failed"}, {"domain", domain}, {"code", std::to_string(code)}};
        RestartAudioFiles::tryWrite(record, folder_ / "service-error.json");
    }
    return std::nullopt;
}

WallTime RestartAudioGuardian::readAt(WallTime passStart) const {
    // If a pass starts at 10.0 and reads at 10.4 a pulse dated 10.3, the age is 0.1 s, not -0.3 s.
    // Should the wall clock step back during the pass, its start still serves as the lower bound.
    return std::max(passStart, services_.clock.wallNow());
}

void RestartAudioGuardian::hold() {
    service_.setPreparing(false);
    service_.maintain();
}

// Removing ack.json withdraws the answer the app may be relying on. lastAck_ is kept, so the same
// "prepare" is not taken up again; the app needs a command with a new id.
void RestartAudioGuardian::dropPreparation() {
    hold();
    prepared_.reset();
    std::error_code ignored;
    fs::remove(folder_ / "ack.json", ignored);
}

void RestartAudioGuardian::acknowledge(const std::string& id) {
    RestartAudioFiles::tryWrite(id, folder_ / "ack.json");
    // Set even if the write failed: the command has taken effect and must not run again.
    lastAck_ = id;
}

RestartAudioGuardian::Step RestartAudioGuardian::pass(WallTime now) {
    Step step;
    // A system termination keeps the outputs as they are until it is over: no heartbeat, no
    // command, no abandonment.
    if (RestartAudioFiles::readTrue(folder_ / "system-termination.json")) {
        hold();
        prepared_.reset();
        return step;
    }
    if (TerminalAudioProtection::isAbandoned(folder_)) {
        const fs::path preserved = folder_ / "system-termination.json";
        // The callback reads the marker afresh, so abandon can learn of a system termination that
        // began after the check above.
        if (service_.abandon([&] { return !RestartAudioFiles::readTrue(preserved); })) {
            logger().notice("Restart guardian abandoned; native volumes given back");
            step.exitStatus = 0;
            return step;
        }
        hold();
        // Makes run start the next pass without sleeping, so the abandonment is retried at once.
        step.waitTick = false;
        return step;
    }

    // Silence is asked about after maintain has succeeded. The result also decides below whether a
    // preparation stands and whether a command is accepted.
    silent_ = service_.maintain() && service_.hasRenderedSilence();
    if (silent_) {
        const auto pid = static_cast<std::int32_t>(services_.probe.ownPid());
        // Written just while silent, so a guardian that loses the silence drops out of
        // guardianAlive within 2 s. The heartbeat precedes armed.json because a reader needs both
        // with the same pid.
        RestartAudioFiles::tryWrite(RestartAudioFiles::Heartbeat{pid, now, protocolVersion}, folder_ / "heartbeat.json");
        RestartAudioFiles::tryWrite(pid, folder_ / "armed.json");
        killpoint::reach(killpoint::guardianAfterArmed);
    }

    // Ages are taken when the file has been read: a pulse or command the app wrote while this
    // pass maintained the outputs is newer than `now`, and counting it as dated in the future
    // would drop a live preparation.
    if (prepared_) {
        const std::optional<WallTime> pulse = RestartAudioFiles::readDate(folder_ / "host-pulse.json");
        const bool pulsing = pulse && isFresh(readAt(now) - *pulse, pulseLifetime);
        // One failed condition is enough to drop the preparation, though a rollback may go on
        // without silence. A "prepare" handled further down is first tested here on the next pass.
        if (!pulsing || service_.topology() != preparedTopology_ || !(silent_ || prepared_->rollback)) {
            dropPreparation();
        }
    }

    if (auto command = RestartAudioFiles::read<Command>(folder_ / "command.json")) {
        const bool consumed = lastAck_ == command->id;
        if (!consumed && isFresh(readAt(now) - command->time, commandLifetime)) handleCommand(*command, step);
    }
    return step;
}

void RestartAudioGuardian::handleCommand(const Command& command, Step& step) {
    // Only the instance whose audio is protected may take it back as it was.
    const bool rollback = command.rollback && command.pid == snapshot_.sourcePID;
    if (command.action == "hold") {
        hold();
        prepared_.reset();
        acknowledge(command.id);
    } else if (command.action == "prepare") {
        // Returns without consuming the command, so later passes try it again until it is 5 s old.
        if (!silent_ && !rollback) return;
        service_.setRequiredUIDs(command.outputs);
        service_.setPreparing(true);
        prepared_ = command;
        // Stores the checked value, not the requested one, because pass lets a rollback continue
        // without silence.
        prepared_->rollback = rollback;
        preparedTopology_ = service_.topology();
        // Comes after the outputs, the mode and the topology are set, so an app that sees the
        // answer finds the preparation in place.
        acknowledge(command.id);
        killpoint::reach(killpoint::guardianAfterPrepareAck);
    } else if (command.action == "commit") {
        if (!prepared_ || prepared_->pid != command.pid || !(silent_ || rollback)) return;
        // The release comes first because the acknowledgement tells the app that the outputs are
        // free; handedBack relies on it too.
        if (service_.release(true) && RestartAudioFiles::tryWrite(command.id, folder_ / "ack.json")) {
            logger().notice("Restart guardian handed the outputs back");
            step.exitStatus = 0;
            return;
        }
        // Consumed without an acknowledgement: the app decides for itself, the outputs stay silent.
        hold();
        prepared_.reset();
        lastAck_ = command.id;
    }
}

// Returns 2 for a bad token or snapshot and 1 when the audio world cannot be opened; otherwise the
// status comes from start or pass.
int RestartAudioGuardian::run(const std::string& token) {
    const std::optional<fs::path> folder = RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, token);
    if (!folder) return 2;
    std::optional<RestartAudioSnapshot> snapshot = readSnapshot(*folder);
    if (!snapshot) {
        logger().error("Restart guardian has no readable snapshot");
        return 2;
    }

    const SystemClock clock;
    std::unique_ptr<HelperAudioSystem> world;
    try {
        world = std::make_unique<HelperAudioSystem>(clock, "restart-guardian");
    } catch (const std::exception& error) {
        logger().error(std::string("Restart guardian cannot reach the shared audio world: ") + error.what());
        return 1;
    }

    // Declared after clock and world, so it is destroyed before them on each return.
    RestartAudioGuardian guardian(*folder, std::move(*snapshot),
                                  Services{world->hardware(), clock, ProcessIdentityProbe::system()});
    if (std::optional<int> status = guardian.start()) return *status;
    for (;;) {
        const MonotonicTime began = clock.now();
        const Step step = guardian.pass(clock.wallNow());
        if (step.exitStatus) return *step.exitStatus;
        // Measured from the start of the pass, so its work counts towards the tick: with a 100 ms
        // tick, a 30 ms pass sleeps 70 ms and an overlong one not at all.
        if (step.waitTick) std::this_thread::sleep_until(began + tick);
    }
}

}  // namespace tessaly
