/*
 * Checks a process lookup laid over two sources: pids of the simulated audio world are answered by
 * the simulation, other pids by the system's lookup, played here by a scripted one. A start token
 * must stay the same while a process lives and differ once its pid belongs to another.
 */
#include "platform/processes/OverlaidProcessInformation.h"

#include "AudioWorldFixture.h"
#include "platform/processes/ScriptedProcessInformation.h"

namespace tessaly::test {
namespace {

TEST(OverlaidProcessInformation, SimulatedProcessesAreTheSimulationsOthersTheSystems) {
    ScriptedProcessInformation system(/*ownPid=*/77);
    system.setProcess(300, {"/usr/bin/real", 1, "1700000000:5"});
    system.setProcessName(300, "real");
    SimulatedAudioHardware::Options options;
    // hardware keeps to a system declared before it, which therefore outlives it.
    options.system = &system;
    ManualClock clock;
    SimulatedAudioHardware hardware(worldFile::parseText(testWorldText), clock, options);
    OverlaidProcessInformation processes(hardware, system);

    EXPECT_EQ(processes.ownPid(), 77);
    EXPECT_TRUE(processes.isAlive(5001));
    EXPECT_EQ(processes.executablePath(5001), "/opt/low/low");
    EXPECT_EQ(processes.parentPID(5001), std::nullopt);
    EXPECT_EQ(processes.processName(5001), "Low") << "the world's name for it";
    EXPECT_EQ(processes.processName(300), "real");
    auto token = processes.startToken(5001);
    ASSERT_TRUE(token);
    EXPECT_EQ(processes.startToken(5001), token);

    EXPECT_EQ(processes.executablePath(300), "/usr/bin/real");
    EXPECT_EQ(processes.parentPID(300), 1);
    EXPECT_EQ(processes.startToken(300), "1700000000:5");
    // One ascending list from both sources: 300 from the system, the others from the world.
    EXPECT_EQ(processes.processIdentifiers(), (std::vector<std::int32_t>{300, 5001, 5002, 5003}));

    // The pid goes to another simulated process: a different token.
    hardware.removeProcess(hardware.processObject(5001));
    EXPECT_FALSE(processes.isAlive(5001));
    EXPECT_EQ(processes.startToken(5001), std::nullopt);
    ProcessDefinition again = processOf("test.again");
    // The same pid for a different process: only the token lets a caller tell the newcomer from
    // the one it remembers.
    again.pid = 5001;
    ASSERT_TRUE(hardware.addProcess(again).ok());
    EXPECT_NE(processes.startToken(5001), token);
    // An empty token would also differ from the old one, so its presence is checked as well.
    EXPECT_TRUE(processes.startToken(5001).has_value());
}

}  // namespace
}  // namespace tessaly::test
