/*
 * Holds the fixed table that ties each analytics control to a text name and a Chinese label, and
 * converts between controls, interactions and their text. A control is turned into text by direct
 * array access with its enum value, which works because a compile-time check proves that row i
 * holds the control with value i. Text is turned into a control through a hash map built from the
 * same table at first use, so both directions follow one source. Interactions use a small name
 * array both ways. Nothing changes once built, and the views and spans handed out stay valid for
 * the whole run.
 */
#include "telemetry/core/AnalyticsControl.h"

#include <array>
#include <unordered_map>

namespace tessaly {
namespace {

// One table entry. The two texts are views of string literals, so a row owns no memory, the table
// can be constexpr, and views copied out to callers stay valid as long as the program runs.
struct ControlRow {
    // Repeats what the row's position already says, so that the compile-time check has something
    // to compare with the index. The lookups by control do not read it; the reverse map and the
    // list of all controls do, as the value they give back.
    AnalyticsControl control;
    // The name that leaves this table for events: FirebaseTelemetry sends it as the "control"
    // parameter, and a click on playerNext gives the breadcrumb "interaction.player.next.click".
    // It cannot be derived from the enumerator, since statusItem is "menu.status_item" and
    // browserTabSettingsNavigation is "browser.tabs.settings_navigation". Renaming an enumerator
    // leaves it untouched, while editing the text makes the reverse lookup stop recognising the
    // old name.
    std::string_view rawValue;
    // Text for people, written as an area, a slash and an action, so playerNext reads "播放/下一首". No
    // lookup here goes from this text back to a control, so rewording it does not affect rawValue
    // or the reverse map.
    std::string_view displayName;
};

// clang-format off
constexpr std::array<ControlRow, analyticsControlCount> controlRows{{
    {AnalyticsControl::browserEdgeFolder, "browser.edge.folder", "浏览器/Edge扩展文件夹"},
    {AnalyticsControl::browserEdgeSettings, "browser.edge.settings", "浏览器/复制Edge管理页地址"},
    {AnalyticsControl::browserChromeFolder, "browser.chrome.folder", "浏览器/Chrome扩展文件夹"},
    {AnalyticsControl::browserChromeSettings, "browser.chrome.settings", "浏览器/复制Chrome管理页地址"},
    {AnalyticsControl::browserTabsPair, "browser.tabs.pair", "浏览器/配对标签页扩展"},
    {AnalyticsControl::browserTabsDisconnect, "browser.tabs.disconnect", "浏览器/断开标签页扩展"},
    {AnalyticsControl::browserExtensionMore, "browser.extension.more", "浏览器扩展/更多菜单"},
    {AnalyticsControl::browserExtensionCode, "browser.extension.code", "浏览器扩展/编辑配对码"},
    {AnalyticsControl::browserExtensionConnect, "browser.extension.connect", "浏览器扩展/连接扩展"},
    {AnalyticsControl::browserExtensionDisconnect, "browser.extension.disconnect", "浏览器扩展/断开扩展"},
    {AnalyticsControl::browserTabsDisclosure, "browser.tabs.disclosure", "浏览器/展开或收起标签页"},
    {AnalyticsControl::browserPromptDismiss, "browser.prompt.dismiss", "浏览器/不再提示标签页扩展"},
    {AnalyticsControl::browserPromptEnable, "browser.prompt.enable", "浏览器/启用标签页音量"},
    {AnalyticsControl::browserTabsGuide, "browser.tabs.guide", "浏览器/标签页音量说明"},
    {AnalyticsControl::browserTabSettingsNavigation, "browser.tabs.settings_navigation", "浏览器扩展/打开标签页扩展设置"},
    {AnalyticsControl::browserTabsSettings, "browser.tabs.settings", "浏览器/设置Safari扩展"},
    {AnalyticsControl::browserTabMute, "browser.tab.mute", "浏览器/标签页静音"},
    {AnalyticsControl::browserTabVolume, "browser.tab.volume", "浏览器/调整标签页音量"},
    {AnalyticsControl::onboardingWelcomeStart, "onboarding.welcome.start", "引导/开始欢迎动画"},
    {AnalyticsControl::onboardingOptionalKeyboard, "onboarding.optional.keyboard", "引导/音量键接管说明"},
    {AnalyticsControl::onboardingTelemetryAccept, "onboarding.telemetry.accept", "引导/同意统计与诊断"},
    {AnalyticsControl::onboardingTelemetryDecline, "onboarding.telemetry.decline", "引导/暂不参与统计与诊断"},
    {AnalyticsControl::onboardingTelemetryPrivacy, "onboarding.telemetry.privacy", "引导/查看统计隐私政策"},
    {AnalyticsControl::settingsVolumeBoostEnabled, "settings.sound.volume_boost.enabled", "声音/音量放大"},
    {AnalyticsControl::settingsVolumeBoostGain, "settings.sound.volume_boost.gain", "声音/放大强度"},
    {AnalyticsControl::settingsFirebaseConsent, "settings.privacy.firebase_consent", "隐私/分享使用与崩溃诊断"},
    {AnalyticsControl::settingsLifecycleTransition, "settings.sound.lifecycle_transition", "声音/退出与重启时平滑衔接"},
    {AnalyticsControl::quitMutedConfirm, "quit.muted.confirm", "退出/确认恢复声音并退出"},
    {AnalyticsControl::quitMutedCancel, "quit.muted.cancel", "退出/取消退出"},
    {AnalyticsControl::settingsInactiveAppState, "settings.inactive_app.state", "应用/自动隐藏运行条件"},
    {AnalyticsControl::settingsPrivacyPolicy, "settings.privacy.policy", "隐私/查看隐私政策"},
    {AnalyticsControl::settingsPrivacyOpen, "settings.privacy.open", "隐私/打开隐私页面"},
    {AnalyticsControl::settingsPrivacyBack, "settings.privacy.back", "隐私/返回设置"},
    {AnalyticsControl::settingsDisconnectedOutput, "settings.disconnected_output.behavior", "设置/输出设备断开行为"},
    {AnalyticsControl::eqGainDecrease, "eq.gain_decrease", "均衡器/减少频段增益"},
    {AnalyticsControl::eqGainIncrease, "eq.gain_increase", "均衡器/增加频段增益"},
    {AnalyticsControl::eqGraphicGain, "eq.graphic_gain", "均衡器/拖动频段增益"},
    {AnalyticsControl::toneExtendedRange, "tone.extended_range", "均衡器/扩展增益范围"},
    {AnalyticsControl::toneRangeConfirm, "tone.range_confirm", "均衡器/确认扩展增益范围"},
    {AnalyticsControl::toneEnabled, "tone.enabled", "均衡器/启用均衡器"},
    {AnalyticsControl::tonePresetSelection, "tone.preset_selection", "均衡器/选择预设"},
    {AnalyticsControl::toneAdd, "tone.add", "均衡器/新建预设"},
    {AnalyticsControl::toneApplicationOverridesEnabled, "tone.application_overrides_enabled", "均衡器/启用应用独立均衡器"},
    {AnalyticsControl::toneConfigureApplications, "tone.configure_applications", "均衡器/配置应用均衡器"},
    {AnalyticsControl::toneApplicationSelection, "tone.application_selection", "均衡器/选择应用预设"},
    {AnalyticsControl::toneName, "tone.name", "均衡器/编辑预设名称"},
    {AnalyticsControl::toneCreateCancel, "tone.create_cancel", "均衡器/取消新建预设"},
    {AnalyticsControl::toneCreateSave, "tone.create_save", "均衡器/保存预设"},
    {AnalyticsControl::toneDelete, "tone.delete", "均衡器/删除预设"},
    {AnalyticsControl::eqRename, "eq.rename", "均衡器/重命名预设"},
    {AnalyticsControl::toneReset, "tone.reset", "均衡器/重置预设"},
    {AnalyticsControl::menuIndependentOutputEqualizer, "menu.independent_output.equalizer", "独立输出设备/打开均衡器"},
    {AnalyticsControl::menuIndependentOutputPreset, "menu.independent_output.preset", "独立输出设备/选择均衡器预设"},
    {AnalyticsControl::menuIndependentOutputCreate, "menu.independent_output.create_preset", "独立输出设备/新建均衡器预设"},
    {AnalyticsControl::menuIndependentOutputClose, "menu.independent_output.close", "独立输出设备/关闭均衡器"},
    {AnalyticsControl::menuIndependentOutputMute, "menu.independent_output.mute", "独立输出设备/切换静音"},
    {AnalyticsControl::menuIndependentOutputSound, "menu.independent_output.sound", "独立输出设备/打开设备声音设置"},
    {AnalyticsControl::menuOutputVolumeBoost, "menu.output.volume_boost", "快捷面板/设备音量放大"},
    {AnalyticsControl::outputSoundBoost, "output.sound.boost", "设备声音/音量放大"},
    {AnalyticsControl::outputSoundBoostGain, "output.sound.boost_gain", "设备声音/放大强度"},
    {AnalyticsControl::outputSoundLimit, "output.sound.limit", "设备声音/限制最大音量"},
    {AnalyticsControl::outputSoundLimitValue, "output.sound.limit_value", "设备声音/调整最大音量"},
    {AnalyticsControl::outputSoundBalance, "output.sound.balance", "设备声音/调整声道平衡"},
    {AnalyticsControl::outputSoundProtection, "output.sound.protection", "设备声音/设备切换音频保护"},
    {AnalyticsControl::outputSoundChannels, "output.sound.channels", "设备声音/声道设置"},
    {AnalyticsControl::outputSoundMono, "output.sound.mono", "设备声音/单声道输出"},
    {AnalyticsControl::outputSoundSwap, "output.sound.swap", "设备声音/交换左右声道"},
    {AnalyticsControl::menuIndependentOutputVolume, "menu.independent_output.volume", "独立输出设备/调整音量"},
    {AnalyticsControl::menuApplicationReorder, "menu.application.reorder", "快捷面板/拖动调整应用顺序"},
    {AnalyticsControl::menuApplicationOutputDrag, "menu.application.output_drag", "快捷面板/拖动应用到输出设备"},
    {AnalyticsControl::settingsApplicationOutputEnabled, "settings.application_output.enabled", "应用/按应用分配输出设备开关"},
    {AnalyticsControl::menuApplicationOutput, "menu.application.output", "快捷面板/选择应用输出设备"},
    {AnalyticsControl::menuApplicationPin, "menu.application.pin", "快捷面板/置顶应用"},
    {AnalyticsControl::menuApplicationEqualizer, "menu.application.equalizer", "快捷面板/打开应用均衡器"},
    {AnalyticsControl::menuEqualizerTarget, "menu.equalizer.target", "快捷面板/选择均衡器对象"},
    {AnalyticsControl::menuEqualizerClose, "menu.equalizer.close", "快捷面板/关闭均衡器"},
    {AnalyticsControl::menuEqualizerDisclosure, "menu.equalizer.disclosure", "快捷面板/展开或收起均衡器"},
    {AnalyticsControl::menuDismissUpdate, "menu.dismiss_update", "菜单/关闭更新提示"},
    {AnalyticsControl::infoBodyButton1, "info.body.button1", "说明弹窗/关闭"},
    {AnalyticsControl::infoBodyLink1, "info.body.link1", "说明弹窗/打开相关链接"},
    {AnalyticsControl::playerBodySlider1, "player.body.slider1", "播放/调整进度"},
    {AnalyticsControl::playerVolumeButtonButton1, "player.volume_button.button1", "播放/显示或隐藏音量"},
    {AnalyticsControl::playerVolumeButtonButton2, "player.volume_button.button2", "播放/切换静音"},
    {AnalyticsControl::playerVolumeRowSlider1, "player.volume_row.slider1", "播放/调整音量"},
    {AnalyticsControl::settingsBodyButton1, "settings.body.button1", "设置/稍后重启"},
    {AnalyticsControl::settingsBodyButton2, "settings.body.button2", "设置/立即重启"},
    {AnalyticsControl::settingsHotKeyRowButton1, "settings.hot_key_row.button1", "快捷键/清除已锁定快捷键"},
    {AnalyticsControl::settingsHotKeyRowButton2, "settings.hot_key_row.button2", "快捷键/开始录制"},
    {AnalyticsControl::settingsHotKeyRowButton3, "settings.hot_key_row.button3", "快捷键/清除快捷键"},
    {AnalyticsControl::settingsGeneralDisplaySectionPicker1, "settings.general_display_section.picker1", "设置/选择外观"},
    {AnalyticsControl::settingsGeneralDisplaySectionPicker2, "settings.general_display_section.picker2", "设置/选择语言"},
    {AnalyticsControl::settingsWebsiteMediaKeysEnabled, "settings.website_media_keys.enabled", "设置/官网版音量键接管"},
    {AnalyticsControl::settingsWebsiteMediaKeysGuide, "settings.website_media_keys.guide", "设置/官网版音量键说明"},
    {AnalyticsControl::settingsMediaKeySectionButton1, "settings.media_key_section.button1", "设置/音量键授权"},
    {AnalyticsControl::settingsGeneralStartupSectionButton1, "settings.general_startup_section.button1", "设置/重新打开引导"},
    {AnalyticsControl::settingsGeneralConfigurationSectionButton1, "settings.general_configuration_section.button1", "设置/导入配置"},
    {AnalyticsControl::settingsGeneralConfigurationSectionButton2, "settings.general_configuration_section.button2", "设置/导出配置"},
    {AnalyticsControl::settingsGeneralAboutSectionLink1, "settings.general_about_section.link1", "设置/下载更新"},
    {AnalyticsControl::settingsGeneralAboutSectionButton1, "settings.general_about_section.button1", "设置/检查更新"},
    {AnalyticsControl::settingsGeneralAboutSectionButton2, "settings.general_about_section.button2", "设置/前往评分"},
    {AnalyticsControl::settingsGeneralAboutSectionLink2, "settings.general_about_section.link2", "设置/前往官网"},
    {AnalyticsControl::settingsDefaultDeviceVolume, "settings.default_device_volume", "设备/调整设备默认音量"},
    {AnalyticsControl::settingsDeviceMemoryRowReset, "settings.device_memory.row_reset", "设备/重置指定设备音量记忆"},
    {AnalyticsControl::settingsConfigurationMaster, "settings.configuration_memory.enabled", "设备/配置记忆总开关"},
    {AnalyticsControl::settingsConfigurationConfirm, "settings.configuration_memory.confirm", "设备/确认开启配置记忆"},
    {AnalyticsControl::settingsConfigurationCurrent, "settings.configuration_memory.current_template", "设备/使用当前设置模板"},
    {AnalyticsControl::settingsConfigurationReset, "settings.configuration_memory.reset", "设备/恢复默认配置"},
    {AnalyticsControl::settingsDeviceMemoryMaster, "settings.device_memory.master", "设备/音量记忆总开关"},
    {AnalyticsControl::settingsDeviceMemoryReset, "settings.device_memory.reset", "设备/重置当前设备记忆"},
    {AnalyticsControl::settingsBluetoothConnections, "settings.bluetooth_connections.enabled", "设置/快捷面板蓝牙连接"},
    {AnalyticsControl::settingsDevicesPanePicker1, "settings.devices_pane.picker1", "设备/选择默认设备"},
    {AnalyticsControl::settingsDevicesPaneToggle1, "settings.devices_pane.toggle1", "设备/参与快捷键切换"},
    {AnalyticsControl::settingsDevicesPaneButton2, "settings.devices_pane.button2", "设备/恢复单个隐藏设备"},
    {AnalyticsControl::settingsSoundPaneSlider1, "settings.sound_pane.slider1", "声音/调整声道平衡"},
    {AnalyticsControl::settingsSoundPaneButton1, "settings.sound_pane.button1", "声音/声道平衡居中"},
    {AnalyticsControl::settingsApplicationsPanePicker1, "settings.applications_pane.picker1", "应用/选择无声音隐藏时长"},
    {AnalyticsControl::settingsApplicationsPanePicker2, "settings.applications_pane.picker2", "快捷面板/选择应用排序方式"},
    {AnalyticsControl::settingsApplicationsPaneButton1, "settings.applications_pane.button1", "应用/切换静音"},
    {AnalyticsControl::settingsApplicationsPaneButton2, "settings.applications_pane.button2", "应用/切换置顶"},
    {AnalyticsControl::settingsApplicationsPaneButton3, "settings.applications_pane.button3", "应用/切换隐藏"},
    {AnalyticsControl::settingsDiagnosticsPaneButton1, "settings.diagnostics_pane.button1", "诊断/复制诊断信息"},
    {AnalyticsControl::settingsIsSettingsInteractionBlockedToggle1, "settings.is_settings_interaction_blocked.toggle1", "设置/切换播放控制"},
    {AnalyticsControl::settingsIsSettingsInteractionBlockedButton1, "settings.is_settings_interaction_blocked.button1", "设备/恢复全部隐藏设备"},
    {AnalyticsControl::menuMainMenuLink1, "menu.main_menu.link1", "菜单/下载更新"},
    {AnalyticsControl::menuPermissionIntroductionButton1, "menu.permission_introduction.button1", "菜单/打开首次设置"},
    {AnalyticsControl::menuPermissionIntroductionButton2, "menu.permission_introduction.button2", "菜单/首次设置时退出"},
    {AnalyticsControl::menuOutputSectionButton1, "menu.output_section.button1", "菜单/展开或收起输出设备"},
    {AnalyticsControl::menuMasterVolumeSectionButton1, "menu.master_volume_section.button1", "菜单/主音量静音"},
    {AnalyticsControl::menuMasterVolumeSectionSlider1, "menu.master_volume_section.slider1", "菜单/调整主音量"},
    {AnalyticsControl::menuApplicationVolumeRowsButton1, "menu.application_volume_rows.button1", "快捷面板/隐藏应用"},
    {AnalyticsControl::menuApplicationVolumeRowsButton2, "menu.application_volume_rows.button2", "快捷面板/静音后隐藏应用"},
    {AnalyticsControl::menuUnsupportedSectionButton1, "menu.unsupported_section.button1", "菜单/重新检测"},
    {AnalyticsControl::menuMediaKeyPermissionSectionButton1, "menu.media_key_permission_section.button1", "菜单/允许音量键控制"},
    {AnalyticsControl::menuMediaKeyPermissionSectionButton2, "menu.media_key_permission_section.button2", "菜单/不再显示音量键提示"},
    {AnalyticsControl::menuFooterButton1, "menu.footer.button1", "菜单/打开设置"},
    {AnalyticsControl::menuFooterButton3, "menu.footer.button3", "菜单/退出"},
    {AnalyticsControl::menuBodyButton1, "menu.body.button1", "菜单/隐藏输出设备"},
    {AnalyticsControl::menuBodyButton2, "menu.body.button2", "菜单/打开蓝牙设备列表"},
    {AnalyticsControl::menuBluetoothRowButton1, "menu.bluetooth_row.button1", "菜单/连接蓝牙设备"},
    {AnalyticsControl::menuBluetoothActionsButton1, "menu.bluetooth_actions.button1", "菜单/断开蓝牙设备"},
    {AnalyticsControl::menuBluetoothActionsButton2, "menu.bluetooth_actions.button2", "菜单/隐藏蓝牙设备"},
    {AnalyticsControl::menuBodyButton3, "menu.body.button3", "菜单/选择输出设备"},
    {AnalyticsControl::menuBodySlider1, "menu.body.slider1", "菜单/调整应用音量"},
    {AnalyticsControl::menuBodyButton4, "menu.body.button4", "菜单/切换应用静音"},
    {AnalyticsControl::appBodyButton1, "app.body.button1", "应用菜单/打开设置"},
    {AnalyticsControl::appPermissionSetupStepButton1, "app.permission_setup_step.button1", "引导/音量键授权"},
    {AnalyticsControl::appNavigationBarButton1, "app.navigation_bar.button1", "引导/上一步"},
    {AnalyticsControl::appNavigationBarButton2, "app.navigation_bar.button2", "引导/继续"},
    {AnalyticsControl::appNavigationBarButton4, "app.navigation_bar.button4", "引导/开始使用"},
    {AnalyticsControl::appAudioPermissionActionsButton1, "app.audio_permission_actions.button1", "引导/打开音频权限设置"},
    {AnalyticsControl::sharedBodyTextField1, "shared.body.textfield1", "应用/搜索（不含内容）"},
    {AnalyticsControl::settingsGeneralDisplaySectionsettingToggle1, "settings.general_display_section.settingtoggle1", "设置/隐藏状态栏图标"},
    {AnalyticsControl::settingsGeneralDisplaySectionsettingToggle2, "settings.general_display_section.settingtoggle2", "设置/滚动显示应用音量列表"},
    {AnalyticsControl::settingsGeneralStartupSectionsettingToggle3, "settings.general_startup_section.settingtoggle3", "设置/登录时启动"},
    {AnalyticsControl::settingsGeneralAboutSectionsettingToggle4, "settings.general_about_section.settingtoggle4", "设置/自动检查更新"},
    {AnalyticsControl::settingsOutputArrival, "settings.output_arrival.behavior", "设备/新设备加入时的输出选择"},
    {AnalyticsControl::settingsSoundQualityAndSafetySectionssettingToggle6, "settings.sound_quality_and_safety_sections.settingtoggle6", "声音/限制最大音量"},
    {AnalyticsControl::settingsSoundQualityAndSafetySectionssettingToggle7, "settings.sound_quality_and_safety_sections.settingtoggle7", "声音/设备切换音频保护"},
    {AnalyticsControl::settingsSoundPanesettingToggle8, "settings.sound_pane.settingtoggle8", "声音/自动平衡大小声"},
    {AnalyticsControl::settingsSoundPanesettingToggle9, "settings.sound_pane.settingtoggle9", "声音/单声道输出"},
    {AnalyticsControl::settingsSoundPanesettingToggle10, "settings.sound_pane.settingtoggle10", "声音/交换左右声道"},
    {AnalyticsControl::settingsSoundPanesettingToggle11, "settings.sound_pane.settingtoggle11", "声音/播放时音频突变保护"},
    {AnalyticsControl::settingsApplicationsPanesettingToggle12, "settings.applications_pane.settingtoggle12", "应用/新启动应用自动静音"},
    {AnalyticsControl::developmentDemoSimple, "development.demo.simple", "开发/演示模式1简单图"},
    {AnalyticsControl::developmentDemoComplete, "development.demo.complete", "开发/演示模式2完整图"},
    {AnalyticsControl::settingsDiagnosticsPanesettingToggle13, "settings.diagnostics_pane.settingtoggle13", "诊断/详细诊断日志"},
    {AnalyticsControl::settingsSoundQualityAndSafetySectionsproSettingToggle1, "settings.sound_quality_and_safety_sections.prosettingtoggle1", "声音/接管音频时淡入"},
    {AnalyticsControl::settingsSoundQualityAndSafetySectionsvolumeSlider1, "settings.sound_quality_and_safety_sections.volumeslider1", "声音/调整最大音量"},
    {AnalyticsControl::settingsApplicationsPanevolumeSlider3, "settings.applications_pane.volumeslider3", "应用/调整首次音量"},
    {AnalyticsControl::playerPrevious, "player.previous", "播放/上一首"},
    {AnalyticsControl::playerPlayPause, "player.play_pause", "播放/播放或暂停"},
    {AnalyticsControl::playerNext, "player.next", "播放/下一首"},
    {AnalyticsControl::statusItem, "menu.status_item", "菜单栏/打开或关闭音量面板"},
    {AnalyticsControl::shortcutMasterVolumeUp, "shortcut.master_volume.up", "快捷键/增大主音量"},
    {AnalyticsControl::shortcutMasterVolumeDown, "shortcut.master_volume.down", "快捷键/减小主音量"},
    {AnalyticsControl::shortcutMasterMute, "shortcut.master_volume.mute", "快捷键/主音量静音"},
    {AnalyticsControl::shortcutApplicationVolumeUp, "shortcut.application_volume.up", "快捷键/增大应用音量"},
    {AnalyticsControl::shortcutApplicationVolumeDown, "shortcut.application_volume.down", "快捷键/减小应用音量"},
    {AnalyticsControl::shortcutPreviousOutput, "shortcut.output.previous", "快捷键/上一个输出设备"},
    {AnalyticsControl::shortcutNextOutput, "shortcut.output.next", "快捷键/下一个输出设备"},
    {AnalyticsControl::settingsTabGeneral, "settings.tab.general", "设置页签/常规"},
    {AnalyticsControl::settingsTabDevices, "settings.tab.devices", "设置页签/设备"},
    {AnalyticsControl::settingsTabSound, "settings.tab.sound", "设置页签/声音"},
    {AnalyticsControl::settingsTabApplications, "settings.tab.applications", "设置页签/应用"},
    {AnalyticsControl::settingsTabShortcuts, "settings.tab.shortcuts", "设置页签/快捷键"},
    {AnalyticsControl::settingsTabDiagnostics, "settings.tab.diagnostics", "设置页签/诊断"},
}};
// clang-format on

constexpr bool rowsFollowDeclarationOrder() {
    // Runs over all analyticsControlCount slots, including those the initialiser list leaves out.
    // Such a slot is value-initialised, so its control has value 0; at an index above 0 that
    // differs from the index and the check fails. A row forgotten when the count grows is
    // therefore caught here, while a surplus row is already rejected by the array's size.
    for (std::size_t i = 0; i < controlRows.size(); ++i) {
        // Swapping the first two rows would put browserEdgeSettings, value 1, at index 0, and 1 !=
        // 0 ends the check at once. A copied row whose enumerator was left unchanged fails too,
        // because one value cannot equal two indexes. The texts are not compared, so a wrong name
        // beside the right control still passes.
        if (static_cast<std::size_t>(controlRows[i].control) != i) return false;
    }
    return true;
}
// Stops the build instead of letting lookups return a neighbour's texts. With a row missing in the
// middle, for example, each control after the gap would read the row that belongs to the next one.
// A new control must therefore go in at the same place in the table as in the enum.
static_assert(rowsFollowDeclarationOrder(), "one row per control, in declaration order");

// Constant-time access that relies on the assertion above: browserTabsPair has value 4 and finds
// its texts in the fifth row. operator[] does not check the range, so the argument must be a
// declared enumerator; a number cast to AnalyticsControl has to be compared with
// analyticsControlCount first.
const ControlRow& row(AnalyticsControl control) { return controlRows[static_cast<std::size_t>(control)]; }

// The position is the enum value: 0 gives "click", 1 "change", 2 "select", 3 "adjust" and 4
// "edit". The entries carry no enumerator to assert against, as controlRows does, so the order has
// to be kept equal to that of AnalyticsInteraction by hand. Both conversions read this array, so a
// wrong order would still survive a round trip and show only in the names sent. A new interaction
// also needs the array size raised.
constexpr std::array<std::string_view, 5> interactionNames{"click", "change", "select", "adjust", "edit"};

}  // namespace

// Returns a view into the table without copying or allocating; a caller that needs a std::string
// builds one itself, as interactionBreadcrumb does. As long as the names are unique, passing the
// result to analyticsControlFromRawValue() gives the same control back.
std::string_view rawValue(AnalyticsControl control) { return row(control).rawValue; }

// Uses the same direct row access as rawValue and so has the same precondition. The label is not
// translated here, so a caller gets the Chinese text whatever language the interface uses.
std::string_view displayName(AnalyticsControl control) { return row(control).displayName; }

// Matches the whole text exactly, so case and surrounding spaces count: "player.next" gives
// playerNext, while "Player.next" and "player" give nothing. The argument is only read during the
// call, since the map holds views of the table's names and none of the argument.
std::optional<AnalyticsControl> analyticsControlFromRawValue(std::string_view raw) {
    // Filled by the first call and kept for the rest of the run. C++ makes the initialisation of a
    // local static thread-safe, and the map is const afterwards, so concurrent lookups need no
    // lock. The lambda allows the map to be filled in a loop and still be const.
    static const auto index = [] {
        std::unordered_map<std::string_view, AnalyticsControl> map;
        // emplace keeps the first entry for a key and ignores later ones. If two rows shared a
        // name, the text would resolve to the earlier control, and the later one could no longer
        // be reached from its text. Names must therefore be unique, which the compile-time check
        // does not cover. The keys point at the literals in controlRows, so they outlive the map.
        for (const auto& entry : controlRows) map.emplace(entry.rawValue, entry.control);
        return map;
    }();
    auto found = index.find(raw);
    // An unknown name, such as one whose row has been renamed or removed, is an ordinary result
    // and not an error, so callers must handle the empty optional before using it.
    if (found == index.end()) return std::nullopt;
    return found->second;
}

// Lists the controls in declaration order, so element i is the control with value i and the first
// is browserEdgeFolder. The span does not own its elements, but callers may keep it because the
// array behind it is static, and its const element type prevents changes through it.
std::span<const AnalyticsControl> allAnalyticsControls() {
    // Has to be static, because a span over an ordinary local array would dangle as soon as the
    // function returned. A separate array is needed because a span covers adjacent
    // AnalyticsControl values, and in controlRows they are interleaved with the texts.
    static const auto all = [] {
        std::array<AnalyticsControl, analyticsControlCount> list{};
        // The list and the table share analyticsControlCount as their size, so this index is in
        // range for both, and each slot that list{} set to zero is overwritten.
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = controlRows[i].control;
        return list;
    }();
    return all;
}

// Reads interactionNames by enum value without a range check, so the argument must be a declared
// interaction. In FirebaseTelemetry the result becomes the "action" parameter and the last part of
// an interaction breadcrumb.
std::string_view rawValue(AnalyticsInteraction interaction) {
    return interactionNames[static_cast<std::size_t>(interaction)];
}

// Searches the array from the front, which is enough for five short names and needs no map.
// "adjust", for example, is found at i = 3, and the cast turns 3 back into the interaction whose
// rawValue is "adjust".
std::optional<AnalyticsInteraction> analyticsInteractionFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < interactionNames.size(); ++i) {
        if (interactionNames[i] == raw) return static_cast<AnalyticsInteraction>(i);
    }
    // Reached when none of the five names is equal to the text. The comparison is exact, so
    // "Click" ends here as well, and the caller gets an empty optional instead of a default
    // interaction.
    return std::nullopt;
}

}  // namespace tessaly
