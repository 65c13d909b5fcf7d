/*
 * Gives tests disposable surroundings on the real operating system, and ways to wait for work that
 * ends outside the calling code. The scoped types take a folder, a bus process, environment
 * variables or a number locale in their constructors and give it back in their destructors, so a
 * test holds them as local objects for as long as it needs the change. Environment variables and
 * the C locale belong to the whole process, so scopes that change the same one must nest.
 */
#include "support/TestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace tessaly::test {
namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the six X's in place, so it needs this writable string, which then holds
    // the real name.
    std::string pattern = (fs::temp_directory_path() / "tessaly-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // `done` is asked before the clock, so even a limit of zero gives it one chance. The thread
    // sleeps between tries and delivers no Qt events; a condition that depends on them needs
    // runEventLoopUntil.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // The state is the first field after the command's closing parenthesis.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Searched from the end because a command name may itself contain parentheses: in "42 (a) b) Z
    // 1" the last one is followed by a space and then the state, Z for a zombie. An unreadable
    // file leaves the text empty and counts as not gone.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

PrivateBusDaemon::PrivateBusDaemon() {
    // Without forking, the daemon stays this QProcess's own child, so the destructor's terminate()
    // reaches it. It prints its address to standard output, where readLine() picks it up.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (daemon_.waitForStarted() && daemon_.waitForReadyRead()) address_ = QString(daemon_.readLine()).trimmed();
}

PrivateBusDaemon::~PrivateBusDaemon() {
    daemon_.terminate();
    daemon_.waitForFinished();
}

bool runEventLoopUntil(const std::function<bool()>& done, int timeLimitMilliseconds) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeLimitMilliseconds, &loop, &QEventLoop::quit);
    poll.start(1);
    // Asked first so that a condition that already holds costs no loop run. `done` is called again
    // after the loop, so it must give the same answer when repeated.
    if (!done()) loop.exec();
    return done();
}

void makeFifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

void asAnotherUser(const std::function<void()>& work) {
    if (::geteuid() != 0) return work();
    // Per thread: the system calls change only the calling thread's file-system identity, and
    // going back to 0 gives the thread its file capabilities again.
    struct Restore {
        // A destructor, so the identity also comes back when `work` throws.
        ~Restore() {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    } restore;
    ::setfsgid(65534);
    ::setfsuid(65534);
    work();
}

namespace {
const char* const xdgVariables[4] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

ScopedXdgHome::ScopedXdgHome() {
    for (int i = 0; i < 4; ++i) {
        // had_ tells a variable that was set but empty from one that was unset; the destructor
        // restores the first and removes the second.
        if (const char* value = std::getenv(xdgVariables[i])) {
            had_[i] = true;
            saved_[i] = value;
        }
        fs::path folder = directory_.path() / xdgVariables[i];
        fs::create_directories(folder);
        ::setenv(xdgVariables[i], folder.c_str(), 1);
    }
}

// The variables are put back here, before the member directory_ is destroyed and deletes the
// folders they pointed to.
ScopedXdgHome::~ScopedXdgHome() {
    for (int i = 0; i < 4; ++i) {
        if (had_[i]) ::setenv(xdgVariables[i], saved_[i].c_str(), 1);
        else ::unsetenv(xdgVariables[i]);
    }
}

fs::path fixture(const std::string& name) { return fs::path(TESSALY_TEST_FIXTURES) / name; }

fs::path outputFile(const std::string& name) {
    const char* base = std::getenv("TESSALY_TEST_OUTPUT");
    // A variable that is set but empty counts as unset.
    fs::path folder = base && *base ? fs::path(base) : fs::temp_directory_path() / "tessaly-test-output";
    fs::create_directories(folder);
    return folder / name;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace {

constexpr const char* decimalCommaLocaleName = "xx_DECIMALCOMMA.UTF-8";

// The folder holding the compiled locale, or empty when it could not be made. Built once; kept
// for the rest of the process (the C library may map its files at any later setlocale call).
const fs::path& decimalCommaLocaleFolder() {
    static const fs::path folder = [] {
        const fs::path root = fs::temp_directory_path() / ("tessaly-locale-" + std::to_string(::getpid()));
        std::error_code error;
        fs::create_directories(root, error);
        const fs::path source = root / "decimal-comma.def";
        writeText(source,
                  "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                                    (root / decimalCommaLocaleName).string() + "' >/dev/null 2>&1";
        [[maybe_unused]] int status = std::system(command.c_str());  // -c reports the missing categories
        // The compiled file decides, not the exit status, which the missing categories can make
        // nonzero even when LC_NUMERIC was written.
        return fs::exists(root / decimalCommaLocaleName / "LC_NUMERIC") ? root : fs::path();
    }();
    return folder;
}

}  // namespace

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale() {
    // A null locale only queries. The name is copied because a later setlocale call may overwrite
    // the returned string.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) previous_ = current;
    const fs::path& folder = decimalCommaLocaleFolder();
    if (folder.empty()) return;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // LOCPATH is needed only while setlocale looks the name up. On failure setlocale returns null
    // and leaves the current locale in force.
    available_ = std::setlocale(LC_NUMERIC, decimalCommaLocaleName) != nullptr;
    ::unsetenv("LOCPATH");
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, previous_.empty() ? "C" : previous_.c_str());
}

}  // namespace tessaly::test
