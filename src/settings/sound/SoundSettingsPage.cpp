/*
 * Builds the Sound tab as a column of cards whose controls read from the sound options and write
 * back through their setters. User input goes from a control to a setter; the options and the
 * output state then announce a change, and showSource() brings the whole page in line again. The
 * page holds both sources by reference, so they must outlive it. Rows are switched on and off by
 * their own option, while two whole cards also depend on whether the output's volume can be set.
 */
#include "settings/sound/SoundSettingsPage.h"

#include "controller/components/outputs/PublishedOutputState.h"
#include "controller/components/sound/SoundOptionControls.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "panel/PanelServices.h"
#include "settings/kit/SettingsBindingAdapters.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsSection.h"
#include "settings/sound/SoundSettingsRules.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {
namespace {

ProductLabel* sideLabel(std::string_view text, QWidget* parent) {
    auto* label = new ProductLabel(L10n::qtext(text), ProductFont::system(12), parent);
    label->setTextStyle(ProductTextStyle::secondary);
    return label;
}

// Disabled and at half opacity while the output's volume cannot be set; one effect per card.
void applyVolumeRule(SettingsSection* card, bool enabled) {
    // Disabling the card blocks input to everything in it, whatever the state of its single rows.
    card->setEnabled(enabled);
    if (enabled) {
        // Qt deletes the installed effect when another one or null is set, so no pointer to it may
        // be kept.
        card->setGraphicsEffect(nullptr);
    } else if (!card->graphicsEffect()) {
        // Reached only when the card has no effect yet, so repeated refreshes of a disabled card
        // keep the one they find.
        auto* dim = new QGraphicsOpacityEffect(card);
        dim->setOpacity(SoundSettingsRules::unsupportedCardOpacity);
        card->setGraphicsEffect(dim);
    }
}

// Why `card` (of the volume rule) is disabled: in line with its texts, outside its dimming.
ProductLabel* volumeRuleNote(const SettingsSection* card) {
    auto* note = new ProductLabel(L10n::qtext("该输出暂不支持音量控制"), ProductFont::system(12));
    note->setTextStyle(ProductTextStyle::secondary);
    note->setWordWrap(true);
    // The card's own margins and those of its layout add up, so 2 and 14 on the left would indent
    // the note by 16. The card must already have its layout here, since the pointer is used
    // without a check.
    const QMargins inset = card->contentsMargins() + card->layout()->contentsMargins();
    note->setContentsMargins(inset.left(), 0, inset.right(), 0);
    return note;
}

// `note` just above `card`, closer than the page's cards are to each other, so it reads as the card's.
QWidget* noted(ProductLabel* note, SettingsSection* card) {
    // Adding the note and the card to this layout makes the block their parent, so they are
    // deleted with it. The note stays a sibling of the card and is not touched by the card's
    // disabling or opacity.
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(note);
    column->addWidget(card);
    return block;
}

}  // namespace

// ---- Balance row

ChannelBalanceRow::ChannelBalanceRow(SoundOptionControls& options, const SettingsKit& kit, QWidget* parent)
    : QWidget(parent), options_(options) {
    // Wraps reading and setting the balance for the slider only, so that its moves are recorded as
    // adjustments. The closures capture the options and not the row; the slider's double is
    // narrowed to float before it reaches the setter.
    trackedSet_ = AnalyticsUI::tracking<double>(
        AnalyticsControl::settingsSoundPaneSlider1, AnalyticsInteraction::adjust,
        [&options] { return double(controllerValue(options, &SoundOptionControls::channelBalance)); },
        [&options](const double& balance) {
            callControllerSetter(float(balance), options, &SoundOptionControls::setChannelBalance);
        });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(sideLabel("左", this), 0, Qt::AlignVCenter);
    slider_ = new SettingsSlider(this);
    slider_->setTint(kit.activeAccent);
    slider_->setAccessibleName(L10n::qtext("声道平衡"));
    row->addWidget(slider_, 1, Qt::AlignVCenter);
    row->addWidget(sideLabel("右", this), 0, Qt::AlignVCenter);
    auto* centre = new ProductButton(L10n::qtext("居中"), ProductButton::Style::secondary, this);
    centre_ = centre;
    row->addWidget(centre, 0, Qt::AlignVCenter);

    // User moves only: showing the source's value does not come back through here.
    connect(slider_, &QSlider::actionTriggered, this, [this](int) { userMoved(); });
    connect(centre, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::settingsSoundPaneButton1, false, [this] {
                // Calls the setter directly and not through trackedSet_, otherwise one click would
                // also be recorded as a slider adjustment.
                callControllerSetter(0.0f, options_, &SoundOptionControls::setChannelBalance);
                refresh();
            }));
    // Gives the slider its first position from the options; until then it stands at its own
    // default.
    refresh();
}

// Qt emits actionTriggered once the slider position has moved but before value() follows, so the
// position is read here; value() would give the previous step. The refresh afterwards shows what
// the options hold now, which may differ from what was asked for.
void ChannelBalanceRow::userMoved() {
    if (applying_) return;
    trackedSet_(SettingsSliderRow::valueAt(slider_->sliderPosition(), -1, 1));
    refresh();
}

