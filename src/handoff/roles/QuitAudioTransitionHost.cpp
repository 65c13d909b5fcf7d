// The host's side of starting a quit-transition service and waiting for its handoff or for
// protection.

#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/QuitAudioProtectionRelay.h"
#include "handoff/roles/QuitAudioTransition.h"

#include <chrono>

namespace tessaly::QuitAudioTransition {
namespace fs = std::filesystem;

namespace {

constexpr int readinessPolls = 100;
constexpr auto readinessInterval = std::chrono::milliseconds(20);
constexpr int handoffSleeps = 200;
constexpr auto handoffInterval = std::chrono::milliseconds(10);
constexpr int protectionSleeps = 200;
constexpr auto protectionInterval = std::chrono::milliseconds(50);
constexpr std::uint64_t startMargin = 40'000'000;

void throwIfCancelled() {
    const std::shared_ptr<TerminalAudioDeadline::Race> race = TerminalAudioDeadline::current();
    if (race && race->isCancelled()) throw TerminalAudioCancelled();
}

// The passes of one wait on the scheduler: `pass` answers a result to end the wait, or nothing
// to sleep and try again; after `sleeps` sleeps the wait fails.
template <typename T>
class PassWait final : public PendingWait, public std::enable_shared_from_this<PassWait<T>> {
public:
    using Pass = std::function<std::optional<Outcome<T>>()>;

    PassWait(Scheduler& scheduler, Duration interval, int sleeps, Pass pass, std::function<void(Outcome<T>)> completion)
        : scheduler_(scheduler), interval_(interval), sleeps_(sleeps), pass_(std::move(pass)),
          completion_(std::move(completion)) {}

    void run() {
        if (done_) return;
        if (std::optional<Outcome<T>> result = pass_()) return finish(std::move(*result));
        ++slept_;
        std::weak_ptr<PassWait> weak = this->shared_from_this();
        timer_ = scheduler_.after(interval_, [weak] {
            if (auto wait = weak.lock()) wait->afterSleep();
        });
    }

    void cancel() override {
        timer_.cancel();
        finish(Outcome<T>::failure(std::make_exception_ptr(TerminalAudioCancelled())));
    }

private:
    void afterSleep() {
        if (done_) return;
        if (slept_ >= sleeps_) return finish(Outcome<T>::failure(std::make_exception_ptr(QuitAudioTransitionError::failure())));
        run();
    }
    void finish(Outcome<T> result) {
        if (done_) return;
        done_ = true;
        auto completion = std::move(completion_);
        completion(std::move(result));
    }

