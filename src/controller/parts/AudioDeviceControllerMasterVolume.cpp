// What the volume control offers on the current output; the master volume itself is MasterVolume's.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/MasterVolumePolicy.h"
#include "foundation/l10n/L10n.h"

namespace tessaly {

std::string AudioDeviceController::controlDescription() const {
    return L10n::text(outputState_.supportsNativeVolume() || outputState_.supportsSoftwareVolume() ? "系统音频软件音量控制" : "该输出暂不支持音量控制");
}

}  // namespace tessaly