// Puts the options' balance on the slider as a step of the range -1 to 1. applying_ is set around
// setValue() so that userMoved() ignores an action arriving meanwhile and the shown value is not
// written back.
void ChannelBalanceRow::refresh() {
    applying_ = true;
    slider_->setValue(SettingsSliderRow::stepFor(options_.channelBalance(), -1, 1));
    applying_ = false;
}

// ---- Page

SoundSettingsPage::SoundSettingsPage(const PublishedOutputState& outputs, SoundOptionControls& options,
                                     EqualizerEditorServices* equalizer, const SettingsKit& kit, SoundSettingsHost host,
                                     QWidget* parent)
    : SettingsScroll(parent), outputs_(outputs), options_(options) {
    using Options = SoundOptionControls;
    // Makes a toggle from a getter and setter pair of the options, passed as member pointers. Its
    // captures are references, so it may be used only while the constructor runs.
    auto toggle = [&](AnalyticsControl control, std::string_view title, std::string_view description, auto property,
                      auto setter) {
        return kit.settingToggle(control, title, description, controllerBinding(options, property, setter));
    };
    // Returns a new divider at each call, because a widget can stand in only one place.
    auto divider = [] { return new ProductDivider(Qt::Horizontal); };

    // 1. The full editor of the global equaliser.
    if (equalizer) {
        // Without the editor services this block is skipped: equalizer() then returns null and the
        // host's callbacks are not used.
        ToneEqualizerViewArguments arguments;
        arguments.compact = false;
        arguments.isAnalysisActive = true;
        arguments.identity = "settings-sound";
        // Both callbacks are handed on as the host gave them; the page itself does not call them.
        arguments.onRequestStandardRange = host.requestStandardEqualizerRange;
        arguments.onConfigureApplications = host.configureApplications;
        equalizer_ = equalizer->makeToneEqualizerView(arguments, column());
        addContent(equalizer_);
    }

    // 2. "均衡音量".
    balanced_ = kit.settingsSection(
        "均衡音量", "waveform", {},
        {toggle(AnalyticsControl::settingsSoundPanesettingToggle8, "自动平衡大小声",
                "让轻声更清楚、响声不那么响。自动提高较轻的声音、柔和压低较响的声音，减少对白、音乐和音效之间的音量差异。",
                &Options::nightModeEnabled, &Options::setNightModeEnabled)});
    // The note copies the card's margins, so it can be made only after the card.
    balancedNote_ = volumeRuleNote(balanced_);
    addContent(noted(balancedNote_, balanced_));

    // 3. "音量放大" and "音量安全".
    SettingsSliderOptions boost;
    boost.control = AnalyticsControl::settingsVolumeBoostGain;
    boost.title = "放大强度";
    // The slider works in intensity, not in gain: by the scale given in SoundSettingsRules.h, a
    // gain of 2.5 shows as 1 + 1.5 / 6 = 1.25 and a gain of 4 as 1.5. The set callback below
    // converts back, so the options receive a gain.
    boost.value = [&options] { return SoundSettingsRules::boostIntensity(options.volumeBoostGain()); };
    boost.lower = 1.0;
    boost.upper = 1.5;
    boost.enabled = options.volumeBoostEnabled();
    boost.showsIntensity = true;
    boost.set = [&options](float intensity) { options.setVolumeBoostGain(SoundSettingsRules::boostGain(intensity)); };
    boostSlider_ = kit.volumeSlider(std::move(boost));
    boost_ = kit.settingsSection("音量放大", "speaker.wave.3.fill", {},
                                 {toggle(AnalyticsControl::settingsVolumeBoostEnabled, "音量放大",
                                         "放大当前输出设备的声音，并抑制过高峰值以减少失真。", &Options::volumeBoostEnabled,
                                         &Options::setVolumeBoostEnabled),
                                  boostSlider_});
    // This card and the safety card are added without a note, since showSource() applies the
    // volume rule only to the balanced-volume and channel cards.
    addContent(boost_);

    SettingsSliderOptions limit;
    limit.control = AnalyticsControl::settingsSoundQualityAndSafetySectionsvolumeSlider1;
    limit.title = "最大音量";
    // Shows the stored limit capped at the current upper bound: 1.4 stored under a bound of 1.2
    // shows 1.2, and the stored 1.4 stays.
    limit.value = [&options] {
        return SoundSettingsRules::maximumVolumeSlider(options.maximumVolume(), options.maximumVolumeSettingUpperBound()).shown;
    };
    limit.lower = SoundSettingsRules::LimitSlider::lower;
    // Only the range at the time of building; showSource() sets it anew whenever the bound may
    // have moved.
    limit.upper = SoundSettingsRules::maximumVolumeSlider(options.maximumVolume(), options.maximumVolumeSettingUpperBound()).upper;
    limit.enabled = options.maximumVolumeEnabled();
    limit.set = [&options](float value) { options.setMaximumVolume(value); };
    limitSlider_ = kit.volumeSlider(std::move(limit));
    safety_ = kit.settingsSection(
        "音量安全", "shield.fill", {},
        {toggle(AnalyticsControl::settingsSoundQualityAndSafetySectionssettingToggle6, "限制最大音量",
                "防止误操作将音量调得过高", &Options::maximumVolumeEnabled, &Options::setMaximumVolumeEnabled),
         limitSlider_, divider(),
         toggle(AnalyticsControl::settingsSoundQualityAndSafetySectionssettingToggle7, "设备切换音频保护",
                "切换输出设备时，声音逐渐过渡到目标设备的音量。此设置不跟随设备配置记忆。",
                &Options::deviceSwitchProtectionEnabled, &Options::setDeviceSwitchProtectionEnabled),
         divider(),
         toggle(AnalyticsControl::settingsSoundQualityAndSafetySectionsproSettingToggle1, "接管音频时淡入",
                "Tessaly 开始接管音频时，让声音从静音逐渐恢复到设定音量。", &Options::startupFadeInEnabled,
                &Options::setStartupFadeInEnabled),
         divider(),
         toggle(AnalyticsControl::settingsSoundPanesettingToggle11, "播放时音频突变保护",
                "让声音平滑变化，避免突然跳变。在恢复播放、拖动进度或大幅调节音量时平滑过渡。"
                "静音后响起的声音会在约 35 毫秒内淡入，短促的提示音和敲击声会变弱；需要清脆起音时请关闭。",
                &Options::suddenChangeProtectionEnabled, &Options::setSuddenChangeProtectionEnabled),
         divider(),
         toggle(AnalyticsControl::settingsLifecycleTransition, "退出与重启时平滑衔接",
                "重启时保持当前音量播放；退出时，对无法直接调节音量的设备平滑恢复系统输出。",
                &Options::lifecycleTransitionEnabled, &Options::setLifecycleTransitionEnabled)});
    addContent(safety_);

    // 4. "声道控制".
    balance_ = new ChannelBalanceRow(options, kit);
    channels_ = kit.settingsSection(
        "声道控制", "slider.horizontal.below.rectangle", {},
        {balance_, divider(),
         toggle(AnalyticsControl::settingsSoundPanesettingToggle9, "单声道输出", "将左右声道混合后同时输出",
                &Options::monoOutputEnabled, &Options::setMonoOutputEnabled),
         divider(),
         toggle(AnalyticsControl::settingsSoundPanesettingToggle10, "交换左右声道", "适用于扬声器接线或摆放方向相反的情况",
                &Options::swapChannelsEnabled, &Options::setSwapChannelsEnabled)});
    channelNote_ = volumeRuleNote(channels_);
    addContent(noted(channelNote_, channels_));

    // Connected once every card and row exists, because showSource() uses them without null
    // checks. All three signals lead to the same full refresh, so it does not matter which value
    // changed.
    connect(&outputs, &PublishedOutputState::supportsSoftwareVolumeChanged, this, &SoundSettingsPage::showSource);
    connect(&outputs, &PublishedOutputState::supportsNativeVolumeChanged, this, &SoundSettingsPage::showSource);
    connect(&options, &SoundOptionControls::changed, this, &SoundSettingsPage::showSource);
    // The signals report only later changes, so the first state, including the notes' visibility
    // and the dimming, has to be set here.
    showSource();
}

