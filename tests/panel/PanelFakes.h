#pragma once

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/outputs/IndependentOutputControls.h"
#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/keys/PermissionIntroductionControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/outputs/OutputSwitchControls.h"
#include "controller/components/sound/SoundOptionControls.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "panel/DemoAudioSource.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelServices.h"
#include "panel/VolumeMenuModel.h"
#include "platform/desktop/UrlOpener.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::test {

// Builds a list row from as little as an identifier. An empty name falls back to the identifier,
// so application("a") is also displayed as "a".
inline AudioApplication application(const std::string& bundleID, const std::string& name = {}, float volume = 1,
                                    std::optional<std::string> presentation = std::nullopt) {
    return AudioApplication(bundleID, name.empty() ? bundleID : name, nullptr, {}, {}, volume, false, std::move(presentation));
}

// Sets the identifying fields and leaves the rest of the device at its defaults. An empty name
// falls back to the uid, so output(7, "usb") is named "usb".
inline AudioOutputDeviceInfo output(std::uint32_t id, const std::string& uid, const std::string& name = {}) {
    AudioOutputDeviceInfo device;
    device.id = id;
    device.uid = uid;
    device.name = name.empty() ? uid : name;
    return device;
}

// Reduces rows to their identifiers in list order, duplicates included, so that a test can compare
// a whole list with one expression.
inline std::vector<std::string> bundleIDs(const std::vector<AudioApplication>& applications) {
    std::vector<std::string> ids;
    for (const auto& a : applications) ids.push_back(a.bundleID());
    return ids;
}

// A Bluetooth stack whose paired devices, permission and power state a test sets; answers at once.
struct FakeBluetoothTransport final : BluetoothAudioTransport {
    // Read when a listing is answered, not when it is asked for. A test can therefore change the
    // devices while a listing is held and the answer carries the new ones.
    std::vector<BluetoothAudioDevice> paired;
    BluetoothAuthorization access = BluetoothAuthorization::allowedAlways;
    bool poweredOff = false;
    // Counts listings when they are asked for, so a held one is counted before it is answered.
    int listings = 0;
    std::vector<std::string> calls;
    // When set, a listing waits for the test to answer it through `answer`.
    bool holdsListings = false;
    // Room for one callback. A second listing while one is held replaces the first, whose callback
    // then never runs.
    std::function<void(std::vector<BluetoothAudioDevice>)> heldListing;

    void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override {
        ++listings;
        if (holdsListings) {
            // Returning without calling `done` leaves the caller waiting, which lets a test look
            // at the state between request and answer.
            heldListing = std::move(done);
            return;
        }
        done(paired);
    }
    void answer() {
        // The slot is emptied before the callback runs. If the callback asks for another listing,
        // that one is stored in the empty slot and survives; clearing afterwards would drop it.
        // With nothing held, or on a second call, this does nothing.
        if (auto done = std::exchange(heldListing, nullptr)) done(paired);
    }
    // Records "connect <address>" or "disconnect <address>" and reports success before returning.
    // `paired` stays as it was, so a test that needs the device to appear connected changes the
    // entry itself.
    void setConnected(bool connected, const std::string& address, std::function<void(std::int32_t)> done) override {
        calls.push_back(std::string(connected ? "connect " : "disconnect ") + address);
        done(kIOReturnSuccess);
    }
    BluetoothAuthorization authorization() const override { return access; }
    bool isPoweredOff() const override { return poweredOff; }
    // The callback is dropped, so the request never completes. A test that plays the user's answer
    // sets `access`.
    void requestAccess(std::function<void()>) override { calls.push_back("requestAccess"); }
};

struct RecordingUrlOpener final : UrlOpener {
    std::vector<std::string> opened;
    // Reports success without opening anything, so callers follow their success path.
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

// The controller with plain fields; every operation is recorded ("name bundleID [value]").
// What the panel reads of the controller's sound options, application list and routes, as plain
// fields, and every call the panel makes of the controller or those components, in order.
struct PanelComponentFields {
    // Limit and boost values handed out by the sound options. Nothing ties them together here:
    // `maximum` may be set above `maximumUpperBound`, and keeping them consistent is up to the
    // test.
    bool maximumEnabled = false;
    float maximum = 0.85f;
    float maximumUpperBound = 1;
    bool boost = false;
    std::vector<AudioApplication> applications;
    // Four independent sets of bundle identifiers. An identifier may be in several at once or
    // belong to no listed application; nothing here reconciles them with `applications`.
    std::set<std::string> hidden, automaticallyHidden, observed, pinned;
    ApplicationSortMode sortMode = ApplicationSortMode::name;
    // Applied by sortedApplications when set: the order of bundle identifiers the default list shows.
    std::vector<std::string> displayOrder;
    // Sort modes of single outputs' lists; others use the global mode.
    std::map<std::string, ApplicationSortMode> outputSortModes;
    // Keyed by output uid, with the empty optional as a key of its own for requests that name no
    // output. It is separate from `displayOrder`: entries here are reported as orders but do not
    // affect sorting.
    std::map<std::optional<std::string>, std::vector<std::string>> customOrders;
    // Answers reorders; a reorder is recorded with its visible order.
    bool reorderAnswer = true;
    bool permissionGranted = true;
    bool routingEnabled = true;
    // Where each application plays, as the panel reads it.
    std::map<std::string, std::string> routes;
    // One log for the main source and the controls that refer to these fields. Because they all
    // append here, a test can check that, say, a mute came before a route change, which separate
    // logs could not show.
    std::vector<std::string> calls;
};

// The media-key permission over those fields.
class FakePanelMediaKeys final : public MediaKeyPermission {
    Q_OBJECT
public:
    // Keeps a reference, not a copy: later writes to the fields show at once, and the fields must
    // outlive this object.
    explicit FakePanelMediaKeys(PanelComponentFields& fields) : f_(fields) {}

