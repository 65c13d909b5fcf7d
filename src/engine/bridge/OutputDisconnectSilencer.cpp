#include "engine/bridge/OutputDisconnectSilencer.h"

#include "foundation/text/Uuid.h"
#include "platform/audio/AudioStatusError.h"

namespace tessaly {

namespace {
constexpr const char* owner = "silencer";
}  // namespace

OutputDisconnectSilencer::OutputDisconnectSilencer(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics)
    : hardware_(hardware), diagnostics_(diagnostics) {}

void OutputDisconnectSilencer::start() {
    if (tapID_ != 0) return;
    TapDescription description = TapDescription::stereoGlobalTapExcluding({});
    description.name = "Tessaly Output Recovery";
    description.uuid = uuid::makeV4();
    description.isPrivate = true;
    description.muteBehavior = TapMuteBehavior::muted;
    const AudioStatus status = diagnostics_.call(
        AudioResourceLedger::Action::acquire, AudioResourceLedger::Kind::tap, owner, [this] { return tapID_; },
        [&] {
            AudioResult<AudioObjectID> created = hardware_.createProcessTap(description);
            tapID_ = created.ok() ? created.value : 0;
            return created.status;
        });
    if (status != status::ok) {
        tapID_ = 0;
        throw AudioStatusError(status);
    }
}

void OutputDisconnectSilencer::stop() {
    if (tapID_ == 0) return;
    diagnostics_.call(AudioResourceLedger::Action::release, AudioResourceLedger::Kind::tap, owner,
                      [this] { return tapID_; }, [this] { return hardware_.destroyProcessTap(tapID_); });
    tapID_ = 0;
}

}  // namespace tessaly
