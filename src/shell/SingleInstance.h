#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QLocalServer;
class QLocalSocket;

namespace tessaly {

// One running app per user. The first process takes an exclusive lock on "instance.lock" in the
// runtime folder and listens on "instance.socket" beside it; a later launch finds the lock taken,
// sends "reopen", waits at most 1 s for "ok" and ends, while the running app answers the reopen.
// A holder that is quitting answers "quitting": the newcomer then waits up to 3 s for the lock
// and starts. A holder that does not answer at all may be ending abruptly (its lock outlives its
// socket by a moment): the newcomer starts if the lock comes free within 1 s more, and ends
// otherwise. Any other message, or one over 64 bytes, is dropped.
//
// claim() runs before the Qt application exists (it may wait, bounded); listen() and the answers
// run on the main thread's event loop.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketName = "instance.socket";
    static constexpr std::size_t maximumMessageLength = 64;
    static constexpr std::chrono::milliseconds answerLimit{1000};
    static constexpr std::chrono::milliseconds quittingHolderLimit{3000};

    enum class Role {
        primary,    // this process holds the lock
        secondary,  // another instance runs and was asked to reopen; end this one
        unguarded,  // no usable runtime folder or lock file, or a quitting holder kept the lock: run without it
    };

    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The runtime folder, created 0700 when missing; none when it is not a folder of this user's
    // own (a link, another owner's folder, a file).
    static std::optional<std::filesystem::path> ownRuntimeFolder(const std::filesystem::path& folder);

    Role claim();
    // Starts answering later launches; only for the primary instance. False when the socket
    // cannot be made.
    bool listen();
    // From now on later launches are told "quitting" and no reopen is reported.
    void setQuitting() { quitting_ = true; }

    // Sends `message` to the instance listening in `folder` and returns its one-line answer
    // (none on no answer within `limit`).
    static std::optional<std::string> ask(const std::filesystem::path& folder, const std::string& message,
                                          std::chrono::milliseconds limit);

    // What the bytes a later launch sent so far amount to: a whole "reopen" line, a line still
    // coming, or anything else (another message, or more than the longest one), which is refused.
    enum class Request { incomplete, reopen, refused };
    static Request readRequest(std::string_view received);

Q_SIGNALS:
    // A later launch asked the running app to come forward.
    void reopenRequested();

private:
    // The lock file, opened; anything at its name that is not a regular file of this user's own is
    // reported and replaced. -1 when there is none to be had.
    int openLock() const;
    bool tryLock();
    // Tries the lock again until `limit`; whether it was taken.
    bool waitForLock(std::chrono::milliseconds limit);
    void answer(QLocalSocket* socket);

    std::filesystem::path folder_;
    int lockFile_ = -1;
    bool quitting_ = false;
    QPointer<QLocalServer> server_;
};

}  // namespace tessaly
