#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class BrowserTabViewFactory;
class PanelWindowServices;
class Scheduler;
class SettingsStore;
class VolumeMenuModel;

// What every section of the quick panel is built with: the panel's model, the shell's windows and
// quit, the settings the panel writes, the scheduler that steps its motion, the reduce-motion
// setting and the desktop's major version (none on Linux). Main thread only.
struct PanelSectionContext {
    VolumeMenuModel& model;
    PanelWindowServices& windows;
    SettingsStore& defaults;
    Scheduler& scheduler;
    // Read at every animation; by default the appearance environment's setting.
    std::function<bool()> reduceMotion{};
    std::optional<int> systemMajorVersion{};
    // The browser tab rows and extension menus of the application lists; none shows neither.
    BrowserTabViewFactory* browserTabViews = nullptr;
    // Opens an address in the browser; by default the desktop's handler for it.
    std::function<void(const std::string&)> openInBrowser{};

    bool reducesMotion() const;
    void openURL(const std::string& address) const;
};

}  // namespace tessaly