    bool mediaKeyPermissionGranted() const override { return f_.permissionGranted; }
    // Only records the request. The permission stays as the test set it, so granting it means
    // writing `permissionGranted`.
    void beginMediaKeyPermissionSetup() override { f_.calls.push_back("beginMediaKeyPermissionSetup"); }

private:
    PanelComponentFields& f_;
};

// The first-time introduction, completed: the panel shows its main menu.
class FakePanelIntroduction final : public PermissionIntroductionControls {
    Q_OBJECT
public:
    // Answers both whether setup has started and whether the introduction is finished. Setting it
    // to false therefore gives a user who has not begun; a started but unfinished introduction
    // cannot be expressed.
    bool completed = true;
    bool hasCompletedPermissionIntroduction() const override { return completed; }
    bool hasStartedPermissionSetup() const override { return completed; }
    bool isAudioPermissionSetupInProgress() const override { return false; }
    void beginAudioPermissionSetup() override {}
    void completePermissionIntroduction() override { completed = true; }
};

// The sound options over those fields: the panel reads the limit and the boost and sets the boost.
class FakePanelSoundOptions final : public SoundOptionControls {
    Q_OBJECT
public:
    explicit FakePanelSoundOptions(PanelComponentFields& fields) : f_(fields) {}

    bool volumeBoostEnabled() const override { return f_.boost; }
    // Leaves `boost` unchanged, so volumeBoostEnabled() still gives the old value after this call.
    // A test that needs the new state sets the field and publishes.
    void setVolumeBoostEnabled(bool enabled) override {
        f_.calls.push_back(std::string("setVolumeBoostEnabled ") + (enabled ? "true" : "false"));
    }
    // The gain and the options below it that return literals are fixed: no field backs them, and
    // their setters do not change what they return.
    float volumeBoostGain() const override { return 1; }
    void setVolumeBoostGain(float) override { unused("setVolumeBoostGain"); }
    bool maximumVolumeEnabled() const override { return f_.maximumEnabled; }
    void setMaximumVolumeEnabled(bool) override { unused("setMaximumVolumeEnabled"); }
    float maximumVolume() const override { return f_.maximum; }
    void setMaximumVolume(float) override { unused("setMaximumVolume"); }
    float maximumVolumeSettingUpperBound() const override { return f_.maximumUpperBound; }
    bool deviceSwitchProtectionEnabled() const override { return true; }
    void setDeviceSwitchProtectionEnabled(bool) override { unused("setDeviceSwitchProtectionEnabled"); }
    bool startupFadeInEnabled() const override { return true; }
    void setStartupFadeInEnabled(bool) override { unused("setStartupFadeInEnabled"); }
    bool suddenChangeProtectionEnabled() const override { return true; }
    void setSuddenChangeProtectionEnabled(bool) override { unused("setSuddenChangeProtectionEnabled"); }
    bool lifecycleTransitionEnabled() const override { return true; }
    void setLifecycleTransitionEnabled(bool) override { unused("setLifecycleTransitionEnabled"); }
    bool nightModeEnabled() const override { return false; }
    void setNightModeEnabled(bool) override { unused("setNightModeEnabled"); }
    float channelBalance() const override { return 0; }
    void setChannelBalance(float) override { unused("setChannelBalance"); }
    bool monoOutputEnabled() const override { return false; }
    void setMonoOutputEnabled(bool) override { unused("setMonoOutputEnabled"); }
    bool swapChannelsEnabled() const override { return false; }
    void setSwapChannelsEnabled(bool) override { unused("setSwapChannelsEnabled"); }

private:
    // The panel sets no other option: a call is recorded so that a test sees it.
    void unused(const char* name) { f_.calls.push_back(std::string("unexpected ") + name); }
    // The same fields the main source derives from, so the "unexpected" entries land among the
    // ordinary calls and break a comparison of the whole log.
    PanelComponentFields& f_;
};

// The application list over those fields.
class FakePanelApplicationList final : public ApplicationListControls {
    Q_OBJECT
public:
    explicit FakePanelApplicationList(PanelComponentFields& fields) : f_(fields) {}

