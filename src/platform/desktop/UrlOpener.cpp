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

// The desktops' Bluetooth settings, most specific first.
const std::vector<SettingsProgram>& bluetoothSettingsPrograms() {
    static const std::vector<SettingsProgram> programs{
        {"blueman-manager", {}},
        {"gnome-control-center", {"bluetooth"}},
        {"systemsettings", {"kcm_bluetooth"}},
        {"blueberry", {}},
    };
    return programs;
}

bool isSafeWebAddress(const std::string& url) {
    if (!url.starts_with("https://") || url.size() <= 8) return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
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
    if (url.starts_with(settingsScheme)) {
        const std::string_view pane = std::string_view(url).substr(settingsScheme.size());
        if (pane == "com.apple.BluetoothSettings") {
            for (const SettingsProgram& program : bluetoothSettingsPrograms()) {
                const std::string path = find_(program.name);
                if (!path.empty()) return start_(path, program.arguments);
            }
            logger.notice("No Bluetooth settings program is installed");
            return false;
        }
        // Privacy panes: Linux grants these without a settings page.
        logger.notice("No settings page on this desktop for " + std::string(pane));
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

}  // namespace tessaly
