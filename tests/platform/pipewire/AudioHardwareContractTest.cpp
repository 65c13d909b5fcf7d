// What AudioHardware promises alike, whichever implementation answers: run against the simulated
// layer and against the PipeWire layer over a private server, so that the two cannot drift apart.

#include "PipeWireFixture.h"

#include "foundation/text/Uuid.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <unistd.h>

namespace tessaly::test {
namespace {

using ::testing::Contains;

// One implementation with two output devices, the first the default.
class ContractSubject {
public:
    // The fixture owns its subject through a base-class pointer, so deletion has to be virtual for
    // PipeWireSubject's own teardown order to run.
    virtual ~ContractSubject() = default;
    virtual AudioHardware& hardware() = 0;
    // The object the layer shows for this very test process; the tests compare it with what
    // getpid() translates to and use it as the source of their taps.
    virtual AudioObjectID ownProcess() const = 0;
    // Whether `done` comes to hold: at once for a layer that notifies inline, after a wait for one
    // whose listeners run on another thread.
    virtual bool settles(const std::function<bool()>& done) const = 0;
    // Lets the first output render a cycle where nothing renders by itself.
    virtual void renderCycle() {}

    // Filled by the derived constructors. Zero means the device was not found, and SetUp refuses
    // to run a test on it.
    AudioObjectID first = 0;
    AudioObjectID second = 0;
};

class SimulatedSubject final : public ContractSubject {
public:
    SimulatedSubject() {
        // The tap-list test asserts that an aggregate's list is settable, so the switch is thrown
        // before a test can create an aggregate.
        hardware_.setAggregateTapListSettable(true);
        // Both subjects look their devices up by the same UID constants, so the JSON in world()
        // has to declare devices under exactly those UIDs.
        first = hardware_.deviceID(PrivatePipeWire::speakers);
        second = hardware_.deviceID(PrivatePipeWire::headset);
    }
    AudioHardware& hardware() override { return hardware_; }
    AudioObjectID ownProcess() const override { return hardware_.clientProcessObject(); }
    // Asks once and never waits. A predicate that needs a cycle to have passed must drive that
    // cycle itself, as rendersInputs does in the tap-list test.
    bool settles(const std::function<bool()>& done) const override { return done(); }
    // Renders 256 frames on the first output, which is also the sub-device on which the tests
    // build their aggregates.
    void renderCycle() override { hardware_.renderCycle(first, 256); }

private:
    // Static because it runs in the initializer of hardware_, before the constructor body and
    // without needing a finished object.
    static WorldDefinition world() {
        return worldFile::parseText(R"({
          "defaultOutput": "tessaly_speakers",
          "devices": [
            {"uid": "tessaly_speakers", "name": "Speakers", "sampleRate": 48000, "channels": 2,
             "layout": "perChannel", "volume": {"controls": "main"}, "mute": {"controls": "main"}},
            {"uid": "tessaly_headset", "name": "Headset", "sampleRate": 48000, "channels": 2,
             "layout": "perChannel", "volume": {"controls": "main"}, "mute": {"controls": "main"}}
          ]
        })");
    }
    // Declared ahead of hardware_, which takes it as a constructor argument: members are built in
    // declaration order and destroyed in reverse.
    ManualClock clock_;
    SimulatedAudioHardware hardware_{world(), clock_};
};

class PipeWireSubject final : public ContractSubject {
public:
    // Failure is reported through `error`, not by an exception. After an early return hardware_
    // may be null and both device IDs are still 0, so the caller has to look at `error` before it
    // calls hardware().
    explicit PipeWireSubject(std::string& error) {
        server_ = std::make_unique<PrivatePipeWire>();
        if (!server_->start(error)) return;
        PipeWireAudioHardware::Options options;
        // Listeners are notified through the notifications_ executor and not inside the call that
        // made the change, which is why settles() has to wait here.
        hardware_ = std::make_unique<PipeWireAudioHardware>(clock_, &notifications_, options);
        // The device lookups below come after this wait, since the IDs are read once and never
        // refreshed.
        if (!hardware_->waitUntilReady(PrivatePipeWire::eventDeadline)) {
            error = "the layer did not become ready";
            return;
        }
        auto device = [&](const char* uid) {
            // A UID that matches nothing translates to 0 and a failed read is turned into 0 as
            // well, so both cases end at the same non-zero check in SetUp.
            auto found = hardware_->property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, std::string(uid));
            return found.ok() ? found.value : 0;
        };
        first = device(PrivatePipeWire::speakers);
        second = device(PrivatePipeWire::headset);
    }
    ~PipeWireSubject() override {
        // The layer goes first so that it can post nothing more behind the drain. After a failed
        // start hardware_ is empty, and resetting it does nothing.
        hardware_.reset();
        notifications_.drain();
    }
    AudioHardware& hardware() override { return *hardware_; }
    AudioObjectID ownProcess() const override { return hardware_->clientProcessObject(); }
    // Polls until the condition holds or the deadline passes, so a condition that never comes true
    // costs the whole deadline before the test fails.
    bool settles(const std::function<bool()>& done) const override { return eventually(done, PrivatePipeWire::eventDeadline); }

private:
    // The order of these members matters: the clock, the executor and the server are built before
    // the layer that works with them and destroyed after it.
    SystemClock clock_;
    SerialExecutor notifications_{"local.tessaly.test.contract"};
    std::unique_ptr<PrivatePipeWire> server_;
    std::unique_ptr<PipeWireAudioHardware> hardware_;
};