    // Refers to the shared vector itself, so rows a test replaces are visible without a copy.
    // Adding or removing rows can invalidate references and iterators a caller still holds into
    // it.
    const std::vector<AudioApplication>& audioApplications() const override { return f_.applications; }
    const std::vector<KnownAudioApplication>& knownAudioApplications() const override { return known_; }
    const std::set<std::string>& pinnedApplicationBundleIDs() const override { return f_.pinned; }
    const std::set<std::string>& hiddenApplicationBundleIDs() const override { return f_.hidden; }
    const std::set<std::string>& automaticallyHiddenApplicationBundleIDs() const override { return f_.automaticallyHidden; }
    const std::set<std::string>& signalObservedApplicationBundleIDs() const override { return f_.observed; }
    void toggleApplicationPinned(const std::string& id) override { f_.calls.push_back("toggleApplicationPinned " + id); }
    // Records the identifier and then the wanted state, as in "setApplicationHidden a true". The
    // `hidden` set is not touched.
    void setApplicationHidden(const std::string& id, bool hide) override {
        f_.calls.push_back("setApplicationHidden " + id + (hide ? " true" : " false"));
    }
    void setApplicationVolume(const std::string& id, float v) override {
        // std::to_string writes six decimals, so a volume of 0.5 is logged as
        // "setApplicationVolume a 0.500000" and expectations must use that form.
        f_.calls.push_back("setApplicationVolume " + id + " " + std::to_string(v));
    }
    void toggleApplicationMute(const std::string& id) override { f_.calls.push_back("toggleApplicationMute " + id); }
    void muteAndHideApplication(const std::string& id) override { f_.calls.push_back("muteAndHideApplication " + id); }
    ApplicationSortMode applicationSortMode() const override { return f_.sortMode; }
    // Looks up the output's own mode first and falls back to the global one, both for an unknown
    // uid and for no uid. With "usb" in `outputSortModes`, "usb" gets its entry while "hdmi" gets
    // `sortMode`.
    ApplicationSortMode outputApplicationSortMode(const std::optional<std::string>& uid) const override {
        if (uid) {
            if (auto found = f_.outputSortModes.find(*uid); found != f_.outputSortModes.end()) return found->second;
        }
        return f_.sortMode;
    }
    // An output without an entry yields an empty order, the same result as an entry that holds an
    // empty list.
    std::vector<std::string> outputApplicationOrder(const std::optional<std::string>& uid) const override {
        auto found = f_.customOrders.find(uid);
        return found == f_.customOrders.end() ? std::vector<std::string>{} : found->second;
    }
    // Takes the rows by value, so sorting never disturbs the shared list. The output argument is
    // ignored: one `displayOrder` applies to each output.
    std::vector<AudioApplication> sortedApplications(std::vector<AudioApplication> items,
                                                     const std::optional<std::string>&) const override {
        // Without a display order the rows come back as given. The sort mode is not consulted, so
        // a test that changes the mode also supplies the order it expects.
        if (f_.displayOrder.empty()) return items;
        // The rank is the position in `displayOrder`; an identifier missing from it gets the
        // list's size and so sorts after those present. With the order b, a and the rows a, c, d,
        // b the ranks are 1, 2, 2, 0, which gives b, a, c, d.
        auto rank = [&](const AudioApplication& a) {
            return std::find(f_.displayOrder.begin(), f_.displayOrder.end(), a.bundleID()) - f_.displayOrder.begin();
        };
        // The sort has to be stable because unlisted rows share one rank; stability keeps them in
        // the order they came in.
        std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
        return items;
    }
    // The mode is logged by its raw value and `sortMode` stays the same, so the getter above keeps
    // reporting the old mode until a test changes it.
    void setApplicationSortMode(ApplicationSortMode mode) override {
        f_.calls.push_back("setApplicationSortMode " + std::string(ApplicationSortModes::rawValue(mode)));
    }
    void setOutputApplicationSortMode(ApplicationSortMode mode, const std::optional<std::string>& uid) override {
        // A missing uid is written as "-", which keeps the number of words in the entry constant.
        f_.calls.push_back("setOutputApplicationSortMode " + std::string(ApplicationSortModes::rawValue(mode)) + " " +
                           uid.value_or("-"));
    }
    // Logs the moved row, its anchor, the side and then the visible order, as in
    // "reorderApplication a c after a b c". Nothing is moved; the result is whatever the test put
    // in `reorderAnswer`, so a refusal can be played too.
    bool reorderApplication(const std::string& id, const std::string& anchor, bool after,
                            const std::vector<std::string>& visibleOrder) override {
        std::string call = "reorderApplication " + id + " " + anchor + (after ? " after" : " before");
        for (const auto& v : visibleOrder) call += " " + v;
        f_.calls.push_back(call);
        return f_.reorderAnswer;
    }
    // The defaults for new and inactive applications are constants. Their setters ignore the value
    // and, unlike the requests above, leave no trace in the log.
    float defaultApplicationVolume() const override { return 1; }
    bool setDefaultApplicationVolume(float) override { return false; }
    bool muteNewApplications() const override { return false; }
    void setMuteNewApplications(bool) override {}
    InactiveApplicationTimeout inactiveApplicationTimeout() const override { return InactiveApplicationTimeout::immediately; }
    void setInactiveApplicationTimeout(InactiveApplicationTimeout) override {}
    bool hideInactiveOnlyAfterExit() const override { return true; }
    void setHideInactiveOnlyAfterExit(bool) override {}