// The selection comes last so that the search is already empty and the scroll already requested
// when the Applications tab appears. All three functions must be set: calling an empty
// std::function throws.
void SoundSettingsPage::handOff(const std::function<void()>& clearSearch, const std::function<void()>& requestScroll,
                                const std::function<void()>& selectApplications) {
    clearSearch();
    requestScroll();
    selectApplications();
}

void SoundSettingsPage::showSource() {
    // The upper bound can move with the options, so the range is worked out at every refresh. If
    // it falls from 1.5 to 1 while 1.3 is stored, the slider ends at 1 and shows 1; once the bound
    // rises again, 1.3 comes back.
    const auto limit = SoundSettingsRules::maximumVolumeSlider(options_.maximumVolume(), options_.maximumVolumeSettingUpperBound());
    // A new range only shows the limit again; it never writes it.
    limitSlider_->setRange(SoundSettingsRules::LimitSlider::lower, limit.upper);
    limitSlider_->setRowEnabled(options_.maximumVolumeEnabled());
    boostSlider_->setRowEnabled(options_.volumeBoostEnabled());
    // Either kind of volume support is enough; only when both are missing are the two cards
    // disabled and their notes shown.
    const bool volume = SoundSettingsRules::volumeCardsEnabled(outputs_.supportsSoftwareVolume(), outputs_.supportsNativeVolume());
    applyVolumeRule(balanced_, volume);
    applyVolumeRule(channels_, volume);
    balancedNote_->setVisible(!volume);
    channelNote_->setVisible(!volume);
    // Runs last, so that the controls take their values on the range set above.
    for (auto* card : {balanced_, boost_, safety_, channels_}) SettingsBoundView::refreshAll(card);
}

}  // namespace tessaly
