/*
 * Installs and removes listeners on the audio system object, with one shared path that runs each
 * change through the diagnostics. A report arrives on the notification queue, is posted to the
 * main thread and runs a lifetime-guarded callback there. The optional IDs are the only state: a
 * set one blocks a second install and allows one removal. The wait for a first picture is
 * independent of the monitor, though it listens to the same property as the monitor's
 * default-output listener.
 */
#include "controller/outputs/SystemOutputListeners.h"

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Log.h"

#include <string>

namespace tessaly {
namespace {

constexpr const char* defaultOutputOwner = "default-output";
constexpr const char* deviceListOwner = "device-list";
constexpr const char* firstPictureOwner = "first-picture";
const PropertyAddress defaultOutputAddress{selector::defaultOutputDevice, scope::global, element::main};
const PropertyAddress deviceListAddress{selector::devices, scope::global, element::main};

}  // namespace

SystemOutputListeners::SystemOutputListeners(Services services) : services_(std::move(services)) {}

void SystemOutputListeners::startMonitor() {
    if (defaultOutput_) return;
    // Called on the notification queue: it only hands the report to the main thread.
    auto listener = [report = lifetime_.guard([this] { services_.outputsChanged(); }), &mainThread = services_.mainThread](
                        AudioObjectID, std::span<const PropertyAddress>) { mainThread.post(report); };
    // The listener is passed by copy because the device list installs the same one below.
    const AudioResult<AudioListenerID> installed = add(defaultOutputOwner, defaultOutputAddress, listener);
    if (!installed.ok()) {
        // A server that does not answer yet is no error.
        if (installed.status != status::notReady) services_.logger.error("Default output listener failed: " + std::to_string(installed.status));
        return;
    }
    defaultOutput_ = installed.value;
    // A refusal here leaves deviceList_ empty: the default output is still followed, but
    // reportsEveryChange() answers false.
    if (const AudioResult<AudioListenerID> devices = add(deviceListOwner, deviceListAddress, listener); devices.ok()) {
        deviceList_ = devices.value;
    }
}

void SystemOutputListeners::stopMonitor() {
    if (!defaultOutput_) return;
    remove(defaultOutputOwner, defaultOutputAddress, *defaultOutput_);
    if (deviceList_) remove(deviceListOwner, deviceListAddress, *deviceList_);
    defaultOutput_.reset();
    deviceList_.reset();
    // Called last, with both IDs cleared, so reportsEveryChange() is already false for whoever
    // reacts.
    services_.monitorStopped();
}

bool SystemOutputListeners::awaitFirstPicture(std::function<void()> pictured) {
    if (firstPicture_) return false;
    // Runs on the notification queue: it only hands the report to the main thread.
    auto listener = [report = lifetime_.guard([this, pictured = std::move(pictured)] {
                         // A report posted before stopAwaitingFirstPicture() can still run after
                         // it; the empty ID then drops it.
                         if (firstPicture_) pictured();
                     }),
                     &mainThread = services_.mainThread](AudioObjectID, std::span<const PropertyAddress>) { mainThread.post(report); };
    const AudioResult<AudioListenerID> installed = add(firstPictureOwner, defaultOutputAddress, listener);
    if (!installed.ok()) return false;
    firstPicture_ = installed.value;
    return true;
}

void SystemOutputListeners::stopAwaitingFirstPicture() {
    if (!firstPicture_) return;
    const AudioListenerID listener = *firstPicture_;
    // Cleared before the removal, so a report counts as late from here on.
    firstPicture_.reset();
    remove(firstPictureOwner, defaultOutputAddress, listener);
}

// A listener on the system object, recorded in the resource ledger under `owner`.
AudioResult<AudioListenerID> SystemOutputListeners::add(const char* owner, const PropertyAddress& address,
                                                        AudioPropertyListener listener) {
    // Shared by reference between the two callbacks: the second writes the ID that the first hands
    // to the diagnostics.
    AudioListenerID installed = 0;
    const AudioStatus status = services_.diagnostics.call(
        AudioLifecycleDiagnostics::Action::acquire, AudioLifecycleDiagnostics::Kind::listener, owner,
        [&] { return installed; },
        [&] {
            const AudioResult<AudioListenerID> result =
                services_.hardware.addPropertyListener(systemObject, address, &services_.notifications, std::move(listener));
            installed = result.ok() ? result.value : 0;
            return result.status;
        });
    // An ID of 0 counts as a failure even when the status is ok, and is then reported as
    // unspecified, so the stored optionals never hold 0.
    if (status != status::ok || installed == 0) return AudioResult<AudioListenerID>::failure(status != status::ok ? status : status::unspecified);
    return AudioResult<AudioListenerID>{status::ok, installed};
}

void SystemOutputListeners::remove(const char* owner, const PropertyAddress& address, AudioListenerID listener) {
    services_.diagnostics.call(
        AudioLifecycleDiagnostics::Action::release, AudioLifecycleDiagnostics::Kind::listener, owner,
        [listener] { return listener; },
        [&] { return services_.hardware.removePropertyListener(systemObject, address, listener); });
}

}  // namespace tessaly
