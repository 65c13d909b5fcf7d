// The application list's pure rules: row and catalogue order, the presentation signature, the
// capture rebuild decision and its timing, the hosts a discovery may keep, and the reading of the
// stored per-application settings.

#include "controller/applications/ApplicationOrdering.h"
#include "controller/applications/ApplicationTapRebuildPolicy.h"
#include "controller/applications/DiscoveryHosts.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "platform/processes/ScriptedProcessInformation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Feeds hand-built rows, process tables and settings stores to the static rules behind the
// application list and compares whole results. Ordering and rebuild cases are tables of input and
// expected output, while the host and settings tests change one thing midway and ask again. The
// rebuild tests follow the path from rows to tap configurations, then to the decision to expand
// and the delay before it. Each test builds its own state, so they can run in any order. The one
// shared object is this locale, fixed to English so that name order does not depend on the
// machine's language.
const QLocale english(QLocale::English);

// Leaves the constructor's fifth argument empty and its optional last identifier out, so a row
// made here shows empty fields at those places in a presentation signature.
AudioApplication row(const std::string& bundleID, const std::string& name, float volume = 1, bool muted = false,
                     std::vector<std::uint32_t> objects = {}, ApplicationIconPtr icon = {}) {
    return AudioApplication(bundleID, name, std::move(icon), std::move(objects), {}, volume, muted);
}

std::vector<std::string> ids(const std::vector<AudioApplication>& rows) {
    std::vector<std::string> result;
    for (const AudioApplication& application : rows) result.push_back(application.bundleID());
    return result;
}

// One sorting case: the mode, custom order and pinned set go into the sort options, and expected
// holds the bundle identifiers in the resulting order. The name becomes part of the test's name,
// so GoogleTest needs it to be unique and free of spaces and punctuation.
struct OrderCase {
    const char* name;
    ApplicationSortMode mode;
    std::vector<std::string> customOrder;
    std::set<std::string> pinned;
    std::vector<AudioApplication> rows;
    std::vector<std::string> expected;
};

class ApplicationOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ApplicationOrder, SortsByTheRule) {
    const OrderCase& order = GetParam();
    // The parameter is const and the sort works in place, so it needs a copy.
    std::vector<AudioApplication> rows = order.rows;
    ApplicationOrdering::sort(rows, {order.mode, order.customOrder, order.pinned, english});
    EXPECT_EQ(ids(rows), order.expected);
}

