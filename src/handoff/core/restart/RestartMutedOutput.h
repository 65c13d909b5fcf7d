#pragma once

#include "foundation/Identity.h"
#include "foundation/concurrency/Clock.h"
#include "platform/audio/AudioHardware.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {

// A failure of the restart mute service: domain identity::restartMuteServiceErrorDomain, codes 1 to 5.
class RestartMuteServiceError : public std::runtime_error {
public:
    static constexpr const char* domain = identity::restartMuteServiceErrorDomain;
    explicit RestartMuteServiceError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// One output device held silent by a restart guardian: a private muted tap of every process but
// the guardian bound to the output, a private aggregate device of the output and that tap plus
// the service's global tap, an IO block writing silence, and the output's native volume controls
// backed up once and forced to 0.0.
//
// Thread contract: everything but the IO block runs on the guardian's main thread. The IO block
// runs on the hardware's render thread and shares only the render count and time (atomics) with
// hasRendered()/lastRenderedAt().
class RestartMutedOutput {
public:
    RestartMutedOutput(AudioHardware& hardware, const Clock& clock, std::string uid, std::string globalTapUUID,
                       std::optional<std::filesystem::path> backupDirectory);
    ~RestartMutedOutput() = default;
    RestartMutedOutput(const RestartMutedOutput&) = delete;
    RestartMutedOutput& operator=(const RestartMutedOutput&) = delete;

    // Builds everything in order: teardown of leftovers, device, controls, the first values (read
    // once), their backup, the clamp to 0.0, tap, aggregate, IO block, start. Throws at the first
    // failure (RestartMuteServiceError 5, AudioStatusError, the backup's write error); what was
    // built stays until the next start tears it down.
    void start();
    // False when the device is gone or replaced, a control does not hold 0.0 (with `clampNative`),
    // something is missing, the tap refuses its description again, or the aggregate stopped.
    bool maintain(bool clampNative);
    // Writes the values read at the first start back; stops at the first failure.
    bool restoreNative(const std::function<bool()>& shouldContinue = [] { return true; });
    // Stops and destroys the IO block, then the aggregate, then the tap; an object already gone
    // counts as destroyed. False at the first other failure, the rest left in place.
    bool release(bool disconnected);

    const std::string& uid() const { return uid_; }
    bool isStarted() const { return isStarted_; }
    // Render bookkeeping, read on the main thread.
    std::uint64_t renderCount() const { return render_->count.load(std::memory_order_acquire); }
    MonotonicTime lastRenderedAt() const;

    // The UIDs of the output devices present, without the product's own virtual outputs and
    // without aggregate devices (this guardian's and other processes'); nothing when the device
    // list cannot be read.
    static std::optional<std::set<std::string>> availableOutputUIDs(AudioHardware& hardware);
    // The guardian's own process object. Throws AudioStatusError.
    static AudioObjectID currentProcessObjectID(AudioHardware& hardware);
    // The output's native volume controls: the main element's settable output volume alone when
    // it has one, else every settable channel volume in ascending channel order (possibly none).
    // Throws RestartMuteServiceError 2 (no stream configuration), 3 (unreadable) or 4 (no channels).
    static std::vector<PropertyAddress> nativeVolumeAddresses(AudioHardware& hardware, AudioObjectID device);
    // The device of a UID. Throws AudioStatusError with the call's status, or 0 when no device has it.
    static AudioObjectID deviceID(AudioHardware& hardware, const std::string& uid);

private:
    // Writes 0.0 to every control and reads each back; all are tried.
    bool clampToZero();

    // Shared with the IO block, which keeps it alive for as long as the hardware may call it.
    struct RenderState {
        explicit RenderState(const Clock& clock) : clock(clock) {}
        const Clock& clock;
        std::atomic<std::uint64_t> count{0};
        std::atomic<std::int64_t> lastAtNanoseconds{0};
    };

    AudioHardware& hardware_;
    const std::string uid_;
    const std::string globalTapUUID_;
    const std::optional<std::filesystem::path> backupDirectory_;

    AudioObjectID device_ = 0;
    AudioObjectID tap_ = 0;
    AudioObjectID aggregate_ = 0;
    std::optional<AudioIOProcID> io_;
    std::optional<TapDescription> description_;
    std::vector<PropertyAddress> volumeAddresses_;
    std::vector<float> originalVolumes_;
    bool isStarted_ = false;
    std::shared_ptr<RenderState> render_;
};

}  // namespace tessaly
