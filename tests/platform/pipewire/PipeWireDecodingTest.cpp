// What the layer reads from the server's dictionaries and parameters, including what a careless
// or hostile client can put there. No server needed.

#include "platform/audio/AudioHardwareTypes.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/audio/pipewire/PipeWireDecoding.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/desktop/workspace/XdgWorkspace.h"
#include "platform/processes/ScriptedProcessInformation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/builder.h>

#include <cmath>
#include <tuple>
#include <utility>

namespace tessaly::pipewire {
namespace {

// The text holds one key=value pair a line. The dictionary lives until the return, so the
// description handed back must own its strings and not point into it.
NodeDescription node(std::string_view text) {
    OwnedDictionary dictionary = dictionaryFromText(text);
    return decodeNodeProperties(dictionary.dict());
}

ClientDescription client(std::string_view text) {
    OwnedDictionary dictionary = dictionaryFromText(text);
    return decodeClientProperties(dictionary.dict());
}

// A bad value costs its own field and not the whole node: it reads as 0, or as no device, while
// the other fields still decode. The description falls back from node.description to node.nick to
// node.name, and is empty when none is there.
TEST(PipeWireDecoding, NodePropertiesWithMissingWrongAndAbsurdValues) {
    struct Row {
        const char* what;
        const char* text;
        double rate;
        std::uint32_t channels;
        std::string description;
        // Optional, since 0 would be a device number like another. Both "-1" and "12 " with its
        // trailing blank give no device, because the whole text has to be a number.
        std::optional<std::uint32_t> deviceID;
    };
    // Channels are counted from audio.position, in brackets or with commas: FL,FR,FC,LFE,RL,RR
    // gives 6. The number in audio.channels serves when there are no positions, and 5000 is
    // refused and read as 0, not lowered to some limit.
    const Row rows[] = {
        {"complete", "node.name=a\nnode.description=Speakers\naudio.rate=44100\naudio.position=[ FL FR ]\ndevice.id=40",
         44100, 2, "Speakers", 40},
        {"comma positions", "node.name=a\naudio.position=FL,FR,FC,LFE,RL,RR", 0, 6, "a", std::nullopt},
        {"channels when no positions", "node.name=a\naudio.channels=4", 0, 4, "a", std::nullopt},
        {"nick before name", "node.name=a\nnode.nick=Nick", 0, 0, "Nick", std::nullopt},
        {"absurd rate and channels", "node.name=a\naudio.rate=99999999\naudio.channels=5000", 0, 0, "a", std::nullopt},
        {"words where numbers belong", "audio.rate=fast\naudio.channels=two\ndevice.id=-1", 0, 0, "", std::nullopt},
        {"trailing junk", "audio.rate=48000x\ndevice.id=12 ", 0, 0, "", std::nullopt},
        {"empty", "", 0, 0, "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NodeDescription decoded = node(row.text);
        EXPECT_EQ(decoded.sampleRate, row.rate);
        EXPECT_EQ(decoded.channels, row.channels);
        EXPECT_EQ(decoded.description, row.description);
        EXPECT_EQ(decoded.deviceID, row.deviceID);
    }
    // A null dictionary is valid input and decodes to an empty description, whose serial is 0.
    EXPECT_EQ(decodeNodeProperties(nullptr).serial, 0u);
}

// The server reads the priority unsigned, and what is no number as 0: "-1" outranks every other.
TEST(PipeWireDecoding, ANodeAtTheLowestDriverPriority) {
    // A missing key counts like 0, so a node that says nothing of its priority is at the lowest
    // too. A reader that took "-1" as signed would wrongly put that node below 0.
    const std::pair<const char*, bool> rows[] = {
        {"node.name=a", true},
        {"priority.driver=0", true},
        {"priority.driver=fast", true},
        {"priority.driver=1000", false},
        {"priority.driver=-1", false},
    };
    for (const auto& [text, lowest] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(node(text).lowestDriverPriority, lowest);
    }
}

// What a client calls itself is shown in rows: never invalid text, control characters or a page of it.
TEST(PipeWireDecoding, ShownNamesAreValidShortAndPrintable) {
    const std::string longName(1000, 'a');
    // Whitespace and control characters are handled apart: the tab becomes a blank and the ends
    // are trimmed, while other control bytes vanish. Bytes that are not valid UTF-8 are dropped
    // one sequence at a time. The lead byte C3 before "(" has no continuation, so it goes and the
    // "(" stays. In the last row 127 letters and a two-byte character make 129 bytes, and both
    // bytes of that character go, leaving 127.
    const std::pair<std::string, std::string> rows[] = {
        {"Retro Game", "Retro Game"},
        {"  Chatter\tRadio\n ", "Chatter Radio"},
        {"Caf\xC3\xA9 \xE2\x99\xAB", "Caf\xC3\xA9 \xE2\x99\xAB"},
        {"bad\xFF\xC3(bytes\xED\xA0\x80\xC0\xAF", "bad(bytes"},  // stray, cut, surrogate, overlong
        {"\x01\x7F", ""},
        {longName, std::string(maxShownNameBytes, 'a')},
        {std::string(127, 'a') + "\xC3\xA9", std::string(127, 'a')},  // a character is never cut
    };
    for (const auto& [given, shown] : rows) EXPECT_EQ(shownName(given), shown) << given;
    // Node and client names pass through the same cleaning. The escape byte is dropped and the
    // printable "[31m" after it stays as plain text, so a terminal or label no longer sees a
    // colour sequence.
    EXPECT_EQ(node("media.class=Stream/Output/Audio\napplication.name=\x1b[31mRed").applicationName, "[31mRed");
    EXPECT_EQ(client("application.name=\x1b[31mRed").applicationName, "[31mRed");
}

// An icon name a client gives reaches the icon theme only as a plain name, never as a path.
TEST(PipeWireDecoding, IconNamesArePlainThemeNames) {
    // Unlike a shown name, an icon name is not repaired: one unfit character gives the empty name.
    // The length limit is inclusive, so maxIconNameBytes letters pass and one more is refused
    // whole, since a shortened name would name a different icon. A dot may stand inside a name but
    // not at its start.
    const std::pair<std::string, std::string> rows[] = {
        {"retro-game", "retro-game"},
        {"org.example.Player", "org.example.Player"},
        {"audio-x-generic_symbolic+1", "audio-x-generic_symbolic+1"},
        {"/usr/share/icons/hicolor/48x48/apps/x.png", ""},
        {"../../etc/passwd", ""},
        {".hidden", ""},
        {"two words", ""},
        {"caf\xC3\xA9", ""},
        {std::string(maxIconNameBytes, 'a'), std::string(maxIconNameBytes, 'a')},
        {std::string(maxIconNameBytes + 1, 'a'), ""},
        {"", ""},
    };
    for (const auto& [given, plain] : rows) EXPECT_EQ(plainIconName(given), plain) << given;
    // The check is made while the properties are decoded, for nodes and clients alike, so a path
    // has already become the empty name in the description.
    EXPECT_EQ(node("media.class=Stream/Output/Audio\napplication.icon_name=retro-game").applicationIconName, "retro-game");
    EXPECT_EQ(client("application.icon_name=/etc/passwd").applicationIconName, "");
}

// A Bluetooth sink's node name changes with its profile, so its UID is built from the address
// instead: upper case, dashes for colons, then ":output". The music row gives the address in lower
// case and the headset row in upper case, and both must come to the same UID. An address with five
// pairs instead of six is no address, and the node name is used as for a card's sink.
TEST(PipeWireDecoding, BluetoothSinksKeepTheirUIDAcrossProfiles) {
    struct Row {
        const char* what;
        const char* text;
        std::string uid;
    };
    const Row rows[] = {
        {"a card's sink", "node.name=alsa_output.pci-0000_00_1f.3.analog-stereo", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
        {"Bluetooth, music profile", "node.name=bluez_output.A4_C3_F0_12_34_56.1\napi.bluez5.address=a4:c3:f0:12:34:56",
         "A4-C3-F0-12-34-56:output"},
        {"Bluetooth, headset profile",
         "node.name=bluez_output.A4_C3_F0_12_34_56.headset-head-unit\napi.bluez5.address=A4:C3:F0:12:34:56",
         "A4-C3-F0-12-34-56:output"},
        {"not an address", "node.name=bluez_output.x\napi.bluez5.address=A4:C3:F0:12:34", "bluez_output.x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(deviceUIDOf(node(row.text)), row.uid);
    }
}

// For a native client pipewire.sec.pid wins over what the client says of itself. A client of the
// pulse server reaches PipeWire through that server, so the checked pid (90 here) is the server's
// own. Its application.process.id is taken instead, and without one the pid stays unknown, because
// 90 would pin the stream on the wrong process.
TEST(PipeWireDecoding, ClientPidComesFromTheKernelUnlessThroughThePulseServer) {
    struct Row {
        const char* what;
        const char* text;
        std::optional<std::int32_t> pid;
    };
    const Row rows[] = {
        {"native client", "application.process.id=200\npipewire.sec.pid=200", 200},
        {"claims another pid", "application.process.id=1\npipewire.sec.pid=321", 321},
        {"only the checked pid", "pipewire.sec.pid=321", 321},
        {"pulse client: its own word", "client.api=pipewire-pulse\napplication.process.id=555\npipewire.sec.pid=90", 555},
        {"pulse client without a pid", "client.api=pipewire-pulse\npipewire.sec.pid=90", std::nullopt},
        {"pid out of range", "application.process.id=99999999", std::nullopt},
        {"pid zero or negative", "application.process.id=0\npipewire.sec.pid=-4", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(client(row.text).pid, row.pid);
    }
    EXPECT_EQ(client("pipewire.access.portal.app_id=org.example.Sandboxed").portalAppID, "org.example.Sandboxed");
}

// The wireplumber.daemon property marks the session manager, not the application name: wpctl and a
// client that merely calls itself WirePlumber give none. The version comes from
// application.version. When that is missing, is no number or overflows, the answer is 0.4, and
// core.version is not used in its place since it tells of PipeWire.
TEST(PipeWireDecoding, SessionManagerAndItsVersionFromItsClient) {
    struct Row {
        const char* what;
        const char* text;
        std::optional<SessionManager> manager;
    };
    const Row rows[] = {
        {"WirePlumber 0.4.13 says no version",
         "application.name=WirePlumber\nwireplumber.daemon=true\nwireplumber.export-core=true\ncore.version=0.3.65",
         SessionManager{0, 4, "0.4"}},
        {"WirePlumber 0.5.8", "application.name=WirePlumber\nwireplumber.daemon=true\napplication.version=0.5.8\ncore.version=1.4.2",
         SessionManager{0, 5, "0.5.8"}},
        {"a later one", "wireplumber.daemon=true\napplication.version=1.0", SessionManager{1, 0, "1.0"}},
        {"a version that is none", "wireplumber.daemon=true\napplication.version=five", SessionManager{0, 4, "0.4"}},
        {"absurd numbers", "wireplumber.daemon=true\napplication.version=99999999999.1", SessionManager{0, 4, "0.4"}},
        {"wpctl, its tool", "application.name=wpctl\napplication.version=0.5.8", std::nullopt},
        {"a client calling itself so", "application.name=WirePlumber", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(client(row.text).sessionManager, row.manager);
    }
}

// The node and the device behind it are read together. A null sink is known by its factory and
// needs no device. Two cards on "pci" are told apart by the rest of their description: "internal"
// gives built-in, "hdmi-stereo" gives HDMI. Both Bluetooth rows are "bluez5", and the node's own
// profile, a2dp-sink or bap-sink, tells classic from LE.
TEST(PipeWireDecoding, TransportFromTheDeviceBehindASink) {
    struct Row {
        const char* what;
        const char* nodeText;
        // Empty when the device is not known, which the loop passes on as a null pointer. A node
        // that names device 3 without a description for it is then of unknown transport, not a
        // guess.
        std::optional<DeviceDescription> device;
        std::uint32_t transport;
    };
    const Row rows[] = {
        {"null sink", "factory.name=support.null-audio-sink", std::nullopt, transport::virtualDevice},
        {"usb card", "device.id=3", DeviceDescription{"Maker", "usb", "", "alsa", ""}, transport::usb},
        {"internal card", "device.id=3", DeviceDescription{"", "pci", "internal", "alsa", "analog-stereo"}, transport::builtIn},
        {"hdmi profile", "device.id=3", DeviceDescription{"", "pci", "", "alsa", "hdmi-stereo"}, transport::hdmi},
        {"bluetooth", "device.id=3\napi.bluez5.profile=a2dp-sink", DeviceDescription{"", "bluetooth", "", "bluez5", ""},
         transport::bluetooth},
        {"bluetooth LE audio", "device.id=3\napi.bluez5.profile=bap-sink", DeviceDescription{"", "", "", "bluez5", ""},
         transport::bluetoothLE},
        {"device unknown to us", "device.id=3", std::nullopt, transport::unknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(transportOf(node(row.nodeText), row.device ? &*row.device : nullptr), row.transport);
    }
}

// A Props object with the given fields.
std::vector<std::uint8_t> propsPod(const std::vector<float>& volumes, std::optional<bool> mute) {
    // The builder writes into this fixed buffer and is given no way to grow it, so the finished
    // object has to fit in 1024 bytes.
    std::vector<std::uint8_t> buffer(1024);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    // An empty list leaves the property out altogether, which is not the same as writing an array
    // of no volumes. With no mute either, the object has no fields at all.
    if (!volumes.empty()) {
        spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, static_cast<std::uint32_t>(volumes.size()),
                              volumes.data());
    }
    // Tells unset from false: a false mute is written as a field, an unset one is not.
    if (mute) {
        spa_pod_builder_prop(&builder, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&builder, *mute);
    }
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    // The pod points into the buffer, and shrinking a vector leaves its bytes where they are. The
    // size then matches the pod exactly, so a test that takes one byte off really cuts into it.
    buffer.resize(SPA_POD_SIZE(pod));
    return buffer;
}

TEST(PipeWireDecoding, PropsVolumesAndTheirDamage) {
    std::vector<std::uint8_t> pod = propsPod({0.125f, 1.0f}, true);
    auto volume = decodeProps(pod.data(), pod.size());
    ASSERT_TRUE(volume);
    // Volumes come out linear, just as they were stored. The cubic scale of the mixers is a
    // separate step.
    EXPECT_EQ(volume->channelVolumes, (std::vector<float>{0.125f, 1.0f}));
    EXPECT_EQ(volume->mute, true);

    // An object with neither volumes nor mute is no volume state at all. The two temporaries hold
    // the same bytes and live to the end of the full expression, so the data of one and the size
    // of the other agree.
    EXPECT_FALSE(decodeProps(propsPod({}, std::nullopt).data(), propsPod({}, std::nullopt).size()));
    // Values that make no sense are replaced, not refused: NaN and -3 both become 0, and the
    // number of channels stays 2.
    auto nan = propsPod({std::nanf(""), -3.0f}, std::nullopt);
    EXPECT_EQ(decodeProps(nan.data(), nan.size())->channelVolumes, (std::vector<float>{0.0f, 0.0f}));
    // Cut short, or claiming more than it holds: nothing, and nothing read beyond.
    for (std::size_t size : {std::size_t{0}, std::size_t{4}, pod.size() / 2, pod.size() - 1}) {
        // Four bytes do not even hold the eight-byte header of a pod. The larger sizes hold the
        // header, but it then claims more than the size given.
        EXPECT_FALSE(decodeProps(pod.data(), size)) << size;
    }
}

TEST(PipeWireDecoding, RouteNeedsItsIndexAndDevice) {
    std::vector<std::uint8_t> buffer(1024);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
    // The properties go in as key and value pairs, and the 0 at the end closes the list.
    spa_pod_builder_add(&builder, SPA_PARAM_ROUTE_index, SPA_POD_Int(2), SPA_PARAM_ROUTE_device, SPA_POD_Int(5),
                        SPA_PARAM_ROUTE_direction, SPA_POD_Id(SPA_DIRECTION_OUTPUT), 0);
    // This writes the key alone. The pod added next becomes its value, so nothing may come between
    // the two.
    spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_props, 0);
    std::vector<std::uint8_t> props = propsPod({0.5f, 0.5f}, false);
    // Copies the finished Props object in whole, header included, so a route carries its volume as
    // an object nested in its own.
    spa_pod_builder_primitive(&builder, reinterpret_cast<const spa_pod*>(props.data()));
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    auto route = decodeRoute(pod);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->index, 2);
    EXPECT_EQ(route->device, 5);
    EXPECT_TRUE(route->output);
    // The nested object must decode to the same kind of volume state as a Props object that stands
    // alone.
    ASSERT_TRUE(route->volume);
    EXPECT_EQ(route->volume->channelVolumes, (std::vector<float>{0.5f, 0.5f}));
    // A Props object is not a route.
    EXPECT_FALSE(decodeRoute(props.data(), props.size()));
}

// A listing is gathered out of sight and replaces the shown routes when complete() is called. That
// is how a route disappears: nobody announces its removal, it is merely missing from the next
// whole listing. Showing routes as they arrive would make outputs flicker away in between.
TEST(PipeWireDecoding, ARouteTheCardNoLongerListsGoesWithTheListingThatLeavesItOut) {
    // Index and device get the same number, so the device numbers that the helper below collects
    // identify the routes.
    auto route = [](std::int32_t device, bool output = true) { return RouteState{.index = device, .device = device, .output = output, .volume = std::nullopt}; };
    auto devices = [](const RouteListing& listing) {
        std::vector<std::int32_t> out;
        for (const RouteState& r : listing.routes()) out.push_back(r.device);
        return out;
    };
    RouteListing listing;
    // True says that a new listing has begun, which the parameter at index 0 does. Those after it
    // join the open listing and return false.
    EXPECT_TRUE(listing.add(0, route(1)));
    EXPECT_FALSE(listing.add(1, route(2)));
    EXPECT_FALSE(listing.add(2, route(3, false)));  // an input route is not kept
    EXPECT_FALSE(listing.add(3, std::nullopt));      // nor one that did not decode
    EXPECT_TRUE(devices(listing).empty()) << "half a listing was shown";
    listing.complete();
    EXPECT_EQ(devices(listing), (std::vector<std::int32_t>{1, 2}));

    // The card unplugged from one output lists the other alone.
    EXPECT_TRUE(listing.add(0, route(2)));
    EXPECT_EQ(devices(listing), (std::vector<std::int32_t>{1, 2})) << "the listing before stands until this one is whole";
    listing.complete();
    EXPECT_EQ(devices(listing), (std::vector<std::int32_t>{2}));
    // No listing is open here, so there is nothing to put in place of {2}. Were this taken for an
    // empty listing, the card would lose its last route.
    listing.complete();  // a second answer changes nothing
    EXPECT_EQ(devices(listing), (std::vector<std::int32_t>{2}));

    // A route sent alone (not from index 0) updates the listing in place.
    RouteState louder = route(2);
    louder.volume = VolumeState{{0.5f}, false};
    // No listing is open and the position is not 0, so this route is shown at once, without
    // complete(). It replaces the one with its own index: the position given is 1, yet the single
    // route at place 0 is the one that gets the volume.
    EXPECT_FALSE(listing.add(1, louder));
    ASSERT_EQ(listing.routes().size(), 1u);
    EXPECT_TRUE(listing.routes()[0].volume);

    // The card's info tells of every change before its listing; one that lists no route at all
    // (a profile with no output) sends no parameter, and the listing the info began empties it.
    EXPECT_FALSE(listing.infoChanged(SPA_PARAM_INFO_READWRITE)) << "the first info begins no listing";
    EXPECT_FALSE(listing.infoChanged(SPA_PARAM_INFO_READWRITE)) << "nor an info whose routes did not change";
    // The flags are compared with those of the info before. The serial bit flips when the
    // parameters change though their access stays the same, so a flip either way begins a listing:
    // set here, cleared again further down.
    EXPECT_TRUE(listing.infoChanged(SPA_PARAM_INFO_READWRITE | SPA_PARAM_INFO_SERIAL));
    EXPECT_EQ(devices(listing), (std::vector<std::int32_t>{2})) << "the listing before stands until this one is whole";
    // Unlike the second answer above, this one closes a listing that the info had opened. No route
    // joined it, so {2} gives way to nothing.
    listing.complete();
    EXPECT_TRUE(devices(listing).empty());
    // A change with routes: the info's listing and the parameters' own are one.
    EXPECT_TRUE(listing.infoChanged(SPA_PARAM_INFO_READWRITE));
    // Index 0 reports a beginning although the info has already begun one. A single complete()
    // then closes both, and the result is {3}.
    EXPECT_TRUE(listing.add(0, route(3)));
    listing.complete();
    EXPECT_EQ(devices(listing), (std::vector<std::int32_t>{3}));
}

// A missing type is read as JSON, while any other type named in the rows is refused even if the
// value looks right. The value must be a whole object with a non-empty string under "name". A
// missing last brace refuses it, and so does the row nested five objects deep, though its name is
// there to be read.
TEST(PipeWireDecoding, DefaultNodeNameFromMetadata) {
    struct Row {
        const char* type;
        const char* value;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"Spa:String:JSON", R"({"name":"alsa_output.pci"})", "alsa_output.pci"},
        {nullptr, R"({ "name": "x" })", "x"},
        {"Spa:String", R"({"name":"x"})", std::nullopt},
        {"Spa:String:JSON", R"({"name":5})", std::nullopt},
        {"Spa:String:JSON", R"({"name":""})", std::nullopt},
        {"Spa:String:JSON", R"(["name"])", std::nullopt},
        {"Spa:String:JSON", R"({"name":"x")", std::nullopt},
        {"Spa:String:JSON", R"({"a":{"b":{"c":{"d":{"e":1}}}},"name":"x"})", std::nullopt},
        {"Spa:String:JSON", nullptr, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "null");
        EXPECT_EQ(decodeDefaultNodeName(row.type, row.value), row.name);
    }
    std::string quoted = "we\"ird\\name";
    // The name holds a quote and a backslash, both special in JSON. Encoding must escape them and
    // decoding must undo that, or such a device could not be set as default and recognised again.
    EXPECT_EQ(decodeDefaultNodeName("Spa:String:JSON", encodeDefaultNodeName(quoted).c_str()), quoted);
}

TEST(PipeWireDecoding, CubicScaleOfTheDesktopsMixers) {
    // The mixers' position is the cube root of the linear gain: 0.5 * 0.5 * 0.5 = 0.125, and back
    // again. The two must stay exact inverses within rounding, or a level would drift when read
    // and written in turn.
    EXPECT_NEAR(linearFromCubic(0.5f), 0.125f, 1e-6f);
    EXPECT_NEAR(cubicFromLinear(0.125f), 0.5f, 1e-6f);
    EXPECT_EQ(cubicFromLinear(0.0f), 0.0f);
    // A plain cube would give -1 here, a gain that inverts the sound, so values below 0 are held
    // at 0.
    EXPECT_EQ(linearFromCubic(-1.0f), 0.0f);
}

// The desktop's application index names the process by its executable.
TEST(PipeWireDecoding, DesktopEntryLookupOverTheWorkspace) {
    ScriptedWorkspace workspace;
    RunningApplication player;
    player.pid = 4321;
    player.bundleID = "org.example.Player";
    // Running but without a bundle ID. The lookup must answer nothing for it, as for pid 9999 that
    // is not running at all, and not an empty ID that would pass for a name.
    RunningApplication nameless;
    nameless.pid = 4322;
    workspace.setRunningApplications({player, nameless});
    DesktopEntryLookup lookup = desktopEntryLookupFrom(workspace);
    EXPECT_EQ(lookup({4321, "player", ""}), "org.example.Player");
    EXPECT_EQ(lookup({4322, "tool", ""}), std::nullopt);
    EXPECT_EQ(lookup({9999, "other", ""}), std::nullopt);

    // The snap the server found a client in names its entry before anything the pid tells.
    ScriptedProcessInformation processes;
    // The executable belongs to no installed entry, so whatever is found for pid 4323 below can
    // have come from the snap alone. The last lookup, with no snap, confirms it by finding
    // nothing.
    processes.setProcess(4323, {"/usr/bin/unrelated", 1, "1:0"});
    XdgWorkspace installed({test::fixture("platform/xdg/home"), test::fixture("platform/xdg/system")}, processes);
    DesktopEntryLookup snaps = desktopEntryLookupFrom(installed);
    EXPECT_EQ(snaps({4323, "mpv", "mpv"}), "mpv_mpv");
    // The entry is found under the snap's name, even though its second part, "tuner-settings", is
    // not the "tuner" that the client gives.
    EXPECT_EQ(snaps({4323, "tuner", "radio-box"}), "radio-box_tuner-settings");
    EXPECT_EQ(snaps({4323, "other", "no-such-snap"}), std::nullopt);
    EXPECT_EQ(snaps({4323, "other", ""}), std::nullopt);
}

// The snap a client runs in, as the server read it from its AppArmor label, when it is a snap's name.
TEST(PipeWireDecoding, ASnapIsTakenOnlyAsSnapdNamesThem) {
    // A value that does not fit is dropped whole, so it looks the same as no snap: upper case, a
    // path and a single letter all give the empty name. "vlc_beta" passes, as snapd names a
    // parallel install by the snap, an underscore and a key. The application's own name is not
    // taken for a snap.
    const std::pair<const char*, const char*> rows[] = {
        {"pipewire.snap.id=firefox", "firefox"},
        {"pipewire.snap.id=vlc_beta", "vlc_beta"},
        {"pipewire.snap.id=Firefox", ""},
        {"pipewire.snap.id=../../etc", ""},
        {"pipewire.snap.id=a", ""},
        {"pipewire.snap.id=", ""},
        {"application.name=firefox", ""},
    };
    for (const auto& [text, snap] : rows) EXPECT_EQ(client(text).snapName, snap) << text;
}

TEST(PipeWireDecoding, WhatTapsAndAggregatesReadOfStreamsPortsAndRouting) {
    // The session manager's key: the first of role, application id, application name, media
    // name and node name that the stream has.
    struct KeyRow {
        const char* text;
        std::string key;
    };
    // The key is the media class, the property chosen and its value, joined by colons. In the
    // first row the role wins though an application id and a node name are there too. A stream
    // with none of the properties has no key, so it must not be looked up under a bare media
    // class.
    const KeyRow keys[] = {
        {"media.class=Stream/Output/Audio\nmedia.role=Music\napplication.id=org.player\nnode.name=n", "Stream/Output/Audio:media.role:Music"},
        {"media.class=Stream/Output/Audio\napplication.name=Player\nmedia.name=Track\nnode.name=n", "Stream/Output/Audio:application.name:Player"},
        {"media.class=Stream/Output/Audio\nnode.name=n", "Stream/Output/Audio:node.name:n"},
        {"media.class=Stream/Output/Audio", ""},
    };
    for (const KeyRow& row : keys) EXPECT_EQ(rememberedOutputKey(node(row.text)), row.key) << row.text;

    OwnedDictionary dictionary = dictionaryFromText("node.id=42\nport.direction=out\nport.monitor=true\nport.name=monitor_FL\naudio.channel=FL");
    const PortDescription port = decodePortProperties(dictionary.dict());
    // A monitor port is an output port as well, so both flags are set, and a reader after a
    // stream's own outputs has to look at the monitor flag too.
    EXPECT_EQ(port.nodeID, 42u);
    EXPECT_TRUE(port.output);
    EXPECT_TRUE(port.monitor);
    EXPECT_EQ(port.channel, "FL");
    OwnedDictionary odd = dictionaryFromText("node.id=-3\nport.direction=sideways");
    // What cannot be read is left at its neutral value: -3 gives no node, and an unknown direction
    // is not an output.
    EXPECT_FALSE(decodePortProperties(odd.dict()).nodeID);
    EXPECT_FALSE(decodePortProperties(odd.dict()).output);

    // -1 is the left side, 1 the right and 0 both.
    for (const char* left : {"FL", "RL", "SL"}) EXPECT_EQ(stereoSideOf(left), -1) << left;
    for (const char* right : {"FR", "RR", "SR"}) EXPECT_EQ(stereoSideOf(right), 1) << right;
    // Centre, LFE and mono belong to both sides, and so does a channel that is unnamed or unknown,
    // like AUX7, rather than to neither.
    for (const char* both : {"MONO", "FC", "LFE", "", "AUX7"}) EXPECT_EQ(stereoSideOf(both), 0) << both;

    // A stream that names its output itself keeps that choice when given back.
    const std::pair<const char*, bool> ownOutputs[] = {
        {"target.object=tessaly_headset", true}, {"node.target=57", true}, {"target.object=-1", false},
        {"target.object=", false}, {"media.role=Music", false}};
    // Either key counts, with a name or a number. The value "-1" and an empty one mean that no
    // target is set, so having the key is not enough.
    for (const auto& [text, names] : ownOutputs) EXPECT_EQ(node(text).namesOwnOutput, names) << text;

    // Servers before 0.3.71 keep every null sink a driver, ours too.
    const std::pair<const char*, bool> versions[] = {
        {"0.3.65", true}, {"0.3.70", true}, {"0.3.71", false}, {"0.4.0", false}, {"1.4.2", false}, {"0.3.65-rc1", true},
        {"0.3", false}, {"", false}, {"zero.3.65", false}, {"0.3.99999999999999999999", false}};
    // Parts are compared from the left, so 0.4.0 is later than 0.3.71 although its last part is
    // smaller. All three parts are needed, and text after the third is ignored, as in
    // "0.3.65-rc1". A version that cannot be read, or whose number overflows, counts as one that
    // does not keep them.
    for (const auto& [version, keeps] : versions) EXPECT_EQ(serverKeepsNullSinksDrivers(version), keeps) << version;
    EXPECT_FALSE(serverKeepsNullSinksDrivers(nullptr));

    // Bridges split only where both the server and our library are 1.0 or later.
    const std::tuple<const char*, const char*, bool> splits[] = {
        {"1.4.2", "1.4.2", true},   {"1.0.0", "1.2.7", true},   {"1.4.2", "0.3.65", false}, {"0.3.65", "1.4.2", false},
        {"0.3.85", "0.3.85", false}, {"1.4", "1.4.2", false},  {"1.4.2", nullptr, false},  {"", "", false}};
    for (const auto& [server, library, split] : splits) {
        // Either side alone can say no, and so does a version that is null, empty or short of a
        // part, like "1.4". Null is printed as a word, because a null char pointer must not be
        // streamed.
        EXPECT_EQ(splitsBridges(server, library), split) << (server != nullptr ? server : "null") << " / "
                                                         << (library != nullptr ? library : "null");
    }

    EXPECT_EQ(decodeTargetNumber("118"), 118u);
    // The whole text must be a decimal number in range. "-1" is refused here and not wrapped to a
    // huge number as the driver priority is, and a node name is simply not a number.
    for (const char* notANumber : {"-1", "tessaly_speakers", "", "12x", "99999999999999999999999"}) {
        EXPECT_FALSE(decodeTargetNumber(notANumber)) << notANumber;
    }
    EXPECT_FALSE(decodeTargetNumber(nullptr));
}

}  // namespace
}  // namespace tessaly::pipewire