    // One row changed where it stands, as the list sends it: stored, then sent alone.
    void updateRow(const AudioApplication& row) {
        for (auto& listed : f_.applications) {
            // Replaces in place, which keeps the row's position. If no row has this identifier the
            // list stays as it is; no row is added.
            if (listed.bundleID() == row.bundleID()) listed = row;
        }
        // Sent after the store, so a directly connected slot that reads the whole list already
        // finds the new row. It is sent even when no row matched, which lets a test announce an
        // unlisted application.
        Q_EMIT applicationUpdated(row);
    }

private:
    PanelComponentFields& f_;
    // Stays empty; it exists because the interface returns a reference and so needs an object to
    // refer to.
    std::vector<KnownAudioApplication> known_;
};

// The application routes over those fields: the panel reads them and asks for new ones.
class FakePanelRoutes final : public ApplicationRouteControls {
    Q_OBJECT
public:
    explicit FakePanelRoutes(PanelComponentFields& fields) : f_(fields) {}

    bool applicationOutputEnabled() const override { return f_.routingEnabled; }
    void setApplicationOutputEnabled(bool enabled) override {
        f_.calls.push_back(std::string("setApplicationOutputEnabled ") + (enabled ? "true" : "false"));
    }
    // Returns a copy, so a caller's map does not follow later changes of `routes` and has to be
    // read again.
    std::map<std::string, std::string> applicationOutputRoutes() const override { return f_.routes; }
    void setApplicationOutputDevice(const std::string& id, const std::optional<std::string>& uid) override {
        // Application first, then the output uid, or "-" when no output is named:
        // "setApplicationOutputDevice a usb". The demo source logs the two the other way round.
        f_.calls.push_back("setApplicationOutputDevice " + id + " " + uid.value_or("-"));
    }
    void closeIndependentOutput(const std::string& uid) override { f_.calls.push_back("closeIndependentOutput " + uid); }

private:
    PanelComponentFields& f_;
};

// The panel's controller and its outputs over plain fields, its output switch recording what is
// asked; the sound options, the application list and the media-key permission beside it read the
// same fields. `publish()` announces a change of any of them, as the app's controller does.
class FakePanelAudioSource final : public PanelAudioSource,
                                  public MasterVolumeControls,
                                  public OutputSwitchControls,
                                  public OutputStateReadings,
                                  public EqualizerStoreControls,
                                  public IndependentOutputControls,
                                  public DeviceMemoryReadings,
                                  public PanelComponentFields {
    Q_OBJECT

public:
    // `toneEqualizerStore` is built over the caller's settings store, so a harness must create
    // that store first.
    explicit FakePanelAudioSource(SettingsStore& settings) : toneEqualizerStore(settings), visibility(nullptr) {}

    // The helper controls bind to this object's PanelComponentFields base. Bases are constructed
    // before members, so the fields already exist when the helpers take their reference.
    FakePanelSoundOptions soundOptions{*this};
    FakePanelApplicationList applicationList{*this};
    FakePanelRoutes routeControls{*this};
    FakePanelMediaKeys mediaKeys{*this};
    FakePanelIntroduction introduction;

    bool controlEnabled = true;
    bool nativeVolume = true;
    bool softwareVolume = false;
    std::string name = "Speakers";
    std::optional<SoundSystemNotice> soundSystem;
    std::uint32_t currentDeviceID = 0;
    std::optional<std::string> currentUID;
    std::vector<AudioOutputDeviceInfo> devices;
    // `masterVolume` and `masterPercent` are independent fields. A test that moves one to 0.8 must
    // set the other to 80 itself if the two are meant to agree.
    float masterVolume = 0.5f;
    bool muted = false;
    int masterPercent = 50;
    std::vector<AudioOutputDeviceInfo> independentOutputs;
    ToneEqualizerStore toneEqualizerStore;
    OutputDeviceVisibilityStore visibility;
    std::map<std::string, std::unique_ptr<ToneEqualizerStore>> outputEqualizers;

    bool isControlEnabled() const override { return controlEnabled; }
    bool supportsNativeVolume() const override { return nativeVolume; }
    bool supportsSoftwareVolume() const override { return softwareVolume; }
    const std::string& deviceName() const override { return name; }
    std::uint32_t deviceID() const override { return currentDeviceID; }
    const std::optional<std::string>& currentDeviceUID() const override { return currentUID; }
    const std::vector<AudioOutputDeviceInfo>& outputDevices() const override { return devices; }
    std::string controlDescription() const override { return {}; }
    float volume() const override { return masterVolume; }
    bool isMuted() const override { return muted; }
    int displayedPercent() const override { return masterPercent; }
    // Calls the real policy instead of returning a field, so the icon follows `masterVolume` and
    // `muted` by the same rule the policy gives its other callers.
    std::string menuBarIcon() const override { return MasterVolumePolicy::menuBarIcon(masterVolume, muted); }
    float maximumAllowedVolume() const override { return 1; }
    std::optional<std::string> error;
    std::optional<std::string> errorMessage() const override { return error; }
    std::optional<SoundSystemNotice> simulatedSoundSystem() const override { return soundSystem; }
    bool panelVisible = true;
    bool isQuickPanelVisible() const override { return panelVisible; }
    ToneEqualizerStore& toneEqualizer() override { return toneEqualizerStore; }
    // Logs the value with six decimals, such as "setVolume 0.250000", and leaves `masterVolume`
    // alone.
    void setVolume(float value) override { calls.push_back("setVolume " + std::to_string(value)); }
    // Logs the uid and the source of the request; the unnamed flag is dropped. `currentUID` and
    // `currentDeviceID` keep their values, so the switch appears to the panel only once a test
    // sets them and publishes.
    void selectOutputDevice(const AudioOutputDeviceInfo& device, bool, const std::string& source) override {
        calls.push_back("selectOutputDevice " + device.uid + " " + source);
    }
    void toggleMute() override { calls.push_back("toggleMute"); }
    void retry() override { calls.push_back("retry"); }


    std::vector<AudioOutputDeviceInfo> independentOutputDevices() const override { return independentOutputs; }
    ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) override {
        // operator[] inserts a null pointer for a new uid and the next line fills it. The store is
        // kept by uid, so two descriptions of one device share it, and since nothing here removes
        // entries the returned reference lasts as long as this object.
        auto& store = outputEqualizers[device.uid];
        if (!store) store = std::make_unique<ToneEqualizerStore>(ToneEqualizerConfiguration::systemDefault());
        return *store;
    }
    // Routed outputs: volumes and mutes by uid, one boost for all, one slider maximum.
    std::map<std::string, float> outputVolumes;
    std::set<std::string> mutedOutputs;
    Boost outputBoost;
    float outputSliderMaximum = 1;
    // An output without an entry reads as full volume, 1. Muting does not enter into it: a muted
    // output still reports its stored volume here.
    float outputVolume(const AudioOutputDeviceInfo& device) const override {
        auto found = outputVolumes.find(device.uid);
        return found == outputVolumes.end() ? 1 : found->second;
    }
    float volumeSliderMaximum(const AudioOutputDeviceInfo&) const override { return outputSliderMaximum; }
    void changeVolume(const std::string& uid, float value) override {
        // The logged name differs from the method's, which tells a routed output's change apart
        // from the master's "setVolume" in the shared log.
        calls.push_back("setIndependentOutputVolume " + uid + " " + std::to_string(value));
    }
    bool isMuted(const std::string& uid) const override { return mutedOutputs.contains(uid); }
    // Overload for one routed output, logged under its own name so that it is not mistaken for the
    // master's "toggleMute". `mutedOutputs` does not change.
    void toggleMute(const std::string& uid) override { calls.push_back("toggleIndependentOutputMute " + uid); }
    Boost boostSettings(const AudioOutputDeviceInfo&) const override { return outputBoost; }

