#include "panel/PanelServices.h"

#include <QWidget>

#include <stdexcept>

namespace tessaly {

namespace {
[[noreturn]] void unavailable() { throw std::runtime_error("browser connection not available in this build"); }
}  // namespace

void InertBrowserConnectionService::startBridge() { unavailable(); }
void InertBrowserConnectionService::disconnectBridge() { unavailable(); }
std::filesystem::path InertBrowserConnectionService::preparedExtensionFolder(BrowserKind) { unavailable(); }
void InertBrowserConnectionService::openExtensionSettings(BrowserKind) { unavailable(); }

QWidget* InertEqualizerEditorServices::makeToneEqualizerView(const ToneEqualizerViewArguments&, QWidget* parent) {
    return new QWidget(parent);
}

}  // namespace tessaly
