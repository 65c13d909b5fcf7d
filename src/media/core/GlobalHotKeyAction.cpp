/*
 * Gives each global hot-key action its Chinese title. The switch has no default, so a compiler can
 * warn when a new action lacks a title; a value outside the enum falls through to an empty view.
 */
#include "media/core/GlobalHotKeyAction.h"

namespace tessaly::GlobalHotKeyActions {

std::string_view title(GlobalHotKeyAction action) {
    switch (action) {
        case GlobalHotKeyAction::masterVolumeUp: return "主音量增加";
        case GlobalHotKeyAction::masterVolumeDown: return "主音量降低";
        case GlobalHotKeyAction::masterMute: return "主音量静音或恢复";
        case GlobalHotKeyAction::foregroundApplicationVolumeUp: return "当前操作应用音量增加";
        case GlobalHotKeyAction::foregroundApplicationVolumeDown: return "当前操作应用音量降低";
        case GlobalHotKeyAction::previousOutputDevice: return "切换到上一个输出设备";
        case GlobalHotKeyAction::nextOutputDevice: return "切换到下一个输出设备";
    }
    return {};
}

}  // namespace tessaly::GlobalHotKeyActions