// In the first case the muted row counts as 0 in spite of its 0.8, so Quiet at 0.1 leads and the
// three silent rows fall back to name order: Another zero, Muted, Zero. In the sound server case
// both server rows come before Loud although they are quieter, but the pinned row still comes
// before them. A pinned row missing from a custom order follows the listed rows; with no custom
// order at all, pinned rows lead.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApplicationOrder,
    ::testing::Values(
        OrderCase{"VolumeModeMutedCountsAsSilent", ApplicationSortMode::volume, {}, {},
                  {row("m", "Muted", 0.8f, true), row("q", "Quiet", 0.1f), row("z", "Zero", 0), row("a", "Another zero", 0)},
                  {"q", "a", "m", "z"}},
        OrderCase{"NamesCompareNumbersByValue", ApplicationSortMode::name, {}, {},
                  {row("ten", "App 10"), row("two", "App 2"), row("lower", "app 3")}, {"two", "lower", "ten"}},
        OrderCase{"EqualNamesKeepTheirOrder", ApplicationSortMode::name, {}, {},
                  {row("second", "Same"), row("first", "Same")}, {"second", "first"}},
        OrderCase{"CustomOrderThenPinnedAbsentRow", ApplicationSortMode::custom, {"b", "a"}, {"c"},
                  {row("c", "C"), row("a", "A"), row("b", "B")}, {"b", "a", "c"}},
        OrderCase{"CustomOrderFirstPositionOfARepeat", ApplicationSortMode::custom, {"a", "b", "a"}, {},
                  {row("b", "B"), row("a", "A")}, {"a", "b"}},
        OrderCase{"CustomWithoutOrderSortsLikeNamePinnedFirst", ApplicationSortMode::custom, {}, {"z"},
                  {row("a", "Alpha"), row("z", "Zeta")}, {"z", "a"}},
        OrderCase{"SoundServerLeadsTheUnpinned", ApplicationSortMode::volume, {}, {"p"},
                  {row("loud", "Loud", 1), row("com.apple.audio.systemsoundserverd", "Sounds", 0.1f),
                   row("p", "Pinned", 0.2f), row("systemsoundserverd", "Server", 0.05f)},
                  {"p", "com.apple.audio.systemsoundserverd", "systemsoundserverd", "loud"}},
        OrderCase{"PinnedBeforeLouderInVolumeMode", ApplicationSortMode::volume, {}, {"p"},
                  {row("loud", "Loud", 1), row("p", "Pinned", 0.2f)}, {"p", "loud"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Zeta would come last by name but is pinned, so it leads. The rest compare digits as numbers,
// which puts Track 2 before Track 10.
TEST(ApplicationOrdering, CataloguePutsPinnedFirstThenNames) {
    std::vector<KnownAudioApplication> entries = {{"a", "Alpha"}, {"t10", "Track 10"}, {"z", "Zeta"}, {"t2", "Track 2"}};
    ApplicationOrdering::sortCatalogue(entries, {"z"}, english);
    std::vector<std::string> order;
    for (const auto& entry : entries) order.push_back(entry.bundleID);
    EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "t2", "t10"}));
}

// Fields are joined by colons and rows by bars, with a.app first whichever way the rows are
// passed. Volume is written as the decimal value of the float's bits: 1065353216 is 1.0 and
// 1056964608 is 0.5. A missing icon is written as 0.
TEST(ApplicationOrdering, SignatureWritesEveryShownFieldAndIgnoresOrder) {
    const ApplicationIconPtr icon = ApplicationIcon::file("/icons/a.png");
    AudioApplication a("b.app", "Player", icon, {41, 42}, {700, 701}, 0.5f, true, std::string("com.google.Chrome"));
    AudioApplication b = row("a.app", "Alpha", 1, false);
    // The signature identifies an icon by its object's address, which differs from run to run, so
    // the expected text has to be put together here.
    const std::string iconID = std::to_string(reinterpret_cast<std::uintptr_t>(icon.get()));
    EXPECT_EQ(ApplicationOrdering::presentationSignature({a, b}),
              "a.app::Alpha:::1065353216:false:0|b.app:com.google.Chrome:Player:41,42:700,701:1056964608:true:" + iconID);
    EXPECT_EQ(ApplicationOrdering::presentationSignature({a, b}), ApplicationOrdering::presentationSignature({b, a}));
    EXPECT_EQ(ApplicationOrdering::presentationSignature({}), "");

    AudioApplication louder = a;
    louder.adjustVolume(0.50001f);
    // Mute is set again so that it matches the original whatever the volume change did to it. Only
    // the volume then differs, and since its exact bits are written, a rise of 0.00001 is enough
    // to change the signature.
    louder.setMuted(true);
    EXPECT_NE(ApplicationOrdering::presentationSignature({louder}), ApplicationOrdering::presentationSignature({a}));
    // The same picture in another icon object is another icon.
    AudioApplication reloaded("b.app", "Player", ApplicationIcon::file("/icons/a.png"), {41, 42}, {700, 701}, 0.5f, true,
                              std::string("com.google.Chrome"));
    EXPECT_NE(ApplicationOrdering::presentationSignature({reloaded}), ApplicationOrdering::presentationSignature({a}));
}

