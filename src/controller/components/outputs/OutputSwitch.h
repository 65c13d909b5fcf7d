#pragma once

#include "controller/components/outputs/OutputSwitchControls.h"
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class AppAnalytics;
class AudioHardware;
class Executor;
class OutputState;

// The switch of the system's default output: the request (the user's, an automatic one), its
// write on the write queue where only the latest write is made, the server's answer and the wait
// for the system to make an accepted switch. What it needs of the rest (the engine's stop, the
// error shown, a device refresh) is handed in; the disconnect recovery writes through it too and
// takes the answer itself. Main thread only; every answer and timer it hands out is dropped once
// it is gone.
class OutputSwitch final : public QObject, public OutputSwitchControls {
    Q_OBJECT

public:
    struct Services {
        AudioHardware& hardware;
        // The log of default-output changes.
        const OutputRouteDiagnostics::Writer& routeLog;
        // Where default-output writes run in turn with the level writes; absent, they run at once.
        Executor* writeQueue;
        Executor& mainThread;
        Scheduler& scheduler;
        OutputState& outputs;
        // Where the user's switches are counted.
        AppAnalytics& analytics;
    };

    explicit OutputSwitch(Services services);
    ~OutputSwitch() override;
    OutputSwitch(const OutputSwitch&) = delete;
    OutputSwitch& operator=(const OutputSwitch&) = delete;

    void selectOutputDevice(const AudioOutputDeviceInfo& device, bool recordsUserAction, const std::string& source) override;
    // Writes the default output, on the write queue when there is one; `answered` gets the
    // server's answer on the main thread, unless a newer write was asked for meanwhile (it answers
    // for both) or this is gone.
    void writeDefaultOutput(AudioObjectID target, const std::string& source, std::function<void(AudioStatus)> answered);

    // A switch (the user's, an automatic one, the disconnect recovery's) whose write waits on the
    // write queue for the server's answer.
    bool isUnderWay() const { return outputSwitchUnderWay_; }
    // A default-output report: true when it shows the awaited switch made, which then completes
    // at once.
    bool takeDefaultOutputReport();
    // Stops waiting for an accepted switch (the audio services stop).
    void stopAwaiting();

    // Counts the user's choices of an output: a Bluetooth connect that began before one does not
    // select its device.
    std::uint64_t outputSelectionRevision() const { return outputSelectionRevision_; }
    // A Bluetooth connect or disconnect runs: automatic switching waits for it.
    bool pendingBluetoothOutputSwitch() const { return pendingBluetoothOutputSwitch_; }
    void setPendingBluetoothOutputSwitch(bool pending) { pendingBluetoothOutputSwitch_ = pending; }

Q_SIGNALS:
    // The user chose an output: a waiting automatic switch and the wait for a lost output end.
    void userChoseOutput();
    // The system is about to switch away from the current output: its engine stops first.
    void switchingAway();
    // A default-output write was asked for: the default output as a pass last read it is stale.
    void defaultOutputWritten();
    // The system made an awaited switch: a refresh waiting on its debounce is dropped and the
    // next pass reads the device list again.
    void switchMade();
    // The error to show after a switch, or none.
    void errorReported(const std::optional<std::string>& message);
    // A switch ended: one device refresh follows it.
    void refreshWanted();

private:
    // The end of a switch once the server answered its write.
    void finishOutputSwitch(const AudioOutputDeviceInfo& device, bool recordsUserAction, AudioStatus status);
    // A switch the sound system has accepted but not yet made: the next default-output report
    // refreshes at once instead of after the debounce, and after the limit the refresh runs
    // whatever the system reports, so the engine is never gone longer than a fade.
    void awaitOutputSwitch(AudioObjectID target);
    void completePendingOutputSwitch();
    void recordRouteEvent(const std::string& phase, const std::string& source,
                          std::optional<OutputRouteDiagnostics::Device> target);

    Services services_;
    bool outputSwitchUnderWay_ = false;
    // Counts the default-output writes asked for: only the latest is worth making, so one still
    // waiting on the queue when a newer comes is dropped, and an older one's late answer ignored.
    std::shared_ptr<std::atomic<std::uint64_t>> latestDefaultOutputWrite_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<AudioObjectID> pendingOutputSwitch_;
    OwnedTimer pendingOutputSwitchLimit_;
    std::uint64_t outputSelectionRevision_ = 0;
    bool pendingBluetoothOutputSwitch_ = false;
    Lifetime lifetime_;
};

}  // namespace tessaly
