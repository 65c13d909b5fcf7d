#pragma once

#include "foundation/concurrency/Clock.h"
#include "handoff/core/restart/RestartMutedOutput.h"
#include "platform/audio/AudioHardware.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessaly {

// What keeps every output silent while no app instance owns the captured audio: a private muted
// global tap of every process for the service's whole life, and per output device a
// RestartMutedOutput (muted tap, aggregate device writing silence, native volumes backed up and
// held at 0.0). It follows the device list: new outputs are silenced, departed ones torn down,
// returning ones silenced again with their first values.
//
// Thread contract: the guardian's main thread only (the outputs' IO blocks run on their own).
class RestartMuteService {
public:
    // `backupDirectory` is the guardian folder the outputs back their native volumes up into.
    RestartMuteService(AudioHardware& hardware, const Clock& clock, std::optional<std::filesystem::path> backupDirectory);
    RestartMuteService(const RestartMuteService&) = delete;
    RestartMuteService& operator=(const RestartMuteService&) = delete;

    // Silences every output present (not only `uids`); `uids` are the outputs the app will take
    // over. Throws RestartMuteServiceError 1 for an empty set or when the first reconcile fails.
    void start(const std::set<std::string>& uids);
    // One round of upkeep: follows the device list, gives the global tap its description again
    // and maintains every present output (native volumes clamped unless preparing). True when all
    // of it held and at least one output is present.
    bool maintain();
    // Every present output rendered a cycle, its last one less than 2 s ago (on the clock).
    bool hasRenderedSilence() const;
    // On the app's commit: restores the native volumes of present outputs the app does not take
    // over (every present one when none are required), then tears down every output and the
    // global tap, IO block before aggregate before tap, the global tap last. A failed restore
    // tears nothing down and goes back to holding.
    bool release(bool restoringUnused);
    // On abandonment: restores every present output's native volume and tears everything down,
    // ignoring failures; false only when `shouldContinue` turned false.
    bool abandon(const std::function<bool()>& shouldContinue);

    const std::set<std::string>& topology() const { return topology_; }
    const std::set<std::string>& requiredUIDs() const { return requiredUIDs_; }
    void setRequiredUIDs(std::set<std::string> uids) { requiredUIDs_ = std::move(uids); }
    bool preparing() const { return preparing_; }
    void setPreparing(bool preparing) { preparing_ = preparing; }
    AudioObjectID globalTap() const { return globalTap_; }
    const TapDescription& globalDescription() const { return globalDescription_; }
    // Every output ever silenced in this run, by UID.
    const std::map<std::string, std::unique_ptr<RestartMutedOutput>>& outputs() const { return outputs_; }

private:
    bool reconcile();

    AudioHardware& hardware_;
    const Clock& clock_;
    const std::optional<std::filesystem::path> backupDirectory_;
    std::map<std::string, std::unique_ptr<RestartMutedOutput>> outputs_;
    std::set<std::string> requiredUIDs_;
    std::set<std::string> topology_;
    bool preparing_ = false;
    AudioObjectID globalTap_ = 0;
    const TapDescription globalDescription_;
};

}  // namespace tessaly