// Four rows give two configurations. The idle row has no process object to tap, and the simulator
// row is left out by its bundle identifier although it has process 2.
TEST(ApplicationTapRebuildPolicy, ConfigurationsSkipRowsWithoutProcessesAndTheSimulator) {
    const auto configurations = ApplicationTapRebuildPolicy::configurations(
        {row("a", "A", 0.4f, false, {1}), row("idle", "Idle", 1, false, {}),
         row("com.apple.CoreSimulator.audio", "Sim", 1, false, {2}), row("m", "M", 0.7f, true, {3, 4})});
    // Fatal on a mismatch, because the checks below index both entries.
    ASSERT_EQ(configurations.size(), 2u);
    EXPECT_EQ(configurations[0].bundleID, "a");
    EXPECT_FLOAT_EQ(configurations[0].gain, 0.4f);
    EXPECT_EQ(configurations[1].processObjectIDs, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_FLOAT_EQ(configurations[1].gain, 0);  // muted rows are captured too, at gain 0
    EXPECT_FALSE(configurations[1].outputDeviceID.has_value());
    EXPECT_FLOAT_EQ(configurations[1].outputVolume, 1);
}

// Expansion is needed when a desired process is missing from the current capture. Captured
// processes that are no longer wanted do not count, so going from {1, 2} to {2} needs none, while
// going from {1} to {1, 2} does.
TEST(ApplicationTapRebuildPolicy, ExpansionOnlyWhenAProcessIsMissing) {
    using Capture = ApplicationTapRebuildPolicy::Capture;
    // Fills in only the identifier and the processes; gain and output keep their defaults, as the
    // cases differ in neither.
    auto desired = [](std::string bundleID, std::vector<std::uint32_t> objects) {
        ApplicationTapConfiguration configuration;
        configuration.bundleID = std::move(bundleID);
        configuration.processObjectIDs = std::move(objects);
        return std::vector<ApplicationTapConfiguration>{configuration};
    };
    struct Case {
        const char* name;
        Capture current;
        std::vector<ApplicationTapConfiguration> desired;
        bool expands;
    } cases[] = {
        {"nothing desired, nothing captured", {}, {}, false},
        {"nothing desired, something captured", {{"a", {1}}}, {}, false},
        {"nothing captured", {}, desired("a", {1}), true},
        {"a strict subset", {{"a", {1, 2}}}, desired("a", {2}), false},
        {"one new process of a captured application", {{"a", {1}}}, desired("a", {1, 2}), true},
        {"an application not captured", {{"b", {1}}}, desired("a", {1}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(ApplicationTapRebuildPolicy::requiresExpansion(c.current, c.desired), c.expands) << c.name;
}

// The delay is what remains of 2 s since the last rebuild, but at least 350 ms. After 500 ms that
// leaves 1500 ms; after 1800 ms the remaining 200 ms is raised to 350 ms. After 10 s, or with no
// earlier rebuild, the minimum applies.
TEST(ApplicationTapRebuildPolicy, RebuildsWaitAtLeast035sAndStart2sApart) {
    struct Case {
        std::optional<Duration> sinceLast;
        Duration delay;
    } cases[] = {{std::nullopt, 350ms}, {500ms, 1500ms}, {1800ms, 350ms}, {10s, 350ms}, {0ms, 2000ms}};
    for (const Case& c : cases) EXPECT_EQ(ApplicationTapRebuildPolicy::rebuildDelay(c.sinceLast), c.delay);
}

// Applications and their process numbers are both sorted, so equal captures give equal text in
// whatever order they were gathered: {7, 3} is written as [3, 7]. An application without processes
// keeps its empty brackets.
TEST(ApplicationTapRebuildPolicy, LogDescribesCapturesSorted) {
    EXPECT_EQ(ApplicationTapRebuildPolicy::describe({{"b", {7, 3}}, {"a", {5}}}), "a:[5];b:[3, 7]");
    EXPECT_EQ(ApplicationTapRebuildPolicy::describe({{"a", {}}}), "a:[]");
    EXPECT_EQ(ApplicationTapRebuildPolicy::describe({}), "");
}

// A process number can be reused, so a host counts only while the process still has the start
// token recorded at discovery. Pids 0 and 1 get no token even though the process table offers one,
// and 502 gets none because no such process exists. Without a recorded token no host is confirmed,
// even if the process has not changed.
TEST(DiscoveryHosts, OnlyProcessesStillOwningTheirTokenKeepTheirHost) {
    ScriptedProcessInformation processes;
    processes.setProcess(0, {.startToken = "0:0"});
    processes.setProcess(1, {.startToken = "1:0"});
    processes.setProcess(500, {.startToken = "100:5"});
    processes.setProcess(501, {.startToken = "100:6"});
    const DiscoveryHosts::Hosts hosts = {{0, "/A.app"}, {1, "/B.app"}, {500, "/C.app"}, {501, "/D.app"}, {502, "/E.app"}};
    const DiscoveryHosts::StartTokens tokens = DiscoveryHosts::startTokens(hosts, processes);
    EXPECT_EQ(tokens, (DiscoveryHosts::StartTokens{{500, "100:5"}, {501, "100:6"}}));

    // Pid 501 now belongs to another process.
    processes.setProcess(501, {.startToken = "200:1"});
    EXPECT_EQ(DiscoveryHosts::confirmedHost(500, hosts, tokens, processes), "/C.app");
    EXPECT_EQ(DiscoveryHosts::confirmedHost(501, hosts, tokens, processes), std::nullopt);
    EXPECT_EQ(DiscoveryHosts::confirmedHost(1, hosts, tokens, processes), std::nullopt);
    EXPECT_EQ(DiscoveryHosts::confirmedHost(502, hosts, tokens, processes), std::nullopt);
}

// Names are read entry by entry: the integer under "bad" is dropped and its neighbours stay. When
// the stored value is not a dictionary at all, the result is an empty map.
TEST(StoredApplicationSettings, OneDamagedNameLeavesTheOthers) {
    SettingsStore defaults;
    defaults.set("knownAudioApplicationNames",
                 SettingsValue::Dictionary{{"gone.app", "Gone"}, {"bad", SettingsValue(std::int64_t{3})}, {"x", "X"}});
    EXPECT_EQ(StoredApplicationSettings::knownNames(defaults),
              (std::map<std::string, std::string>{{"gone.app", "Gone"}, {"x", "X"}}));
    defaults.set("knownAudioApplicationNames", SettingsValue("not a dictionary"));
    EXPECT_TRUE(StoredApplicationSettings::knownNames(defaults).empty());
}

// Numbers are brought into 0 to 1, so 40 becomes 1 and -3 becomes 0, and an integer is accepted
// like a double. NaN and text are dropped instead. NaN needs its own check, since its comparisons
// with either bound are false and a plain clamp would let it through.
TEST(StoredApplicationSettings, RememberedVolumesStayWithinRange) {
    SettingsStore defaults;
    defaults.set("applicationVolumes", SettingsValue::Dictionary{{"loud", SettingsValue(40.0)},
                                                                 {"negative", SettingsValue(-3.0)},
                                                                 {"whole", SettingsValue(std::int64_t{1})},
                                                                 {"nan", SettingsValue(std::nan(""))},
                                                                 {"text", SettingsValue("0.5")},
                                                                 {"half", SettingsValue(0.5)}});
    defaults.set("applicationMuted", SettingsValue::Dictionary{{"a", SettingsValue(true)},
                                                               {"b", SettingsValue(std::int64_t{0})},
                                                               {"c", SettingsValue("yes")}});
    EXPECT_EQ(StoredApplicationSettings::volumes(defaults),
              (std::map<std::string, float>{{"half", 0.5f}, {"loud", 1}, {"negative", 0}, {"whole", 1}}));
    EXPECT_EQ(StoredApplicationSettings::muted(defaults), (std::map<std::string, bool>{{"a", true}, {"b", false}}));

    // A device profile's volumes follow the same range rule. NaN, an absent application and a null
    // profile all give no value, so a caller can tell "nothing remembered" from a volume of 0.
    DeviceAudioProfile profile;
    profile.applicationVolumes = {{"loud", 40}, {"negative", -3}, {"nan", NAN}};
    EXPECT_EQ(StoredApplicationSettings::profileVolume(&profile, "loud"), 1.0f);
    EXPECT_EQ(StoredApplicationSettings::profileVolume(&profile, "negative"), 0.0f);
    EXPECT_EQ(StoredApplicationSettings::profileVolume(&profile, "nan"), std::nullopt);
    EXPECT_EQ(StoredApplicationSettings::profileVolume(&profile, "absent"), std::nullopt);
    EXPECT_EQ(StoredApplicationSettings::profileVolume(nullptr, "loud"), std::nullopt);
}

// Saving merges into the stored dictionaries. "gone" is neither listed nor passed in, and "odd" is
// not even a number, yet both stay. For "a" the listed row's 0.25 and mute win over the remembered
// 0.9 and unmuted, while "restored" has no row and is written from the remembered map.
TEST(StoredApplicationSettings, SaveKeepsWhatItDoesNotOwnAndListedRowsWin) {
    SettingsStore defaults;
    defaults.set("applicationVolumes", SettingsValue::Dictionary{{"gone", SettingsValue(0.3)}, {"odd", SettingsValue("x")}});
    defaults.set("applicationMuted", SettingsValue::Dictionary{{"gone", SettingsValue(true)}});
    StoredApplicationSettings::save(defaults, {row("a", "A", 0.25f, true)},
                                    {{"a", {0.9f, false}}, {"restored", {0.6f, true}}});
    // Volumes are floats widened to double, so the expected value is the double of 0.6f, which is
    // not equal to the literal 0.6. The 0.25 is exact in both types.
    EXPECT_EQ(defaults.object("applicationVolumes"),
              SettingsValue(SettingsValue::Dictionary{{"a", SettingsValue(0.25)},
                                                      {"gone", SettingsValue(0.3)},
                                                      {"odd", SettingsValue("x")},
                                                      {"restored", SettingsValue(static_cast<double>(0.6f))}}));
    EXPECT_EQ(defaults.object("applicationMuted"),
              SettingsValue(SettingsValue::Dictionary{
                  {"a", SettingsValue(true)}, {"gone", SettingsValue(true)}, {"restored", SettingsValue(true)}}));
}

// The lookup tries the identifier itself, then the key shared by the whole Bluetooth device, then
// another stored key of that device. The address matches whatever its letter case or separators,
// and the suffix after it is ignored.
TEST(StoredApplicationSettings, ProfilesAreFoundUnderAnyKeyOfTheDevice) {
    DeviceAudioProfiles profiles;
    profiles["bluetooth:aabbccddeeff"].volume = 0.3f;
    profiles["AA-BB-CC-DD-EE-FF:input"].volume = 0.4f;
    profiles["speakers"].volume = 0.5f;
    struct Case {
        const char* uid;
        std::optional<float> volume;
    } cases[] = {
        {"speakers", 0.5f},
        {"AA-BB-CC-DD-EE-FF:input", 0.4f},             // its own key first
        {"aa:bb:cc:dd:ee:ff:output", 0.3f},            // then the device key
        {"usb-dac", std::nullopt},
    };
    for (const Case& c : cases) {
        const DeviceAudioProfile* profile = StoredApplicationSettings::deviceProfile(profiles, c.uid);
        // A null profile becomes an empty optional, so found and missing profiles are compared in
        // one expression.
        EXPECT_EQ(profile ? std::optional(profile->volume) : std::nullopt, c.volume) << c.uid;
    }
    // With the shared key gone, the only profile left for this address is the one stored under the
    // input's key, so asking with the suffix x must reach its 0.4.
    profiles.erase("bluetooth:aabbccddeeff");
    EXPECT_FLOAT_EQ(StoredApplicationSettings::deviceProfile(profiles, "aa-bb-cc-dd-ee-ff:x")->volume, 0.4f);
}

}  // namespace
}  // namespace tessaly
