#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"
#include "panel/ApplicationMenu.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class PanelContext;
class VolumeMenuModel;

// What the quick panel shows and does for the outputs that play some applications of their own
// (independent outputs), in demonstration mode on the demonstration model. Main thread only.

// The independent outputs in the list's order: the demonstration's or the controller's.
std::vector<AudioOutputDeviceInfo> displayedIndependentOutputs(PanelContext& panel);
// Whether `uid` is still one of them.
bool isIndependentOutput(PanelContext& panel, const std::string& uid);
// The outputs with a card of their own beside the default output's, in the list's order: the
// independent outputs, and the virtual outputs the desktop sends some visible application to
// while routing is on. A virtual output is never a routing target: its card shows its name and
// its applications, without volume, mute or menu, and takes no drop.
std::vector<AudioOutputDeviceInfo> displayedOutputGroups(PanelContext& panel);

// The volume row of one independent output.
struct IndependentOutputValues {
    std::string name;
    std::string icon;  // the output's symbol
    double volume = 0;
    double sliderUpperEnd = 1;
    bool muted = false;
    // "speaker.slash.fill" while muted or at 0, else "speaker.wave.2.fill"; orange only while muted.
    std::string symbol;
    bool symbolWarns = false;
    int percent = 0;
    std::string percentText;
    ApplicationMenuState menu;
};
IndependentOutputValues independentOutputValues(PanelContext& panel, const AudioOutputDeviceInfo& device);

// The percent shown for an output's volume: the volume with the output's boost applied when it is
// on (so more than 100 can show); the plain rounded volume in demonstration mode.
int independentOutputPercent(PanelContext& panel, const AudioOutputDeviceInfo& device);

void toggleIndependentOutputMute(PanelContext& panel, const AudioOutputDeviceInfo& device);
void setIndependentOutputVolume(PanelContext& panel, const AudioOutputDeviceInfo& device, double value);

// Carries out a choice of an output's actions menu: nothing while controls are off or once the
// output is no longer independent (a menu left open after it went away). `showSound` opens the
// output's sound window.
void performIndependentMenuAction(VolumeMenuModel& panel, const ApplicationMenuAction& action,
                                  const AudioOutputDeviceInfo& device,
                                  const std::function<void(const AudioOutputDeviceInfo&)>& showSound);

// The drop key of the card of `uid`, or of the default output's card with none.
std::string outputDropTarget(const std::optional<std::string>& uid);
// Whether the application `bundleID` may be dropped on the card of output `uid` (none: the default
// output's card) now: never in demonstration mode, with routing off or controls off, for an
// application the controller does not list or a simulator's; the default card takes only a routed
// application, an output's card any listed application not already routed there.
bool outputDropAccepts(PanelContext& panel, const std::optional<std::string>& uid, const std::string& bundleID);
// Routes the dropped application to `uid`, or back to the default output with none.
void moveApplicationToOutput(PanelContext& panel, const std::optional<std::string>& uid, const std::string& bundleID);

}  // namespace tessaly
