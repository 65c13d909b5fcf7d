// Properties, object lifetimes, listeners, fault injection and the call log of the simulated layer.

#include "AudioWorldFixture.h"

#include "foundation/concurrency/Executor.h"

namespace tessaly::test {
namespace {

using ::testing::ElementsAre;

// One row of the read table. The expected value is a function because object IDs exist only once
// the fixture has built its world, so a row written as static data cannot hold them. Rows that
// expect a failure leave it null.
struct ReadCase {
    const char* name;
    const char* objectUID;  // a device UID, "system", or "pid:<n>"
    PropertyAddress address;
    PropertyQualifier qualifier;
    AudioStatus status;
    std::function<PropertyValue(AudioWorldTest&)> expected;  // for status::ok
};

class PropertyReadTest : public AudioWorldTest, public ::testing::WithParamInterface<ReadCase> {};

// Turns the text in a row into an ID when the test runs. The rfind call with position 0 is a
// prefix test, and substr(4) drops "pid:", so "pid:5002" looks up process 5002. Text after the
// prefix that is not a number makes std::stoi throw.
AudioObjectID objectNamed(SimulatedAudioHardware& hardware, const std::string& name) {
    if (name == "system") return systemObject;
    if (name.rfind("pid:", 0) == 0) return hardware.processObject(std::stoi(name.substr(4)));
    return hardware.deviceID(name);
}

TEST_P(PropertyReadTest, AnswersLikeThePlatform) {
    const ReadCase& row = GetParam();
    AudioObjectID object = objectNamed(hardware, row.objectUID);
    AudioResult<PropertyValue> read = hardware.propertyData(object, row.address, row.qualifier);
    // This has to be an ASSERT: after a wrong status there is no value worth comparing, and the
    // test must stop before it reaches the expected function.
    ASSERT_EQ(read.status, row.status) << fourCCText(read.status);
    // hasProperty takes no qualifier, so it answers whether the property exists, not whether this
    // read works. The row PidTranslationNeedsAQualifier fails with badPropertySize and still
    // expects true here.
    EXPECT_EQ(hardware.hasProperty(object, row.address),
              row.status != status::unknownProperty && row.status != status::badObject);
    // Failing rows carry a null function, and calling an empty std::function throws.
    if (row.status == status::ok) {
        EXPECT_EQ(read.value, row.expected(*this));
    }
}

// Gives the lambdas in the table one return type. The type of the literal matters: 1.0f stands for
// a float volume, 44100.0 for a double sample rate and 1u for an unsigned flag.
PropertyValue value(PropertyValue v) { return v; }

// The rows rely on the fixture's world: speakers is the default output with one two-channel stream
// and a main volume, headset has two one-channel streams and per-channel volumes. Element 0
// addresses the main control, 1 and up the channels. An unknown pid translates to object 0 with
// status ok, so callers must check the value as well as the status. Row names become part of the
// test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Reads, PropertyReadTest,
    ::testing::Values(
        ReadCase{"DefaultOutput", "system", {selector::defaultOutputDevice}, {}, status::ok,
                 [](AudioWorldTest& t) { return value(t.hardware.deviceID("speakers")); }},
        ReadCase{"PidToProcessObject", "system", {selector::translatePIDToProcessObject}, std::int32_t{5003}, status::ok,
                 [](AudioWorldTest& t) { return value(t.hardware.processObject(5003)); }},
        ReadCase{"UnknownPidGivesZero", "system", {selector::translatePIDToProcessObject}, std::int32_t{77}, status::ok,
                 [](AudioWorldTest&) { return value(AudioObjectID{0}); }},
        ReadCase{"PidTranslationNeedsAQualifier", "system", {selector::translatePIDToProcessObject}, {},
                 status::badPropertySize, nullptr},
        ReadCase{"UIDToDevice", "system", {selector::translateUIDToDevice}, std::string("headset"), status::ok,
                 [](AudioWorldTest& t) { return value(t.hardware.deviceID("headset")); }},
        ReadCase{"InterleavedLayout", "speakers", {selector::streamConfiguration, scope::output}, {}, status::ok,
                 [](AudioWorldTest&) { return value(StreamConfiguration{{2}}); }},
        ReadCase{"PerChannelLayout", "headset", {selector::streamConfiguration, scope::output}, {}, status::ok,
                 [](AudioWorldTest&) { return value(StreamConfiguration{{1, 1}}); }},
        ReadCase{"NoInputStreams", "headset", {selector::streamConfiguration, scope::input}, {}, status::ok,
                 [](AudioWorldTest&) { return value(StreamConfiguration{}); }},
        ReadCase{"SampleRate", "headset", {selector::nominalSampleRate}, {}, status::ok,
                 [](AudioWorldTest&) { return value(44100.0); }},
        ReadCase{"Transport", "headset", {selector::transportType}, {}, status::ok,
                 [](AudioWorldTest&) { return value(transport::usb); }},
        ReadCase{"MainVolume", "speakers", {selector::volumeScalar, scope::output, 0}, {}, status::ok,
                 [](AudioWorldTest&) { return value(1.0f); }},
        ReadCase{"ChannelVolume", "headset", {selector::volumeScalar, scope::output, 2}, {}, status::ok,
                 [](AudioWorldTest&) { return value(0.5f); }},
        ReadCase{"NoMainVolumeOnAChannelDevice", "headset", {selector::volumeScalar, scope::output, 0}, {},
                 status::unknownProperty, nullptr},
        ReadCase{"VolumeOnlyInOutputScope", "speakers", {selector::volumeScalar, scope::global, 0}, {},
                 status::unknownProperty, nullptr},
        ReadCase{"NoMuteOnTheHeadset", "headset", {selector::mute, scope::output, 0}, {}, status::unknownProperty, nullptr},
        ReadCase{"ProcessPid", "pid:5002", {selector::processPID}, {}, status::ok,
                 [](AudioWorldTest&) { return value(std::int32_t{5002}); }},
        ReadCase{"ProcessBundleID", "pid:5002", {selector::processBundleID}, {}, status::ok,
                 [](AudioWorldTest&) { return value(std::string("test.high")); }},
        ReadCase{"ProcessRunsOutput", "pid:5002", {selector::processIsRunningOutput}, {}, status::ok,
                 [](AudioWorldTest&) { return value(1u); }},
        ReadCase{"ProcessDevice", "pid:5003", {selector::processDevices, scope::output}, {}, status::ok,
                 [](AudioWorldTest& t) { return value(AudioObjectList{t.hardware.deviceID("headset")}); }},
        ReadCase{"UnknownSelector", "speakers", {fourCC("zzzz")}, {}, status::unknownProperty, nullptr},
        ReadCase{"UnknownObject", "pid:1", {selector::processPID}, {}, status::badObject, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes are those of the platform's C structures, not of the C++ values that stand for them here.
// An object ID takes 4 bytes, so the list of four processes gives 4 * 4 = 16.
TEST_F(AudioWorldTest, SizesFollowThePlatformsByteCounts) {
    // Three world processes and this program's own process object.
    EXPECT_EQ(hardware.propertyDataSize(systemObject, {selector::processObjectList}).value, 16u);
    // A buffer list is an 8-byte header (a 4-byte count and padding) followed by 16 bytes per
    // buffer. The headset has two one-channel streams, so 8 + 2 * 16 = 40.
    EXPECT_EQ(hardware.propertyDataSize(headset, {selector::streamConfiguration, scope::output}).value, 40u);
    // A string property holds a pointer to a string object, so its size is 8 whatever the length
    // of the text. That "speakers" also has eight letters is a coincidence.
    EXPECT_EQ(hardware.propertyDataSize(speakers, {selector::deviceUID}).value, 8u);
    AudioObjectID tap = createTap(TapDescription::stereoMixdownOf({low}));
    // The platform's stream description is one 8-byte double and eight 4-byte fields: 8 + 8 * 4 =
    // 40.
    EXPECT_EQ(hardware.propertyDataSize(tap, {selector::tapFormat}).value, 40u);
    EXPECT_TRUE(hardware.property<StreamFormat>(tap, {selector::tapFormat}).value.isFloat32LinearPCM());
}

TEST_F(AudioWorldTest, WritesCheckSettabilityTypeAndRange) {
    const PropertyAddress mainVolume{selector::volumeScalar, scope::output, 0};
    // A volume outside 0 to 1 is not an error: writing 1.7 answers ok and the volume then reads
    // 1.0. A caller cannot learn from the status that its value was not taken as given.
    EXPECT_EQ(hardware.setPropertyData(speakers, mainVolume, 1.7f), status::ok);
    EXPECT_EQ(hardware.property<float>(speakers, mainVolume).value, 1.0f);
    // An unsigned integer is as wide as a float, yet the wrong type is reported as a size error.
    // The typed read on the next line fails in the same way.
    EXPECT_EQ(hardware.setPropertyData(speakers, mainVolume, 1u), status::badPropertySize);
    EXPECT_EQ(hardware.property<std::uint32_t>(speakers, mainVolume).status, status::badPropertySize);
    // A property that exists but cannot be written answers unsupportedOperation, which keeps it
    // apart from unknownProperty. isPropertySettable gives the same answer without attempting a
    // write.
    EXPECT_EQ(hardware.setPropertyData(speakers, {selector::nominalSampleRate}, 44100.0), status::unsupportedOperation);
    EXPECT_FALSE(hardware.isPropertySettable(speakers, {selector::nominalSampleRate}).value);
    EXPECT_TRUE(hardware.isPropertySettable(headset, {selector::volumeScalar, scope::output, 1}).value);

    DeviceDefinition fixedVolume = deviceNamed("hdmi");
    // The last member, false, makes this volume read-only, so the same address that can be written
    // on the speakers is refused on this device.
    fixedVolume.volume = {ControlElements::main, 0.8f, false};
    AudioObjectID hdmi = hardware.addOutputDevice(fixedVolume).value;
    EXPECT_FALSE(hardware.isPropertySettable(hdmi, mainVolume).value);
    EXPECT_EQ(hardware.setPropertyData(hdmi, mainVolume, 0.2f), status::unsupportedOperation);

    // The default output is settable, as the next write shows, so the refusal here is about the
    // value: object 0 is no device, and the answer is illegalOperation rather than
    // unsupportedOperation.
    EXPECT_EQ(hardware.setPropertyData(systemObject, {selector::defaultOutputDevice}, AudioObjectID{0}),
              status::illegalOperation);
    EXPECT_EQ(hardware.setPropertyData(systemObject, {selector::defaultOutputDevice}, headset), status::ok);
    EXPECT_EQ(hardware.property<AudioObjectID>(systemObject, {selector::defaultOutputDevice}).value, headset);
}

TEST_F(AudioWorldTest, TapDescriptionReadsBackAndAcceptsRewrites) {
    TapDescription description = TapDescription::stereoGlobalTapExcluding({low});
    description.name = "Others";
    description.isPrivate = true;
    description.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    description.deviceUID = "speakers";
    AudioObjectID tap = createTap(description);

    TapDescription stored = hardware.property<TapDescription>(tap, {selector::tapDescription}).value;
    // The uuid is copied from the stored description so that the comparison covers the other
    // fields: processes, name, privacy, mute behavior and device.
    description.uuid = stored.uuid;
    EXPECT_EQ(stored, description);

    // A live tap takes a new process list and mute behavior in place. The edit starts from the
    // stored description, which keeps the uuid the tap already has.
    stored.processes = {low, high};
    stored.muteBehavior = TapMuteBehavior::muted;
    ASSERT_EQ(hardware.setPropertyData(tap, {selector::tapDescription}, stored), status::ok);
    EXPECT_EQ(hardware.property<TapDescription>(tap, {selector::tapDescription}).value, stored);

    // The uuid identifies the tap for its whole life. A description that differs from the stored
    // one in nothing but its uuid is refused.
    TapDescription otherUUID = stored;
    otherUUID.uuid = uuid::makeV4();
    EXPECT_EQ(hardware.setPropertyData(tap, {selector::tapDescription}, otherUUID), status::illegalOperation);
}

// One way for an object to disappear. All rows expect the same status, so the function returns the
// status of its last call and the test body makes the single check.
struct VanishCase {
    const char* name;
    // Creates an object, makes it vanish, and makes one more call on it; returns that call's status.
    std::function<AudioStatus(AudioWorldTest&)> callAfterVanishing;
};

class VanishedObjectTest : public AudioWorldTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishedObjectTest, AnswersBadObject) { EXPECT_EQ(GetParam().callAfterVanishing(*this), status::badObject); }

// Each row runs on a fresh fixture, so destroying a shared object such as low or headset does not
// affect the other rows. The variables in the fixture keep their old IDs afterwards, which is what
// lets a row call on an object that has gone.
INSTANTIATE_TEST_SUITE_P(
    Objects, VanishedObjectTest,
    ::testing::Values(
        VanishCase{"DestroyedTap",
                   [](AudioWorldTest& t) {
                       AudioObjectID tap = t.createTap(TapDescription::stereoMixdownOf({t.low}));
                       t.hardware.destroyProcessTap(tap);
                       return t.hardware.propertyData(tap, {selector::tapDescription}).status;
                   }},
        VanishCase{"TapDestroyedTwice",
                   [](AudioWorldTest& t) {
                       AudioObjectID tap = t.createTap(TapDescription::stereoMixdownOf({t.low}));
                       t.hardware.destroyProcessTap(tap);
                       // Destroying is not idempotent: the second call reports badObject. Cleanup
                       // code that may run twice has to expect that status.
                       return t.hardware.destroyProcessTap(tap);
                   }},
        VanishCase{"DestroyedAggregate",
                   [](AudioWorldTest& t) {
                       AudioObjectID aggregate = t.createAggregate("speakers", {});
                       t.hardware.destroyAggregateDevice(aggregate);
                       return t.hardware.propertyData(aggregate, {selector::deviceUID}).status;
                   }},
        VanishCase{"IOProcOfADestroyedAggregate",
                   [](AudioWorldTest& t) {
                       AudioObjectID aggregate = t.createAggregate("speakers", {});
                       AudioIOProcID proc = t.startIO(aggregate, [](auto&, auto&, auto&) {});
                       // The aggregate is destroyed while its IOProc is still started. Stopping
                       // the proc afterwards fails because the device in the call no longer
                       // exists, so an orderly shutdown stops the proc first.
                       t.hardware.destroyAggregateDevice(aggregate);
                       return t.hardware.stopDevice(aggregate, proc);
                   }},
        VanishCase{"DestroyedIOProc",
                   [](AudioWorldTest& t) {
                       AudioObjectID aggregate = t.createAggregate("speakers", {});
                       // The proc is created but not started. The aggregate stays alive in this
                       // row, so the badObject comes from the proc ID alone.
                       AudioIOProcID proc = t.hardware.createIOProc(aggregate, [](auto&, auto&, auto&) {}).value;
                       t.hardware.destroyIOProc(aggregate, proc);
                       return t.hardware.startDevice(aggregate, proc);
                   }},
        VanishCase{"EndedProcess",
                   [](AudioWorldTest& t) {
                       t.hardware.removeProcess(t.low);
                       return t.hardware.propertyData(t.low, {selector::processPID}).status;
                   }},
        VanishCase{"TapOfAnEndedProcess",
                   [](AudioWorldTest& t) {
                       t.hardware.removeProcess(t.low);
                       // The description is built from the ID of a process that has already ended.
                       // The tap is then created directly on the hardware, because the row needs
                       // the status of a failed creation.
                       TapDescription description = TapDescription::stereoMixdownOf({t.low});
                       description.uuid = uuid::makeV4();
                       return t.hardware.createProcessTap(description).status;
                   }},
        VanishCase{"RemovedDevice",
                   [](AudioWorldTest& t) {
                       t.hardware.removeOutputDevice(t.headset);
                       // A removed device does not answer deviceIsAlive with 0. The object itself
                       // is gone, so code that polls this property must treat badObject as "not
                       // alive" too.
                       return t.hardware.propertyData(t.headset, {selector::deviceIsAlive}).status;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// An aggregate owns its IOProcs but not its taps. Destroying it without stopping anything must
// leave no callback that a later cycle could reach.
TEST_F(AudioWorldTest, DestroyingAnAggregateReleasesItsIOProcs) {
    int callbacks = 0;
    AudioObjectID aggregate = createAggregate("speakers", {createTap(TapDescription::stereoMixdownOf({low}))});
    startIO(aggregate, [&](auto&, auto&, auto&) { ++callbacks; });
    SimulatedObjectCounts before = hardware.objectCounts();
    EXPECT_EQ(before.aggregates, 1u);
    EXPECT_EQ(before.startedIOProcs, 1u);

    ASSERT_EQ(hardware.destroyAggregateDevice(aggregate), status::ok);
    // The cycle runs on the speakers, the sub-device the aggregate was built on. A proc that had
    // outlived its aggregate would be called here and raise the counter above 0.
    hardware.renderCycle(speakers, 64);

    EXPECT_EQ(callbacks, 0);
    SimulatedObjectCounts after = hardware.objectCounts();
    EXPECT_EQ(after.aggregates, 0u);
    EXPECT_EQ(after.ioProcs, 0u);
    // The tap survives the aggregate that used it, so whoever created the tap still has to destroy
    // it.
    EXPECT_EQ(after.taps, 1u);
}

// One change to an otherwise valid aggregate description, and the status that creation must then
// give.
struct AggregateCase {
    const char* name;
    std::function<void(AudioDictionary&)> edit;
    AudioStatus status;
};

class AggregateDescriptionTest : public AudioWorldTest, public ::testing::WithParamInterface<AggregateCase> {};

// Each row starts from a description that is accepted as it stands, which the row "Complete"
// proves. A failure is therefore due to the row's own edit.
TEST_P(AggregateDescriptionTest, IsCheckedKeyByKey) {
    AudioObjectID tap = createTap(TapDescription::stereoMixdownOf({low}));
    // Aggregates refer to taps by UID text, not by object ID, so the UID is read back from the tap
    // first.
    AudioDictionary description =
        aggregateDescription("speakers", {hardware.property<std::string>(tap, {selector::tapUID}).value});
    GetParam().edit(description);

    AudioResult<AudioObjectID> aggregate = hardware.createAggregateDevice(description);

    EXPECT_EQ(aggregate.status, GetParam().status) << fourCCText(aggregate.status);
    AudioObjectList devices = hardware.property<AudioObjectList>(systemObject, {selector::devices}).value;
    // The world starts with two devices, speakers and headset. Success adds the aggregate and
    // makes three; a refused description must leave the list at two, with nothing half created.
    EXPECT_EQ(devices.size(), GetParam().status == status::ok ? 3u : 2u);
}

// The statuses fall into two groups. A description that is wrong in itself, through a missing or
// unknown key, a wrong type, a value out of range or a UID already in use, gives illegalOperation.
// A well-formed one that names something absent gives badDevice for a sub-device and badObject for
// a tap.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, AggregateDescriptionTest,
    ::testing::Values(
        AggregateCase{"Complete", [](AudioDictionary&) {}, status::ok},
        AggregateCase{"OnlyRequiredKeys",
                      [](AudioDictionary& d) {
                          // What remains after these erasures is uid, master and subdevices, the
                          // keys whose absence the next three rows reject.
                          for (const char* key : {"name", "private", "stacked", "tapautostart", "taps"}) d.erase(key);
                      },
                      status::ok},
        AggregateCase{"MissingUID", [](AudioDictionary& d) { d.erase("uid"); }, status::illegalOperation},
        AggregateCase{"MissingMainDevice", [](AudioDictionary& d) { d.erase("master"); }, status::illegalOperation},
        AggregateCase{"MissingSubDevices", [](AudioDictionary& d) { d.erase("subdevices"); }, status::illegalOperation},
        AggregateCase{"UnknownKey", [](AudioDictionary& d) { d["clock"] = "speakers"; }, status::illegalOperation},
        AggregateCase{"PrivateAsText", [](AudioDictionary& d) { d["private"] = "yes"; }, status::illegalOperation},
        AggregateCase{"DriftQualityOutOfRange", [](AudioDictionary& d) { d["taps"][0]["drift quality"] = 128; },
                      status::illegalOperation},
        AggregateCase{"MainNotASubDevice", [](AudioDictionary& d) { d["master"] = "headset"; }, status::illegalOperation},
        AggregateCase{"DuplicateUID", [](AudioDictionary& d) { d["uid"] = "speakers"; }, status::illegalOperation},
        AggregateCase{"UnknownSubDevice",
                      [](AudioDictionary& d) {
                          // Both entries change together. With only the main device renamed, it
                          // would no longer be among the sub-devices, and the row would meet the
                          // illegalOperation of MainNotASubDevice instead of badDevice.
                          d["master"] = "gone";
                          d["subdevices"][0]["uid"] = "gone";
                      },
                      status::badDevice},
        AggregateCase{"UnknownTap", [](AudioDictionary& d) { d["taps"][0]["uid"] = uuid::makeV4(); }, status::badObject}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting a proc on an aggregate also makes its sub-device run, so the listener sits on the
// speakers although the IO is started on the aggregate.
TEST_F(AudioWorldTest, RunningStateFollowsStartedIOProcs) {
    AudioObjectID aggregate = createAggregate("speakers", {});
    int runningChanges = 0;
    hardware.addPropertyListener(speakers, {selector::deviceIsRunning}, nullptr, [&](auto, auto) { ++runningChanges; });
    AudioIOProcID proc = startIO(aggregate, [](auto&, auto&, auto&) {});
    EXPECT_EQ(hardware.property<std::uint32_t>(aggregate, {selector::deviceIsRunning}).value, 1u);
    EXPECT_EQ(hardware.property<std::uint32_t>(speakers, {selector::deviceIsRunning}).value, 1u);
    EXPECT_EQ(hardware.startDevice(aggregate, proc), status::ok);  // starting twice changes nothing

    // Starts are not counted: one stop ends the IO although startDevice succeeded twice.
    ASSERT_EQ(hardware.stopDevice(aggregate, proc), status::ok);

    EXPECT_EQ(hardware.property<std::uint32_t>(speakers, {selector::deviceIsRunning}).value, 0u);
    // One notification for the start and one for the stop. The repeated start changed no state and
    // so told nobody.
    EXPECT_EQ(runningChanges, 2);
}

// Listeners hear about changed values, not about writes. The steps below mix real changes with
// repeats, and the expected list shows which of them count.
TEST_F(AudioWorldTest, ListenersFireOncePerChange) {
    std::vector<std::pair<AudioObjectID, AudioSelector>> heard;
    auto listen = [&](AudioObjectID object, PropertyAddress address) {
        return hardware
            .addPropertyListener(object, address, nullptr,
                                 [&](AudioObjectID changed, std::span<const PropertyAddress> addresses) {
                                     // One notification may carry several addresses, so an entry
                                     // is recorded for each address, not for each call.
                                     for (const auto& a : addresses) heard.emplace_back(changed, a.selector);
                                 })
            .value;
    };
    const PropertyAddress mainVolume{selector::volumeScalar, scope::output, 0};
    // This is the one listener ID kept, because it is needed for the removal further down.
    AudioListenerID volumeListener = listen(speakers, mainVolume);
    listen(systemObject, {selector::defaultOutputDevice});
    listen(systemObject, {selector::devices});

    hardware.setPropertyData(speakers, mainVolume, 0.3f);
    hardware.setPropertyData(speakers, mainVolume, 0.3f);               // no change
    hardware.setExternalPropertyData(speakers, mainVolume, 0.6f);       // another program
    hardware.setPropertyData(speakers, {selector::mute, scope::output, 0}, 1u);  // not listened to
    hardware.setDefaultOutputDevice(headset);
    hardware.setDefaultOutputDevice(headset);
    // Adding a device changes the device list but not the default output, so it yields a single
    // entry for devices.
    AudioObjectID added = hardware.addOutputDevice(deviceNamed("dock")).value;
    ASSERT_EQ(hardware.removePropertyListener(speakers, mainVolume, volumeListener), status::ok);
    hardware.setPropertyData(speakers, mainVolume, 0.1f);

    // The two volume entries come from 0.3 and from the other program's 0.6; the repeated 0.3 adds
    // nothing. The default output and the device list give one entry each, and the write of 0.1
    // comes after the removal and is not heard.
    EXPECT_THAT(heard, ElementsAre(std::pair(speakers, selector::volumeScalar), std::pair(speakers, selector::volumeScalar),
                                   std::pair(systemObject, selector::defaultOutputDevice),
                                   std::pair(systemObject, selector::devices)));
    EXPECT_NE(added, 0u);
    EXPECT_EQ(hardware.removePropertyListener(speakers, mainVolume, volumeListener), status::illegalOperation);
}

TEST_F(AudioWorldTest, ListenersRunOnTheirQueueAndRemovalDropsWhatIsQueued) {
    // This executor holds its callbacks until runAll is called, so the test decides when listeners
    // run. Listeners registered with a null queue need no such step.
    ManualExecutor queue;
    int heard = 0;
    PropertyAddress wildcard{selector::wildcard, scope::wildcard, element::wildcard};
    AudioListenerID id = hardware.addPropertyListener(low, wildcard, &queue, [&](auto, auto) { ++heard; }).value;

    hardware.setProcessRunningOutput(low, false);
    // A new output changes the process's devices and the output chosen for it.
    hardware.setProcessDevice(low, headset);
    EXPECT_EQ(heard, 0);
    // Three callbacks are waiting: one for the running state and two for the move to the headset.
    // Nothing was heard before this call, which shows that the listener does not run inside the
    // change itself.
    EXPECT_EQ(queue.runAll(), 3u);
    EXPECT_EQ(heard, 3);
    EXPECT_EQ(hardware.property<std::uint32_t>(low, {selector::processChosenOutputDevice}).value, headset);

    hardware.setProcessRunningOutput(low, true);
    // The change is queued first and the listener removed before the queue runs. The count stays
    // at 3, so after removal a callback that was already queued no longer reaches its listener.
    hardware.removePropertyListener(low, wildcard, id);
    queue.runAll();
    EXPECT_EQ(heard, 3);
}

TEST_F(AudioWorldTest, InjectedFailuresReachTheCallerAndChangeNothing) {
    // The filter names just the kind of call, so the next tap creation fails whatever its
    // arguments are. The count of 1 lets the one after it through.
    hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::unspecified);
    TapDescription description = TapDescription::stereoMixdownOf({low});
    description.uuid = uuid::makeV4();
    EXPECT_EQ(hardware.createProcessTap(description).status, status::unspecified);
    EXPECT_EQ(hardware.objectCounts().taps, 0u);
    // The same description, with the same uuid, now succeeds. A failed call that had kept the uuid
    // or part of a tap would get in the way here.
    EXPECT_EQ(hardware.createProcessTap(description).status, status::ok);

    // Only volume writes to the speakers fail, and only twice.
    const PropertyAddress mainVolume{selector::volumeScalar, scope::output, 0};
    hardware.failNextCalls({AudioCall::setPropertyData, speakers, selector::volumeScalar}, 2, status::permissionDenied);
    // The mute write goes to the same object through the same call but has another selector, so it
    // succeeds and does not use up one of the two failures.
    EXPECT_EQ(hardware.setPropertyData(speakers, {selector::mute, scope::output, 0}, 1u), status::ok);
    EXPECT_EQ(hardware.setPropertyData(speakers, mainVolume, 0.2f), status::permissionDenied);
    EXPECT_EQ(hardware.setPropertyData(speakers, mainVolume, 0.2f), status::permissionDenied);
    EXPECT_EQ(hardware.property<float>(speakers, mainVolume).value, 1.0f);
    EXPECT_EQ(hardware.setPropertyData(speakers, mainVolume, 0.2f), status::ok);

    // Failed calls are logged as well, with the status they returned. Two refusals and one success
    // make three records; the mute write is filtered out by its selector.
    std::vector<AudioCallRecord> writes = hardware.calls(AudioCall::setPropertyData, selector::volumeScalar);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].status, status::permissionDenied);
    EXPECT_EQ(writes[2].value, PropertyValue(0.2f));
}

// A process that ends between the check of its object and the creation of its tap.
TEST_F(AudioWorldTest, ObjectCanVanishRightBeforeACall) {
    EXPECT_EQ(hardware.propertyData(low, {selector::processPID}).status, status::ok);
    // The hook runs after the caller's check above has passed and just before the creation is
    // handled. This reproduces the race in a single thread, at the same point on each run.
    hardware.beforeNextCall({AudioCall::createProcessTap}, [&] { hardware.removeProcess(low); });
    TapDescription description = TapDescription::stereoMixdownOf({low});
    description.uuid = uuid::makeV4();

    // The caller sees the same status as for a process that ended long before, so one error path
    // can serve both cases. A successful check beforehand does not replace handling it.
    EXPECT_EQ(hardware.createProcessTap(description).status, status::badObject);
    EXPECT_EQ(hardware.processObject(5001), 0u);
}

TEST_F(AudioWorldTest, CallLogKeepsTimesOfEachCall) {
    const PropertyAddress mainVolume{selector::volumeScalar, scope::output, 0};
    for (int step = 1; step <= 3; ++step) {
        hardware.setPropertyData(speakers, mainVolume, 0.1f * static_cast<float>(step));
        // Log times come from the simulated clock, which moves when the test advances it. The
        // writes land at t, t + 20 ms and t + 40 ms, so the differences can be compared exactly.
        clock.advance(std::chrono::milliseconds(20));
    }
    std::vector<AudioCallRecord> writes = hardware.calls(AudioCall::setPropertyData, selector::volumeScalar);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].time - writes[0].time, std::chrono::milliseconds(20));
    EXPECT_EQ(writes[2].time - writes[1].time, std::chrono::milliseconds(20));

    // The log is emptied first so that the check below sees nothing but the effects of the two
    // lines that follow.
    hardware.clearCallLog();
    hardware.setExternalPropertyData(speakers, mainVolume, 0.9f);
    hardware.renderCycle(speakers, 64);
    EXPECT_TRUE(hardware.callLog().empty()) << "changes made by others and render cycles are not our calls";
}

// A device can change its UID while its object ID stays the same. Code that remembers a UID for an
// ID must therefore listen for deviceUID or read it again.
TEST_F(AudioWorldTest, DeviceCanAnswerANewIdentityUnderItsID) {
    int heard = 0;
    hardware.addPropertyListener(headset, {selector::deviceUID}, nullptr, [&](auto, auto) { ++heard; });
    ASSERT_EQ(hardware.changeDeviceIdentity(headset, "other-headset", "Other Headset"), status::ok);

    EXPECT_EQ(hardware.property<std::string>(headset, {selector::deviceUID}).value, "other-headset");
    EXPECT_EQ(hardware.deviceID("other-headset"), headset);
    EXPECT_EQ(heard, 1);
    // UIDs stay unique among devices: a name that the speakers already hold is refused.
    EXPECT_EQ(hardware.changeDeviceIdentity(headset, "speakers", "Clash"), status::illegalOperation);
}

TEST_F(AudioWorldTest, RemovingTheDefaultOutputPicksAnotherOne) {
    int heard = 0;
    hardware.addPropertyListener(systemObject, {selector::defaultOutputDevice}, nullptr, [&](auto, auto) { ++heard; });
    // The speakers are the default output and the headset is the one other device, so the choice
    // of replacement is certain. Listeners hear a single change, straight to the new device.
    ASSERT_EQ(hardware.removeOutputDevice(speakers), status::ok);
    EXPECT_EQ(hardware.property<AudioObjectID>(systemObject, {selector::defaultOutputDevice}).value, headset);
    EXPECT_EQ(heard, 1);
    // Processes that followed the default output now play on the headset.
    EXPECT_EQ(hardware.property<AudioObjectList>(low, {selector::processDevices, scope::output}).value,
              AudioObjectList{headset});
}

TEST_F(AudioWorldTest, SimulatedProcessesCountAsRunning) {
    // The reference is taken once and used throughout: it reports processes that are added or
    // removed later, without being fetched again.
    const ProcessLiveness& liveness = hardware.processLiveness();
    EXPECT_TRUE(liveness.isAlive(5001));
    EXPECT_EQ(liveness.executablePath(5001), "/opt/low/low");
    EXPECT_TRUE(liveness.isAlive(liveness.ownPid()));
    EXPECT_EQ(hardware.property<AudioObjectID>(systemObject, {selector::translatePIDToProcessObject},
                                               std::int32_t{liveness.ownPid()})
                  .value,
              hardware.clientProcessObject());

    AudioObjectID added = hardware.addProcess(processOf("test.new")).value;
    // The definition sets no pid here, so the pid is read back from the new object.
    std::int32_t pid = hardware.property<std::int32_t>(added, {selector::processPID}).value;
    EXPECT_TRUE(liveness.isAlive(pid));
    hardware.removeProcess(added);
    EXPECT_FALSE(liveness.isAlive(pid));
}

// Additions made by a test script follow the same split as aggregate descriptions: an invalid or
// clashing definition gives illegalOperation, a reference to an unknown device gives badDevice.
TEST_F(AudioWorldTest, ScriptedAdditionsAreValidated) {
    DeviceDefinition noRate = deviceNamed("broken");
    // NaN compares false with everything, so a check such as "rate <= 0" does not catch it;
    // validation has to reject it explicitly.
    noRate.sampleRate = std::nan("");
    EXPECT_EQ(hardware.addOutputDevice(noRate).status, status::illegalOperation);
    EXPECT_EQ(hardware.addOutputDevice(deviceNamed("speakers")).status, status::illegalOperation);
    ProcessDefinition twin = processOf("test.twin");
    // Pid 5001 already belongs to the process low, and two live processes cannot share a pid.
    twin.pid = 5001;
    EXPECT_EQ(hardware.addProcess(twin).status, status::illegalOperation);
    ProcessDefinition lost = processOf("test.lost");
    lost.deviceUID = "nowhere";
    EXPECT_EQ(hardware.addProcess(lost).status, status::badDevice);
}

}  // namespace
}  // namespace tessaly::test
