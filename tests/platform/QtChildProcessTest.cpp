#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace tessaly {
namespace {

// A process the app starts (the now-playing adapter, the media-key agent) must not outlive the
// app, also when the app is killed outright and cannot stop it.
TEST(QtChildProcess, AChildEndsWhenItsParentIsKilledOutright) {
    QProcess holder;
    holder.start(TESSALY_CHILD_HOLDER, {});
    ASSERT_TRUE(holder.waitForStarted(30000));
    std::string output;
    while (output.find('\n') == std::string::npos) {
        ASSERT_TRUE(holder.waitForReadyRead(30000)) << "waited for the holder to report its child";
        output += holder.readAll().toStdString();
    }
    ASSERT_EQ(output.rfind("child ", 0), 0u) << output;
    const pid_t child = static_cast<pid_t>(std::stol(output.substr(6)));
    ASSERT_GT(child, 0);
    ASSERT_FALSE(test::processGone(child));

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(30000));
    const bool ended = test::eventually([child] { return test::processGone(child); });
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "waited for the child " << child << " to end after its parent's kill -9";
}

}  // namespace
}  // namespace tessaly
