#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessaly::test {

// A Chromium without a window, on a private profile, with one unpacked extension loaded: how the
// browser-tab tests meet a real browser and its extension. As root it runs without the sandbox.
// Native messaging hosts are registered in the profile's own NativeMessagingHosts folder, and the
// browser passes the caller's origin as a host's first argument.
class HeadlessChromium {
public:
    // $TESSALY_CHROMIUM, else "chromium" or "chromium-browser" on the path; none when absent.
    static std::optional<std::filesystem::path> executable();

    // Copies an extension folder, replacing every "@NAME@" in its files by the value of NAME.
    static void prepareExtension(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 const std::map<std::string, std::string>& values);
    // Registers a native messaging host that `origin` ("chrome-extension://<id>/") may start.
    static void registerNativeHost(const std::filesystem::path& profile, const std::string& name,
                                   const std::filesystem::path& program, const std::string& origin);

    HeadlessChromium(std::filesystem::path profile, std::filesystem::path extension, QProcessEnvironment environment);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // The page the browser opens (about:blank unless set) and further command-line arguments.
    void setPage(const std::string& url) { page_ = url; }
    void addArguments(const QStringList& arguments) { extraArguments_ << arguments; }

    // False (with the reason) when the browser could not be started.
    bool start(std::string& error);
    // The browser's own output so far, for a failure message.
    std::string output();

private:
    std::filesystem::path profile_;
    std::filesystem::path extension_;
    std::string page_ = "about:blank";
    QStringList extraArguments_;
    QProcess process_;
    std::string output_;
};

}  // namespace tessaly::test