    Scheduler& scheduler_;
    Duration interval_;
    const int sleeps_;
    int slept_ = 0;
    Pass pass_;
    std::function<void(Outcome<T>)> completion_;
    TimerHandle timer_;
    bool done_ = false;
};

template <typename T>
std::shared_ptr<PendingWait> startWait(Scheduler& scheduler, Duration interval, int sleeps,
                                       typename PassWait<T>::Pass pass, std::function<void(Outcome<T>)> completion) {
    auto wait = std::make_shared<PassWait<T>>(scheduler, interval, sleeps, std::move(pass), std::move(completion));
    wait->run();
    return wait;
}

}  // namespace

std::string prepareBlocking(const QuitAudioSnapshot& snapshot, const fs::path& executable, const HostServices& services) {
    throwIfCancelled();
    if (!TerminalAudioProtection::pendingFolders().empty()) throw QuitAudioTransitionError::failure();
    if (const std::optional<std::string> previous = active(); previous && !alive(*previous, services.probe)) {
        clearActive(*previous);
    }
    if (active()) throw QuitAudioTransitionError::failure();

    const std::string token = uuid::makeV4();
    const fs::path transition = *folder(token);
    RestartAudioFiles::write(snapshot, transition / "snapshot.json");
    { QuitAudioHandoff created(transition / "handoff.clock", true, services.clock); }
    RestartAudioFiles::write(token, RestartAudioFiles::quitRoot() / "active.json");
    killpoint::reach(killpoint::hostAfterActive);

    const std::vector<std::string> arguments =
        HelperLauncher::arguments(serviceProcessName, serviceFlag, "quit-transition", executable, token);
    std::optional<pid_t> service;
    try {
        throwIfCancelled();
        service = services.launcher.launch(arguments);
        killpoint::reach(killpoint::hostAfterLaunch);
        RestartAudioFiles::write(QuitAudioProcessIdentity::capture(*service, services.probe), transition / "owner.json");
        for (int poll = 0; poll < readinessPolls || killpoint::holding(killpoint::quitDeadline); ++poll) {
            throwIfCancelled();
            if (ready(token, services.clock, services.probe)) return token;
            if (!services.launcher.isRunning(*service)) break;
            services.sleep(readinessInterval);
        }
        throw QuitAudioTransitionError::failure();
    } catch (...) {
        try {
            RestartAudioFiles::write(true, transition / "abort.json");
        } catch (const std::exception&) {
        }
        if (!service || !services.launcher.isRunning(*service)) clearActive(token);
        throw;
    }
}

void prepare(const QuitAudioSnapshot& snapshot, HostServices services, Executor& worker, Executor& caller,
             std::function<void(Outcome<std::string>)> completion) {
    const std::optional<fs::path> executable = helperExecutable();
    if (!executable) {
        caller.post([completion = std::move(completion)] {
            completion(Outcome<std::string>::failure(std::make_exception_ptr(QuitAudioTransitionError::failure())));
        });
        return;
    }
    TerminalAudioDeadline::offMain<std::string>(
        worker, caller,
        [snapshot, executable = *executable, services = std::move(services)] {
            return prepareBlocking(snapshot, executable, services);
        },
        std::move(completion));
}

std::shared_ptr<PendingWait> waitForHandoff(std::string token, std::shared_ptr<const QuitAudioHandoff> handoff,
                                            WaitServices services, std::function<void(Outcome<bool>)> completion) {
    Scheduler& scheduler = services.scheduler;
    auto pass = [token = std::move(token), handoff = std::move(handoff),
                 services = std::move(services)]() -> std::optional<Outcome<bool>> {
        const auto failure = [] { return Outcome<bool>::failure(std::make_exception_ptr(QuitAudioTransitionError::failure())); };
        if (!ready(token, services.scheduler.clock(), services.probe)) return failure();
        if (handoff->rawIntent() != 0) return failure();
        const std::uint64_t commit = handoff->commitTime();
        if (commit != 0 && services.hostNow() >= commit + startMargin &&
            RestartAudioFiles::readDate(*folder(token) / "started.json")) {
            return Outcome<bool>::success(true);
        }
        return std::nullopt;
    };
    return startWait<bool>(scheduler, handoffInterval, handoffSleeps, std::move(pass), std::move(completion));
}

std::shared_ptr<PendingWait> waitForProtection(std::string token, WaitServices services,
                                               std::function<void(Outcome<std::string>)> completion) {
    Scheduler& scheduler = services.scheduler;
    requestProtection(token, false, scheduler.clock());
    std::shared_ptr<QuitAudioProtectionRelay> relay;
    const std::optional<fs::path> transition = folder(token);
    if (transition) {
        if (auto snapshot = RestartAudioFiles::read<QuitAudioSnapshot>(*transition / "snapshot.json")) {
            relay = std::make_shared<QuitAudioProtectionRelay>(
                token, std::move(*snapshot),
                QuitAudioProtectionRelay::Services{scheduler.clock(), services.probe, services.launcher,
                                                   services.hostNow, services.executable});
        }
    }
    auto pass = [token = std::move(token), relay, services = std::move(services)]() -> std::optional<Outcome<std::string>> {
        // While the service runs it hands the audio over itself.
        if (alive(token, services.probe)) return std::nullopt;
        const std::optional<fs::path> transition = folder(token);
        if (!transition) return std::nullopt;
        if (auto guardian = RestartAudioFiles::read<std::string>(*transition / "protected.json");
            guardian && RestartAudioFiles::guardianAlive(*guardian, services.scheduler.clock(), services.probe)) {
            return Outcome<std::string>::success(*guardian);
        }
        if (relay && relay->ensureProtected()) return Outcome<std::string>::success(relay->protectionToken());
        return std::nullopt;
    };
    return startWait<std::string>(scheduler, protectionInterval, protectionSleeps, std::move(pass), std::move(completion));
}

}  // namespace tessaly::QuitAudioTransition
