/*
 * Delivers each log record to two places: the active captures, then Qt's logging under a category
 * made on first use. One global mutex guards both the category registry and the list of captures,
 * and a second one in each capture guards its records. Logging takes the global mutex first and
 * the capture's own inside it; code that takes both must keep that order.
 */
#include "foundation/Log.h"

#include "foundation/Identity.h"

#include <QLoggingCategory>

#include <algorithm>
#include <map>
#include <memory>

namespace tessaly {
namespace {

std::mutex registryMutex;

// QLoggingCategory keeps the name pointer; the registry owns both for the process's life.
QLoggingCategory& qtCategory(const std::string& subsystem, const std::string& category) {
    static std::map<std::string, std::pair<std::unique_ptr<std::string>, std::unique_ptr<QLoggingCategory>>> registry;
    std::string name = subsystem + "." + category;
    auto it = registry.find(name);
    if (it == registry.end()) {
        // The name lives on the heap so that its character pointer stays valid when the pair moves
        // into the map; a short string held by value could keep its characters inside the moved
        // object.
        auto stored = std::make_unique<std::string>(name);
        auto logging = std::make_unique<QLoggingCategory>(stored->c_str(), QtInfoMsg);
        it = registry.emplace(name, std::make_pair(std::move(stored), std::move(logging))).first;
    }
    return *it->second.second;
}

std::vector<LogCapture*>& captures() {
    static std::vector<LogCapture*> list;
    return list;
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Notice: return "notice";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
    }
    // Reached only by a value outside the enumeration.
    return "info";
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

Logger::Logger(std::string category) : Logger(identity::logSubsystem, std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    LogRecord record{subsystem_, category_, level, std::string(message)};
    std::lock_guard lock(registryMutex);
    // Captures come before Qt's level checks, so they also receive records whose level is switched
    // off in Qt.
    for (LogCapture* capture : captures()) capture->append(record);
    QLoggingCategory& category = qtCategory(subsystem_, category_);
    QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    switch (level) {
    case LogLevel::Debug:
        if (category.isDebugEnabled()) QMessageLogger(nullptr, 0, nullptr, category.categoryName()).debug().noquote() << text;
        break;
    case LogLevel::Info:
    case LogLevel::Notice:
        if (category.isInfoEnabled()) QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << text;
        break;
    case LogLevel::Error:
    // Fault goes out as a warning too, since Qt's fatal level would end the process.
    case LogLevel::Fault:
        if (category.isWarningEnabled()) QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning().noquote() << text;
        break;
    }
}

LogCapture::LogCapture() {
    std::lock_guard lock(registryMutex);
    captures().push_back(this);
}

// Waits for a log() in progress on another thread, so no append() can reach this capture once it
// has left the list.
LogCapture::~LogCapture() {
    std::lock_guard lock(registryMutex);
    std::erase(captures(), this);
}

void LogCapture::append(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& record : records_) {
        if (category.empty() || record.category == category) result.push_back(record.message);
    }
    return result;
}

// Counts records, not occurrences: a message holding `text` twice adds one, and an empty `text`
// matches every record.
std::size_t LogCapture::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const LogRecord& record) {
        return record.message.find(text) != std::string::npos;
    }));
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace tessaly
