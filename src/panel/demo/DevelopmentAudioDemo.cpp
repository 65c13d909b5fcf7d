/*
 * Holds the panel's sample audio state in plain fields and owned helper objects. The constructor
 * builds the rows, outputs, tabs and equaliser, and puts a substitute where a service factory is
 * absent or returns null. Edits to sets and maps are made on a copy that goes to assign(), which
 * stores it and emits changed() if it differs; derived lists are worked out on request from the
 * same fields. Selection, routes and device volumes are tied together by output UID.
 * selectProfile() builds a second model and takes over its parts, so references handed out earlier
 * to stores, players, tabs and controllers end there.
 */
#include "panel/demo/DevelopmentAudioDemo.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "foundation/text/Text.h"
#include "foundation/text/Uuid.h"
#include "model/applications/AudioApplicationSortPolicy.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "panel/PanelServices.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// A Bluetooth stack without devices: what the model runs over when no stack was given.
class AbsentBluetoothTransport final : public BluetoothAudioTransport {
public:
    // The callback runs before the call returns, so a caller must be ready for the answer while
    // still inside its own request.
    void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override { done({}); }
    // kIOReturnNotFound is IOKit's code for a missing item. Connecting and disconnecting get the
    // same answer, as the flag is not looked at.
    void setConnected(bool, const std::string&, std::function<void(std::int32_t)> done) override { done(kIOReturnNotFound); }
    // Access reads as granted and the power as on, so the empty list means no devices and not a
    // permission or power problem.
    BluetoothAuthorization authorization() const override { return BluetoothAuthorization::allowedAlways; }
    bool isPoweredOff() const override { return false; }
    void requestAccess(std::function<void()>) override {}
};

// The suffix completes the bundle identifier that routes and equaliser assignments refer to:
// "music" becomes demo.brivane.music. Changing a suffix means changing those literals too.
struct SampleApplication {
    const char* suffix;
    const char* name;
    float volume;
    const char* fallbackSymbol;
};

// The icons of the real applications these stand for are not installed here, so each shows its
// fallback symbol.
constexpr SampleApplication sampleApplications[] = {
    {"music", "Music", 0.72f, "music.note"},
    {"safari", "Safari", 0.45f, "safari"},
    {"podcasts", "Podcasts", 0.6f, "podcasts"},
};

std::vector<AudioApplication> makeSampleApplications() {
    std::vector<AudioApplication> applications;
    for (const auto& sample : sampleApplications) {
        applications.emplace_back(std::string("demo.brivane.") + sample.suffix, sample.name,
                                  ApplicationIcon::symbol(sample.fallbackSymbol, sample.name),
                                  std::vector<std::uint32_t>{}, std::vector<std::int32_t>{}, sample.volume, false);
    }
    return applications;
}

AudioOutputDeviceInfo sampleOutput(std::uint32_t id, const char* uid, const char* name, const char* connection,
                                   double sampleRate, bool nativeVolume, const char* symbol) {
    AudioOutputDeviceInfo output;
    output.id = id;
    output.uid = uid;
    output.name = name;
    output.connection = connection;
    output.sampleRate = sampleRate;
    output.supportsNativeVolume = nativeVolume;
    output.systemImage = symbol;
    output.memoryConnectionKind = DeviceMemoryConnectionKind::other;
    return output;
}

// The UIDs are the keys used by deviceVolumes_, completeRoutes and defaultOutputUID_. An output
// added here without an entry in deviceVolumes_ reads as volume 0, and setDeviceVolume() and
// toggleDeviceMute() ignore it.
std::vector<AudioOutputDeviceInfo> makeSampleOutputs() {
    return {sampleOutput(900001, DevelopmentAudioDemo::displayUID, "4K Display", "DisplayPort", 48000, false, "display"),
            sampleOutput(900002, DevelopmentAudioDemo::dacUID, "USB DAC", "USB", 96000, true, "hifispeaker.fill")};
}

