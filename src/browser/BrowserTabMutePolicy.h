#pragma once

#include "browser/core/BrowserTabProtocol.h"

#include <optional>

// How a mute click on a listed tab is turned into a command. Pure.
namespace tessaly::BrowserTabMutePolicy {

// Whether an unmute asks the page to keep its own state (a command without volume, muted false,
// preservePageState true): only for a muted tab above volume 0 that the browser itself muted, or
// whose waiting command is a plain mute of this document on a tab the browser can mute itself.
bool preservesPageOnUnmute(const BrowserAudioTab& tab, const std::optional<BrowserTabCommand>& pending);

// Whether the browser's mute of the tab's site stands in the way of an unmute: Chrome and Brave
// report it as siteMuted (as browserMuted when they leave siteMuted out); the user must lift it in
// the browser.
bool siteMuteBlocksUnmute(BrowserKind browser, const BrowserAudioTab& tab);

}  // namespace tessaly::BrowserTabMutePolicy
