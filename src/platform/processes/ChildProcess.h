#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// A long-running child program owned by the app: argv (never a shell), an explicit environment,
// a pipe on its standard input, and its output read in chunks as it arrives. Signals reach only
// this child and only while it is unreaped, so they can never hit a process that reused its id.
// Main thread: every call, and every callback (called later, on the main thread's event loop).
class ChildProcess {
public:
    enum class OutputMode {
        merged,     // standard error joins standard output; chunks come through `output`
        separate,   // standard error's chunks come through `errorOutput`
        discarded,  // both go to the null device
    };

    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;  // the whole environment
        OutputMode outputMode = OutputMode::merged;
    };

    // How the child ended: its exit status, or the signal that ended it.
    struct Exit {
        std::optional<int> status;
        std::optional<int> signal;
        friend bool operator==(const Exit&, const Exit&) = default;
    };

    struct Callbacks {
        std::function<void(std::string_view chunk)> output;
        std::function<void(std::string_view chunk)> errorOutput;
        std::function<void(Exit)> finished;
    };

    enum class Signal { terminate, kill, user1 };

    virtual ~ChildProcess() = default;

    // Starts the child; the description of the failure when it could not be started.
    virtual std::optional<std::string> start(const Launch& launch) = 0;
    // Replaces the callbacks; empty ones drop what they would have received.
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // Gives the child end of file on its standard input. Safe to repeat.
    virtual void closeStandardInput() = 0;
    // Started and not yet reaped.
    virtual bool isRunning() const = 0;
    // Sends the signal while the child runs; nothing after it ended.
    virtual void sendSignal(Signal signal) = 0;
};

// Makes child processes. Main thread.
using ChildProcessFactory = std::function<std::unique_ptr<ChildProcess>()>;

// The environment of this process, as a child's explicit environment.
std::vector<std::pair<std::string, std::string>> currentEnvironment();

}  // namespace tessaly
