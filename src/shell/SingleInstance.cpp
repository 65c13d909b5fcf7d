#include "shell/SingleInstance.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaly {

namespace {

const Logger& log() {
    static const Logger logger("Instance");
    return logger;
}

using Clock = std::chrono::steady_clock;

int remainingMilliseconds(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFile_ >= 0) ::close(lockFile_);
}

std::optional<std::filesystem::path> SingleInstance::ownRuntimeFolder(const std::filesystem::path& folder) {
    auto isOwnFolder = [&folder] {
        struct stat status {};
        return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
    };
    std::error_code error;
    // Judged before anything is changed in it: a folder that is not ours is left as it is.
    const bool exists = std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found;
    if (exists && !isOwnFolder()) {
        log().error("The runtime folder " + folder.string() + " is not a folder of this user's own; running without the one-instance guard");
        return std::nullopt;
    }
    files::ensureDirectory(folder, error, 0700);
    if (!isOwnFolder()) {
        log().error("The runtime folder " + folder.string() + " is not a folder of this user's own; running without the one-instance guard");
        return std::nullopt;
    }
    return folder;
}

namespace {

// A lock that can guard: a regular file of this user's own. Anything else at its name (a FIFO, a
// link, a folder, another user's file) cannot be locked, and every launch would run unguarded.
int openLockFile(const std::filesystem::path& path, std::error_code& error) {
    int fd = files::openOwnerOnly(path, O_RDWR, error);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        error = files::FileError::foreignOwner;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes an exclusive lock on the open folder, waiting at most `limit` for another launch that
// holds it.
bool lockFolder(int folder, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

int SingleInstance::openLock() const {
    const std::filesystem::path path = folder_ / lockName;
    std::error_code error;
    int fd = openLockFile(path, error);
    if (fd >= 0) return fd;
    // Replaced under a lock on the folder, so that two launches meeting the same bad lock cannot
    // each put a file of their own in its place and both run.
    std::error_code folderError;
    const int folder = files::openOwnDirectory(folder_, folderError);
    if (folder < 0 || !lockFolder(folder, quittingHolderLimit)) {
        log().error("The instance lock " + path.string() + " cannot be used (" + error.message() +
                    ") nor replaced; running without the one-instance guard");
        if (folder >= 0) ::close(folder);
        return -1;
    }
    fd = openLockFile(path, error);  // another launch may have replaced it meanwhile
    if (fd < 0) {
        log().error("The instance lock " + path.string() + " is not a regular file of this user's own (" +
                    error.message() + "); replaced");
        struct stat status {};
        if (::fstatat(folder, lockName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(status.st_mode)) {
                // Kept aside, never emptied: what it holds is not the app's.
                const std::string aside = std::string(lockName) + ".refused-" + std::to_string(::getpid());
                ::renameat(folder, lockName, folder, aside.c_str());
            } else {
                ::unlinkat(folder, lockName, 0);  // a link goes, never what it points at
            }
        }
        fd = openLockFile(path, error);
        if (fd < 0) {
            log().error("Cannot replace the instance lock " + path.string() + ": " + error.message() +
                        "; running without the one-instance guard");
        }
    }
    ::flock(folder, LOCK_UN);
    ::close(folder);
    return fd;
}

bool SingleInstance::tryLock() {
    if (lockFile_ < 0) {
        lockFile_ = openLock();
        if (lockFile_ < 0) return false;
    }
    return ::flock(lockFile_, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstance::waitForLock(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (tryLock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SingleInstance::Role SingleInstance::claim() {
    if (tryLock()) return Role::primary;
    if (lockFile_ < 0) return Role::unguarded;
    auto answer = ask(folder_, "reopen", answerLimit);
    // No answer: the holder may be a process on its way out (killed, crashed), whose socket and
    // lock go with its last thread a moment apart; this launch is then the only one left and must
    // run. A holder still starting, not yet listening, keeps its lock, and this launch ends.
    if (!answer && waitForLock(answerLimit)) return Role::primary;
    if (answer != std::optional<std::string>("quitting")) {
        log().notice("Another instance runs; asked it to reopen (answer: " + answer.value_or("none") + ")");
        return Role::secondary;
    }
    // The holder is on its way out: its lock goes with its process.
    if (waitForLock(quittingHolderLimit)) return Role::primary;
    log().error("The quitting instance kept its lock; starting without the one-instance guard");
    return Role::unguarded;
}

std::optional<std::string> SingleInstance::ask(const std::filesystem::path& folder, const std::string& message,
                                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::string path = (folder / socketName).string();
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    std::string line = message + "\n";
    std::string received;
    // The holder may take the lock a moment before it listens: keep trying until the limit.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EINPROGRESS || errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, remainingMilliseconds(deadline)) > 0) break;
        }
        if (remainingMilliseconds(deadline) == 0) {
            ::close(fd);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(fd);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return std::nullopt;
    }
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        while (remainingMilliseconds(deadline) > 0 && received.size() <= maximumMessageLength) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, remainingMilliseconds(deadline)) <= 0) break;
            char buffer[80];
            ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
            if (count <= 0) break;
            received.append(buffer, static_cast<std::size_t>(count));
            auto end = received.find('\n');
            if (end != std::string::npos) {
                result = received.substr(0, end);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

bool SingleInstance::listen() {
    const QString path = QString::fromStdString((folder_ / socketName).string());
    // Only the lock's holder gets here: a socket left in the folder is a dead instance's.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        log().error("Cannot listen on " + path.toStdString() + ": " + server->errorString().toStdString());
        delete server;
        return false;
    }
    server_ = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) answer(socket);
    });
    return true;
}

SingleInstance::Request SingleInstance::readRequest(std::string_view received) {
    auto end = received.find('\n');
    if (received.size() > maximumMessageLength + 1 || (end == std::string_view::npos && received.size() > maximumMessageLength))
        return Request::refused;
    if (end == std::string_view::npos) return Request::incomplete;
    return received.substr(0, end) == "reopen" ? Request::reopen : Request::refused;
}

void SingleInstance::answer(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never finishes its message is let go.
    QTimer::singleShot(answerLimit * 2, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
        switch (readRequest(std::string_view(buffered.constData(), static_cast<std::size_t>(buffered.size())))) {
        case Request::incomplete:
            socket->setProperty("buffered", buffered);
            return;
        case Request::refused:
            socket->abort();
            return;
        case Request::reopen:
            break;
        }
        socket->write(quitting_ ? "quitting\n" : "ok\n");
        socket->flush();
        socket->disconnectFromServer();
        log().notice(quitting_ ? "answered a later launch: quitting" : "answered a later launch: ok");
        if (!quitting_) Q_EMIT reopenRequested();
    });
}

}  // namespace tessaly
