/*
 * Checks the tone settings as plain values: bringing bands and preamp into range, recognising and
 * editing the ten-slider graphic layout, the bass and treble shorthand, and the JSON form. It also
 * checks the filter coefficients designed from a single band, both by comparing whole designs and
 * by reading their power response. The helpers below build bands with predictable identifiers, and
 * each test makes its own tones from them, so the tests share no changing state and can run in any
 * order. Where a result is clamped or copied it is compared exactly; tolerances appear only where
 * a filter response is computed.
 */
#include "model/tone/ToneCoefficients.h"
#include "model/tone/ToneParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace tessaly {
namespace {

// Inputs for the non-finite cases. A NaN is unequal even to itself, so it can only be an input
// here: an EXPECT_EQ against an expected NaN would fail whatever the code returned.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The default q equals the value that normalisation falls back to for a NaN q, so cases that leave
// q out expect 0.707 unchanged. The designated initialisers have to follow the order in which
// EqualizerBand declares its members.
EqualizerBand band(std::string id, double frequency, double gain, double q = 0.707,
                   EqualizerFilterType type = EqualizerFilterType::bell, bool enabled = true) {
    return EqualizerBand{.id = std::move(id), .enabled = enabled, .type = type, .frequency = frequency, .gain = gain, .q = q};
}

// Makes a distinct, well-formed UUID for each n by padding it to twelve digits: 7 ends in
// 000000000007. The text is 24 fixed characters plus 12 digits plus the terminator, 37 bytes, and
// so fits the buffer. It holds no letters, so reading it back from JSON, which upper-cases
// identifiers, leaves it as it is.
std::string idNumber(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// Builds a tone that isGraphic() accepts: enabled bells at the ten graphic frequencies, in order,
// with q 1.4. Identifiers run from 100 to 109, clear of the small numbers other tests use. Gains
// are stored as given, so a test can put in values beyond the normal range.
ToneParameters graphicTone(std::array<double, 10> gains) {
    ToneParameters tone;
    for (std::size_t i = 0; i < 10; ++i) {
        tone.bands.push_back(band(idNumber(100 + static_cast<int>(i)), ToneParameters::graphicFrequencies[i], gains[i], 1.4));
    }
    return tone;
}

// One band and the three numbers expected of it after normalisation. The identifier has no
// expected value of its own because it must come through unchanged.
struct BandCase {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, so it must hold no spaces and be unique in the list.
    const char* name;
    EqualizerBand input;
    double frequency, gain, q;
};

class BandNormalization : public testing::TestWithParam<BandCase> {};

TEST_P(BandNormalization, BringsEachNumberIntoRange) {
    const BandCase& c = GetParam();
    EqualizerBand result = c.input.normalized();
    // Exact comparison is right here: a result is either the input itself, a limit or a default,
    // never something calculated.
    EXPECT_EQ(result.frequency, c.frequency);
    EXPECT_EQ(result.gain, c.gain);
    EXPECT_EQ(result.q, c.q);
    EXPECT_EQ(result.id, c.input.id);
}

// A finite number outside its range moves to the nearer limit, while a non-finite one takes the
// default. So 30000 Hz becomes 20000, but an infinite frequency becomes 1000, and a gain of minus
// infinity becomes 0, not -24. The limits are 20 to 20000 Hz, -24 to 24 dB and 0.1 to 18 for q.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandNormalization,
    testing::Values(BandCase{"inRange", band(idNumber(1), 440, 3, 2), 440, 3, 2},
                    BandCase{"frequencyLow", band(idNumber(1), 5, 0), 20, 0, 0.707},
                    BandCase{"frequencyHigh", band(idNumber(1), 30000, 0), 20000, 0, 0.707},
                    BandCase{"frequencyInfinite", band(idNumber(1), inf, 0), 1000, 0, 0.707},
                    BandCase{"frequencyNaN", band(idNumber(1), nan, 0), 1000, 0, 0.707},
                    BandCase{"gainHigh", band(idNumber(1), 1000, 30), 1000, 24, 0.707},
                    BandCase{"gainLow", band(idNumber(1), 1000, -100), 1000, -24, 0.707},
                    BandCase{"gainInfinite", band(idNumber(1), 1000, -inf), 1000, 0, 0.707},
                    BandCase{"qZero", band(idNumber(1), 1000, 0, 0), 1000, 0, 0.1},
                    BandCase{"qHigh", band(idNumber(1), 1000, 0, 40), 1000, 0, 18},
                    BandCase{"qNaN", band(idNumber(1), 1000, 0, nan), 1000, 0, 0.707}),
    [](const auto& info) { return std::string(info.param.name); });

// The order of the two steps matters: the list is cut to ten first and repeats are dropped
// afterwards, so the result may hold fewer than ten bands even when more were given.
TEST(ToneParameters, NormalizationCutsToTenBandsAndDropsRepeatedIds) {
    ToneParameters twelve;
    for (int i = 0; i < 12; ++i) twelve.bands.push_back(band(idNumber(i), 1000, 0));
    ToneParameters cut = twelve.normalized();
    ASSERT_EQ(cut.bands.size(), 10u);
    EXPECT_EQ(cut.bands.back().id, idNumber(9));

    // A repeat among the first ten leaves nine: the eleventh band is never pulled in.
    ToneParameters repeated;
    // Identifiers come out as 0, 0, 2, 3 up to 10. The first ten entries hold the repeat and end
    // with 9, so dropping one leaves nine and 10 stays out. The frequency 100 + i tells the two
    // bands with identifier 0 apart.
    for (int i = 0; i < 11; ++i) repeated.bands.push_back(band(idNumber(i == 1 ? 0 : i), 100.0 + i, 0));
    ToneParameters deduplicated = repeated.normalized();
    ASSERT_EQ(deduplicated.bands.size(), 9u);
    // The first of two bands with the same identifier survives: 100 Hz, not the 101 Hz of its
    // repeat.
    EXPECT_EQ(deduplicated.bands[0].frequency, 100);
    EXPECT_EQ(deduplicated.bands.back().id, idNumber(9));
}

// Two separate operations: normalized() holds the preamp between -36 and 12 and turns a non-finite
// one into 0, while limited() narrows only the band gains.
TEST(ToneParameters, PreampIsClampedButNotLimited) {
    struct Case { double preamp, expected; };
    for (Case c : {Case{20, 12}, Case{-50, -36}, Case{nan, 0}, Case{-inf, 0}, Case{-3, -3}}) {
        ToneParameters tone;
        tone.preamp = c.preamp;
        EXPECT_EQ(tone.normalized().preamp, c.expected) << c.preamp;
    }
    ToneParameters tone;
    tone.preamp = 10;
    tone.bands = {band(idNumber(1), 1000, 10), band(idNumber(2), 2000, -10)};
    // The limit applies in both directions: gains of 10 and -10 become 6 and -6. The preamp of 10
    // exceeds the limit as well but stays.
    ToneParameters limited = tone.limited(6);
    EXPECT_EQ(limited.preamp, 10);
    EXPECT_EQ(limited.bands[0].gain, 6);
    EXPECT_EQ(limited.bands[1].gain, -6);
}

// Nothing is rounded or tolerated when the layout is recognised. A tone that passes is read and
// edited directly through its band gains, so a near match has to fail.
TEST(ToneParameters, GraphicLayoutIsRecognisedExactly) {
    ToneParameters graphic = graphicTone({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_TRUE(graphic.isGraphic());
    struct Change { const char* name; std::function<void(EqualizerBand&)> apply; };
    const std::vector<Change> changes = {
        {"q 1.41", [](EqualizerBand& b) { b.q = 1.41; }},
        {"disabled", [](EqualizerBand& b) { b.enabled = false; }},
        {"shelf", [](EqualizerBand& b) { b.type = EqualizerFilterType::lowShelf; }},
        {"moved 1 Hz", [](EqualizerBand& b) { b.frequency += 1; }},
    };
    // Each change is made to a fresh copy, in one band only, so a failure names the single
    // property that was overlooked.
    for (const Change& change : changes) {
        ToneParameters changed = graphic;
        change.apply(changed.bands[4]);
        EXPECT_FALSE(changed.isGraphic()) << change.name;
    }
    // All nine remaining bands are still correct, so only their number can refuse this tone.
    ToneParameters nine = graphic;
    nine.bands.pop_back();
    EXPECT_FALSE(nine.isGraphic());
}

// For a graphic tone the sliders show the stored gains, not the combined response of the filters,
// in which neighbouring bands would add to each other. Without a limit even 30 is returned as
// stored, although normalisation would make it 24. With a limit of 12, 30 and -30 become 12 and
// -12 and 7 stays.
TEST(ToneParameters, GraphicGainsOfGraphicToneAreTheBandGains) {
    ToneParameters graphic = graphicTone({30, -30, 0, 1, 2, 3, 4, 5, 6, 7});
    auto raw = graphic.graphicGains(48000);
    EXPECT_EQ(raw[0], 30);
    EXPECT_EQ(raw[1], -30);
    auto limited = graphic.graphicGains(48000, 12);
    EXPECT_EQ(limited[0], 12);
    EXPECT_EQ(limited[1], -12);
    EXPECT_EQ(limited[9], 7);
}

TEST(ToneParameters, GraphicGainsOfOtherCurvesComeFromTheirFilters) {
    // With no enabled band the result must be exactly zero at all ten frequencies, hence the
    // comparison with a value-initialised array and no tolerance.
    EXPECT_EQ(ToneParameters::flat().graphicGains(48000), (std::array<double, 10>{}));
    ToneParameters disabledOnly;
    disabledOnly.bands = {band(idNumber(1), 1000, 12, 1, EqualizerFilterType::bell, false)};
    EXPECT_EQ(disabledOnly.graphicGains(48000), (std::array<double, 10>{}));

    // A bell's level at its own frequency is its gain; far away it is nearly flat.
    ToneParameters bell;
    bell.bands = {band(idNumber(1), 1000, 6, 4)};
    // Index 5 is the slider at the bell's own 1000 Hz, index 0 the lowest one. The q of 4 keeps
    // the bell narrow enough to leave less than 0.01 dB there.
    auto gains = bell.graphicGains(48000);
    EXPECT_NEAR(gains[5], 6, 1e-9);
    EXPECT_NEAR(gains[0], 0, 0.01);
    // An output whose rate is unknown (0) is evaluated at the design rate, not divided by zero.
    auto unknownRate = bell.graphicGains(0);
    EXPECT_NEAR(unknownRate[5], 6, 1e-9);
}

TEST(ToneParameters, SettingAGraphicGain) {
    ToneParameters flat = ToneParameters::flat();
    // Valid slider indexes are 0 to 9. An index outside them or a gain that is not a number
    // returns the tone unchanged, not even converted to the graphic layout.
    EXPECT_EQ(flat.settingGraphicGain(10, 3, 48000, 12), flat);
    EXPECT_EQ(flat.settingGraphicGain(-1, 3, 48000, 12), flat);
    EXPECT_EQ(flat.settingGraphicGain(2, nan, 48000, 12), flat);

    // A flat tone has no bands, so the first move creates all ten. The requested 30 is held to the
    // limit of 12 and the other nine sliders stay at 0.
    ToneParameters set = flat.settingGraphicGain(3, 30, 48000, 12);
    ASSERT_TRUE(set.isGraphic());
    // New bands need distinct identifiers because normalisation drops repeats, which would leave
    // fewer than ten bands and end the graphic layout.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(set.bands[i].gain, i == 3 ? 12 : 0) << i;
        EXPECT_TRUE(uuid::isValid(set.bands[i].id));
        ids.insert(set.bands[i].id);
    }
    EXPECT_EQ(ids.size(), 10u);

    // A graphic tone keeps its bands and switches; only the one slider moves.
    ToneParameters graphic = graphicTone({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    graphic.preamp = -4;
    graphic.bypass = true;
    ToneParameters moved = graphic.settingGraphicGain(0, -5, 48000, 12);
    // Comparing whole tones also covers the identifiers, preamp and bypass, so rebuilding the
    // bands with new identifiers would fail here.
    ToneParameters expected = graphic;
    expected.bands[0].gain = -5;
    EXPECT_EQ(moved, expected);

    // A shelf curve is approximated by the graphic layout on the first move.
    ToneParameters shelf = ToneParameters::withBassAndTreble(6, 0);
    // The nine sliders not moved take the level the shelf curve had at their frequencies, under
    // the same limit of 12. The moved one takes the requested gain exactly.
    ToneParameters approximated = shelf.settingGraphicGain(9, 2, 48000, 12);
    ASSERT_TRUE(approximated.isGraphic());
    EXPECT_NEAR(approximated.bands[0].gain, shelf.graphicGains(48000, 12)[0], 1e-12);
    EXPECT_EQ(approximated.bands[9].gain, 2);
}

// A gain of zero adds no band, so the number of bands depends on the gains. Gains are held to 12
// dB either way, and the two shelves have fixed identifiers, which makes equal arguments give
// equal tones.
TEST(ToneParameters, BassAndTrebleShortHand) {
    ToneParameters bass = ToneParameters::withBassAndTreble(4, 0);
    ASSERT_EQ(bass.bands.size(), 1u);
    EXPECT_EQ(bass.bands[0], band("00000000-0000-4000-8000-000000000011", 180, 4, 0.707, EqualizerFilterType::lowShelf));

    ToneParameters both = ToneParameters::withBassAndTreble(20, -20);
    ASSERT_EQ(both.bands.size(), 2u);
    EXPECT_EQ(both.bands[0].gain, 12);
    EXPECT_EQ(both.bands[1], band("00000000-0000-4000-8000-000000000012", 4000, -12, 0.707, EqualizerFilterType::highShelf));

    EXPECT_EQ(ToneParameters::withBassAndTreble(0, 0), ToneParameters::flat());
    // Non-finite gains count as zero here; infinity is not clamped to 12.
    EXPECT_EQ(ToneParameters::withBassAndTreble(nan, inf), ToneParameters::flat());
}

TEST(ToneCoefficients, DesignRateAndFrequencyLimits) {
    // 20 kHz on a 32 kHz stream is designed at 0.45 * 32000 = 14400 Hz.
    EXPECT_EQ(ToneCoefficients::band(band(idNumber(1), 20000, 6, 1), 32000),
              ToneCoefficients::band(band(idNumber(1), 14400, 6, 1), 32000));
    // The reference for the next two checks: a rate as low as 4000 Hz and an infinite one both
    // give the 48 kHz design.
    const ToneCoefficients at48k = ToneCoefficients::band(band(idNumber(1), 1000, 6, 1), 48000);
    EXPECT_EQ(ToneCoefficients::band(band(idNumber(1), 1000, 6, 1), 4000), at48k);
    EXPECT_EQ(ToneCoefficients::band(band(idNumber(1), 1000, 6, 1), inf), at48k);
    EXPECT_EQ(ToneCoefficients::band(band(idNumber(1), 1000, 6, 1, EqualizerFilterType::bell, false), 48000),
              ToneCoefficients::identity());
    // Cut filters have no use for a gain, so 0 and 24 dB must give identical coefficients.
    for (auto type : {EqualizerFilterType::lowCut, EqualizerFilterType::highCut}) {
        EXPECT_EQ(ToneCoefficients::band(band(idNumber(1), 500, 0, 1, type), 48000),
                  ToneCoefficients::band(band(idNumber(1), 500, 24, 1, type), 48000));
    }
}

// One filter shape, one place on its response and the level expected there. A shelf appears twice,
// to show that it reaches its gain at one end and leaves the other end alone.
struct ResponseCase {
    const char* name;
    EqualizerFilterType type;
    // A negative value means the band's own frequency; zero cannot serve for that because it is
    // DC.
    double omega;       // where the response is read, radians per sample
    double expectedDb;  // level there
};

class BandResponse : public testing::TestWithParam<ResponseCase> {};

// Each shape's defining level: a bell reaches its gain at its frequency, a low shelf at DC, a high
// shelf at Nyquist; a low cut blocks DC and a high cut blocks Nyquist (floored at -180 dB).
TEST_P(BandResponse, ReachesItsDefiningLevel) {
    const ResponseCase& c = GetParam();
    const double frequency = 3000, sampleRate = 48000;
    ToneCoefficients coefficients = ToneCoefficients::band(band(idNumber(1), frequency, 9, 0.9, c.type), sampleRate);
    // For the bell this is 2 * pi * 3000 / 48000, or pi / 8, about 0.393 radians per sample.
    const double omega = c.omega < 0 ? 2 * std::numbers::pi * frequency / sampleRate : c.omega;
    // The response is a power, so decibels are 10 times the logarithm, not 20. A gain of 9 dB is a
    // power of about 7.94, and the floor of -180 dB is 1e-18, which keeps the logarithm finite.
    EXPECT_NEAR(10 * std::log10(coefficients.powerResponse(omega)), c.expectedDb, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BandResponse,
    testing::Values(ResponseCase{"bellAtItsFrequency", EqualizerFilterType::bell, -1, 9},
                    ResponseCase{"lowShelfAtDC", EqualizerFilterType::lowShelf, 0, 9},
                    ResponseCase{"lowShelfAtNyquist", EqualizerFilterType::lowShelf, std::numbers::pi, 0},
                    ResponseCase{"highShelfAtNyquist", EqualizerFilterType::highShelf, std::numbers::pi, 9},
                    ResponseCase{"highShelfAtDC", EqualizerFilterType::highShelf, 0, 0},
                    ResponseCase{"lowCutAtDC", EqualizerFilterType::lowCut, 0, -180},
                    ResponseCase{"lowCutAtNyquist", EqualizerFilterType::lowCut, std::numbers::pi, 0},
                    ResponseCase{"highCutAtNyquist", EqualizerFilterType::highCut, std::numbers::pi, -180},
                    ResponseCase{"highCutAtDC", EqualizerFilterType::highCut, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A member that is absent or null takes its default. That holds for the tone's own members only; a
// band with a missing member is an error.
TEST(ToneParametersJson, MissingMembersReadAsFlat) {
    EXPECT_EQ(ToneParameters::fromJson(Json::object()), ToneParameters::flat());
    ToneParameters tone = ToneParameters::fromJson(Json::parse(R"({"bands": [], "preamp": null})"));
    EXPECT_EQ(tone.preamp, 0);
    EXPECT_TRUE(tone.automaticHeadroom);
    EXPECT_FALSE(tone.bypass);
}

TEST(ToneParametersJson, WritesEveryMemberInOrderAndReadsItBack) {
    ToneParameters tone = ToneParameters::withBassAndTreble(3, -2);
    // The third band, after the two shelves. Its lower-case identifier, cut type, disabled state
    // and odd numbers differ from the defaults, so a member lost on the way cannot go unnoticed.
    tone.bands.push_back(band("a1b2c3d4-0000-4000-8000-00000000abcd", 2500, -4.5, 2.5, EqualizerFilterType::lowCut, false));
    tone.preamp = -6.5;
    tone.automaticHeadroom = false;
    tone.bypass = true;
    OrderedJson written = tone.toJson();
    std::vector<std::string> toneKeys, bandKeys;
    for (const auto& item : written.items()) toneKeys.push_back(item.key());
    for (const auto& item : written["bands"][0].items()) bandKeys.push_back(item.key());
    EXPECT_EQ(toneKeys, (std::vector<std::string>{"bands", "preamp", "automaticHeadroom", "bypass"}));
    EXPECT_EQ(bandKeys, (std::vector<std::string>{"id", "enabled", "type", "frequency", "gain", "q"}));
    EXPECT_EQ(written["bands"][2]["type"], "lowCut");

    // Goes through text, not the JSON value in memory, so the numbers must also survive being
    // printed and parsed.
    ToneParameters read = ToneParameters::fromJson(Json::parse(written.dump()));
    // Identifiers are kept in upper case however they were written.
    tone.bands[2].id = "A1B2C3D4-0000-4000-8000-00000000ABCD";
    EXPECT_EQ(read, tone);
}

// Numbers out of range are corrected on reading, not refused: 40 becomes 12, 5 Hz becomes 20, 99
// dB becomes 24 and a q of 0 becomes 0.1.
TEST(ToneParametersJson, ReadingNormalisesTheTone) {
    ToneParameters tone = ToneParameters::fromJson(Json::parse(
        R"({"preamp": 40, "bands": [{"id": "00000000-0000-4000-8000-000000000001", "enabled": true,
             "type": "highShelf", "frequency": 5, "gain": 99, "q": 0}]})"));
    EXPECT_EQ(tone.preamp, 12);
    EXPECT_EQ(tone.bands[0], band(idNumber(1), 20, 24, 0.1, EqualizerFilterType::highShelf));
}

// A bad band is not skipped: a tone with a band silently missing would sound different from the
// one that was saved.
TEST(ToneParametersJson, BadBandsFailTheWholeTone) {
    const Json good = Json::parse(R"({"id": "00000000-0000-4000-8000-000000000001", "enabled": true,
                                      "type": "bell", "frequency": 100, "gain": 1, "q": 1})");
    std::vector<std::pair<std::string, Json>> bad;
    // Each round starts again from the good band, so exactly one member is missing at a time.
    for (const char* key : {"id", "enabled", "type", "frequency", "gain", "q"}) {
        Json missing = good;
        missing.erase(key);
        bad.emplace_back(std::string("missing ") + key, missing);
    }
    Json notUuid = good;
    notUuid["id"] = "not-a-uuid";
    bad.emplace_back("id not a UUID", notUuid);
    Json unknownType = good;
    unknownType["type"] = "notch";
    bad.emplace_back("unknown type", unknownType);
    Json textGain = good;
    textGain["gain"] = "1";
    bad.emplace_back("gain as text", textGain);
    for (const auto& [name, bandJson] : bad) {
        // The good band comes first, so reading has to go on past it. Entries that keep their
        // identifier share it with the good band, so the throw also shows that bands are read
        // before repeats are dropped.
        Json tone = {{"bands", Json::array({good, bandJson})}};
        EXPECT_THROW(ToneParameters::fromJson(tone), JsonReadError) << name;
    }
    // A member that is present with the wrong type throws, unlike one that is absent or null: an
    // object is not a list and 1 is not a flag.
    EXPECT_THROW(ToneParameters::fromJson(Json::parse(R"({"bands": {}})")), JsonReadError);
    EXPECT_THROW(ToneParameters::fromJson(Json::parse(R"({"bypass": 1})")), JsonReadError);
}

// JSON has no notation for NaN or infinity. Writing does not normalise first, so such a tone
// throws instead of being stored with a replaced value.
TEST(ToneParametersJson, NonFiniteNumbersAreNotWritten) {
    ToneParameters tone;
    tone.preamp = nan;
    EXPECT_THROW(tone.toJson(), JsonWriteError);
    // Made finite again so that the second throw can come only from the band's frequency.
    tone.preamp = 0;
    tone.bands = {band(idNumber(1), inf, 0)};
    EXPECT_THROW(tone.toJson(), JsonWriteError);
}

}  // namespace
}  // namespace tessaly
