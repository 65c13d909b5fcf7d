/*
 * Drives a file exchange with a guardian in one folder. release() picks the protocol: 3 in
 * protocol.json leads to the prepare and commit commands, anything else, an unreadable file
 * included, to the release file. Both paths write a request, then poll for an answer that repeats
 * its id or token, and ask shouldContinue along the way so that the caller can stop them.
 */
#include "handoff/core/terminal/LegacyAudioProtectionCleanup.h"

#include "foundation/text/Uuid.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"

#include <optional>
#include <string>

namespace tessaly::LegacyAudioProtectionCleanup {
namespace fs = std::filesystem;

namespace {

// Polls per request: with a 0.05 s wait that is about 0.5 s for each of prepare and commit, or 1 s
// for both.
constexpr int pollCount = 10;

class Exchange {
public:
    Exchange(const fs::path& folder, const std::function<bool()>& shouldContinue, const Environment& environment)
        : folder_(folder), shouldContinue_(shouldContinue), environment_(environment) {}

    bool pulse() {
        try {
            RestartAudioFiles::write(environment_.clock.wallNow(), folder_ / "host-pulse.json");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Writes a command; its id, or nothing when the write failed.
    std::optional<std::string> send(const char* action) {
        RestartAudioFiles::Command command;
        command.id = uuid::makeV4();
        command.action = action;
        command.pid = environment_.ownPid;
        command.time = environment_.clock.wallNow();
        // The releasing process takes back its own audio when the guardian protects it.
        auto snapshot = RestartAudioFiles::read<RestartAudioSnapshot>(folder_ / "snapshot.json");
        command.rollback = snapshot && snapshot->sourcePID == environment_.ownPid;
        try {
            RestartAudioFiles::write(command, folder_ / "command.json");
            return command.id;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Comparing ids keeps the answer to prepare, still lying in ack.json, from passing as the
    // answer to commit. A missing file matches no id.
    bool acknowledged(const std::string& id) const {
        return RestartAudioFiles::read<std::string>(folder_ / "ack.json") == id;
    }

    bool awaitAcknowledgement(const std::string& id) {
        for (int poll = 0; poll < pollCount; ++poll) {
            if (!shouldContinue_()) return false;
            if (!pulse()) return false;
            if (acknowledged(id)) return true;
            environment_.wait();
        }
        // The loop ends with a wait, so one last read catches an answer that came during it: 10
        // waits, up to 11 reads.
        if (!shouldContinue_()) return false;
        return acknowledged(id);
    }

    bool exchange(const char* action) {
        auto id = send(action);
        return id && awaitAcknowledgement(*id);
    }

    bool commandProtocol() {
        // Short-circuiting keeps the order: commit is sent only after prepare was acknowledged,
        // and the first step that fails skips the rest. The hold then replaces the last command in
        // command.json, and its acknowledgement is not awaited.
        const bool released = shouldContinue_() && pulse() && exchange("prepare") && shouldContinue_() && pulse() &&
                               exchange("commit");
        if (!released) send("hold");
        return released;
    }

    bool releaseFileProtocol() {
        auto heartbeat = RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(folder_ / "heartbeat.json");
        if (!heartbeat || heartbeat->protectionVersion != 2) return false;
        const std::string token = folder_.filename().string();
        const fs::path release = folder_ / "release.json";
        // Withdraws the request on each failure after the heartbeat check, so that it does not
        // linger for a guardian to find later. A removal error is ignored and the answer stays
        // false.
        auto giveUp = [&] {
            std::error_code ignored;
            fs::remove(release, ignored);
            return false;
        };
        if (!shouldContinue_()) return giveUp();
        try {
            RestartAudioFiles::write(token, release);
        } catch (const std::exception&) {
            return giveUp();
        }
        for (int poll = 0; poll < pollCount; ++poll) {
            if (!shouldContinue_()) break;
            if (RestartAudioFiles::read<std::string>(folder_ / "released.json") == token) return true;
            environment_.wait();
        }
        return giveUp();
    }

private:
    // These refer to the arguments of release(), so an Exchange must not outlive that call.
    const fs::path& folder_;
    const std::function<bool()>& shouldContinue_;
    const Environment& environment_;
};

}  // namespace

bool release(const fs::path& folder, const std::function<bool()>& shouldContinue, const Environment& environment) {
    if (!shouldContinue()) return false;
    Exchange exchange(folder, shouldContinue, environment);
    if (RestartAudioFiles::read<int>(folder / "protocol.json") == 3) return exchange.commandProtocol();
    return exchange.releaseFileProtocol();
}

}  // namespace tessaly::LegacyAudioProtectionCleanup
