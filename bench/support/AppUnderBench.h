#pragma once

// The app as a user runs it, for the benchmarks over the private PipeWire of the tests: its own
// process (offscreen), with folders of its own under the server's folder and the given settings,
// and what it costs in CPU with the helper processes it starts.

#include "PrivatePipeWire.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace tessaly::bench {

// utime + stime of `pid` and of every process whose parent it is, in seconds.
inline double cpuSecondsWithChildren(pid_t pid) {
    long long ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string line;
        if (!std::getline(file, line)) continue;
        const std::size_t close = line.rfind(')');  // the command name may hold spaces
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long parent = 0, skip = 0, user = 0, system = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> user >> system;
        const pid_t self = static_cast<pid_t>(std::atoll(entry.path().filename().c_str()));
        if (self == pid || parent == pid) ticks += user + system;
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts the app with `settingsJson` as its settings file and waits until it holds every one of
// `players` (node names); 0 when it did not within `within` (the app is ended then).
inline pid_t startAppHolding(test::PrivatePipeWire& server, const std::string& settingsJson, const std::vector<std::string>& players,
                             std::chrono::seconds within = std::chrono::seconds(30)) {
    const std::filesystem::path home = server.folder() / "bench-app-home";
    std::filesystem::remove_all(home);
    for (const char* folder : {"config/tessaly", "data", "cache"}) std::filesystem::create_directories(home / folder);
    std::ofstream(home / "config" / "tessaly" / "settings.json") << settingsJson;
    const pid_t app = server.spawn({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "TESSALY_AUDIO",
                                    "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(), "QT_QPA_PLATFORM=offscreen", TESSALY_APP_PROGRAM},
                                   "bench-app");
    const auto began = std::chrono::steady_clock::now();
    const bool holding = test::eventually([&] {
        const std::optional<test::PrivatePipeWire::Graph> graph = test::PrivatePipeWire::graph();
        if (!graph) return false;
        for (const std::string& player : players) {
            if (!graph->feedsAHoldingNode(player)) return false;
        }
        return true;
    }, within);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "the app %s its %zu players %.1f s after its start\n", holding ? "held" : "did not hold all", players.size(), seconds);
    if (holding) return app;
    // What was missing, for the one run in many that ends here: each player not held and where
    // it plays, and the end of the app's log.
    if (const std::optional<test::PrivatePipeWire::Graph> graph = test::PrivatePipeWire::graph()) {
        for (const std::string& player : players) {
            if (graph->feedsAHoldingNode(player)) continue;
            std::string into;
            for (const auto& [name, node] : graph->nodes) {
                if (graph->feeds(player, name)) into += " " + name;
            }
            std::fprintf(stderr, "not held: %s (%s), playing into:%s\n", player.c_str(),
                         graph->nodes.contains(player) ? "listed" : "not listed", into.empty() ? " nothing" : into.c_str());
        }
    }
    std::ifstream log(server.folder() / "logs" / "bench-app.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "the app's log ends:\n%s\n", text.substr(text.size() - std::min<std::size_t>(text.size(), 6000)).c_str());
    server.end(app);
    return 0;
}

}  // namespace tessaly::bench
