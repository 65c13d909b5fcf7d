/*
 * Mutes every process by creating one private global tap, and lets them be heard again by
 * destroying it. start() and stop() record the wish in wanted_ and then act on the tap. With a
 * call queue, makeTap() runs there and its result is posted back to made(), which squares it with
 * what has been asked for since. The wish, the pending flag and the tap ID change only on the
 * answering thread, so they need no lock, and queued work reaches the object only through its
 * lifetime guard.
 */
#include "engine/bridge/OutputDisconnectSilencer.h"

#include "foundation/text/Uuid.h"
#include "platform/audio/AudioStatusError.h"

#include <utility>

namespace tessaly {

namespace {
constexpr const char* owner = "silencer";
}  // namespace

// A call queue given without an answer executor is dropped, so a null calls_ is the single test
// for working at once on the caller's thread.
OutputDisconnectSilencer::OutputDisconnectSilencer(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics,
                                                   Executor* calls, Executor* answers)
    : hardware_(hardware), diagnostics_(diagnostics), calls_(answers != nullptr ? calls : nullptr), answers_(answers) {}

AudioResult<AudioObjectID> OutputDisconnectSilencer::makeTap(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics) {
    TapDescription description = TapDescription::stereoGlobalTapExcluding({});
    description.name = "Tessaly Output Recovery";
    description.uuid = uuid::makeV4();
    description.isPrivate = true;
    // Nothing reads this tap, so it has to mute unconditionally; mutedWhenTapped would leave the
    // audio audible.
    description.muteBehavior = TapMuteBehavior::muted;
    AudioObjectID tap = 0;
    const AudioStatus status = diagnostics.call(
        AudioResourceLedger::Action::acquire, AudioResourceLedger::Kind::tap, owner, [&] { return tap; },
        [&] {
            AudioResult<AudioObjectID> created = hardware.createProcessTap(description);
            tap = created.ok() ? created.value : 0;
            return created.status;
        });
    return status == status::ok ? AudioResult<AudioObjectID>{status::ok, tap} : AudioResult<AudioObjectID>::failure(status);
}

void OutputDisconnectSilencer::destroyTap(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics, AudioObjectID tap) {
    diagnostics.call(AudioResourceLedger::Action::release, AudioResourceLedger::Kind::tap, owner, [tap] { return tap; },
                     [&] { return hardware.destroyProcessTap(tap); });
}

void OutputDisconnectSilencer::start(Refused refused) {
    if (wanted_) return;
    wanted_ = true;
    // When start() follows a stop() while a tap is still being made, only the wish is renewed: the
    // pending tap is kept on arrival and no second one is created.
    if (tapID_ != 0 || making_) return;
    if (calls_ == nullptr) {
        const AudioResult<AudioObjectID> created = makeTap(hardware_, diagnostics_);
        if (!created.ok()) {
            wanted_ = false;
            throw AudioStatusError(created.status);
        }
        tapID_ = created.value;
        return;
    }
    making_ = true;
    // The call reaches only what outlives this object (the audio layer, the diagnostics, the
    // answers' thread); a tap made for an owner that is gone meanwhile is let go at once.
    auto answer = lifetime_.guard([this, refused = std::move(refused)](AudioResult<AudioObjectID> created, bool& taken) {
        taken = true;
        made(created, refused);
    });
    calls_->post([&hardware = hardware_, &diagnostics = diagnostics_, calls = calls_, answers = answers_, answer]() mutable {
        const AudioResult<AudioObjectID> created = makeTap(hardware, diagnostics);
        answers->post([&hardware, &diagnostics, calls, answer, created]() mutable {
            bool taken = false;
            answer(created, taken);
            if (!taken && created.ok()) {
                calls->post([&hardware, &diagnostics, tap = created.value] { destroyTap(hardware, diagnostics, tap); });
            }
        });
    });
}

void OutputDisconnectSilencer::made(AudioResult<AudioObjectID> created, const Refused& refused) {
    making_ = false;
    if (!created.ok()) {
        const bool asked = wanted_;
        wanted_ = false;
        if (asked && refused) refused(AudioStatusError(created.status).what());
        return;
    }
    tapID_ = created.value;
    // If stop() came while tap 87 was being made, 87 is stored first and then released here
    // through the usual path.
    if (!wanted_) stop();
}

void OutputDisconnectSilencer::stop() {
    wanted_ = false;
    if (tapID_ == 0) return;
    // The ID is cleared before the destruction is queued, so a start() right after asks for a new
    // tap instead of counting on the doomed one.
    const AudioObjectID tap = std::exchange(tapID_, 0);
    if (calls_ == nullptr) return destroyTap(hardware_, diagnostics_, tap);
    calls_->post([&hardware = hardware_, &diagnostics = diagnostics_, tap] { destroyTap(hardware, diagnostics, tap); });
}

}  // namespace tessaly
