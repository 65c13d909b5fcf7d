// The fault matrix runs its cases in several worlds at once: unless it is one shard already, the
// executable starts itself once per shard (Google Test's own sharding picks each shard's cases)
// and reports what every shard printed, failing when any shard failed. Each shard is a process
// of its own, so each reaps and lists only its own descendants. TESSALY_FAULT_SHARDS sets their
// number (1 runs every case here, one after the other).

#include "foundation/l10n/L10n.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int defaultShards = 4;

int shardCount() {
    const char* text = std::getenv("TESSALY_FAULT_SHARDS");
    const int count = text == nullptr ? defaultShards : std::atoi(text);
    return count < 1 ? 1 : count;
}

bool listsOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).starts_with("--gtest_list_tests")) return true;
    }
    return false;
}

// Starts every shard with the same arguments, waits for all and prints each one's output as it
// ends; the exit status is 1 when any shard failed.
int runShards(int argc, char** argv, int shards) {
    char folderPattern[] = "/tmp/tessaly-fault-shards-XXXXXX";
    if (::mkdtemp(folderPattern) == nullptr) return 2;
    const fs::path folder(folderPattern);
    std::map<pid_t, int> running;
    for (int shard = 0; shard < shards; ++shard) {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        variables.push_back("GTEST_TOTAL_SHARDS=" + std::to_string(shards));
        variables.push_back("GTEST_SHARD_INDEX=" + std::to_string(shard));
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string log = (folder / std::to_string(shard)).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            std::cerr << "shard " << shard << " did not start\n";
            return 2;
        }
        running[pid] = shard;
    }
    bool failed = false;
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        const auto shard = running.find(pid);
        if (shard == running.end()) continue;
        std::ifstream log(folder / std::to_string(shard->second));
        std::cout << "==== shard " << shard->second << " of " << shards << "\n" << log.rdbuf() << std::flush;
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        running.erase(shard);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::cout << (failed ? "a shard failed\n" : "every shard passed\n");
    return failed || !running.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int shards = shardCount();
    if (std::getenv("GTEST_SHARD_INDEX") == nullptr && shards > 1 && !listsOnly(argc, argv)) {
        return runShards(argc, argv, shards);
    }
    QCoreApplication app(argc, argv);
    tessaly::L10n::pinLanguageForTesting(tessaly::L10n::sourceLanguage);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