    // Sound settings: one snapshot for every output; a write is recorded and stored.
    DeviceSettingsSnapshot settingsSnapshot;
    bool settingsRemembered = false;
    DeviceSettingsSnapshot soundSettings(const AudioOutputDeviceInfo&) const override { return settingsSnapshot; }
    // The log entry holds the setting and the uid but not the value; a test reads the value from
    // `settingsSnapshot`. As the snapshot is shared, a write for one output is also read back for
    // another.
    void setSoundSetting(DeviceAudioSetting setting, const CodableSetting& value, const AudioOutputDeviceInfo& device) override {
        calls.push_back("setOutputSoundSetting " + std::string(DeviceAudioSettings::rawValue(setting)) + " " + device.uid);
        settingsSnapshot.set(setting, value);
    }
    // Device memory: the audio-settings memory holds a remembered state exactly when `settingsRemembered`.
    bool deviceMemoryMasterEnabled() const override { return false; }
    bool audioSettingsMemoryEnabled() const override { return settingsRemembered; }
    bool audioSettingsAreCustomized(const std::string&) const override { return false; }
    bool outputSoundSettingsRemembered() const override { return settingsRemembered; }

    // The transport, scheduler and opener are declared ahead of the controller that is given them.
    // Members are built in this order and destroyed in reverse, so the controller never outlives
    // what it uses.
    FakeBluetoothTransport bluetoothTransport;
    ManualScheduler bluetoothScheduler;
    RecordingUrlOpener urls;
    // Connects and disconnects over these outputs and this switch; the stack records them.
    BluetoothAudioController bluetooth{bluetoothTransport, bluetoothScheduler, urls,
                                       BluetoothAudioController::AudioSide{
                                           .outputs = *this,
                                           .outputSwitch = *this,
                                           .outputSelectionRevision = [] { return std::uint64_t{0}; },
                                           .setSwitchPending = [](bool) {},
                                           .reloadOutputs = [] {}}};

    // Writing a field emits nothing. A test changes as many fields as it needs and then calls this
    // once, so listeners see the changes together.
    void publish() { Q_EMIT changed(); }
};

