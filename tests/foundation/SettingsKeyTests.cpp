/*
 * Reads, writes and removes settings through typed keys, and checks the result against the raw
 * values in an in-memory SettingsStore. A key joins a name to a default and, for the volume, a
 * normalising function. Some tests store a raw value under the key's name and read it through the
 * key, which shows what is coerced and when the default steps in; others write through the key and
 * look at the raw type that lands in the store. The keys at namespace level are constants, and
 * every store is local to its test, so no test depends on what another wrote.
 */
#include "foundation/SettingsKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaly;

namespace {

// std::clamp would hand NaN straight back, because comparisons with it are false, so non-finite
// input is caught first. Negative infinity therefore gives 1.0, not 0.0.
double clampUnit(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0; }

// The trailing true is what entry() later reports as portable; theme leaves it out and is reported
// as not portable.
constexpr SettingsKey<double> volume{"volume", 0.85, clampUnit, true};
constexpr SettingsKey<bool> flag{"flag", true};
constexpr SettingsKey<std::int32_t> count{"count", 7};
inline const SettingsKey<std::string> theme{"theme", "dark"};

TEST(SettingsKey, ReadsCoerceNormaliseAndFallBack) {
    struct Case {
        const char* name;
        std::optional<SettingsValue> stored;
        // What readOptional gives. It is nullopt exactly in the rows where read has to fall back
        // to 0.85.
        std::optional<double> optionalVolume;
        double volume;
    };
    // Coercion comes before normalising: 3.0 is a usable number and is then clamped to 1.0. NaN
    // also counts as present, so it becomes 1.0 through clampUnit and not the default 0.85.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, 0.85},
        {"in range", SettingsValue(0.5), 0.5, 0.5},
        {"integer", SettingsValue(1), 1.0, 1.0},
        {"text holding a number", SettingsValue("0.25"), 0.25, 0.25},
        {"clamped above", SettingsValue(3.0), 1.0, 1.0},
        {"clamped below", SettingsValue(-2), 0.0, 0.0},
        {"not a number is normalised", SettingsValue(std::nan("")), 1.0, 1.0},
        {"text that is no number", SettingsValue("loud"), std::nullopt, 0.85},
        {"wrong type", SettingsValue(SettingsValue::Array{}), std::nullopt, 0.85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore store;
        if (c.stored) store.set("volume", *c.stored);
        EXPECT_EQ(readOptional(store, volume), c.optionalVolume);
        EXPECT_EQ(read(store, volume), c.volume);
    }
}

TEST(SettingsKey, IntegersOutsideTheKeysTypeAreAbsent) {
    SettingsStore store;
    // The value fits the store's 64-bit integer but not the key's 32-bit type. It is neither cut
    // down nor clamped, so read gives the default 7.
    store.set("count", std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(readOptional(store, count), std::nullopt);
    EXPECT_EQ(read(store, count), 7);
    store.set("count", 2.9);  // a double truncates toward zero, as the store's integer getter does
    EXPECT_EQ(read(store, count), 2);
}

TEST(SettingsKey, ScalarsFollowTheStoresLenientCoercions) {
    SettingsStore store;
    // The flag's default is true, so a false result can only come from the stored text.
    store.set("flag", "no");
    store.set("theme", 12);
    EXPECT_FALSE(read(store, flag));
    EXPECT_EQ(read(store, theme), "12");
    // Bytes have no boolean reading, so the default true comes back.
    store.set("flag", Bytes{1});
    EXPECT_TRUE(read(store, flag));
}

// The key's default equals the value under test, so read would succeed even if nothing had been
// stored. The check goes through readOptional for that reason.
template <class T>
void expectRoundTrip(const T& value, SettingsValue::Type storedAs) {
    const SettingsKey<T> key{"value", value};
    SettingsStore store;
    EXPECT_FALSE(contains(store, key));
    write(store, key, value);
    // Stops the helper here if the write stored nothing, since the next line dereferences the
    // result.
    ASSERT_TRUE(store.object("value"));
    EXPECT_EQ(store.object("value")->type(), storedAs);
    EXPECT_EQ(readOptional(store, key), value);
    remove(store, key);
    EXPECT_FALSE(contains(store, key));
}

TEST(SettingsKey, EveryValueTypeSurvivesAWriteAndARead) {
    using Type = SettingsValue::Type;
    expectRoundTrip(true, Type::Bool);
    expectRoundTrip(std::int64_t{-5}, Type::Integer);
    // 4,000,000,000 is above the signed 32-bit maximum of 2,147,483,647, so it survives only if
    // storage is wider than that.
    expectRoundTrip(std::uint32_t{4'000'000'000u}, Type::Integer);
    expectRoundTrip(0.125, Type::Double);
    expectRoundTrip(0.75f, Type::Double);
    expectRoundTrip(std::string("light"), Type::String);
    expectRoundTrip(Bytes{0, 255}, Type::Data);
    expectRoundTrip(std::vector<std::string>{"a", "b"}, Type::Array);
    expectRoundTrip(std::map<std::string, std::string>{{"k", "v"}}, Type::Dictionary);
    expectRoundTrip(SettingsValue::Array{SettingsValue(1), SettingsValue("x")}, Type::Array);
    expectRoundTrip(SettingsValue::Dictionary{{"k", SettingsValue(false)}}, Type::Dictionary);
    expectRoundTrip(WallTime(std::chrono::milliseconds(1'700'000'000'250)), Type::String);  // kept to the millisecond
    expectRoundTrip(SettingsValue(2.5), Type::Double);
}

TEST(SettingsKey, WritesStoreTheValueAsGiven) {
    SettingsStore store;
    write(store, volume, 4);  // the key decides the type: stored as a double, not normalised
    EXPECT_EQ(store.object("volume"), SettingsValue(4.0));
    // The stored 4.0 is normalised on the way out, giving 1.0.
    EXPECT_EQ(read(store, volume), 1.0);
}

TEST(SettingsKey, FamilyMembersAreKeysOfTheirOwn) {
    // A member's full key is the prefix followed by the member name: "dismissed." and "beta" make
    // "dismissed.beta". The default "none" is shared by all members.
    const SettingsKeyFamily<std::string> dismissed{"dismissed.", "none"};
    SettingsStore store;
    write(store, dismissed, "beta", "2.0");
    EXPECT_EQ(store.stringValue("dismissed.beta"), "2.0");
    EXPECT_EQ(read(store, dismissed, "beta"), "2.0");
    EXPECT_EQ(read(store, dismissed, "stable"), "none");
    remove(store, dismissed, "beta");
    EXPECT_EQ(readOptional(store, dismissed, "beta"), std::nullopt);
}

TEST(SettingsKey, TableEntriesCarryNameExportFlagAndWhetherANameIsAPrefix) {
    // The constexpr variable and the static_assert make this a compile-time check: entry() has to
    // stay usable in constant expressions.
    constexpr auto described = entry(volume);
    static_assert(described.name == "volume" && described.portable && !described.isPrefix);
    EXPECT_FALSE(entry(theme).portable);
    EXPECT_TRUE(entry(SettingsKeyFamily<bool>{"once."}).isPrefix);
}

}  // namespace
