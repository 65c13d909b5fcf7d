/*
 * Checks how the app gets back to an output that disappeared. begin() records the lost output and
 * its substitute, useFallback() changes the substitute, and resume() decides from the system
 * output and the available ones whether to return, wait or give up. The pending return is kept as
 * JSON bytes in the settings, so a new object picks it up and repairs it if needed. Temporary
 * outputs, such as the app's own driver, are not valid targets; the output history supplies a real
 * one instead.
 */
#include "model/SettingsKeys.h"
#include "model/routing/OutputReconnectRecovery.h"
#include "model/routing/TemporaryOutputRoutePolicy.h"
#include "foundation/Identity.h"
#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using State = OutputReconnectRecovery::State;

constexpr const char* headset = "headset-uid";
constexpr const char* speakers = "speakers-uid";
constexpr const char* hdmi = "hdmi-uid";
const std::string ownOutput = identity::outputDriverBundleID;

// Writes bytes rather than a string, because a value stored as text is not accepted as a pending
// return.
void storeText(SettingsStore& defaults, const std::string& text) {
    defaults.set(keys::pendingOutputReconnect.name, Bytes(text.begin(), text.end()));
}

// Absent means that no bytes are stored under the key, which the tests keep apart from stored
// content that could not be used.
std::optional<std::string> storedText(const SettingsStore& defaults) {
    auto data = defaults.dataValue(keys::pendingOutputReconnect.name);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

TEST(TemporaryOutputRoutePolicy, RestorationSkipsEmptyTemporaryAndNonStringHistory) {
    SettingsStore defaults;
    EXPECT_EQ(TemporaryOutputRoutePolicy::restorationUID(defaults), std::nullopt);
    // The current UID is a temporary output and the physical one is empty, so the search ends at
    // the previous UID.
    defaults.set("audioDriverKitHistoryCurrentUID", ownOutput);
    defaults.set("audioDriverKitPhysicalOutputUID", "");
    defaults.set("audioDriverKitHistoryPreviousUID", headset);
    EXPECT_EQ(TemporaryOutputRoutePolicy::restorationUID(defaults), headset);
    // Once usable, the physical output takes precedence over the previous one.
    defaults.set("audioDriverKitPhysicalOutputUID", hdmi);
    EXPECT_EQ(TemporaryOutputRoutePolicy::restorationUID(defaults), hdmi);
    defaults.set("audioDriverKitHistoryCurrentUID", "ToDeskOutputDriver2ch_UID");
    // An array is not a string, so this entry is skipped like an empty one and the previous UID is
    // used again.
    defaults.set("audioDriverKitPhysicalOutputUID", SettingsValue::Array{});
    EXPECT_EQ(TemporaryOutputRoutePolicy::restorationUID(defaults), headset);
}

// One stored value with the state it should load as. expectedStored also shows whether loading
// rewrote the value, removed it or left it alone.
struct LoadCase {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> historyPrevious;
    std::optional<State> expectedState;
    std::optional<std::string> expectedStored;  // what stays under the key afterwards
};

class RecoveryLoading : public testing::TestWithParam<LoadCase> {};

TEST_P(RecoveryLoading, LoadsRepairsOrIgnores) {
    const LoadCase& c = GetParam();
    SettingsStore defaults;
    // The settings must be filled before the recovery is constructed, since its constructor reads
    // and repairs them.
    if (c.stored) storeText(defaults, *c.stored);
    if (c.historyPrevious) defaults.set("audioDriverKitHistoryPreviousUID", *c.historyPrevious);
    OutputReconnectRecovery recovery(defaults);
    EXPECT_EQ(recovery.state, c.expectedState);
    EXPECT_EQ(storedText(defaults), c.expectedStored);
}

// A pending return that points to the app's own output, which loading has to replace from the
// history or drop.
const std::string ownStored = R"({"originalUID":")" + ownOutput + R"(","fallbackUID":"speakers-uid","softwareUID":"soft"})";

// Content that cannot be used is ignored but kept byte for byte, and an empty original is not
// repaired even when there is a history. Only a temporary original causes a change: with headset
// in the history that one field is replaced, and without a history the key is removed. The unknown
// field "x" survives because a valid value is not written back.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryLoading,
    testing::Values(
        LoadCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        LoadCase{"Pending", R"({"originalUID":"headset-uid","fallbackUID":"speakers-uid","softwareUID":"soft","x":1})",
                 std::nullopt, State{headset, speakers, "soft"},
                 R"({"originalUID":"headset-uid","fallbackUID":"speakers-uid","softwareUID":"soft","x":1})"},
        LoadCase{"NotJsonIsIgnoredAndKept", "{oops", headset, std::nullopt, "{oops"},
        LoadCase{"WrongTypeIsIgnoredAndKept", R"({"originalUID":"a","fallbackUID":3})", std::nullopt, std::nullopt,
                 R"({"originalUID":"a","fallbackUID":3})"},
        LoadCase{"MissingOriginalIsIgnored", R"({"fallbackUID":"a"})", std::nullopt, std::nullopt, R"({"fallbackUID":"a"})"},
        LoadCase{"EmptyOriginalIsIgnoredAndKept", R"({"originalUID":""})", headset, std::nullopt, R"({"originalUID":""})"},
        LoadCase{"TemporaryRepairedFromHistoryKeepingOtherFields", ownStored, headset,
                 State{headset, speakers, "soft"},
                 R"({"originalUID":"headset-uid","fallbackUID":"speakers-uid","softwareUID":"soft"})"},
        LoadCase{"TemporaryWithoutHistoryIsDropped", ownStored, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputReconnectRecovery, ValueStoredAsTextIsNotAPendingReturn) {
    SettingsStore defaults;
    defaults.set(keys::pendingOutputReconnect.name, R"({"originalUID":"headset-uid"})");
    EXPECT_EQ(OutputReconnectRecovery(defaults).state, std::nullopt);
}

TEST(OutputReconnectRecovery, BeginStoresTheReturnAndSurvivesARestart) {
    SettingsStore defaults;
    OutputReconnectRecovery recovery(defaults);
    // Absent fields are left out of the JSON instead of being written as null.
    recovery.begin(headset, std::nullopt);
    EXPECT_EQ(storedText(defaults), R"({"originalUID":"headset-uid"})");

    recovery.begin(headset, std::string(speakers));
    EXPECT_EQ(storedText(defaults), R"({"originalUID":"headset-uid","fallbackUID":"speakers-uid"})");
    EXPECT_EQ(OutputReconnectRecovery(defaults).state, (State{headset, speakers, std::nullopt}));

    // An empty UID names no output, so the call changes nothing, not even the substitute that came
    // with it.
    recovery.begin("", std::string(hdmi));
    EXPECT_EQ(recovery.state, (State{headset, speakers, std::nullopt}));

    // A UID that cannot be encoded changes the pending return but leaves the stored one alone.
    recovery.begin("bad\xff", std::nullopt);
    EXPECT_EQ(recovery.state, (State{"bad\xff", std::nullopt, std::nullopt}));
    EXPECT_EQ(storedText(defaults), R"({"originalUID":"headset-uid","fallbackUID":"speakers-uid"})");
}

TEST(OutputReconnectRecovery, LosingOwnOutputKeepsPendingReturnAndDropsSoftwareOutput) {
    SettingsStore defaults;
    storeText(defaults, R"({"originalUID":"headset-uid","fallbackUID":"speakers-uid","softwareUID":"soft"})");
    defaults.set("audioDriverKitHistoryPreviousUID", hdmi);
    OutputReconnectRecovery recovery(defaults);
    // The lost output is the app's own, so the target already pending stays, ahead of hdmi from
    // the history. The substitute is updated from speakers to hdmi, and the software output is
    // cleared.
    recovery.begin(ownOutput, std::string(hdmi));
    EXPECT_EQ(recovery.state, (State{headset, hdmi, std::nullopt}));
    EXPECT_EQ(storedText(defaults), R"({"originalUID":"headset-uid","fallbackUID":"hdmi-uid"})");
}

TEST(OutputReconnectRecovery, LosingTemporaryOutputReturnsToHistoryOrNothing) {
    SettingsStore defaults;
    OutputReconnectRecovery recovery(defaults);
    // Nothing is pending and the history is empty, so there is no real output to return to and
    // nothing gets stored.
    recovery.begin("ToDeskOutputDriver2ch_UID", std::string(speakers));
    EXPECT_EQ(recovery.state, std::nullopt);
    EXPECT_FALSE(defaults.contains(keys::pendingOutputReconnect.name));

    defaults.set("audioDriverKitHistoryPreviousUID", headset);
    // The same kind of loss with a history: headset becomes the target in place of the temporary
    // output.
    recovery.begin(ownOutput, std::string(speakers));
    EXPECT_EQ(recovery.state, (State{headset, speakers, std::nullopt}));
}

TEST(OutputReconnectRecovery, UseFallbackRecordsSubstituteButNeverTheOriginal) {
    SettingsStore defaults;
    storeText(defaults, R"({"originalUID":"headset-uid","softwareUID":"soft"})");
    OutputReconnectRecovery recovery(defaults);
    // Taking the original as its own substitute would make the two indistinguishable, so the call
    // is ignored. The later call with hdmi adds a substitute and keeps the software output.
    recovery.useFallback(headset);
    EXPECT_EQ(storedText(defaults), R"({"originalUID":"headset-uid","softwareUID":"soft"})");
    recovery.useFallback(hdmi);
    EXPECT_EQ(storedText(defaults), R"({"originalUID":"headset-uid","fallbackUID":"hdmi-uid","softwareUID":"soft"})");

    SettingsStore empty;
    OutputReconnectRecovery idle(empty);
    // Without a pending return there is nothing to attach a substitute to, so no entry is created.
    idle.useFallback(hdmi);
    EXPECT_FALSE(empty.contains(keys::pendingOutputReconnect.name));
}

// Inputs and outcome of one resume() call. An absent expected value has two meanings, wait or give
// up, and stillPending tells them apart.
struct ResumeCase {
    const char* name;
    std::optional<std::string> fallback;
    std::optional<std::string> system;
    std::set<std::string> available;
    std::optional<std::string> expected;
    bool stillPending;
};

class RecoveryResume : public testing::TestWithParam<ResumeCase> {};

TEST_P(RecoveryResume, DecidesTheReturn) {
    const ResumeCase& c = GetParam();
    SettingsStore defaults;
    OutputReconnectRecovery recovery(defaults);
    recovery.begin(headset, c.fallback);
    EXPECT_EQ(recovery.resume(c.system, c.available), c.expected);
    EXPECT_EQ(recovery.state.has_value(), c.stillPending);
    // Memory and settings must agree, or a return that has ended would come back after a restart.
    EXPECT_EQ(defaults.contains(keys::pendingOutputReconnect.name), c.stillPending);
    // A finished return stays finished: asking again with the same inputs must not revive it.
    if (!c.stillPending) {
        EXPECT_EQ(recovery.resume(c.system, c.available), std::nullopt);
    }
}

// Without a system output, or with a remote desktop one, the decision is put off and the return
// stays pending. A third output, hdmi, is taken as the user's own choice only if the recorded
// substitute speakers is still available, and that ends the return. If the substitute is gone or
// none was recorded, being on hdmi proves nothing and headset is still the answer. That answer
// does not need headset to be available, as two of the cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryResume,
    testing::Values(
        ResumeCase{"NoSystemOutput", speakers, std::nullopt, {}, std::nullopt, true},
        ResumeCase{"RemoteDesktopOutput", std::nullopt, "ToDeskOutputDriver2ch_UID", {headset}, std::nullopt, true},
        ResumeCase{"BackOnOriginal", speakers, headset, {headset, speakers}, headset, true},
        ResumeCase{"OnSubstitute", speakers, speakers, {headset, speakers}, headset, true},
        ResumeCase{"ThirdOutputSubstituteGone", speakers, hdmi, {hdmi}, headset, true},
        ResumeCase{"ThirdOutputSubstitutePresentEndsReturn", speakers, hdmi, {speakers, hdmi}, std::nullopt, false},
        ResumeCase{"NoSubstituteRecorded", std::nullopt, hdmi, {speakers, hdmi}, headset, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputReconnectRecovery, ResumeWithNothingPendingIsAbsent) {
    SettingsStore defaults;
    OutputReconnectRecovery recovery(defaults);
    // An available output that is also the system output still gives no answer, because only
    // begin() or a stored value makes a return pending.
    EXPECT_EQ(recovery.resume(std::string(headset), {headset}), std::nullopt);
}

}  // namespace
}  // namespace tessaly