// One parameter of the suite. It carries a factory and not a finished subject, so a server is
// started only when a test runs, and state left by one test, such as a changed default output,
// cannot reach the next.
struct Implementation {
    const char* name;
    // The subject, or a reason to skip in `skip`; a failure to start is reported in `error`.
    std::function<std::unique_ptr<ContractSubject>(std::string& skip, std::string& error)> make;
};

const Implementation implementations[] = {
    {"Simulated", [](std::string&, std::string&) { return std::make_unique<SimulatedSubject>(); }},
    {"PipeWire",
     [](std::string& skip, std::string& error) -> std::unique_ptr<ContractSubject> {
         // Decided before anything is started; a null result together with a non-empty `skip`
         // tells SetUp that this is not a failure.
         skip = PipeWireTest::skipReason();
         if (!skip.empty()) return nullptr;
         auto subject = std::make_unique<PipeWireSubject>(error);
         // A half-started subject is destroyed on return and only its error text survives, so a
         // non-null result is one whose constructor ran to its end.
         return error.empty() ? std::move(subject) : nullptr;
     }},
};

class AudioHardwareContract : public ::testing::TestWithParam<Implementation> {
protected:
    // GoogleTest builds a new fixture for each test, so this makes a fresh subject every time. If
    // it skips or fails fatally here, the test body does not run.
    void SetUp() override {
        std::string skip, error;
        subject = GetParam().make(skip, error);
        // Has to come before the check of `subject`: a skipped factory also returns null and would
        // otherwise be reported as a failure.
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_TRUE(subject) << error;
        ASSERT_NE(subject->first, 0u);
        ASSERT_NE(subject->second, 0u);
    }
    // Dereferences without a check, relying on SetUp having stopped the test when there is no
    // subject.
    AudioHardware& hw() { return subject->hardware(); }

    std::unique_ptr<ContractSubject> subject;
};

