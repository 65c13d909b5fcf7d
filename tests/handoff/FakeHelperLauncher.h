/*
 * Imitates the launching of helper processes without starting any. Each successful launch hands
 * out the next pid from 7001, and later questions are answered from the running and stopped sets,
 * which a test edits to end or stop a process.
 */
#pragma once

#include "handoff/roles/HelperLauncher.h"

#include <cerrno>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

namespace tessaly::test {

// Records what would be started; the test decides whether each launch succeeds and which of the
// launched pids still run.
class FakeHelperLauncher final : public HelperLauncher {
public:
    pid_t launch(const std::vector<std::string>& arguments) override {
        launches.push_back(arguments);
        ownSession.push_back(false);
        // Thrown after the attempt is recorded but before a pid is taken, so failed launches show
        // up in launches too.
        if (failLaunch) throw std::system_error(ENOENT, std::generic_category(), "launch");
        const pid_t pid = nextPid++;
        if (startsRunning) running.insert(pid);
        if (onLaunch) onLaunch(pid);
        return pid;
    }
    pid_t launchInOwnSession(const std::vector<std::string>& arguments) override {
        const pid_t pid = launch(arguments);
        // launch has just added false for this entry; an onLaunch callback therefore still sees
        // false.
        ownSession.back() = true;
        return pid;
    }
    bool isRunning(pid_t pid) override { return running.contains(pid); }
    bool isStopped(pid_t pid) override { return running.contains(pid) && stopped.contains(pid); }

    std::vector<std::vector<std::string>> launches;
    std::vector<bool> ownSession;  // parallel to launches
    std::set<pid_t> running;
    std::set<pid_t> stopped;
    bool failLaunch = false;
    bool startsRunning = true;
    pid_t nextPid = 7001;
    std::function<void(pid_t)> onLaunch;
};

}  // namespace tessaly::test
