#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum class LogLevel { Debug, Info, Notice, Error, Fault };
const char* logLevelName(LogLevel level);

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

// A log of one component: subsystem ("local.tessaly.app") plus category ("AudioController").
// Records go to Qt's logging under the category "<subsystem>.<category>" and to any active
// LogCapture. Cheap to copy; safe from any thread except the render path (it allocates).
class Logger {
public:
    Logger(std::string subsystem, std::string category);
    // Uses the app's log subsystem.
    explicit Logger(std::string category);

    void debug(std::string_view message) const { log(LogLevel::Debug, message); }
    void info(std::string_view message) const { log(LogLevel::Info, message); }
    void notice(std::string_view message) const { log(LogLevel::Notice, message); }
    void error(std::string_view message) const { log(LogLevel::Error, message); }
    void fault(std::string_view message) const { log(LogLevel::Fault, message); }
    void log(LogLevel level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

// Collects every record logged while it exists (on any thread), for tests to assert on.
// Captures nest; each sees all records logged during its own lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Messages only, optionally of one category.
    std::vector<std::string> messages(std::string_view category = {}) const;
    // How many messages contain `text`.
    std::size_t count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear();

private:
    friend class Logger;
    void append(const LogRecord& record);
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace tessaly
