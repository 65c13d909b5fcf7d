/*
 * Checks which addresses and hosts count as placeholders, so that text without a host and links
 * under the reserved domain can be told from real addresses.
 */
#include "telemetry/TelemetryEndpoints.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// An address under the reserved ".invalid" domain never resolves: the views hide what leads there.
TEST(TelemetryEndpoints, PlaceholderAddressesAreTheReservedDomainsAndAddressesWithoutHost) {
    // By these rows the last label of the host decides, in any letter case and with a trailing dot
    // allowed. "invalid.example.org" has the label first and stays real, as does an address that
    // has it only in the path.
    const struct {
        const char* address;
        bool placeholder;
    } rows[] = {
        {"https://tessaly.invalid/app/tessaly", true},
        {"https://Downloads.Tessaly.INVALID/x", true},
        {"https://invalid/", true},
        {"https://tessaly.invalid./", true},
        {"not an address", true},
        {"", true},
        {"https://example.org/rate", false},
        {"https://invalid.example.org/", false},
        {"https://example.org/tessaly.invalid", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TelemetryEndpoints::isPlaceholderAddress(row.address), row.placeholder) << row.address;
    }
    EXPECT_TRUE(TelemetryEndpoints::isPlaceholderHost(TelemetryEndpoints::kWebHostName));
    EXPECT_FALSE(TelemetryEndpoints::isPlaceholderHost("example.org"));
}

}  // namespace
}  // namespace tessaly
