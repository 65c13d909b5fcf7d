#pragma once

#include <QProcess>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace tessaly::test {

// A fresh folder under the system's temp folder, removed with everything in it on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME and $XDG_RUNTIME_DIR into a temporary
// folder for the object's lifetime, so that code using the app's folders touches nothing real.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();
    const std::filesystem::path& root() const { return directory_.path(); }

private:
    TemporaryDirectory directory_;
    std::string saved_[4];
    bool had_[4] = {};
};

// Switches the C library's number formatting (LC_NUMERIC) to a locale whose decimal mark is a
// comma, as a German or French desktop session does once Qt applies the user's locale, and puts
// the previous one back on destruction. The locale is compiled once per process with localedef;
// available() is false where that tool or its character map is missing.
class ScopedDecimalCommaLocale {
public:
    ScopedDecimalCommaLocale();
    ~ScopedDecimalCommaLocale();
    ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
    ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;
    bool available() const { return available_; }

private:
    bool available_ = false;
    std::string previous_;
};

// A session bus daemon of the test's own (dbus-daemon), so nothing depends on the machine's bus.
// `address()` is empty when the daemon could not start.
class PrivateBusDaemon {
public:
    PrivateBusDaemon();
    ~PrivateBusDaemon();
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// Runs the event loop until `done` holds, for work that crosses processes; the time limit only
// guards against a hang. Whether `done` holds at the end.
bool runEventLoopUntil(const std::function<bool()>& done, int timeLimitMilliseconds = 30000);

// Waits for `done`, polling every 10 ms, for work across real processes; the limit only guards
// against a hang. Whether `done` held in time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Whether `pid` has ended: no such process, or one that ended and waits for its parent to
// collect it.
bool processGone(pid_t pid);

// What the app logs once it has found the world's applications (its first bridge had them, or it
// is rebuilding for them): a regular expression. Before that, nothing of theirs needs its
// processing, and a quit rightly hands nothing over.
inline constexpr const char* applicationsFoundLog =
    "Protected tap handoff completed [^\n]*applications=[1-9]|Process Tap rebuild reason=application-discovery";

// tests/fixtures/<name>
std::filesystem::path fixture(const std::string& name);
// Where tests leave files for a person to look at (rendered views): <build>/test-output/<name>.
std::filesystem::path outputFile(const std::string& name);
std::string readText(const std::filesystem::path& path);
// Makes a FIFO at `path` (0600).
void makeFifo(const std::filesystem::path& path);
// Runs `work` with file access checked as another user (nobody), so that a mode that lets no one
// read refuses it even when the tests run as root: the calling thread's file-system user is
// changed for the call and put back after it; other threads are not affected.
void asAnotherUser(const std::function<void()>& work);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace tessaly::test
