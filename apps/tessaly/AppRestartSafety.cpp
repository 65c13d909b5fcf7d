#include "AppRestartSafety.h"

#include "handoff/roles/RestartPlaybackAdoption.h"

namespace tessaly {

namespace {

// Hands nothing over and is never ready (see the class comment).
class UnreadyRestartAudio final : public RestartAudioControl {
public:
    // The adopted session stays the controller's to clear; until it does, the safety does nothing
    // else, as it would while a real completion runs.
    void completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession>, std::function<void()> done) override {
        done();
    }
    void prepareRestartPlayback(bool, Done done) override {
        done(std::make_exception_ptr(RestartAudioSafety::failure()));
    }
    void cancelRestartPlayback(const std::string&, std::function<void()> done) override { done(); }
    SnapshotReader restartAudioSnapshotReader() override {
        return [] { return std::optional<RestartAudioSnapshot>(RestartAudioSnapshot{}); };
    }
    std::vector<std::string> restartAudioReadinessIssues(const RestartAudioSnapshot&) override {
        return {"control_unavailable"};
    }
    void resumeProtectedAudio(const RestartAudioSnapshot&, const std::string&, bool, Done done) override {
        done(std::make_exception_ptr(RestartAudioSafety::failure()));
    }
};

}  // namespace

AppRestartSafety::AppRestartSafety(Services services)
    : protection_(TerminalAudioProtection::Services{services.clock, ProcessIdentityProbe::system(), cleanupQueue_,
                                                    TerminalAudioProtection::threadSleep, &services.hardware}),
      audio_(std::make_unique<UnreadyRestartAudio>()),
      safety_(RestartAudioSafety::Services{services.scheduler, services.mainThread, services.fileQueue, protection_,
                                           ProcessIdentityProbe::system(), services.sessions,
                                           [] { return RestartPlaybackAdoption::outgoingToken(ProcessIdentityProbe::system()); }}) {
    safety_.attach(*audio_);
}

AppRestartSafety::~AppRestartSafety() {
    safety_.detach();
    // A pass still running uses the protection; its completion finds the safety gone.
    cleanupQueue_.drain();
}

}  // namespace tessaly