// Both tabs share one browser and session, so id and documentID tell them apart and must stay
// distinct.
std::vector<BrowserTabEntry> sampleTabs() {
    auto tab = [](std::int64_t id, const char* documentID, const char* title, double volume) {
        BrowserTabEntry entry;
        entry.browser = BrowserKind::safari;
        entry.session = "demo.safari";
        entry.tab.id = id;
        entry.tab.documentID = documentID;
        entry.tab.title = title;
        entry.tab.volume = volume;
        entry.tab.muted = false;
        entry.tab.playing = true;
        return entry;
    };
    return {tab(1, "demo.music", "Lo-fi Radio", 0.35), tab(2, "demo.lesson", "Design Class", 0.8)};
}

// Music is routed to the DAC while the display is the default, so independentOutputs() starts with
// one entry.
const std::map<std::string, std::string> completeRoutes{{"demo.brivane.music", DevelopmentAudioDemo::dacUID}};

}  // namespace

// Member order matters: the controller is built over a reference to the transport, and members are
// destroyed in reverse order, so the controller goes while its transport still exists.
struct DevelopmentAudioDemo::Bluetooth {
    std::unique_ptr<BluetoothAudioTransport> transport;
    std::unique_ptr<BluetoothAudioController> controller;
};

// The services are kept because selectProfile() passes them to another construction. Settings,
// scheduler and URL opener are held by reference and must outlive the model.
DevelopmentAudioDemo::DevelopmentAudioDemo(Services services, QObject* parent)
    : DemoAudioSource(parent),
      services_(std::move(services)),
      presentationRevision_(uuid::makeV4()),
      outputDevices_(makeSampleOutputs()),
      outputRoutes_(completeRoutes),
      deviceVolumes_{{displayUID, 0.42f}, {dacUID, 0.65f}} {
    if (services_.makeSamplePlayer) player_ = services_.makeSamplePlayer();

    bluetoothStack_ = std::make_unique<Bluetooth>();
    bluetoothStack_->transport = services_.makeBluetoothTransport ? services_.makeBluetoothTransport() : nullptr;
    // Testing the pointer covers both an absent factory and one that returned null; the controller
    // below needs a transport to dereference.
    if (!bluetoothStack_->transport) bluetoothStack_->transport = std::make_unique<AbsentBluetoothTransport>();
    bluetoothStack_->controller = std::make_unique<BluetoothAudioController>(
        *bluetoothStack_->transport, services_.scheduler, services_.urls, services_.bluetoothAudio);
    bluetooth_ = bluetoothStack_->controller.get();

    outputVisibility_ = std::make_unique<OutputDeviceVisibilityStore>(nullptr);
    SoftwareUpdateController::Fetch fetch = services_.fetchUpdates;
    // Lets the update controller exist without a release source: the substitute returns an empty
    // handle and does not call back.
    if (!fetch) fetch = [](std::function<void(SoftwareUpdateController::FetchOutcome)>) { return HttpRequestHandle(); };
    updates_ = std::make_unique<SoftwareUpdateController>(services_.defaults, "website", services_.installedIdentity,
                                                          services_.scheduler, std::move(fetch));

    browserTabs_ = services_.makeBrowserTabs ? services_.makeBrowserTabs(sampleTabs()) : nullptr;
    // browserTabs() dereferences this pointer, so it must not stay null. player_ may, because
    // players() tests it.
    if (!browserTabs_) browserTabs_ = std::make_unique<InertBrowserTabSource>();
    browserTabsObservation_ = connect(browserTabs_.get(), &BrowserTabSource::changed, this, &DemoAudioSource::changed);

    applications_ = makeSampleApplications();
    equalizer_ = makeSampleEqualizer();
    // Both observers connect to objects made above, so they have to come after equalizer_ and
    // updates_ are set.
    followEqualizer();
    forwardUpdateChanges();
}