// Browser tabs held in plain fields. `safariEnabled` stands behind both the direct getter and the
// immediate answer of an asynchronous read, so the two agree unless a test holds the reads.
class FakeBrowserTabSource final : public BrowserTabSource {
    Q_OBJECT

public:
    bool presentation = false;
    std::set<BrowserKind> running, listed;
    std::vector<std::string> calls;

    bool presentationOnly() const override { return presentation; }
    std::set<BrowserKind> runningBrowsers() const override { return running; }
    // `listed`, and the browsers of the tab entries.
    std::set<BrowserKind> listedBrowsers() const override {
        auto result = listed;
        for (const auto& entry : tabEntries) result.insert(entry.browser);
        return result;
    }
    std::vector<Entry> tabEntries;
    std::set<BrowserKind> connected;
    std::optional<bool> safariEnabled;

    std::optional<bool> safariExtensionEnabled() const override { return safariEnabled; }
    void refresh() override { calls.push_back("refresh"); }
    // Answered at once unless held; held answers wait in pendingSafariReads.
    bool holdSafariReads = false;
    int safariReads = 0;
    // Keeps the held callbacks in the order they were asked, so a test can answer them in turn or
    // out of turn and with values of its choice. Nothing empties it: after calling one, a test
    // must not call it again by accident.
    std::vector<std::function<void(std::optional<bool>)>> pendingSafariReads;
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override {
        // Counted before the answer, so held reads are included.
        ++safariReads;
        if (holdSafariReads) pendingSafariReads.push_back(std::move(done));
        else done(safariEnabled);
    }
    void openExtensionSettings() override { calls.push_back("openExtensionSettings"); }
    std::vector<Entry> entries() const override { return tabEntries; }
    std::set<BrowserKind> connectedBrowsers() const override { return connected; }
    std::set<BrowserKind> previouslyConnected() const override { return {}; }
    std::optional<std::string> errorMessage() const override { return std::nullopt; }
    std::string errorID() const override { return {}; }
    // Stores without logging, and later reads and getters return the new value, including an empty
    // optional for an unknown state.
    void setSafariExtensionEnabled(std::optional<bool> enabled) override { safariEnabled = enabled; }
    // Absent parts are left out of the entry. Volume 0.5 with no mute state gives "set <id>
    // 0.500000", and an unmute without a volume gives "set <id> unmuted". The tab entry keeps its
    // values and the call reports success.
    bool set(const Entry& entry, std::optional<double> volume, std::optional<bool> muted, bool) override {
        calls.push_back("set " + entry.id() + (volume ? " " + std::to_string(*volume) : "") +
                        (muted ? (*muted ? " muted" : " unmuted") : ""));
        return true;
    }
    void toggleMute(const Entry& entry) override { calls.push_back("toggleMute " + entry.id()); }
};

// The demonstration model with plain fields; every operation is recorded.
class FakeDemoAudioSource final : public DemoAudioSource {
    Q_OBJECT

public:
    FakeDemoAudioSource() : store(ToneEqualizerConfiguration::systemDefault()), visibility(nullptr) {
        // The demo's own tab source is presentation only, in contrast to the default of a
        // separately created one. The member is already constructed when this body runs.
        tabs.presentation = true;
    }

    bool enabled = true;
    bool volumeSupported = true;
    bool needsAuthorization = false;
    std::optional<float> maximum;
    std::vector<AudioApplication> sample;
    // Borrowed pointers: the test owns the players and keeps them alive while they are listed.
    std::vector<PanelMediaPlayback*> samplePlayers;
    std::set<std::string> hiddenIDs, pinnedIDs;
    std::vector<AudioOutputDeviceInfo> outputs;
    std::optional<AudioOutputDeviceInfo> selected;
    std::vector<AudioOutputDeviceInfo> independent;
    std::map<std::string, std::string> routes;
    std::map<std::string, float> volumes;
    std::set<std::string> muted;
    ToneEqualizerStore store;
    std::map<std::string, std::unique_ptr<ToneEqualizerStore>> outputStores;
    bool expanded = true;
    std::optional<std::string> equalizerApplication;
    FakeBrowserTabSource tabs;
    OutputDeviceVisibilityStore visibility;
    FakeBluetoothTransport bluetoothTransport;
    ManualScheduler bluetoothScheduler;
    RecordingUrlOpener urls;
    // Built from the transport, scheduler and opener alone, without the audio side that the main
    // source's controller receives.
    BluetoothAudioController bluetoothController{bluetoothTransport, bluetoothScheduler, urls};
    bool memoryEnabled = true;
    std::vector<std::string> calls;

