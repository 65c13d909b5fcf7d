/*
 * Builds the handoff's one error; its text is fixed at creation, not when what() is read.
 */
#include "handoff/core/quit/QuitAudioTransitionError.h"

#include "foundation/l10n/L10n.h"

namespace tessaly {

QuitAudioTransitionError QuitAudioTransitionError::failure() {
    return QuitAudioTransitionError(L10n::text("音频处理通道异常"));
}

}  // namespace tessaly
