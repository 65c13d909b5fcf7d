#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaly::test {

// A private, headless PipeWire for one test: its own runtime, state and config folders, its own
// D-Bus session bus (WirePlumber needs one), pipewire, wireplumber and pipewire-pulse, and two
// null sinks with channel volumes on their monitors: "tessaly_speakers" (the default) and
// "tessaly_headset". The test process's environment points at it while it lives, so that clients
// started in the test, and the tools run through it, reach this server only.
//
// With TESSALY_PIPEWIRE_PREFIX naming a prefix (scripts/with-pipewire-1.4.sh), the daemons and the
// tools run from there, with its libraries, modules and configuration; programs given with a path
// (the test's own) keep the test's environment and with it the client library it loads.
//
// Every child is ended by its pid at teardown; nothing is matched by name. The folder, with each
// daemon's log, goes at teardown unless TESSALY_KEEP_PIPEWIRE_FOLDER is set (then WIREPLUMBER_DEBUG=3
// shows the session manager's every move).
class PrivatePipeWire {
public:
    static constexpr const char* speakers = "tessaly_speakers";
    static constexpr const char* headset = "tessaly_headset";
    // How long a test waits for another process (a daemon's socket, a player's first sound, a
    // relink) before it reports what it waited for: generous, for a loaded machine.
    static constexpr std::chrono::seconds eventDeadline{30};

    // The programs the fixture needs that are not on PATH; empty when all are there.
    static std::vector<std::string> missingPrograms();

    // One server started on first use and kept for the whole program (the benchmarks'); nothing
    // when the programs are missing or it does not come up.
    static PrivatePipeWire* shared();

    PrivatePipeWire();
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // Starts everything and waits until both sinks have their ports, the default sink is chosen
    // and the pulse server answers. The reason when it did not come up.
    bool start(std::string& error);
    // Stops the daemons (not the bus), newest first.
    void stopDaemons();
    // Ends the pipewire daemon alone, at once (SIGKILL), as a crash would.
    void killServer();
    // Stops the pipewire daemon (SIGSTOP), as a hung server is: connected, answering nothing; and
    // lets it go on (SIGCONT). A stopped server is let go on before it is ended.
    void pauseServer();
    void resumeServer();
    // A client that binds the "default" metadata and leaves before the session manager has
    // answered (held still meanwhile), as a program killed while binding it does: from then on the
    // server tells no listener of that metadata's changes. Whether the client got as far as the bind.
    bool leaveMetadataMidBind();
    // Makes the server pass the changes `changes` asks for to no established listener of the
    // "default" metadata, as another client's bind does while the session manager has not answered
    // it yet: the session manager stands still while they are asked for (they wait for it), a
    // client binds the metadata, and the session manager goes on. It makes the changes and acts on
    // them as ever, but the server passes them only to that bind, still waiting for its answer;
    // then the bind is answered and the client leaves. Whether the bind was made and answered.
    bool passChangesToNoListener(const std::function<void()>& changes);
    // Empty while the server still tells an established listener of the "default" metadata's
    // changes (a probe write heard back), or the test made it stop on purpose
    // (leaveMetadataMidBind) or has no session manager running; else what is wrong, a daemon that
    // ended by itself first (daemonsEndedByThemselves).
    std::string metadataChangesHeldBack() const;
    // Empty while every daemon runs, or the server was ended here on purpose; else which one ended
    // by itself (a crash, an exit of its own), how, and the end of its log.
    std::string daemonsEndedByThemselves() const;
    // Whether the test made the server tell nothing for a while: left the metadata mid-bind or
    // stopped the server.
    bool silencedOnPurpose() const { return leftMetadataMidBind_ || paused_; }
    std::chrono::milliseconds startTime() const { return startTime_; }

    pid_t serverPid() const { return server_; }
    pid_t pulseServerPid() const { return pulse_; }
    pid_t sessionManagerPid() const { return sessionManager_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Runs a tool (wpctl, pactl, pw-cli...) against this server; whether it succeeded. Its
    // output goes to `output` when given.
    bool run(const std::vector<std::string>& command, std::string* output = nullptr) const;
    // The same with the system's tool and client library, also where the daemons are the prefix's.
    bool runSystemTool(const std::vector<std::string>& command, std::string* output = nullptr) const;
    // Starts a program in the background (a player); ended at teardown if still running.
    pid_t spawn(const std::vector<std::string>& command, const std::string& logName);
    // Ends one child started here (SIGTERM, then SIGKILL after a second) and collects it.
    void end(pid_t pid);
    // What the graph shows now: each node's name, serial and global id, and which nodes feed
    // which (by link). Nothing when the server cannot be reached.
    struct Graph {
        struct Node {
            std::uint32_t global = 0;
            std::string serial;
        };
        std::map<std::string, Node> nodes;  // by node.name
        std::set<std::pair<std::uint32_t, std::uint32_t>> links;  // (output node, input node)
        bool feeds(const std::string& from, const std::string& to) const;
        // Whether `from` plays into any node at all (the session manager has linked it).
        bool feedsAnything(const std::string& from) const;
        // Whether `from` plays into one of the app's holding nodes ("tessaly.hold.*").
        bool feedsAHoldingNode(const std::string& from) const;
        // Whether `from` plays into a holding node of the process of ours with `role`.
        bool feedsAHoldingNodeOf(const std::string& from, const std::string& role) const;
    };
    // Whether `name` is a holding node of the process of ours with `role` ("tessaly.hold.<role>",
    // then "." and the name of the output it holds streams of).
    static bool isHoldingNodeOf(const std::string& name, const std::string& role);
    static std::optional<Graph> graph();
    // Moves the stream `stream` (a node name) to `sink` as a mixer does (its `target.object` in the
    // "default" metadata), once the session manager has linked the stream somewhere: WirePlumber
    // saves a move only for a stream it already tracks, so one written in the moment between the
    // registry listing a new stream and WirePlumber taking it in (long on a loaded machine) is
    // carried out but never saved. Whether the move was written within the event deadline.
    bool moveOnceLinked(const std::string& stream, const std::string& sink) const;
    // WirePlumber's remembered outputs: "<stream key>:target=<node name>" lines, from 0.4's
    // restore-stream state or 0.5's stream-properties.
    std::string savedRouting() const;
    // Watches the saved routing for `span` (past WirePlumber's saving delay of a change made just
    // before): empty while it stays `before`, else what it was and what it became.
    std::string savedRoutingChangeWithin(const std::string& before, std::chrono::milliseconds span) const;
    // Creates a null sink that outlives the tool creating it.
    bool createSink(const std::string& name, const std::string& description, int priority,
                    const std::string& extraProperties = {});

private:
    pid_t spawnDaemon(const std::vector<std::string>& command, const std::string& logName);
    bool waitUntilReady(std::chrono::milliseconds limit, std::string& error);
    // The last `length` characters a daemon or child wrote.
    std::string logTail(const std::string& logName, std::size_t length) const;

    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::string>> savedEnvironment_;
    pid_t bus_ = 0;
    pid_t server_ = 0;
    pid_t sessionManager_ = 0;
    pid_t pulse_ = 0;
    std::vector<pid_t> children_;
    std::chrono::milliseconds startTime_{0};
    bool leftMetadataMidBind_ = false;
    bool paused_ = false;
};

}  // namespace tessaly::test
