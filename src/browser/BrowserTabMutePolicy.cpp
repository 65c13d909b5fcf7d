/*
 * Both answers are worked out from the arguments alone, with no state kept between calls.
 */
#include "browser/BrowserTabMutePolicy.h"

namespace tessaly::BrowserTabMutePolicy {

bool preservesPageOnUnmute(const BrowserAudioTab& tab, const std::optional<BrowserTabCommand>& pending) {
    // A muted tab at level 0 is restored by volume instead.
    if (!tab.muted || !(tab.volume > 0)) return false;
    // With a command waiting, that command decides instead of the reported browserMuted.
    if (!pending) return tab.browserMuted == true;
    return pending->documentID == tab.documentID && pending->muted == true && !pending->volume &&
           tab.nativeMuteSupported == true;
}

bool siteMuteBlocksUnmute(BrowserKind browser, const BrowserAudioTab& tab) {
    if (browser != BrowserKind::chrome && browser != BrowserKind::brave) return false;
    // A reported siteMuted of false wins, even when browserMuted is true.
    return tab.siteMuted ? *tab.siteMuted : tab.browserMuted == true;
}

}  // namespace tessaly::BrowserTabMutePolicy