// Defined here because the header only declares Bluetooth and several other owned types, and
// unique_ptr needs the complete type to delete its object.
DevelopmentAudioDemo::~DevelopmentAudioDemo() = default;

// Presets are picked by position, so the system default must hold at least three; at() throws
// std::out_of_range otherwise. Music gets the preset that is also selected overall, Podcasts the
// one after it, and Safari has no assignment.
std::unique_ptr<ToneEqualizerStore> DevelopmentAudioDemo::makeSampleEqualizer() {
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    const std::string second = configuration.presets.at(1).id;
    const std::string third = configuration.presets.at(2).id;
    configuration.enabled = true;
    configuration.selectedPresetID = second;
    configuration.applicationOverridesEnabled = true;
    configuration.assignments = {{"demo.brivane.music", second}, {"demo.brivane.podcasts", third}};
    return std::make_unique<ToneEqualizerStore>(configuration);
}

// Every saved change of the sample equaliser is a change of the model.
void DevelopmentAudioDemo::followEqualizer() {
    // On the first call the handle is empty and disconnect() merely returns false. Later calls
    // must come after equalizer_ is swapped, so that the new store is the one observed.
    disconnect(equalizerObservation_);
    equalizerObservation_ = connect(equalizer_.get(), &ToneEqualizerStore::configurationChanged, this,
                                    &DemoAudioSource::changed);
}

void DevelopmentAudioDemo::forwardUpdateChanges() {
    disconnect(updateObservation_);
    updateObservation_ = connect(updates_.get(), &SoftwareUpdateController::changed, this, &DemoAudioSource::changed);
}

// The comparison keeps repeated settings silent, and the field is written before the signal so
// that listeners read the new value. T is deduced from both arguments, so their types must match
// exactly; a bare {} takes the field's type.
template <typename T>
void DevelopmentAudioDemo::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    announce();
}

// Directly connected slots run inside this call, so fields and pointers must be consistent before
// it is made.
void DevelopmentAudioDemo::announce() { Q_EMIT changed(); }

// --- Derived values

// Pinned rows first, then the system sound server, then (by volume) the louder, then by name.
std::vector<AudioApplication> DevelopmentAudioDemo::sortedApplications() const {
    std::vector<AudioApplication> sorted = applications_;
    const QCollator collator = text::naturalCollator(QLocale());
    auto effectiveVolume = [](const AudioApplication& a) { return a.isMuted() ? 0.0f : a.volume(); };
    // A criterion decides when the earlier ones tie, and complete ties keep their order in
    // applications_. If pins and the sound server rule separate nothing, volume mode gives Music
    // 0.72, Podcasts 0.6, Safari 0.45; muting Music counts it as 0 and moves it last.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const AudioApplication& a, const AudioApplication& b) {
        const bool aPinned = pinned_.contains(a.bundleID());
        const bool bPinned = pinned_.contains(b.bundleID());
        if (aPinned != bPinned) return aPinned;
        const bool aSystem = AudioApplicationSortPolicy::isSystemSoundServer(a.bundleID());
        const bool bSystem = AudioApplicationSortPolicy::isSystemSoundServer(b.bundleID());
        if (aSystem != bSystem) return aSystem;
        if (sortMode_ == ApplicationSortMode::volume && effectiveVolume(a) != effectiveVolume(b)) {
            return effectiveVolume(a) > effectiveVolume(b);
        }
        return collator.compare(QString::fromStdString(a.name()), QString::fromStdString(b.name())) < 0;
    });
    return sorted;
}

std::vector<AudioApplication> DevelopmentAudioDemo::visibleApplications() const {
    // Removing hidden rows after the sort leaves the rest in the same relative order as in the
    // full list.
    auto visible = sortedApplications();
    std::erase_if(visible, [&](const AudioApplication& a) { return hidden_.contains(a.bundleID()); });
    return visible;
}