TEST_P(AudioHardwareContract, ObjectListsAndTranslations) {
    auto devices = hw().property<AudioObjectList>(systemObject, {selector::devices});
    ASSERT_TRUE(devices.ok());
    EXPECT_THAT(devices.value, Contains(subject->first));
    EXPECT_THAT(devices.value, Contains(subject->second));
    // Ascending order of the IDs is part of the contract, not just the presence of both devices.
    EXPECT_TRUE(std::is_sorted(devices.value.begin(), devices.value.end()));
    // Both defaults start out on the first device. DefaultOutputWritesReachListeners relies on
    // this when it writes the second one to cause a real change.
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::defaultOutputDevice}).value, subject->first);
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::defaultSystemOutputDevice}).value, subject->first);

    auto processes = hw().property<AudioObjectList>(systemObject, {selector::processObjectList});
    ASSERT_TRUE(processes.ok());
    EXPECT_THAT(processes.value, Contains(subject->ownProcess()));
    // The qualifier is typed: a pid goes in as a 32-bit signed integer and a UID as a string. The
    // error table of the next test shows the wrong kind being refused.
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, std::int32_t{getpid()}).value,
              subject->ownProcess());
    // A pid or a UID that names nothing translates to object 0; callers tell "not found" by the
    // value.
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, std::int32_t{4194000}).value, 0u);
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, std::string("no such UID")).value, 0u);
    EXPECT_EQ(hw().property<std::string>(subject->ownProcess(), {selector::processBundleID}).value, identity::appBundleID);
    EXPECT_EQ(hw().property<std::int32_t>(subject->ownProcess(), {selector::processPID}).value, getpid());
}

