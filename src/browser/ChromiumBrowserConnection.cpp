/*
 * Connects the panel to Chromium-family browsers by passing calls on to the loopback bridge and to
 * the prepared extension folders. Program lookup, process start and clipboard go through the
 * System functions, so openExtensionSettings() itself holds just the order of steps and the choice
 * of program.
 */
#include "browser/ChromiumBrowserConnection.h"

#include "browser/BrowserLocalBridge.h"
#include "browser/ChromiumLocalExtension.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

namespace tessaly {

ChromiumBrowserConnection::System ChromiumBrowserConnection::standardSystem() {
    return {
        [](const std::string& name) -> std::optional<std::string> {
            const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
            return path.isEmpty() ? std::nullopt : std::optional(path.toStdString());
        },
        [](const std::string& program) { return QProcess::startDetached(QString::fromStdString(program), {}); },
        [](const std::string& text) {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
        },
    };
}

ChromiumBrowserConnection::ChromiumBrowserConnection(BrowserLocalBridge& bridge, System system)
    : bridge_(bridge), system_(std::move(system)) {}

std::vector<std::string> ChromiumBrowserConnection::programs(BrowserKind browser) {
    if (browser == BrowserKind::edge) return {"microsoft-edge", "microsoft-edge-stable"};
    // Every kind other than edge gets this list.
    return {"chromium", "google-chrome", "google-chrome-stable"};
}

void ChromiumBrowserConnection::startBridge() { bridge_.start(); }

void ChromiumBrowserConnection::disconnectBridge() { bridge_.disconnect(); }

std::filesystem::path ChromiumBrowserConnection::preparedExtensionFolder(BrowserKind browser) {
    return ChromiumLocalExtension::preparedFolder(browser);
}

void ChromiumBrowserConnection::openExtensionSettings(BrowserKind browser) {
    // The bridge and the clipboard text come before the program search, so both stay in effect
    // even when the search or the start throws.
    bridge_.start();
    system_.setClipboardText(browser == BrowserKind::edge ? "edge://extensions" : "chrome://extensions");
    for (const auto& name : programs(browser)) {
        if (const auto program = system_.findProgram(name)) {
            // The first program found settles the outcome: if it cannot be started, the later
            // names are not tried.
            if (!system_.startDetached(*program)) throw std::runtime_error("cannot start " + *program);
            return;
        }
    }
    throw std::runtime_error("no browser of this kind is installed");
}

}  // namespace tessaly
