// Per-application routes: where an application plays from the route chosen in the panel and the
// desktop's, what the user's actions accept, store and tell the controller (before and after the
// change), and the gain a routed output adds in software.

#include "controller/components/applications/ApplicationRoutes.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/sound/EqualizerStores.h"
#include "controller/components/outputs/OutputState.h"
#include "foundation/settings/SettingsStore.h"

#include "FakeOutputLevels.h"
#include "ListedOutput.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::test {
namespace {

using Routes = std::map<std::string, std::string>;
constexpr const char* player = "org.example.player";

// A map is walked in key order, so the text does not depend on the order in which routes were
// added. An empty UID is spelled out as "default" to keep it visible: {{"a", ""}, {"b", "dac"}}
// becomes "{ a->default b->dac }", and no routes give "{ }".
std::string shown(const Routes& routes) {
    std::string text = "{";
    for (const auto& [bundleID, uid] : routes) text += " " + bundleID + "->" + (uid.empty() ? "default" : uid);
    return text + " }";
}

// "spk" (10) current; "dac" (20) and "hdmi" (30, its own volume) may take an application; "fx" (40)
// is a software output only the desktop sends to. What the controller is told is recorded with the
// routes stored at that moment.
struct RoutesFixture {
    // The routes are built from the settings, the outputs, the equalizers and the levels, so these
    // are declared before them and outlive them. The same goes for the list of signals, which the
    // routes' handlers append to.
    InMemorySettingsStore settings;
    DeviceMemory memory{settings};
    OutputState outputs;
    EqualizerStores equalizers{settings, memory, outputs};
    FakeOutputLevels levels;
    std::vector<std::string> told;
    ApplicationRoutes routes{{.settings = settings,
                              .outputs = outputs,
                              .independentOutputs = levels,
                              .equalizers = equalizers}};

