/*
 * Pins down the value semantics of the backend types: a kind is read from its exact raw name,
 * capabilities combine as bits of an integer, and application gains compare field by field. The
 * capability test changes one set step by step, so its expectations depend on the order of the
 * calls.
 */
#include "model/backend/AudioBackend.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(AudioBackendKind, OnlyTheExactRawValueNamesTheCase) {
    EXPECT_EQ(AudioBackendKinds::fromRawValue("processTap"), AudioBackendKind::processTap);
    EXPECT_EQ(AudioBackendKinds::fromRawValue("ProcessTap"), std::nullopt);
    EXPECT_EQ(AudioBackendKinds::fromRawValue(""), std::nullopt);
}

TEST(AudioBackendCapabilities, BehavesAsAnOptionSet) {
    using Capabilities = AudioBackendCapabilities;
    Capabilities both{Capabilities::applicationCapture(), Capabilities::outputProcessing()};
    // The flags occupy separate bits, 1 for applicationCapture and 2 for outputProcessing, so
    // together they give 3 and removing the first leaves 2.
    EXPECT_EQ(both.rawValue(), 3);
    EXPECT_TRUE(Capabilities{}.isEmpty());

    // remove() returns the member it took out, or nullopt if the set did not hold it, as the
    // repeated call below shows.
    EXPECT_EQ(both.remove(Capabilities::applicationCapture()), Capabilities::applicationCapture());
    EXPECT_EQ(both.rawValue(), 2);
    EXPECT_EQ(both.remove(Capabilities::applicationCapture()), std::nullopt);

    // insert() tells whether the member was new. After these two calls the set is back at 3.
    EXPECT_FALSE(both.insert(Capabilities::outputProcessing()));
    EXPECT_TRUE(both.insert(Capabilities::applicationCapture()));
    EXPECT_EQ(both.update(Capabilities::outputProcessing()), Capabilities::outputProcessing());

    EXPECT_TRUE(Capabilities::outputProcessing().isSubset(both));
    EXPECT_TRUE(Capabilities::outputProcessing().isDisjoint(Capabilities::applicationCapture()));
    EXPECT_EQ(both.symmetricDifference(Capabilities::outputProcessing()), Capabilities::applicationCapture());
}

TEST(AudioBackendApplicationGain, EqualityComparesEveryFieldInOrder) {
    AudioBackendApplicationGain gain{.bundleID = "org.example.player", .processIDs = {10, 11}, .gain = 0.5f,
                                     .processObjectIDs = {70, 71}};
    AudioBackendApplicationGain routed = gain;
    // A device ID of 0 differs from the default, so it cannot stand for "not routed".
    routed.outputDeviceID = 0;
    EXPECT_NE(gain, routed);
    AudioBackendApplicationGain reordered = gain;
    reordered.processObjectIDs = {71, 70};
    EXPECT_NE(gain, reordered);
    AudioBackendApplicationGain notANumber = gain;
    notANumber.gain = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);
}

}  // namespace
}  // namespace tessaly
