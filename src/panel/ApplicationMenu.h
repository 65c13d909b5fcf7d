#pragma once

#include "model/applications/BrowserKind.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "model/tone/ToneEqualizerConfiguration.h"
#include "model/tone/TonePreset.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The snapshot an application, master or independent-output menu is built from: everything the
// menu shows, rebuilt whenever its view is. The menu never reaches the controller; it reports
// the chosen item as an ApplicationMenuAction.
struct ApplicationMenuState {
    std::string bundleID{};  // empty for the master volume
    std::string name{};
    bool isPinned = false;
    bool controlEnabled = false;
    bool supportsProcessing = false;
    ToneEqualizerConfiguration equalizer{};
    std::vector<TonePreset> soundOptions{};  // built-in presets first, then the user's
    std::optional<BrowserKind> browser{};
    std::optional<bool> volumeBoostEnabled{};  // absent: no boost item
    std::optional<float> maximumVolume{};      // absent: no limit line
    bool isGlobal = false;
    bool isIndependentOutput = false;
    std::vector<AudioOutputDeviceInfo> outputDevices{};
    std::optional<std::string> outputDeviceUID{};  // absent: follows the system output
};

// One chosen menu item. The action names no target: whoever receives it knows the application or
// output its menu belongs to, and ignores the cases that do not apply there.
class ApplicationMenuAction {
public:
    // In declaration order.
    enum class Kind {
        setVolumeBoost,
        assignPreset,
        selectOutputDevice,
        tabSettings,
        togglePin,
        hide,
        muteAndHide,
        editEqualizer,
        createPreset,
        closeIndependentOutput,
        editOutputSound,
    };
    static constexpr int caseCount = 11;

    // The new boost state.
    static ApplicationMenuAction setVolumeBoost(bool enabled) { return {Kind::setVolumeBoost, enabled, {}}; }
    // A preset id; none: follow the global preset (application menus).
    static ApplicationMenuAction assignPreset(std::optional<std::string> presetID) {
        return {Kind::assignPreset, false, std::move(presetID)};
    }
    // An output's uid; none: follow the system output.
    static ApplicationMenuAction selectOutputDevice(std::optional<std::string> uid) {
        return {Kind::selectOutputDevice, false, std::move(uid)};
    }
    // A case without payload.
    static ApplicationMenuAction plain(Kind kind) { return {kind, false, {}}; }

    Kind kind() const { return kind_; }
    // setVolumeBoost's payload.
    bool boostEnabled() const { return boostEnabled_; }
    // assignPreset's preset id.
    const std::optional<std::string>& presetID() const { return text_; }
    // selectOutputDevice's uid.
    const std::optional<std::string>& outputDeviceUID() const { return text_; }

    friend bool operator==(const ApplicationMenuAction&, const ApplicationMenuAction&) = default;

private:
    ApplicationMenuAction(Kind kind, bool boostEnabled, std::optional<std::string> text)
        : kind_(kind), boostEnabled_(boostEnabled), text_(std::move(text)) {}

    Kind kind_;
    bool boostEnabled_;
    std::optional<std::string> text_;
};

// Receives a chosen action on the main thread, at most once per chosen item.
using ApplicationMenuPerform = std::function<void(const ApplicationMenuAction&)>;

}  // namespace tessaly