std::vector<KnownAudioApplication> DevelopmentAudioDemo::managedApplications() const {
    std::vector<KnownAudioApplication> known;
    for (const auto& application : sortedApplications()) {
        known.push_back({application.bundleID(), application.name(), true, application.icon()});
    }
    return known;
}

std::optional<AudioOutputDeviceInfo> DevelopmentAudioDemo::selectedOutput() const {
    for (const auto& output : outputDevices_) {
        if (output.uid == defaultOutputUID_) return output;
    }
    return std::nullopt;
}

// The placeholder matches neither sample output, so with nothing selected independentOutputs()
// skips no device.
std::string DevelopmentAudioDemo::selectedUID() const {
    auto selected = selectedOutput();
    return selected ? selected->uid : std::string(noOutputUID);
}

std::vector<AudioOutputDeviceInfo> DevelopmentAudioDemo::independentOutputs() const {
    const std::string selected = selectedUID();
    std::vector<AudioOutputDeviceInfo> outputs;
    for (const auto& output : outputDevices_) {
        if (output.uid == selected) continue;
        // Walking outputs instead of routes gives one entry per device, however many applications
        // play there. With the display selected and Music on the DAC the result is the DAC; once
        // the DAC is selected it is empty.
        const bool routed = std::any_of(outputRoutes_.begin(), outputRoutes_.end(),
                                        [&](const auto& route) { return route.second == output.uid; });
        if (routed) outputs.push_back(output);
    }
    return outputs;
}

bool DevelopmentAudioDemo::showsPlayer() const {
    // The complete profile decides before any scenario is looked at; the simple one without a
    // scenario shows no player.
    if (profile_ == Profile::complete) return true;
    if (!scenario_) return false;
    const std::string& s = *scenario_;
    if (s == "crowded" || s == "many-outputs" || s == "combination-14" || s == "combination-website") return true;
    return s.starts_with("player-") && s != "player-connection";
}

// The pointers are borrowed and end when selectProfile() replaces the players. The main player
// comes first.
std::vector<PanelMediaPlayback*> DevelopmentAudioDemo::players() const {
    std::vector<PanelMediaPlayback*> shown;
    if (!showsPlayer()) return shown;
    if (player_) shown.push_back(player_.get());
    for (const auto& player : additionalPlayers_) shown.push_back(player.get());
    return shown;
}

// --- Operations

bool DevelopmentAudioDemo::hasApplication(const std::string& bundleID) const {
    return std::any_of(applications_.begin(), applications_.end(),
                       [&](const AudioApplication& a) { return a.bundleID() == bundleID; });
}

void DevelopmentAudioDemo::setEqualizerExpanded(bool expanded) {
    assign(equalizerExpanded_, expanded);
}

void DevelopmentAudioDemo::setEqualizerApplicationID(std::optional<std::string> bundleID) {
    assign(equalizerApplicationID_, std::move(bundleID));
}

float DevelopmentAudioDemo::volume(const std::string& outputUID) const {
    // Mute is kept apart from the level: a muted DAC reads 0 while deviceVolumes_ still holds
    // 0.65, which is back after unmuting. An unknown UID also reads 0.
    if (mutedDevices_.contains(outputUID)) return 0;
    auto found = deviceVolumes_.find(outputUID);
    return found == deviceVolumes_.end() ? 0 : found->second;
}

ToneEqualizerStore& DevelopmentAudioDemo::equalizer(const AudioOutputDeviceInfo& output) {
    // The first request adds an empty slot and fills it from the main equaliser's snapshot at that
    // moment. Later requests return the same store and take no new snapshot until selectProfile()
    // clears the map.
    auto& store = independentEqualizers_[output.uid];
    if (!store) store = std::make_unique<ToneEqualizerStore>(equalizer_->snapshot());
    return *store;
}

