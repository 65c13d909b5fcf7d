#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// Where a child's standard stream goes.
enum class ChildInput { inherited, pipe, nullDevice };
enum class ChildOutput {
    nullDevice,
    pipe,        // read through ChildProcess::onOutput
    intoOutput,  // standard error only: merged into standard output's pipe
};

// The signals the app sends its children, by name (their numbers differ between platforms).
enum class ChildSignal { terminate, kill, user1 };

// What a child process is to run. The environment is exactly the listed variables: nothing is
// inherited from the app.
struct ChildProcessSpec {
    std::string executable;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    ChildInput standardInput = ChildInput::inherited;
    ChildOutput standardOutput = ChildOutput::nullDevice;
    ChildOutput standardError = ChildOutput::nullDevice;

    // The value of an environment variable, or nullptr.
    const std::string* environmentValue(std::string_view name) const;
    void setEnvironment(std::string name, std::string value);
};

// How a child ended: its exit code, or the number of the signal that ended it.
struct ChildTermination {
    enum class Kind { exited, signalled };
    Kind kind = Kind::exited;
    int status = 0;

    bool exitedWith(int code) const { return kind == Kind::exited && status == code; }
    friend bool operator==(const ChildTermination&, const ChildTermination&) = default;
};

// One child process. Confined to the main thread: output chunks and the termination arrive there,
// through the callbacks installed before start(). A process is reaped exactly once; signals reach
// only a process not yet reaped, so a recycled process identifier is never hit.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    // Launches the child; false when it could not be started (no callback follows then).
    virtual bool start() = 0;
    // Started and not yet reaped.
    virtual bool isRunning() const = 0;
    // The child's process identifier while it runs, else 0.
    virtual std::int64_t processIdentifier() const = 0;
    // Ends the child's standard input (a pipe); nothing otherwise.
    virtual void closeInput() = 0;
    // Sends `signal` when the child runs; nothing otherwise.
    virtual void sendSignal(ChildSignal signal) = 0;

    const ChildProcessSpec& spec() const { return spec_; }

    // Bytes read from the output pipe, in order, as they come.
    std::function<void(std::string_view chunk)> onOutput;
    // Bytes of standard error when it has a pipe of its own.
    std::function<void(std::string_view chunk)> onErrorOutput;
    // Once, after the child was reaped; after the last output chunk.
    std::function<void(ChildTermination)> onFinished;

protected:
    explicit ChildProcess(ChildProcessSpec spec) : spec_(std::move(spec)) {}

private:
    ChildProcessSpec spec_;
};

// Makes child processes; the app's makes real ones, tests script their own.
class ChildProcessLauncher {
public:
    virtual ~ChildProcessLauncher() = default;
    virtual std::unique_ptr<ChildProcess> make(ChildProcessSpec spec) = 0;
};

// Real processes through QProcess, on the thread's event loop.
class QtChildProcessLauncher final : public ChildProcessLauncher {
public:
    std::unique_ptr<ChildProcess> make(ChildProcessSpec spec) override;
};

}  // namespace tessaly
