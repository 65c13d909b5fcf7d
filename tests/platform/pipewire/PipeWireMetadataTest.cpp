// What the server tells established listeners of the "default" metadata (the session manager's
// policy among them): every change, until a client leaves mid-bind. The tools the suites run do
// not leave that way: the server reads nothing more from a client that bound the metadata until the
// session manager has answered, so their last round's answer comes after it.

#include "MetadataClient.h"
#include "PipeWireFixture.h"
#include "PrivatePipeWire.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaly::test {

namespace {

using namespace std::chrono_literals;

// How long a change that must not come is waited for: it would come within milliseconds.
constexpr auto unheardFor = 3s;

}  // namespace

TEST(PipeWireMetadataTest, AnEstablishedListenerHearsEveryChangeUntilAClientLeavesMidBind) {
    if (std::string reason = PipeWireTest::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
    PrivatePipeWire server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    MetadataClient listener;
    ASSERT_TRUE(listener.ready()) << listener.error();
    const std::string subject = std::to_string(listener.ownID());
    auto writeElsewhere = [&](const std::string& value) {
        return server.run({"pw-metadata", "-n", "default", subject, "tessaly.test.other", value});
    };
    auto heardOther = [&](const std::string& value) { return listener.value(listener.ownID(), "tessaly.test.other") == value; };

    ASSERT_TRUE(writeElsewhere("1"));
    EXPECT_TRUE(eventually([&] { return heardOther("1"); }, PrivatePipeWire::eventDeadline)) << "another client's write";

    struct Row {
        const char* tool;
        std::vector<std::string> command;
    };
    const std::vector<Row> rows = {
        {"pw-metadata reading", {"pw-metadata", "-n", "default"}},
        {"pw-metadata writing", {"pw-metadata", "-n", "default", subject, "tessaly.test.tool", "1"}},
        {"pw-dump", {"pw-dump"}},
        {"wpctl get-volume", {"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}},
        {"wpctl status", {"wpctl", "status"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        for (int run = 0; run < 3; ++run) {
            std::string output;
            ASSERT_TRUE(server.run(row.command, &output));
        }
        EXPECT_TRUE(listener.hearsChanges());
    }

    ASSERT_TRUE(server.leaveMetadataMidBind());
    EXPECT_FALSE(listener.hearsChanges(unheardFor)) << "a write of its own came back";
    ASSERT_TRUE(writeElsewhere("2"));
    EXPECT_FALSE(eventually([&] { return heardOther("2"); }, unheardFor)) << "another client's write came";
    EXPECT_TRUE(heardOther("1"));
}

}  // namespace tessaly::test
