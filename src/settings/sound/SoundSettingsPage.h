#pragma once

#include "settings/kit/SettingsBoundView.h"
#include "settings/kit/SettingsScroll.h"

#include <array>
#include <functional>

class QAbstractButton;

namespace tessaly {

class EqualizerEditorServices;
class ProductLabel;
class PublishedOutputState;
class SettingsSection;
class SettingsSlider;
class SettingsSliderRow;
class SoundOptionControls;
struct SettingsKit;

// What only the settings window does for the Sound tab's equaliser.
struct SoundSettingsHost {
    // The extended range was switched off and the store refused (presets beyond ±12 dB).
    std::function<void()> requestStandardEqualizerRange{};
    // "前往配置": clear the application search, ask for the scroll to the application tone
    // list, select the Applications tab (SoundSettingsPage::handOff does these in order).
    std::function<void()> configureApplications{};
};

// The balance row of "声道控制": "左", a continuous slider from -1 to 1 without readout, "右",
// and "居中". Every move hands the slider's value (both ends exact) to the balance setter,
// tracked as an `adjust`; "居中" records its click, then sets 0, also when already centred.
// Showing the source never calls the setter. Main thread.
class ChannelBalanceRow : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    ChannelBalanceRow(SoundOptionControls& options, const SettingsKit& kit, QWidget* parent = nullptr);

    SettingsSlider* slider() const { return slider_; }
    QAbstractButton* centreButton() const { return centre_; }

    void refresh() override;

private:
    void userMoved();

    SoundOptionControls& options_;
    std::function<void(const double&)> trackedSet_;
    SettingsSlider* slider_;
    QAbstractButton* centre_;
    bool applying_ = false;
};

// The Sound tab: the full equaliser editor on the global store, then "均衡音量", "音量放大",
// "音量安全" and "声道控制". It keeps no state: every control shows the source's value again
// after each change the source or the options announce. "均衡音量" and "声道控制" are disabled and drawn at
// half opacity (one opacity effect per card) while the output has neither software nor native
// volume. The maximum-volume slider's range follows the boost without ever writing the limit.
// Main thread.
class SoundSettingsPage : public SettingsScroll {
    Q_OBJECT
public:
    // `equalizer` makes the editor; none: the page shows no editor (tests of the cards).
    SoundSettingsPage(const PublishedOutputState& outputs, SoundOptionControls& options, EqualizerEditorServices* equalizer,
                      const SettingsKit& kit,
                      SoundSettingsHost host, QWidget* parent = nullptr);

    // The hand-off of "前往配置" in its order: the search emptied, the scroll asked for, the
    // Applications tab selected.
    static void handOff(const std::function<void()>& clearSearch, const std::function<void()>& requestScroll,
                        const std::function<void()>& selectApplications);

    QWidget* equalizer() const { return equalizer_; }
    SettingsSection* balancedVolumeCard() const { return balanced_; }
    SettingsSection* boostCard() const { return boost_; }
    SettingsSection* safetyCard() const { return safety_; }
    SettingsSection* channelCard() const { return channels_; }
    SettingsSliderRow* boostSlider() const { return boostSlider_; }
    SettingsSliderRow* limitSlider() const { return limitSlider_; }
    ChannelBalanceRow* balanceRow() const { return balance_; }
    // Above each card that the volume rule disables: why it is disabled; shown only then.
    ProductLabel* balancedVolumeNote() const { return balancedNote_; }
    ProductLabel* channelNote() const { return channelNote_; }

    // Shows the source's values again: controls, the volume rule, the limit's range.
    void showSource();

private:
    const PublishedOutputState& outputs_;
    SoundOptionControls& options_;
    QWidget* equalizer_ = nullptr;
    SettingsSection* balanced_;
    SettingsSection* boost_;
    SettingsSection* safety_;
    SettingsSection* channels_;
    SettingsSliderRow* boostSlider_;
    SettingsSliderRow* limitSlider_;
    ChannelBalanceRow* balance_;
    ProductLabel* balancedNote_;
    ProductLabel* channelNote_;
};

}  // namespace tessaly