void DevelopmentAudioDemo::setVolume(float volume, const std::string& bundleID) {
    // The adjustment runs on a copy that replaces the list if adjustVolume() returns true. A
    // refused value or an unknown identifier changes and announces nothing.
    auto applications = applications_;
    for (auto& application : applications) {
        if (application.bundleID() == bundleID && application.adjustVolume(volume)) {
            applications_ = std::move(applications);
            announce();
            return;
        }
    }
}

void DevelopmentAudioDemo::toggleMute(const std::string& bundleID) {
    auto applications = applications_;
    for (auto& application : applications) {
        if (application.bundleID() != bundleID) continue;
        application.toggleMute();
        applications_ = std::move(applications);
        announce();
        return;
    }
}

void DevelopmentAudioDemo::togglePin(const std::string& bundleID) {
    auto pinned = pinned_;
    // erase() returns how many items it removed, so one call both tests for the pin and takes it
    // away.
    if (!pinned.erase(bundleID)) pinned.insert(bundleID);
    assign(pinned_, std::move(pinned));
}

void DevelopmentAudioDemo::setHidden(bool hidden, const std::string& bundleID) {
    // Unknown identifiers stop here, so hidden_ collects identifiers of existing rows.
    if (!hasApplication(bundleID)) return;
    auto set = hidden_;
    if (hidden) {
        set.insert(bundleID);
    } else {
        set.erase(bundleID);
    }
    assign(hidden_, std::move(set));
}

void DevelopmentAudioDemo::hide(const std::string& bundleID, bool muted) {
    // Muting is announced before hiding, so listeners may be called twice. Passing false leaves
    // the mute state alone and does not unmute, and showing the row again later does not undo the
    // mute.
    if (muted) {
        for (auto& application : applications_) {
            if (application.bundleID() != bundleID || application.isMuted()) continue;
            application.setMuted(true);
            announce();
        }
    }
    setHidden(true, bundleID);
}

void DevelopmentAudioDemo::setOutput(const std::optional<std::string>& uid, const std::string& bundleID) {
    if (!hasApplication(bundleID)) return;
    if (uid && std::none_of(outputDevices_.begin(), outputDevices_.end(),
                            [&](const AudioOutputDeviceInfo& o) { return o.uid == *uid; })) {
        return;
    }
    auto routes = outputRoutes_;
    // Following the default is stored as having no route. With the display selected, Music sent to
    // demo.dac gets an entry; sent to demo.display, or given no UID, it loses its entry.
    if (!uid || *uid == selectedUID()) {
        routes.erase(bundleID);
    } else {
        routes[bundleID] = *uid;
    }
    assign(outputRoutes_, std::move(routes));
}

void DevelopmentAudioDemo::removeRoutesTo(const std::string& uid) {
    auto routes = outputRoutes_;
    std::erase_if(routes, [&](const auto& route) { return route.second == uid; });
    assign(outputRoutes_, std::move(routes));
}

void DevelopmentAudioDemo::selectDefaultOutput(const std::string& uid) {
    if (std::none_of(outputDevices_.begin(), outputDevices_.end(),
                     [&](const AudioOutputDeviceInfo& o) { return o.uid == uid; })) {
        return;
    }
    // The selection changes before the routes are dropped. A listener called in between may still
    // see routes to the new default, but independentOutputs() leaves the selected output out, so
    // it does not appear twice.
    assign(defaultOutputUID_, uid);
    removeRoutesTo(uid);
}

// The device stays in the list with its volume and mute; its applications just go back to the
// default output.
void DevelopmentAudioDemo::closeOutput(const std::string& uid) { removeRoutesTo(uid); }