TEST_P(AudioHardwareContract, PropertiesAndTheirErrors) {
    const AudioObjectID device = subject->first;
    const AudioObjectID gone = 999'999;
    struct Row {
        const char* what;
        AudioObjectID object;
        PropertyAddress address;
        PropertyQualifier qualifier;
        AudioStatus status;
    };
    // Three refusals are kept apart. badObject means the object does not exist, unknownProperty
    // that it exists but lacks this selector in this scope, and badPropertySize that the property
    // is there but its qualifier is absent or of the wrong type.
    const Row rows[] = {
        {"a device's UID", device, {selector::deviceUID}, {}, status::ok},
        {"its name", device, {selector::name}, {}, status::ok},
        {"its rate", device, {selector::nominalSampleRate}, {}, status::ok},
        {"alive", device, {selector::deviceIsAlive}, {}, status::ok},
        {"output layout", device, {selector::streamConfiguration, scope::output}, {}, status::ok},
        {"main volume", device, {selector::volumeScalar, scope::output}, {}, status::ok},
        {"main mute", device, {selector::mute, scope::output}, {}, status::ok},
        {"volume in the global scope", device, {selector::volumeScalar}, {}, status::unknownProperty},
        {"a selector devices lack", device, {selector::processPID}, {}, status::unknownProperty},
        {"a system property on a device", device, {selector::devices}, {}, status::unknownProperty},
        {"an object that never was", gone, {selector::deviceUID}, {}, status::badObject},
        {"a device property of the system", systemObject, {selector::deviceUID}, {}, status::unknownProperty},
        {"pid translation without a pid", systemObject, {selector::translatePIDToProcessObject}, {}, status::badPropertySize},
        {"UID translation with a pid", systemObject, {selector::translateUIDToDevice}, std::int32_t{5}, status::badPropertySize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(hw().propertyData(row.object, row.address, row.qualifier).status, row.status);
        // hasProperty takes no qualifier, so it cannot object to a bad one. Pid translation
        // without a pid reads as badPropertySize yet counts as present, while rows with
        // unknownProperty or badObject must answer false.
        EXPECT_EQ(hw().hasProperty(row.object, row.address), row.status == status::ok || row.status == status::badPropertySize);
    }
    // The size is that of a reference, not of the text: "tessaly_speakers" has 16 characters, yet
    // the answer is 8.
    EXPECT_EQ(hw().propertyDataSize(device, {selector::deviceUID}).value, 8u);
    // The list takes 8 bytes of header and 16 for each buffer. Two channels laid out one per
    // buffer give 8 + 16 * 2 = 40; a single interleaved stereo buffer would give 24.
    EXPECT_EQ(hw().propertyDataSize(device, {selector::streamConfiguration, scope::output}).value, 8u + 16u * 2);
    // A typed read checks the type of the stored value, so asking for a string as an integer fails
    // instead of returning part of it.
    EXPECT_EQ(hw().property<std::uint32_t>(device, {selector::deviceUID}).status, status::badPropertySize);
}

TEST_P(AudioHardwareContract, SettableChecksAndRefusedWrites) {
    const AudioObjectID device = subject->first;
    struct Row {
        const char* what;
        AudioObjectID object;
        PropertyAddress address;
        bool settable;
    };
    const Row rows[] = {
        {"default output", systemObject, {selector::defaultOutputDevice}, true},
        {"system output", systemObject, {selector::defaultSystemOutputDevice}, true},
        {"device list", systemObject, {selector::devices}, false},
        {"volume", device, {selector::volumeScalar, scope::output}, true},
        {"mute", device, {selector::mute, scope::output}, true},
        {"UID", device, {selector::deviceUID}, false},
        {"name", device, {selector::name}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto settable = hw().isPropertySettable(row.object, row.address);
        // A read-only property is a successful answer of false. An error is kept for questions
        // that cannot be answered, such as the missing object after the loop.
        ASSERT_TRUE(settable.ok());
        EXPECT_EQ(settable.value, row.settable);
    }
    EXPECT_EQ(hw().isPropertySettable(999'999, {selector::deviceUID}).status, status::badObject);
    EXPECT_EQ(hw().setPropertyData(device, {selector::deviceUID}, std::string("renamed")), status::unsupportedOperation);
    // The literal is a double while volume is a float. The write is refused for its type although
    // 0.5 is in range, so callers need the `f` suffix.
    EXPECT_EQ(hw().setPropertyData(device, {selector::volumeScalar, scope::output}, 0.5), status::badPropertySize);
    // NaN has the right type but cannot be clamped into the range as 1.5 is in the round-trip
    // test, so it is refused outright.
    EXPECT_EQ(hw().setPropertyData(device, {selector::volumeScalar, scope::output}, std::nanf("")), status::illegalOperation);
    EXPECT_EQ(hw().setPropertyData(systemObject, {selector::defaultOutputDevice}, AudioObjectID{999'999}), status::badObject);
    // This object exists but is a process, not a device, hence a different error from the unknown
    // ID just above.
    EXPECT_EQ(hw().setPropertyData(systemObject, {selector::defaultOutputDevice}, subject->ownProcess()),
              status::illegalOperation);
    EXPECT_EQ(hw().setPropertyData(999'999, {selector::mute, scope::output}, 1u), status::badObject);
}

TEST_P(AudioHardwareContract, VolumeAndMuteRoundTripsReachListeners) {
    const AudioObjectID device = subject->first;
    // One recorder serves both registrations; asking it by object and selector keeps the volume
    // notice apart from the mute notice.
    HeardChanges heard;
    ASSERT_TRUE(hw().addPropertyListener(device, {selector::volumeScalar, scope::output}, nullptr, heard.listener()).ok());
    ASSERT_TRUE(hw().addPropertyListener(device, {selector::mute, scope::output}, nullptr, heard.listener()).ok());

    EXPECT_EQ(hw().setPropertyData(device, {selector::volumeScalar, scope::output}, 0.5f), status::ok);
    // Read without settling: a write has to be visible as soon as it returns, and only the notice
    // may come later. The tolerance leaves room for rounding inside a layer.
    EXPECT_NEAR(hw().property<float>(device, {selector::volumeScalar, scope::output}).value, 0.5f, 1e-3f);
    EXPECT_TRUE(subject->settles([&] { return heard.heard(device, selector::volumeScalar); }));

    // Out of range is clamped, as the value that took effect shows.
    EXPECT_EQ(hw().setPropertyData(device, {selector::volumeScalar, scope::output}, 1.5f), status::ok);
    EXPECT_NEAR(hw().property<float>(device, {selector::volumeScalar, scope::output}).value, 1.0f, 1e-3f);

    EXPECT_EQ(hw().setPropertyData(device, {selector::mute, scope::output}, 1u), status::ok);
    EXPECT_EQ(hw().property<std::uint32_t>(device, {selector::mute, scope::output}).value, 1u);
    EXPECT_TRUE(subject->settles([&] { return heard.heard(device, selector::mute); }));
    EXPECT_EQ(hw().setPropertyData(device, {selector::mute, scope::output}, 0u), status::ok);
    EXPECT_EQ(hw().property<std::uint32_t>(device, {selector::mute, scope::output}).value, 0u);
}

TEST_P(AudioHardwareContract, DefaultOutputWritesReachListeners) {
    HeardChanges heard;
    ASSERT_TRUE(hw().addPropertyListener(systemObject, {selector::defaultOutputDevice}, nullptr, heard.listener()).ok());
    EXPECT_EQ(hw().setPropertyData(systemObject, {selector::defaultOutputDevice}, subject->second), status::ok);
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::defaultOutputDevice}).value, subject->second);
    EXPECT_TRUE(subject->settles([&] { return heard.heard(systemObject, selector::defaultOutputDevice); }));
}

TEST_P(AudioHardwareContract, ListenerRegistrations) {
    HeardChanges heard;
    EXPECT_EQ(hw().addPropertyListener(999'999, {selector::name}, nullptr, heard.listener()).status, status::badObject);
    EXPECT_EQ(hw().addPropertyListener(systemObject, {selector::devices}, nullptr, AudioPropertyListener{}).status,
              status::illegalOperation);
    auto first = hw().addPropertyListener(systemObject, {selector::devices}, nullptr, heard.listener());
    auto second = hw().addPropertyListener(systemObject, {selector::devices}, nullptr, heard.listener());
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    // The same listener on the same address counts as two registrations, each with its own ID, so
    // removing one leaves the other in place.
    EXPECT_NE(first.value, second.value);
    EXPECT_EQ(hw().removePropertyListener(systemObject, {selector::devices}, first.value), status::ok);
    EXPECT_EQ(hw().removePropertyListener(systemObject, {selector::devices}, first.value), status::illegalOperation);
    // Removal has to match the address as well as the ID. This refused call leaves `second`
    // registered on the recorder, but for the device list, so it cannot disturb the volume check
    // below.
    EXPECT_EQ(hw().removePropertyListener(systemObject, {selector::name}, second.value), status::illegalOperation);

    // A removed listener hears nothing more.
    auto volume = hw().addPropertyListener(subject->first, {selector::volumeScalar, scope::output}, nullptr, heard.listener());
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(hw().removePropertyListener(subject->first, {selector::volumeScalar, scope::output}, volume.value), status::ok);
    EXPECT_EQ(hw().setPropertyData(subject->first, {selector::volumeScalar, scope::output}, 0.25f), status::ok);
    EXPECT_FALSE(heard.heard(subject->first, selector::volumeScalar));
}

TEST_P(AudioHardwareContract, TapsAndTheirErrors) {
    TapDescription tap = TapDescription::stereoMixdownOf({subject->ownProcess()});
    // Written in lower case on purpose: the layer has to hand it back in upper case, both in the
    // description and as the tap's UID.
    tap.uuid = "7c1f8a52-0b7e-4d55-9a1e-4f3b2c6d8e90";
    tap.muteBehavior = TapMuteBehavior::muted;
    auto created = hw().createProcessTap(tap);
    ASSERT_TRUE(created.ok());
    auto description = hw().property<TapDescription>(created.value, {selector::tapDescription});
    ASSERT_TRUE(description.ok());
    EXPECT_EQ(description.value.uuid, "7C1F8A52-0B7E-4D55-9A1E-4F3B2C6D8E90");
    EXPECT_EQ(description.value.processes, tap.processes);
    EXPECT_EQ(hw().property<std::string>(created.value, {selector::tapUID}).value, description.value.uuid);
    auto format = hw().property<StreamFormat>(created.value, {selector::tapFormat});
    ASSERT_TRUE(format.ok());
    EXPECT_TRUE(format.value.isFloat32LinearPCM());
    EXPECT_EQ(format.value.channelsPerFrame, 2u);
    EXPECT_TRUE(hw().isPropertySettable(created.value, {selector::tapDescription}).value);

    struct Row {
        const char* what;
        std::function<void(TapDescription&)> change;
        AudioStatus status;
    };
    // The rows that test a process or a device take a new UUID first, or the error for a UUID in
    // use could hide the one they look for. The row for a UUID in use changes nothing, since the
    // tap created above still holds that UUID.
    const Row rows[] = {
        {"a UUID that is not one", [](TapDescription& d) { d.uuid = "not a uuid"; }, status::illegalOperation},
        {"a UUID in use", [](TapDescription&) {}, status::illegalOperation},
        {"a process that never was", [](TapDescription& d) { d.uuid = uuid::makeV4(); d.processes = {999'999}; }, status::badObject},
        {"an unknown device", [](TapDescription& d) { d.uuid = uuid::makeV4(); d.deviceUID = "no such UID"; }, status::badDevice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh copy, so one row's change cannot leak into the next.
        TapDescription changed = tap;
        row.change(changed);
        EXPECT_EQ(hw().createProcessTap(changed).status, row.status);
    }
    // Has to follow the loop, because the row for a UUID in use needs this tap alive. Once
    // destroyed, its ID is a bad object for a second destroy and for reads alike.
    EXPECT_EQ(hw().destroyProcessTap(created.value), status::ok);
    EXPECT_EQ(hw().destroyProcessTap(created.value), status::badObject);
    EXPECT_EQ(hw().propertyData(created.value, {selector::tapDescription}).status, status::badObject);
}

// One reader of aggregate descriptions: both layers refuse the same dictionaries with the same errors.
TEST_P(AudioHardwareContract, AggregatesIOProcsAndTheirErrors) {
    TapDescription tap = TapDescription::stereoMixdownOf({subject->ownProcess()});
    tap.uuid = uuid::makeV4();
    auto tapID = hw().createProcessTap(tap);
    ASSERT_TRUE(tapID.ok());
    const std::string output = hw().property<std::string>(subject->first, {selector::deviceUID}).value;
    // Builds a new, acceptable dictionary on each call, so a row differs from it only by its own
    // change. The same call later makes the real aggregate.
    auto valid = [&] {
        AudioDictionary d;
        d[aggregateKey::name] = "Private";
        d[aggregateKey::uid] = "tessaly-contract-aggregate";
        d[aggregateKey::mainSubDevice] = output;
        d[aggregateKey::isPrivate] = true;
        d[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, output}}});
        d[aggregateKey::taps] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, tap.uuid}, {aggregateKey::drift, true}}});
        return d;
    };
    struct Row {
        const char* what;
        std::function<void(AudioDictionary&)> change;
        AudioStatus status;
    };
    // A malformed dictionary is an illegalOperation. A well-formed one that names something absent
    // gets badDevice for a sub-device and badObject for a tap.
    const Row rows[] = {
        {"no UID", [](AudioDictionary& d) { d.erase(aggregateKey::uid); }, status::illegalOperation},
        {"an unknown key", [](AudioDictionary& d) { d["colour"] = "blue"; }, status::illegalOperation},
        {"a flag of another type", [](AudioDictionary& d) { d[aggregateKey::isPrivate] = "yes"; }, status::illegalOperation},
        {"a main device outside the list", [](AudioDictionary& d) { d[aggregateKey::mainSubDevice] = "elsewhere"; }, status::illegalOperation},
        {"no sub-devices", [](AudioDictionary& d) { d[aggregateKey::subDevices] = AudioDictionary::array(); }, status::illegalOperation},
        {"a drift quality out of range",
         [](AudioDictionary& d) { d[aggregateKey::taps][0][aggregateKey::driftQuality] = 128; }, status::illegalOperation},
        {"an unknown sub-device",
         [](AudioDictionary& d) {
             // Both keys change together. With only the list changed, the main device would lie
             // outside it and the row would test that rule instead.
             d[aggregateKey::mainSubDevice] = "no such UID";
             d[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, "no such UID"}}});
         },
         status::badDevice},
        {"an unknown tap", [](AudioDictionary& d) { d[aggregateKey::taps][0][aggregateKey::subUID] = uuid::makeV4(); }, status::badObject},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AudioDictionary changed = valid();
        row.change(changed);
        EXPECT_EQ(hw().createAggregateDevice(changed).status, row.status);
    }

    // Most of the refused dictionaries carried this same UID, so success here also shows that a
    // refusal leaves no aggregate behind to hold it.
    auto aggregate = hw().createAggregateDevice(valid());
    ASSERT_TRUE(aggregate.ok());
    EXPECT_EQ(hw().createAggregateDevice(valid()).status, status::illegalOperation) << "its UID is taken";
    // The aggregate is marked private, yet the client that made it must find it in the device list
    // and by its UID.
    EXPECT_THAT(hw().property<AudioObjectList>(systemObject, {selector::devices}).value, Contains(aggregate.value));
    EXPECT_EQ(hw().property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, std::string("tessaly-contract-aggregate")).value,
              aggregate.value);
    EXPECT_EQ(hw().property<std::uint32_t>(aggregate.value, {selector::deviceIsAlive}).value, 1u);

    // Leaves its buffers untouched; this test follows only the running state and the errors, not
    // the sound.
    const AudioIOBlock silence = [](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) {};
    EXPECT_EQ(hw().createIOProc(999'999, silence).status, status::badObject);
    EXPECT_EQ(hw().createIOProc(aggregate.value, AudioIOBlock{}).status, status::illegalOperation);
    auto proc = hw().createIOProc(aggregate.value, silence);
    ASSERT_TRUE(proc.ok());
    // The device is right but the ID is not one it handed out, which is a bad object and not an
    // illegal operation.
    EXPECT_EQ(hw().startDevice(aggregate.value, proc.value + 1000), status::badObject);
    EXPECT_EQ(hw().startDevice(aggregate.value, proc.value), status::ok);
    // Starting may take effect after the call returns, so this waits. The check after stopping
    // does not: the device must read as stopped as soon as stopDevice returns.
    EXPECT_TRUE(subject->settles([&] { return hw().property<std::uint32_t>(aggregate.value, {selector::deviceIsRunning}).value == 1u; }));
    EXPECT_EQ(hw().stopDevice(aggregate.value, proc.value), status::ok);
    EXPECT_EQ(hw().stopDevice(aggregate.value, proc.value), status::ok) << "stopping a stopped proc";
    EXPECT_EQ(hw().property<std::uint32_t>(aggregate.value, {selector::deviceIsRunning}).value, 0u);
    EXPECT_EQ(hw().destroyIOProc(aggregate.value, proc.value), status::ok);
    // Unlike stopping, destroying is not repeatable: the second call finds no such proc.
    EXPECT_EQ(hw().destroyIOProc(aggregate.value, proc.value), status::badObject);
    EXPECT_EQ(hw().destroyAggregateDevice(subject->first), status::illegalOperation) << "not an aggregate";
    EXPECT_EQ(hw().destroyAggregateDevice(aggregate.value), status::ok);
    EXPECT_EQ(hw().destroyAggregateDevice(aggregate.value), status::badObject);
    EXPECT_EQ(hw().destroyProcessTap(tapID.value), status::ok);
}

// A running aggregate takes taps in and lets them go without being rebuilt: the IO block sees the
// new inputs from one cycle on, and a bad list changes nothing.
TEST_P(AudioHardwareContract, TheTapListOfARunningAggregateChangesInPlace) {
    // Two parallel lists, because a tap is named by UUID in an aggregate's dictionary but by
    // object ID in its tap-list property.
    std::vector<AudioObjectID> taps;
    std::vector<std::string> uuids;
    for (int i = 0; i < 3; ++i) {
        TapDescription tap = TapDescription::stereoMixdownOf({subject->ownProcess()});
        tap.uuid = uuid::makeV4();
        auto created = hw().createProcessTap(tap);
        ASSERT_TRUE(created.ok());
        taps.push_back(created.value);
        uuids.push_back(tap.uuid);
    }
    const std::string output = hw().property<std::string>(subject->first, {selector::deviceUID}).value;
    AudioDictionary d;
    d[aggregateKey::uid] = "tessaly-contract-tap-list";
    d[aggregateKey::mainSubDevice] = output;
    d[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, output}}});
    d[aggregateKey::taps] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, uuids[0]}}});
    auto aggregate = hw().createAggregateDevice(d);
    ASSERT_TRUE(aggregate.ok());
    const PropertyAddress tapList{selector::aggregateTapList};
    EXPECT_EQ(hw().property<AudioObjectList>(aggregate.value, tapList).value, AudioObjectList{taps[0]});
    ASSERT_TRUE(hw().isPropertySettable(aggregate.value, tapList).value);

    // The IO block may run on another thread and holds its own share, so the counter lives as long
    // as the block does. Relaxed order is enough because no other data is handed over with the
    // number.
    auto inputs = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto proc = hw().createIOProc(aggregate.value, [inputs](const AudioBufferList& input, AudioBufferList&, const AudioTimeStamp&) {
        inputs->store(input.count, std::memory_order_relaxed);
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hw().startDevice(aggregate.value, proc.value), status::ok);
    // The cycle is rendered inside the predicate because the simulated subject asks only once: it
    // renders, then compares. On PipeWire renderCycle does nothing, and repeated polling waits for
    // the server's own cycle. A stereo mixdown tap arrives as one buffer, so the buffer count
    // equals the number of taps.
    auto rendersInputs = [&](std::uint32_t count) {
        return subject->settles([&] {
            subject->renderCycle();
            return inputs->load(std::memory_order_relaxed) == count;
        });
    };
    EXPECT_TRUE(rendersInputs(1));

    struct Step {
        const char* what;
        AudioObjectList list;
        AudioStatus status;
        AudioObjectList after;
    };
    // The steps build on each other: `after` is the list from which the next one starts. Both
    // refused steps follow {0, 2} and must leave it whole, even though tap 0 in them is valid. The
    // next step then drops tap 0 and brings tap 1 back behind tap 2.
    const Step steps[] = {
        {"two joining", {taps[0], taps[1], taps[2]}, status::ok, {taps[0], taps[1], taps[2]}},
        {"one in the middle leaving", {taps[0], taps[2]}, status::ok, {taps[0], taps[2]}},
        {"an unknown tap", {taps[0], 999'999}, status::badObject, {taps[0], taps[2]}},
        {"a tap twice", {taps[0], taps[0]}, status::illegalOperation, {taps[0], taps[2]}},
        {"the first leaving, one coming back", {taps[2], taps[1]}, status::ok, {taps[2], taps[1]}},
        {"the same list again", {taps[2], taps[1]}, status::ok, {taps[2], taps[1]}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(hw().setPropertyData(aggregate.value, tapList, step.list), step.status);
        // Compares order too: {2, 1} has to come back as written, not sorted by ID.
        EXPECT_EQ(hw().property<AudioObjectList>(aggregate.value, tapList).value, step.after);
        // After a refused step this still renders and expects the old count, two inputs, so the
        // running IO is shown to be unchanged and not just the property.
        EXPECT_TRUE(rendersInputs(static_cast<std::uint32_t>(step.after.size())));
        EXPECT_EQ(hw().property<std::uint32_t>(aggregate.value, {selector::deviceIsRunning}).value, 1u) << "it ran on";
    }
    // A lone ID is not accepted as a list of one; the value has to be of the list type.
    EXPECT_EQ(hw().setPropertyData(aggregate.value, tapList, std::uint32_t{1}), status::badPropertySize);

    // Taken down from user to used: the proc stops and goes, then the aggregate, and last the taps
    // it read from.
    EXPECT_EQ(hw().stopDevice(aggregate.value, proc.value), status::ok);
    EXPECT_EQ(hw().destroyIOProc(aggregate.value, proc.value), status::ok);
    EXPECT_EQ(hw().destroyAggregateDevice(aggregate.value), status::ok);
    for (AudioObjectID tap : taps) EXPECT_EQ(hw().destroyProcessTap(tap), status::ok);
}

// The name function makes results read "Simulated" or "PipeWire" instead of an index. GoogleTest
// needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Implementations, AudioHardwareContract, ::testing::ValuesIn(implementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly::test