    bool controlEnabled() const override { return enabled; }
    bool supportsVolume() const override { return volumeSupported; }
    std::optional<float> maximumVolume() const override { return maximum; }
    bool introductionCompleted() const override { return true; }
    bool mediaKeysNeedAuthorization() const override { return needsAuthorization; }
    std::vector<AudioApplication> applications() const override { return sample; }
    std::vector<AudioApplication> visibleApplications() const override {
        auto visible = sample;
        // Filters a copy, so `sample` keeps the full list. With rows a, b, c and b in `hiddenIDs`,
        // the result is a, c in their original order. Hidden identifiers that match no row have no
        // effect.
        std::erase_if(visible, [&](const auto& a) { return hiddenIDs.contains(a.bundleID()); });
        return visible;
    }
    std::set<std::string> hidden() const override { return hiddenIDs; }
    std::set<std::string> pinned() const override { return pinnedIDs; }
    std::vector<AudioOutputDeviceInfo> outputDevices() const override { return outputs; }
    std::optional<AudioOutputDeviceInfo> selectedOutput() const override { return selected; }
    std::vector<AudioOutputDeviceInfo> independentOutputs() const override { return independent; }
    std::map<std::string, std::string> outputRoutes() const override { return routes; }
    std::set<std::string> mutedDevices() const override { return muted; }
    bool boost = false;
    bool boostEnabled() const override { return boost; }
    ApplicationSortMode mode = ApplicationSortMode::name;
    ApplicationSortMode sortMode() const override { return mode; }
    // Logs the request and also stores it, so the next read of the mode returns the new value. No
    // signal follows; a test publishes if listeners should react.
    void setSortMode(ApplicationSortMode value) override {
        calls.push_back("setSortMode " + std::string(ApplicationSortModes::rawValue(value)));
        mode = value;
    }
    bool promptDismissed = false;
    bool browserPromptDismissed() const override { return promptDismissed; }
    void setBrowserPromptDismissed(bool value) override {
        calls.push_back(std::string("setBrowserPromptDismissed ") + (value ? "true" : "false"));
        promptDismissed = value;
    }
    ToneEqualizerStore& equalizer() override { return store; }
    bool equalizerExpanded() const override { return expanded; }
    // Whether the equalizer is expanded, and which application it is for, are stored without a log
    // entry. A test checks them through the fields.
    void setEqualizerExpanded(bool value) override { expanded = value; }
    std::optional<std::string> equalizerApplicationID() const override { return equalizerApplication; }
    void setEqualizerApplicationID(std::optional<std::string> id) override { equalizerApplication = std::move(id); }
    BrowserTabSource& browserTabs() override { return tabs; }
    OutputDeviceVisibilityStore& outputVisibility() override { return visibility; }
    BluetoothAudioController& bluetooth() override { return bluetoothController; }
    bool settingsMemoryEnabled() const override { return memoryEnabled; }
    std::vector<PanelMediaPlayback*> players() const override { return samplePlayers; }
    // Borrowed and null by default, which means no update is offered.
    SoftwareUpdateController* updateOffer = nullptr;
    SoftwareUpdateController* updates() override { return updateOffer; }
    // A fixed text until a test replaces it; changing the other fields does not renew it.
    std::string revision = "revision";
    std::string presentationRevision() const override { return revision; }
    void publish() { Q_EMIT changed(); }

    // Mute wins over the stored volume: with 0.4 stored for "usb" and "usb" in `muted`, the result
    // is 0. An output without an entry also reads 0, while the main source gives 1 in that case.
    float volume(const std::string& uid) const override {
        if (muted.contains(uid)) return 0;
        auto found = volumes.find(uid);
        return found == volumes.end() ? 0 : found->second;
    }
    ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo& device) override {
        auto& s = outputStores[device.uid];
        // A new output store starts from the shared store's snapshot at the first request for that
        // uid. Later requests return the same store and take no new snapshot, so a test sets up
        // the shared store before asking.
        if (!s) s = std::make_unique<ToneEqualizerStore>(store.snapshot());
        return *s;
    }
    // The value is not logged, only the identifier. A test of the exact volume has to use the main
    // source, whose entries include it.
    void setVolume(float, const std::string& id) override { calls.push_back("setVolume " + id); }
    void toggleMute(const std::string& id) override { calls.push_back("toggleMute " + id); }
    void togglePin(const std::string& id) override { calls.push_back("togglePin " + id); }
    // The state comes before the identifier, "setHidden true a", the reverse of the main source's
    // order. `hiddenIDs` is unchanged, so the row stays among the visible ones until a test adds
    // it.
    void setHidden(bool hide, const std::string& id) override { calls.push_back(std::string("setHidden ") + (hide ? "true " : "false ") + id); }
    void hide(const std::string& id, bool mute) override { calls.push_back(std::string("hide ") + id + (mute ? " muted" : "")); }
    void setOutput(const std::optional<std::string>& uid, const std::string& id) override {
        // Output first, then application, with "-" for no output: "setOutput - a".
        calls.push_back("setOutput " + uid.value_or("-") + " " + id);
    }
    void selectDefaultOutput(const std::string& uid) override { calls.push_back("selectDefaultOutput " + uid); }
    void closeOutput(const std::string& uid) override { calls.push_back("closeOutput " + uid); }
    void setDeviceVolume(float, const std::string& uid) override { calls.push_back("setDeviceVolume " + uid); }
    void toggleDeviceMute(const std::string& uid) override { calls.push_back("toggleDeviceMute " + uid); }
    void setVolumeBoostEnabled(bool) override { calls.push_back("setVolumeBoostEnabled"); }
};

