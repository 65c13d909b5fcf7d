/*
 * Finds, prepares and runs a headless Chromium for tests. The static helpers fill in the extension
 * folder and register the native host in the profile, and both must be done before start()
 * launches the browser on them. The object owns the process: output() gathers what it prints and
 * the destructor ends it.
 */
#include "HeadlessChromium.h"

#include "foundation/text/Json.h"
#include "support/TestSupport.h"

#include <QStandardPaths>

#include <unistd.h>

namespace tessaly::test {
namespace fs = std::filesystem;

std::optional<fs::path> HeadlessChromium::executable() {
    // An empty variable counts as unset. A configured path is returned unchecked, so a wrong one
    // shows up only in start().
    if (const char* configured = std::getenv("TESSALY_CHROMIUM"); configured && *configured) return fs::path(configured);
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) return fs::path(found.toStdString());
    }
    return std::nullopt;
}

void HeadlessChromium::prepareExtension(const fs::path& source, const fs::path& destination,
                                        const std::map<std::string, std::string>& values) {
    fs::create_directories(destination);
    for (const auto& file : fs::directory_iterator(source)) {
        std::string text = readText(file.path());
        for (const auto& [name, value] : values) {
            const std::string placeholder = "@" + name + "@";
            // The search resumes behind the inserted value, so a value that contains its own
            // placeholder cannot cause an endless loop.
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
                text.replace(at, placeholder.size(), value);
            }
        }
        writeText(destination / file.path().filename(), text);
    }
}

void HeadlessChromium::registerNativeHost(const fs::path& profile, const std::string& name, const fs::path& program,
                                          const std::string& origin) {
    const fs::path folder = profile / "NativeMessagingHosts";
    fs::create_directories(folder);
    const Json manifest{{"name", name},
                        {"description", "test host"},
                        {"path", program.string()},
                        {"type", "stdio"},
                        {"allowed_origins", Json::array({origin})}};
    // Chromium looks a host up by file name, which must therefore be the host's name followed by
    // ".json".
    writeText(folder / (name + ".json"), manifest.dump(2));
}

HeadlessChromium::HeadlessChromium(fs::path profile, fs::path extension, QProcessEnvironment environment)
    : profile_(std::move(profile)), extension_(std::move(extension)) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

HeadlessChromium::~HeadlessChromium() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // The browser gets 10 s to close by itself before it is killed. Waiting after the kill keeps
    // it from outliving this object and the folders it uses.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// True means that the process runs, not that the page or the extension has loaded, so callers must
// wait for those themselves.
bool HeadlessChromium::start(std::string& error) {
    const auto program = executable();
    if (!program) {
        error = "no chromium";
        return false;
    }
    QStringList arguments{"--headless=new",
                          "--user-data-dir=" + QString::fromStdString(profile_.string()),
                          "--load-extension=" + QString::fromStdString(extension_.string()),
                          "--disable-extensions-except=" + QString::fromStdString(extension_.string()),
                          "--disable-gpu",
                          "--no-first-run",
                          "--no-default-browser-check"};
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0) arguments << "--no-sandbox";
    // Read only here, so setPage() and addArguments() have no effect after the start.
    arguments << extraArguments_ << QString::fromStdString(page_);
    process_.start(QString::fromStdString(program->string()), arguments);
    if (!process_.waitForStarted(30000)) {
        error = process_.errorString().toStdString();
        return false;
    }
    return true;
}

std::string HeadlessChromium::output() {
    // readAll() empties the process's buffer, so the text is collected to let repeated calls
    // return all of it.
    output_ += process_.readAll().toStdString();
    return output_;
}

}  // namespace tessaly::test