void DevelopmentAudioDemo::setDeviceVolume(float volume, const std::string& uid) {
    // std::clamp would let NaN through, so it is refused first. Infinity is refused as well, while
    // a finite 1.4 becomes 1.0 below.
    if (!std::isfinite(volume)) return;
    auto found = deviceVolumes_.find(uid);
    if (found == deviceVolumes_.end()) return;
    auto volumes = deviceVolumes_;
    volumes[uid] = std::clamp(volume, 0.0f, 1.0f);
    assign(deviceVolumes_, std::move(volumes));
    // Setting a level also unmutes, even when the level is unchanged. If both fields change there
    // are two announcements, and at the first volume() still reads 0.
    auto muted = mutedDevices_;
    muted.erase(uid);
    assign(mutedDevices_, std::move(muted));
}

void DevelopmentAudioDemo::toggleDeviceMute(const std::string& uid) {
    if (!deviceVolumes_.contains(uid)) return;
    auto muted = mutedDevices_;
    if (!muted.erase(uid)) muted.insert(uid);
    assign(mutedDevices_, std::move(muted));
}

void DevelopmentAudioDemo::setSortMode(ApplicationSortMode mode) {
    assign(sortMode_, mode);
}

void DevelopmentAudioDemo::setBrowserPromptDismissed(bool dismissed) {
    assign(browserPromptDismissed_, dismissed);
}

void DevelopmentAudioDemo::setVolumeBoostEnabled(bool enabled) {
    assign(boostEnabled_, enabled);
}

// --- Profiles

void DevelopmentAudioDemo::selectProfile(Profile profile) {
    // Runs the factories again and gives a complete set of starting values and objects. Objects
    // moved out of it stay connected to it as well until it is destroyed on return.
    DevelopmentAudioDemo fresh(services_);
    const bool complete = profile == Profile::complete;

    // Listeners run between the steps below and see a mixture of old and new state, so each owned
    // object is replaced and reconnected before its announcement.
    assign(profile_, profile);
    assign(scenario_, std::optional<std::string>{});
    player_ = std::move(fresh.player_);
    announce();

    applications_ = fresh.applications_;
    announce();
    assign(pinned_, {});
    assign(hidden_, {});
    assign(sortMode_, ApplicationSortMode::name);

    outputDevices_ = fresh.outputDevices_;
    assign(defaultOutputUID_, fresh.defaultOutputUID_);
    assign(deviceVolumes_, fresh.deviceVolumes_);
    assign(mutedDevices_, {});
    // The simple profile gets an empty map here, which leaves independentOutputs() with nothing to
    // list.
    assign(outputRoutes_, complete ? fresh.outputRoutes_ : std::map<std::string, std::string>{});

    assign(equalizerApplicationID_, std::optional<std::string>{});
    equalizer_ = std::move(fresh.equalizer_);
    followEqualizer();
    announce();
    assign(equalizerExpanded_, complete);

    disconnect(browserTabsObservation_);
    browserTabs_ = std::move(fresh.browserTabs_);
    browserTabsObservation_ = connect(browserTabs_.get(), &BrowserTabSource::changed, this, &DemoAudioSource::changed);
    announce();
    if (!additionalPlayers_.empty()) {
        additionalPlayers_.clear();
        announce();
    }

    assign(introductionCompleted_, true);
    assign(supportsVolume_, true);
    assign(controlEnabled_, true);
    assign(browserPromptDismissed_, true);
    assign(boostEnabled_, false);
    assign(maximumVolume_, std::optional<float>{});
    assign(mediaKeysNeedAuthorization_, false);
    assign(settingsMemoryEnabled_, true);

    bluetoothStack_ = std::move(fresh.bluetoothStack_);
    // bluetooth_ points into the stack just replaced, so it must be reset before anything is
    // announced.
    bluetooth_ = bluetoothStack_->controller.get();
    announce();
    outputVisibility_ = std::move(fresh.outputVisibility_);
    announce();
    updates_ = std::move(fresh.updates_);
    forwardUpdateChanges();
    announce();

    // The stores kept per output go without an announcement of their own; the new revision differs
    // from the old one, so the last assign() emits changed() for them too.
    independentEqualizers_.clear();
    assign(presentationRevision_, uuid::makeV4());
}

}  // namespace tessaly