// A media player whose snapshot, error and enabled state are set by the test. Starting and
// stopping are logged but do not change `enabled` or the snapshot.
class FakeMediaPlayback final : public PanelMediaPlayback {
    Q_OBJECT

public:
    bool enabled = true;
    std::optional<MediaPlaybackSnapshot> current;
    std::optional<std::string> error;
    std::string feedback;
    // "start" and "stop", in order.
    std::vector<std::string> calls;
    bool isEnabled() const override { return enabled; }
    std::optional<MediaPlaybackSnapshot> snapshot() const override { return current; }
    const std::optional<std::string>& errorMessage() const override { return error; }
    const std::string& feedbackID() const override { return feedback; }
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    // A failed command, as the controller reports it: the text and a renewed identifier.
    void fail(std::optional<std::string> message) {
        error = std::move(message);
        // A fresh identifier each time makes a repeated failure with the same text distinguishable
        // from the first one, since the message alone would look unchanged.
        feedback = uuid::makeV4();
        // Emitted after both fields are set, so a directly connected listener reads the new
        // message together with its new identifier.
        Q_EMIT changed();
    }
    void publish() { Q_EMIT changed(); }
};

// Records every request; throws when `fails` is set.
class FakeEqualizerEditor final : public EqualizerEditorServices {
public:
    std::vector<PresetNameRequest> requests;
    // The request is stored whole and nothing is shown, so the naming step stays open until the
    // test acts on the stored request.
    void presentPresetName(PresetNameRequest request) override { requests.push_back(std::move(request)); }
    // Makes no widget, so a caller gets null, and the update below reports false for whatever view
    // it is given.
    QWidget* makeToneEqualizerView(const ToneEqualizerViewArguments&, QWidget*) override { return nullptr; }
    bool updateToneEqualizerView(QWidget*, const ToneEqualizerViewArguments&) override { return false; }
};

// Records requests for windows and quitting without showing or ending anything, which keeps the
// test process running after a quit request.
class FakeWindowServices final : public PanelWindowServices {
public:
    std::vector<std::string> calls;
    void showSettings(bool browserTabs, std::optional<BrowserKind> guide) override {
        // Logs whether a guide was asked for but not which browser it was for. Browser tabs with a
        // guide give "showSettings tabs guide"; neither gives "showSettings -".
        calls.push_back(std::string("showSettings ") + (browserTabs ? "tabs" : "-") + (guide ? " guide" : ""));
    }
    void showOnboarding(bool restart) override { calls.push_back(std::string("showOnboarding ") + (restart ? "restart" : "-")); }
    void requestQuit() override { calls.push_back("requestQuit"); }
};

// A panel model over fakes, on a manual scheduler and an in-memory settings store.
struct PanelHarness {
    // Declared first because the audio source is constructed from it. The model comes last in this
    // struct and is therefore destroyed first, while the services it was given still exist.
    InMemorySettingsStore settings;
    ManualScheduler scheduler;
    FakePanelAudioSource audio{settings};
    FakeDemoAudioSource demo;
    // Separate from the demo source's own `tabs`: entries put in one do not appear in the other.
    FakeBrowserTabSource tabs;
    FakeMediaPlayback media;
    FakeEqualizerEditor editor;
    FakeWindowServices windows;
    // The app's update check the panel is given, made over the harness's settings and scheduler
    // before the panel when a test asks for one.
    std::unique_ptr<SoftwareUpdateController> updates;
    std::unique_ptr<VolumeMenuModel> model;

    using MakeUpdates = std::function<std::unique_ptr<SoftwareUpdateController>(PanelHarness&)>;
    // The defaults suit a test that does not care about the bundle or about updates. An empty
    // `makeUpdates` leaves `updates` null, and the model is then given a null pointer.
    explicit PanelHarness(std::optional<std::string> bundleIdentifier = "com.kovrin.corvexa.dev",
                          std::optional<std::string> displayName = std::nullopt, MakeUpdates makeUpdates = {}) {
        // Runs after the settings, scheduler and fakes are constructed but while `model` is still
        // null, so the factory may use the former and must not touch the model. It has to come
        // before the model, which receives the pointer at construction.
        if (makeUpdates) updates = makeUpdates(*this);
        // The repeated `audio` is one object given once for each of the seven interfaces it
        // implements, so the order of entries follows the order in Services. The harness keeps
        // ownership of the update controller and passes a plain pointer.
        model = std::make_unique<VolumeMenuModel>(VolumeMenuModel::Services{
            audio, audio, audio, audio, audio, audio, audio, audio.visibility, audio.bluetooth, audio.soundOptions, audio.applicationList, audio.routeControls, audio.mediaKeys, audio.introduction, demo, tabs, media, editor, windows, settings, scheduler,
            PanelBundle{std::move(bundleIdentifier), std::move(displayName)}, updates.get()});
    }

    // Writes to the settings store that the model was given instead of calling the model. It can
    // also be used after the model exists, as the store is shared and not a copy made for the
    // test.
    void setDemoMode(bool on) { settings.set("storeDemoMode", SettingsValue(on)); }
};

}  // namespace tessaly::test
