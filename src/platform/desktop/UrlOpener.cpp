/*
 * Sorts addresses into settings pages, known by their scheme, and web addresses, and starts a
 * program for each kind. Finding and starting programs go through the two functions given to the
 * constructor, so the choice of program does not depend on how it is run. open() and canOpen()
 * follow the same rules, but canOpen() starts nothing.
 */
#include "platform/desktop/UrlOpener.h"

#include "foundation/Log.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace tessaly {
namespace {

struct SettingsProgram {
    const char* name;
    std::vector<std::string> arguments;
};

// The programs that show a settings page, most specific first; none for an unknown page.
const std::vector<SettingsProgram>& settingsPrograms(std::string_view page) {
    static const std::vector<SettingsProgram> bluetooth{
        {"blueman-manager", {}},
        {"gnome-control-center", {"bluetooth"}},
        {"systemsettings", {"kcm_bluetooth"}},
        {"blueberry", {}},
    };
    static const std::vector<SettingsProgram> sound{
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"systemsettings5", {"kcm_pulseaudio"}},
    };
    static const std::vector<SettingsProgram> none;
    // The whole address must match: "desktop-settings:sound" has programs, while
    // "desktop-settings:sound2" gets the empty list, and open() then returns false.
    if (page == DesktopSettingsPage::bluetooth) return bluetooth;
    if (page == DesktopSettingsPage::sound) return sound;
    return none;
}

bool isSafeWebAddress(const std::string& url) {
    if (!url.starts_with("https://") || url.size() <= 8) return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as a control
        // character; as unsigned it is 195 and passes.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

}  // namespace

DesktopUrlOpener::DesktopUrlOpener()
    : DesktopUrlOpener(
          [](const std::string& name) { return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString(); },
          [](const std::string& program, const std::vector<std::string>& arguments) {
              QStringList list;
              for (const std::string& argument : arguments) list << QString::fromStdString(argument);
              return QProcess::startDetached(QString::fromStdString(program), list);
          }) {}

DesktopUrlOpener::DesktopUrlOpener(FindProgram find, StartProgram start) : find_(std::move(find)), start_(std::move(start)) {}

bool DesktopUrlOpener::open(const std::string& url) {
    static const Logger logger("Workspace");
    if (url.starts_with(DesktopSettingsPage::scheme)) {
        for (const SettingsProgram& program : settingsPrograms(url)) {
            const std::string path = find_(program.name);
            // The first program found ends the search, and its start result is the answer even
            // when that is false.
            if (!path.empty()) return start_(path, program.arguments);
        }
        logger.notice("No settings program on this desktop for " + url);
        return false;
    }
    if (!isSafeWebAddress(url)) {
        logger.notice("Refused to open an address that is not a plain https address");
        return false;
    }
    const std::string opener = find_("xdg-open");
    if (opener.empty()) return false;
    return start_(opener, {url});
}

bool DesktopUrlOpener::canOpen(const std::string& url) const {
    // Mirrors the two branches of open(): a change to what one accepts belongs in the other too,
    // or buttons will not fit what they do.
    if (!url.starts_with(DesktopSettingsPage::scheme)) return isSafeWebAddress(url) && !find_("xdg-open").empty();
    const std::vector<SettingsProgram>& programs = settingsPrograms(url);
    return std::any_of(programs.begin(), programs.end(),
                       [this](const SettingsProgram& program) { return !find_(program.name).empty(); });
}

}  // namespace tessaly