    // The signals are connected last, after the routes are in place, so the record holds what a
    // test's own actions cause and nothing from the setup.
    explicit RoutesFixture(Routes panel = {}, Routes desktop = {}, bool enabled = true) {
        AudioOutputDeviceInfo hdmi = listedOutput(30, "hdmi");
        hdmi.supportsNativeVolume = true;
        AudioOutputDeviceInfo fx = listedOutput(40, "fx");
        fx.isSoftwareOutput = true;
        outputs.setOutputDevices({listedOutput(10, "spk"), listedOutput(20, "dac"), hdmi, fx});
        outputs.setDeviceID(10);
        outputs.setControlEnabled(true);
        // The panel's routes are handed over as loaded settings and are not written to the store.
        // The store therefore stays empty until an action saves, which lets a test tell "not
        // saved" from "saved unchanged".
        ControllerSettings stored;
        stored.applicationOutputDeviceUIDs = std::move(panel);
        stored.applicationOutputEnabled = enabled;
        routes.adopt(stored);
        routes.setDesktopOutputDeviceUIDs(std::move(desktop));
        // Both handlers read the routes while the signal is being sent. This one must still see
        // the old routes, so that the controller can act on where things play before they move.
        QObject::connect(&routes, &ApplicationRoutes::rerouting,
                         [this] { told.push_back("rerouting " + shown(routes.applicationOutputDeviceUIDs())); });
        // The argument tells the switch for all routing apart from a change of single routes; the
        // text recorded begins with "switched" or "rerouted" accordingly.
        QObject::connect(&routes, &ApplicationRoutes::rerouted, [this](ApplicationRoutes::Reroute reroute) {
            told.push_back(std::string(reroute == ApplicationRoutes::Reroute::routingSwitched ? "switched " : "rerouted ") +
                           shown(routes.applicationOutputDeviceUIDs()));
        });
    }
    // Reads the store and not the object, so that a change made in memory but not saved is caught.
    Routes storedRoutes() const { return read(settings, keys::applicationOutputDeviceUIDs); }
};

struct ResolutionCase {
    const char* name;
    // Routes map an application's identifier to an output's UID. Panel and desktop routes are kept
    // apart because the panel's take precedence.
    Routes panel;
    Routes desktop;
    bool enabled = true;
    // Where the player plays (none: the current output), the route the panel shows and the output
    // holding its volume.
    std::optional<std::uint32_t> output;
    // What the panel shows can differ from where the application plays: a route to an output that
    // is not listed is still shown although the sound goes to the current output.
    std::optional<std::string> shownRoute;
    // The UID of the output whose remembered volume the application uses. It falls back to the
    // current output, "spk", and so is not optional.
    std::string volumeOwner;
};

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

// Asks the three questions separately, because several cases give answers that do not follow from
// one another. A desktop route to "fx" plays on 40 and is shown as "fx", but its volume belongs to
// "spk".
TEST_P(Resolution, ResolvesWhereAnApplicationPlays) {
    const ResolutionCase& c = GetParam();
    RoutesFixture f(c.panel, c.desktop, c.enabled);
    EXPECT_EQ(f.routes.applicationOutputID(player), c.output);
    // Kept in a local so that find and the comparison with end refer to the same map.
    const Routes shownRoutes = f.routes.applicationOutputRoutes();
    const auto route = shownRoutes.find(player);
    EXPECT_EQ(route == shownRoutes.end() ? std::nullopt : std::optional<std::string>(route->second), c.shownRoute);
    EXPECT_EQ(f.routes.applicationVolumeOwner(player), c.volumeOwner);
}

// Listed outputs are 10 "spk", the current one, 20 "dac", 30 "hdmi" and 40 "fx"; "gone" is not
// listed. A route to the current output resolves to no output and not to 10, since nothing has to
// be sent elsewhere. A panel entry, even an empty one or one that cannot be taken, stops the
// desktop's route from being used.
INSTANTIATE_TEST_SUITE_P(
    ApplicationRoutesTest, Resolution,
    ::testing::Values(
        ResolutionCase{"NoRoute", {}, {}, true, std::nullopt, std::nullopt, "spk"},
        ResolutionCase{"PanelRoute", {{player, "dac"}}, {}, true, 20, "dac", "dac"},
        ResolutionCase{"DesktopRoute", {}, {{player, "dac"}}, true, 20, "dac", "dac"},
        ResolutionCase{"PanelRouteWinsOverTheDesktops", {{player, "hdmi"}}, {{player, "dac"}}, true, 30, "hdmi", "hdmi"},
        ResolutionCase{"EmptyPanelRouteIsTheDefaultOutput", {{player, ""}}, {{player, "dac"}}, true, std::nullopt, std::nullopt, "spk"},
        ResolutionCase{"PanelRouteToTheCurrentOutput", {{player, "spk"}}, {}, true, std::nullopt, "spk", "spk"},
        ResolutionCase{"DesktopRouteToTheCurrentOutputIsNone", {}, {{player, "spk"}}, true, std::nullopt, "spk", "spk"},
        ResolutionCase{"PanelRouteToAnUnlistedOutput", {{player, "gone"}}, {}, true, std::nullopt, "gone", "spk"},
        ResolutionCase{"DesktopRouteToAnUnlistedOutput", {}, {{player, "gone"}}, true, std::nullopt, "gone", "spk"},
        // The desktop may send an application to a virtual output the panel offers none; its
        // volume stays with the current output's.
        ResolutionCase{"DesktopRouteToASoftwareOutput", {}, {{player, "fx"}}, true, 40, "fx", "spk"},
        // One stored there anyway (an older or imported setting) is not taken, nor shown.
        ResolutionCase{"PanelRouteToASoftwareOutput", {{player, "fx"}}, {}, true, std::nullopt, std::nullopt, "spk"},
        ResolutionCase{"PanelRouteToASoftwareOutputWinsOverTheDesktops", {{player, "fx"}}, {{player, "dac"}}, true, std::nullopt,
                       std::nullopt, "spk"},
        // Routes are kept (and shown) for when routing is on again, but resolve nothing.
        ResolutionCase{"RoutingOffResolvesNoPanelRoute", {{player, "dac"}}, {}, false, std::nullopt, "dac", "spk"},
        ResolutionCase{"RoutingOffResolvesNoDesktopRoute", {}, {{player, "dac"}}, false, std::nullopt, "dac", "spk"}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

TEST(ApplicationRoutesTest, ARouteIsStoredBetweenTellingTheControllerBeforeAndAfter) {
    // Starts with a panel route of another application, which has to come through each step
    // untouched, and a desktop route that the last step overrides.
    RoutesFixture f(Routes{{"org.example.other", "hdmi"}}, {{"org.example.desktop", "dac"}});
    f.routes.setApplicationOutputDevice(player, "dac");
    // Back to the default output: forgotten, unless the desktop sends it elsewhere, where an empty
    // route of its own wins.
    f.routes.setApplicationOutputDevice(player, std::nullopt);
    // The desktop sends this application to "dac", so merely forgetting the panel's route would
    // leave it there. An empty route is stored in its place, shown as "default" in the last line
    // below.
    f.routes.setApplicationOutputDevice("org.example.desktop", std::nullopt);
    // Each action gives one pair, and the first line of a pair repeats the last line of the pair
    // before. That shows the change falls between the two signals.
    EXPECT_EQ(f.told, (std::vector<std::string>{
                          "rerouting { org.example.other->hdmi }",
                          "rerouted { org.example.other->hdmi org.example.player->dac }",
                          "rerouting { org.example.other->hdmi org.example.player->dac }",
                          "rerouted { org.example.other->hdmi }",
                          "rerouting { org.example.other->hdmi }",
                          "rerouted { org.example.desktop->default org.example.other->hdmi }",
                      }));
    EXPECT_EQ(f.storedRoutes(), (Routes{{"org.example.desktop", ""}, {"org.example.other", "hdmi"}}));
    // The empty route is stored but left out of the routes shown, where the application counts as
    // having none.
    EXPECT_EQ(f.routes.applicationOutputRoutes(), (Routes{{"org.example.other", "hdmi"}}));
}

TEST(ApplicationRoutesTest, RoutesThatCannotTakeEffectChangeNothing) {
    // Both switches default to on, so a refusal that names neither comes from the application or
    // the output alone.
    struct Refusal {
        const char* what;
        std::string bundleID;
        std::optional<std::string> uid;
        bool controlEnabled = true;
        bool enabled = true;
    };
    // Each entry breaks one condition and leaves the rest valid. The last one removes an existing
    // route and sets none, so the controls are shown to guard that path as well.
    const Refusal refusals[] = {
        {"controls off", player, "dac", false, true},
        {"routing off", player, "dac", true, false},
        {"the simulator", "com.apple.CoreSimulator.audio", "dac"},
        {"an unlisted output", player, "gone"},
        {"a software output", player, "fx"},
        {"controls off, back to the default", "org.example.other", std::nullopt, false, true},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // A new fixture for each refusal, so that a wrongly accepted one cannot affect the next.
        // The fixture turns the controls on while it is built, so they can be turned off only
        // afterwards.
        RoutesFixture f(Routes{{"org.example.other", "dac"}}, {}, refusal.enabled);
        f.outputs.setControlEnabled(refusal.controlEnabled);
        f.routes.setApplicationOutputDevice(refusal.bundleID, refusal.uid);
        EXPECT_TRUE(f.told.empty());
        EXPECT_EQ(f.routes.applicationOutputDeviceUIDs(), (Routes{{"org.example.other", "dac"}}));
        // Stronger than comparing routes: had the unchanged routes been written back, the store
        // would hold one entry here.
        EXPECT_TRUE(f.storedRoutes().empty());
    }
}

TEST(ApplicationRoutesTest, ClosingAnIndependentOutputSendsEveryApplicationThereBack) {
    RoutesFixture f(Routes{{player, "dac"}, {"org.example.second", "dac"}, {"org.example.other", "hdmi"}});
    // Not independent: the current output, and one nothing is routed to.
    f.routes.closeIndependentOutput("spk");
    // Closing an output that no application is routed to must not announce a change, since the
    // controller would be told of a move that does not happen.
    f.routes.closeIndependentOutput("gone");
    EXPECT_TRUE(f.told.empty());

    f.routes.closeIndependentOutput("dac");
    // Both routes to "dac" are removed outright and not replaced by empty ones, as no desktop
    // route has to be overridden here.
    EXPECT_EQ(f.routes.applicationOutputDeviceUIDs(), (Routes{{"org.example.other", "hdmi"}}));
    EXPECT_EQ(f.storedRoutes(), (Routes{{"org.example.other", "hdmi"}}));
    // One signal before and one after for the two applications together. A pair for each
    // application would give four, with a half-moved state in between.
    EXPECT_EQ(f.told.size(), 2u);

    f.outputs.setControlEnabled(false);
    f.routes.closeIndependentOutput("hdmi");
    EXPECT_EQ(f.routes.applicationOutputDeviceUIDs().size(), 1u) << "nothing while the controls are off";
}

TEST(ApplicationRoutesTest, TheSwitchIsStoredAndToldAsEveryApplicationMoving) {
    RoutesFixture f(Routes{{player, "dac"}});
    int changes = 0;
    // The signal is named through the class that declares it; it is counted separately from the
    // pair of signals the fixture records.
    QObject::connect(&f.routes, &ApplicationRouteControls::changed, [&] { ++changes; });
    f.routes.setApplicationOutputEnabled(true);
    EXPECT_TRUE(f.told.empty()) << "already on";

    f.routes.setApplicationOutputEnabled(false);
    // The text is the same before and after because the routes themselves are kept. Only their
    // effect ends, so they apply again when routing is turned back on.
    EXPECT_EQ(f.told, (std::vector<std::string>{"rerouting { org.example.player->dac }", "switched { org.example.player->dac }"}));
    EXPECT_FALSE(read(f.settings, keys::applicationOutputEnabled));
    EXPECT_EQ(changes, 1);
    // The stored route to "dac" still exists, but with routing off it no longer makes that output
    // independent.
    EXPECT_TRUE(f.outputs.independentOutputDevices().empty());
}

// The output a helper's volume was taken from passes to the application that owns the helper,
// unless that application has one of its own.
TEST(ApplicationRoutesTest, AHelpersVolumeOwnerPassesToTheApplicationOwningIt) {
    RoutesFixture f;
    // Fills the record directly through the reference it returns: two helpers took their volume
    // from "dac", and one of the owning applications already has "hdmi".
    f.routes.applicationVolumeOwners() = {{"org.example.helper", "dac"}, {"org.example.other.helper", "dac"},
                                          {"org.example.other", "hdmi"}};
    // Maps each helper to the application that owns it. The third helper has no recorded output,
    // so there is nothing to pass on.
    f.routes.followOwnershipAliases({{"org.example.helper", player},
                                     {"org.example.other.helper", "org.example.other"},
                                     {"org.example.unrecorded.helper", "org.example.unrecorded"}});
    // The player gains "dac" from its helper, the other application keeps its own "hdmi", and the
    // unrecorded one gets no entry. The helpers' entries stay, so ownership is copied and not
    // moved.
    EXPECT_EQ(f.routes.applicationVolumeOwners(), (Routes{{"org.example.helper", "dac"},
                                                          {"org.example.other", "hdmi"},
                                                          {"org.example.other.helper", "dac"},
                                                          {player, "dac"}}));
}

TEST(ApplicationRoutesTest, ARoutedOutputAddsItsShownVolumeOnlyWhereItCannotAttenuateItself) {
    RoutesFixture f(Routes{{player, "dac"}, {"org.example.native", "hdmi"}});
    // Gives both outputs a volume below 1, so that a result of 1 for "hdmi" can only mean its
    // volume was left to the device.
    f.levels.volumes = {{"dac", 0.4f}, {"hdmi", 0.3f}};
    EXPECT_FLOAT_EQ(f.routes.applicationOutputVolume(player), 0.4f);
    // This output has a native volume and already applies its 0.3 itself. Adding it in software
    // too would attenuate the sound twice, to 0.09.
    EXPECT_FLOAT_EQ(f.routes.applicationOutputVolume("org.example.native"), 1.0f);
    EXPECT_FLOAT_EQ(f.routes.applicationOutputVolume("org.example.unrouted"), 1.0f);

    // A stored volume above the slider's maximum is limited to it: 1.8 with a maximum of 1.5 gives
    // a gain of 1.5.
    f.levels.volumes["dac"] = 1.8f;
    f.levels.sliderMaximum = 1.5f;
    EXPECT_FLOAT_EQ(f.routes.applicationOutputVolume(player), 1.5f) << "kept within the slider";

    f.levels.muted = {"dac", "hdmi"};
    EXPECT_EQ(f.routes.applicationOutputVolume(player), 0.0f);
    // Muting differs from volume here: the gain drops to 0 in software even for the output that
    // handles its own volume and gave 1 above.
    EXPECT_EQ(f.routes.applicationOutputVolume("org.example.native"), 0.0f);
}

}  // namespace
}  // namespace tessaly::test
