#include "AppRestartSafety.h"

namespace tessaly {

namespace {

// Hands nothing over and is never ready (see the class comment).
class UnreadyRestartAudio final : public RestartAudioControl {
public:
    explicit UnreadyRestartAudio(RestartPlaybackSession::State& sessions) : sessions_(sessions) {}

    void completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession>, std::function<void()> done) override {
        // Nothing takes the audio back from the service; its own time limit ends it.
        sessions_.clear();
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

private:
    RestartPlaybackSession::State& sessions_;
};

}  // namespace

AppRestartSafety::AppRestartSafety(Services services)
    : protection_(TerminalAudioProtection::Services{services.clock, ProcessIdentityProbe::system(), cleanupQueue_,
                                                    TerminalAudioProtection::threadSleep, &services.hardware}),
      audio_(std::make_unique<UnreadyRestartAudio>(services.sessions)),
      safety_(RestartAudioSafety::Services{services.scheduler, services.mainThread, services.fileQueue, protection_,
                                           ProcessIdentityProbe::system(), services.sessions,
                                           [] { return std::optional<std::string>(); }}) {
    safety_.attach(*audio_);
}

AppRestartSafety::~AppRestartSafety() {
    safety_.detach();
    // A pass still running uses the protection; its completion finds the safety gone.
    cleanupQueue_.drain();
}

}  // namespace tessaly
