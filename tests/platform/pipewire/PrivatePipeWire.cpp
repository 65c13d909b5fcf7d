#include "PrivatePipeWire.h"

#include "MetadataClient.h"

#include "platform/processes/BoundedProcessRunner.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <regex>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessaly::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The prefix holding another PipeWire and WirePlumber (usr/bin, usr/lib/<triplet>, usr/share),
// when TESSALY_PIPEWIRE_PREFIX names one; its daemons and tools then run instead of the system's.
std::optional<fs::path> pipewirePrefix() {
    const char* prefix = std::getenv("TESSALY_PIPEWIRE_PREFIX");
    if (prefix == nullptr || *prefix == '\0') return std::nullopt;
    return fs::path(prefix);
}

// Where a tool or daemon is run from: the prefix's own first, then the system's folders, then PATH.
std::optional<fs::path> programPath(const std::string& program) {
    std::vector<fs::path> folders;
    if (auto prefix = pipewirePrefix()) folders.push_back(*prefix / "usr" / "bin");
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) folders.emplace_back(folder);
    const char* path = std::getenv("PATH");
    const std::string searched = path != nullptr ? path : "";
    for (std::size_t start = 0; start < searched.size();) {
        std::size_t end = std::min(searched.find(':', start), searched.size());
        folders.emplace_back(searched.substr(start, end - start));
        start = end + 1;
    }
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// What the prefix's daemons and tools need to load its own libraries, plugins, modules, scripts
// and configuration rather than the system's; nothing without a prefix.
std::vector<std::pair<std::string, std::string>> prefixEnvironment() {
    auto prefix = pipewirePrefix();
    if (!prefix) return {};
    fs::path lib = *prefix / "usr" / "lib";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(lib, ignored)) {
        if (fs::exists(entry.path() / "libpipewire-0.3.so.0")) lib = entry.path();
    }
    const fs::path share = *prefix / "usr" / "share";
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    const char* path = std::getenv("PATH");
    return {
        {"PATH", (*prefix / "usr" / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        {"LD_LIBRARY_PATH", lib.string() + (libraries != nullptr ? std::string(":") + libraries : std::string())},
        {"SPA_PLUGIN_DIR", (lib / "spa-0.2").string()},
        {"SPA_DATA_DIR", (share / "spa-0.2").string()},
        {"PIPEWIRE_MODULE_DIR", (lib / "pipewire-0.3").string()},
        {"PIPEWIRE_CONFIG_DIR", (share / "pipewire").string()},
        {"WIREPLUMBER_MODULE_DIR", (lib / "wireplumber-0.5").string()},
        {"WIREPLUMBER_DATA_DIR", (share / "wireplumber").string()},
        {"WIREPLUMBER_CONFIG_DIR", (share / "wireplumber").string()},
    };
}

// A short look at the server over a connection and a loop of its own (the probes and the leaver
// below). The registry's globals go to `registryEvents` with this client as their data; a round
// turns the loop until the server has answered everything sent before it, or a callback or a core
// error ends the loop.
struct OwnClient {
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    int waiting = 0;

    explicit OwnClient(const pw_registry_events& registryEvents) {
        if (core == nullptr) return;
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, std::uint32_t id, int seq) {
                auto* client = static_cast<OwnClient*>(data);
                if (id == PW_ID_CORE && seq == client->waiting) pw_main_loop_quit(client->loop);
            };
            e.error = [](void* data, std::uint32_t id, int, int, const char*) {
                if (id == PW_ID_CORE) pw_main_loop_quit(static_cast<OwnClient*>(data)->loop);
            };
            return e;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
    }
    OwnClient(const OwnClient&) = delete;
    OwnClient& operator=(const OwnClient&) = delete;
    ~OwnClient() {
        if (core != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
        pw_main_loop_destroy(loop);
    }
    bool connected() const { return core != nullptr; }
    void round() {
        waiting = pw_core_sync(core, PW_ID_CORE, 0);
        pw_main_loop_run(loop);
    }
};

// What the server shows now: sinks with their input ports, and the default sink.
struct ServerState {
    std::map<std::uint32_t, std::string> sinks;  // node id -> node.name
    std::map<std::uint32_t, int> inputPorts;     // node id -> count
    std::string defaultSink;
};

// A registry global's property, "" when it has none.
std::string property(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return std::string(value != nullptr ? value : "");
}
// A property naming another global by its id ("node.id", "link.output.node"); 0 when absent.
std::uint32_t idProperty(const spa_dict* props, const char* key) {
    return static_cast<std::uint32_t>(std::atoi(property(props, key).c_str()));
}

struct Probe : OwnClient {
    using OwnClient::OwnClient;
    pw_proxy* metadata = nullptr;
    spa_hook metadataListener{};
    bool boundInRound = false;
    ServerState state;
};

// One look at the server, or nothing when it cannot be reached.
std::optional<ServerState> probeServer() {
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
            auto* p = static_cast<Probe*>(static_cast<OwnClient*>(data));
            const auto is = [&](const char* interface) { return std::strcmp(type, interface) == 0; };
            if (is(PW_TYPE_INTERFACE_Node) && property(props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
                p->state.sinks[id] = property(props, PW_KEY_NODE_NAME);
            } else if (is(PW_TYPE_INTERFACE_Port) && property(props, PW_KEY_PORT_DIRECTION) == "in") {
                p->state.inputPorts[idProperty(props, PW_KEY_NODE_ID)]++;
            } else if (is(PW_TYPE_INTERFACE_Metadata) && property(props, "metadata.name") == "default" &&
                       p->metadata == nullptr) {
                static const pw_metadata_events metadataEvents = [] {
                    pw_metadata_events m{};
                    m.version = PW_VERSION_METADATA_EVENTS;
                    m.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
                        auto* q = static_cast<Probe*>(data);
                        if (subject == 0 && key != nullptr && std::strcmp(key, "default.audio.sink") == 0 && value) {
                            q->state.defaultSink = value;
                        }
                        return 0;
                    };
                    return m;
                }();
                p->metadata = static_cast<pw_proxy*>(
                    pw_registry_bind(p->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
                pw_proxy_add_object_listener(p->metadata, &p->metadataListener, &metadataEvents, p);
                p->boundInRound = true;
            }
        };
        return e;
    }();
    Probe probe(registryEvents);
    if (!probe.connected()) return std::nullopt;
    // The globals, then the metadata's properties. The server answers a round begun after the
    // metadata's bind only once the session manager has given the metadata to us: leaving before
    // that answer leaves the server waiting for a listener that is gone, and from then on it tells
    // no later listener of the metadata's changes (the app's layer included). So a round in which
    // the metadata was bound (late, as the session manager made it) is followed by one more.
    for (int round = 0; round < 2 || probe.boundInRound; ++round) {
        probe.boundInRound = false;
        probe.round();
    }
    if (probe.metadata != nullptr) {
        spa_hook_remove(&probe.metadataListener);
        pw_proxy_destroy(probe.metadata);
    }
    return probe.state;
}

// Binds the "default" metadata and disconnects as soon as the server has taken the bind (it says
// so to the new proxy), without waiting for the bind's answer.
bool bindMetadataAndLeave() {
    struct Leaver : OwnClient {
        using OwnClient::OwnClient;
        pw_proxy* metadata = nullptr;
        spa_hook metadataListener{};
        bool taken = false;
    };
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
            auto* l = static_cast<Leaver*>(static_cast<OwnClient*>(data));
            const char* name = props != nullptr ? spa_dict_lookup(props, "metadata.name") : nullptr;
            if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && name != nullptr && std::strcmp(name, "default") == 0 &&
                l->metadata == nullptr) {
                static const pw_proxy_events proxyEvents = [] {
                    pw_proxy_events p{};
                    p.version = PW_VERSION_PROXY_EVENTS;
                    p.bound = [](void* data, std::uint32_t) {
                        auto* taker = static_cast<Leaver*>(data);
                        taker->taken = true;
                        pw_main_loop_quit(taker->loop);
                    };
                    return p;
                }();
                l->metadata = static_cast<pw_proxy*>(pw_registry_bind(l->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
                if (l->metadata != nullptr) pw_proxy_add_listener(l->metadata, &l->metadataListener, &proxyEvents, l);
            }
        };
        return e;
    }();
    Leaver leaver(registryEvents);
    if (!leaver.connected()) return false;
    // Until the server took the bind, or gave up on this client (an error ends the loop too); a
    // timer ends a wait for a metadata that never comes.
    pw_loop* events = pw_main_loop_get_loop(leaver.loop);
    spa_source* giveUp = pw_loop_add_timer(events, [](void* data, std::uint64_t) {
        pw_main_loop_quit(static_cast<Leaver*>(data)->loop);
    }, &leaver);
    timespec limit{std::chrono::duration_cast<std::chrono::seconds>(PrivatePipeWire::eventDeadline).count(), 0};
    pw_loop_update_timer(events, giveUp, &limit, nullptr, false);
    pw_main_loop_run(leaver.loop);
    pw_loop_destroy_source(events, giveUp);
    if (leaver.metadata != nullptr) spa_hook_remove(&leaver.metadataListener);
    return leaver.taken;  // the connection ends here, the bind unanswered
}

// Creates a node through the adapter factory that outlives this connection (what
// "pw-cli create-node adapter" does, without starting a program); whether the server made it.
bool createLingeringNode(const std::string& properties) {
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    bool created = false;
    if (core != nullptr) {
        struct Wait {
            pw_main_loop* loop;
            int seq = 0;
            bool failed = false;
        } wait{loop};
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, std::uint32_t id, int seq) {
                auto* w = static_cast<Wait*>(data);
                if (id == PW_ID_CORE && seq == w->seq) pw_main_loop_quit(w->loop);
            };
            e.error = [](void* data, std::uint32_t, int, int, const char*) {
                auto* w = static_cast<Wait*>(data);
                w->failed = true;
                pw_main_loop_quit(w->loop);
            };
            return e;
        }();
        spa_hook listener{};
        pw_core_add_listener(core, &listener, &events, &wait);
        pw_properties* props = pw_properties_new_string(properties.c_str());
        auto* node = static_cast<pw_proxy*>(
            pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        wait.seq = pw_core_sync(core, PW_ID_CORE, 0);
        pw_main_loop_run(loop);
        created = node != nullptr && !wait.failed;
        if (node != nullptr) pw_proxy_destroy(node);
        spa_hook_remove(&listener);
        pw_core_disconnect(core);
    }
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    return created;
}

std::vector<char*> argvOf(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// How a child that has ended did, without collecting it ("" while it runs): its teardown still
// collects it by its pid, which no other process can take meanwhile.
std::string endingOf(pid_t pid) {
    siginfo_t info{};
    if (pid <= 0 || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) {
        return {};
    }
    if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
    const char* name = sigdescr_np(info.si_status);
    return std::string("was killed by signal ") + std::to_string(info.si_status) + " (" + (name != nullptr ? name : "?") +
           ")" + (info.si_code == CLD_DUMPED ? ", core dumped" : "");
}

void endChild(pid_t pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    kill(pid, SIGCONT);  // a stopped child takes its signal only once it goes on
    for (int i = 0; i < 100; ++i) {  // a second at most, then for sure
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

bool PrivatePipeWire::Graph::feeds(const std::string& from, const std::string& to) const {
    auto a = nodes.find(from);
    auto b = nodes.find(to);
    return a != nodes.end() && b != nodes.end() && links.contains({a->second.global, b->second.global});
}

bool PrivatePipeWire::Graph::feedsAnything(const std::string& from) const {
    auto node = nodes.find(from);
    return node != nodes.end() && std::ranges::any_of(links, [&](const auto& link) { return link.first == node->second.global; });
}

bool PrivatePipeWire::Graph::feedsAHoldingNode(const std::string& from) const {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const auto& node) { return node.first.starts_with("tessaly.hold.") && feeds(from, node.first); });
}

bool PrivatePipeWire::Graph::feedsAHoldingNodeOf(const std::string& from, const std::string& role) const {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const auto& node) { return isHoldingNodeOf(node.first, role) && feeds(from, node.first); });
}

bool PrivatePipeWire::isHoldingNodeOf(const std::string& name, const std::string& role) {
    const std::string ofRole = "tessaly.hold." + role;
    return name == ofRole || name.starts_with(ofRole + ".");
}

std::optional<PrivatePipeWire::Graph> PrivatePipeWire::graph() {
    struct Look : OwnClient {
        using OwnClient::OwnClient;
        Graph graph;
    };
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
            auto* l = static_cast<Look*>(static_cast<OwnClient*>(data));
            if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
                l->graph.nodes[property(props, PW_KEY_NODE_NAME)] =
                    Graph::Node{id, property(props, PW_KEY_OBJECT_SERIAL)};
            } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
                l->graph.links.emplace(idProperty(props, PW_KEY_LINK_OUTPUT_NODE),
                                       idProperty(props, PW_KEY_LINK_INPUT_NODE));
            }
        };
        return e;
    }();
    Look look(registryEvents);
    if (!look.connected()) return std::nullopt;
    look.round();
    return look.graph;
}

std::vector<std::string> PrivatePipeWire::missingPrograms() {
    std::vector<std::string> missing;
    for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pw-cli", "pw-metadata", "wpctl", "pactl", "paplay"}) {
        if (!programPath(program)) missing.push_back(program);
    }
    return missing;
}

PrivatePipeWire* PrivatePipeWire::shared() {
    static std::unique_ptr<PrivatePipeWire> instance = [] {
        if (!missingPrograms().empty()) return std::unique_ptr<PrivatePipeWire>();
        auto started = std::make_unique<PrivatePipeWire>();
        std::string error;
        if (!started->start(error)) return std::unique_ptr<PrivatePipeWire>();
        return started;
    }();
    return instance.get();
}

PrivatePipeWire::PrivatePipeWire() {
    pw_init(nullptr, nullptr);
    char pattern[] = "/tmp/tessaly-pipewire-XXXXXX";
    folder_ = mkdtemp(pattern);
    for (const char* sub : {"run", "state", "config", "logs"}) fs::create_directories(folder_ / sub);
    fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> environment = {
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"XDG_STATE_HOME", (folder_ / "state").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "run" / "bus").string()},
        {"PIPEWIRE_RUNTIME_DIR", (folder_ / "run").string()},
        {"PULSE_RUNTIME_PATH", (folder_ / "run" / "pulse").string()},
        {"PULSE_SERVER", "unix:" + (folder_ / "run" / "pulse" / "native").string()},
    };
    for (const auto& [key, value] : environment) {
        const char* old = std::getenv(key.c_str());
        savedEnvironment_.emplace_back(key, old != nullptr ? std::string(1, '=') + old : std::string());
        setenv(key.c_str(), value.c_str(), 1);
    }
    // Remote names of the test process's own environment would lead elsewhere.
    unsetenv("PIPEWIRE_REMOTE");
}

PrivatePipeWire::~PrivatePipeWire() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) endChild(*it, SIGTERM);
    stopDaemons();
    endChild(bus_, SIGTERM);
    for (const auto& [key, old] : savedEnvironment_) {
        if (old.empty()) {
            unsetenv(key.c_str());
        } else {
            setenv(key.c_str(), old.c_str() + 1, 1);
        }
    }
    std::error_code ignored;
    if (std::getenv("TESSALY_KEEP_PIPEWIRE_FOLDER") == nullptr) fs::remove_all(folder_, ignored);
}

pid_t PrivatePipeWire::spawnDaemon(const std::vector<std::string>& command, const std::string& logName) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (folder_ / "logs" / (logName + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    std::vector<char*> argv = argvOf(command);
    // A program named without a folder is PipeWire's or a tool; programs of ours come with their
    // path and keep the test's own environment, and with it the client library it chose.
    const bool tool = command.front().find('/') == std::string::npos;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    if (tool) {
        for (const auto& [key, value] : prefixEnvironment()) {
            std::erase_if(environment, [&](const std::string& e) { return e.starts_with(key + "="); });
            environment.push_back(key + "=" + value);
        }
    }
    std::vector<char*> envp = argvOf(environment);
    const std::string program = tool ? programPath(command.front()).value_or(command.front()).string() : command.front();
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : 0;
}

pid_t PrivatePipeWire::spawn(const std::vector<std::string>& command, const std::string& logName) {
    pid_t pid = spawnDaemon(command, logName);
    if (pid > 0) children_.push_back(pid);
    return pid;
}

void PrivatePipeWire::end(pid_t pid) {
    auto found = std::find(children_.begin(), children_.end(), pid);
    if (found == children_.end()) return;
    children_.erase(found);
    endChild(pid, SIGTERM);
}

namespace {

// Whether a Unix socket at `path` accepts a connection within the event deadline: its file is
// made when it is bound, a moment before it listens.
bool waitUntilListening(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + PrivatePipeWire::eventDeadline;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (accepted) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

}  // namespace

bool PrivatePipeWire::start(std::string& error) {
    const auto begin = std::chrono::steady_clock::now();
    const fs::path run = folder_ / "run";
    // A daemon is up once its socket is there; a loaded machine may take a while to start it.
    auto waitFor = [](const fs::path& path) {
        const auto deadline = std::chrono::steady_clock::now() + eventDeadline;
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    };
    const std::string within = " within " + std::to_string(eventDeadline.count()) + " s";
    if (bus_ == 0) {
        bus_ = spawnDaemon({"dbus-daemon", "--session", "--address=unix:path=" + (run / "bus").string(), "--nofork",
                            "--nopidfile"},
                           "dbus");
        if (bus_ == 0 || !waitFor(run / "bus")) {
            error = "the session bus did not start: no socket at " + (run / "bus").string() + within;
            return false;
        }
    }
    // A server that was killed leaves its sockets behind (1.x makes a second one, which WirePlumber
    // 0.5 connects to): a session manager started while the new one is not yet listening there
    // fails to connect and ends, and nothing chooses a default. They go first, and the wait is for
    // the new server listening on each.
    std::vector<fs::path> sockets = {run / "pipewire-0"};
    std::error_code ignored;
    if (fs::remove(run / "pipewire-0-manager", ignored)) sockets.push_back(run / "pipewire-0-manager");
    fs::remove(run / "pipewire-0", ignored);
    server_ = spawnDaemon({"pipewire"}, "pipewire");
    auto listening = [&](const fs::path& socket) { return waitFor(socket) && waitUntilListening(socket); };
    if (server_ == 0 || !std::all_of(sockets.begin(), sockets.end(), listening)) {
        error = "pipewire did not start: nothing listening at " + (run / "pipewire-0").string() + within;
        return false;
    }
    sessionManager_ = spawnDaemon({"wireplumber"}, "wireplumber");
    pulse_ = spawnDaemon({"pipewire-pulse"}, "pipewire-pulse");
    if (!createSink(speakers, "Speakers", 1000) || !createSink(headset, "Headset", 900)) {
        error = "the null sinks could not be created" + within;
        return false;
    }
    if (!waitUntilReady(eventDeadline, error)) {
        for (const char* daemon : {"pipewire", "wireplumber", "pipewire-pulse"}) {
            error += std::string("\n--- ") + daemon + ":\n" + logTail(daemon, 1500);
        }
        return false;
    }
    startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    return true;
}

bool PrivatePipeWire::moveOnceLinked(const std::string& stream, const std::string& sink) const {
    std::optional<Graph> seen;
    const auto deadline = std::chrono::steady_clock::now() + eventDeadline;
    while (!((seen = graph()) && seen->feedsAnything(stream) && seen->nodes.contains(sink))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return run({"pw-metadata", "-n", "default", std::to_string(seen->nodes.at(stream).global), "target.object",
                seen->nodes.at(sink).serial, "Spa:Id"});
}

std::string PrivatePipeWire::savedRouting() const {
    const fs::path state = folder_ / "state" / "wireplumber";
    std::string lines;
    // WirePlumber 0.4: "<stream key>:target=<node name>" lines of its own.
    std::ifstream restoreStream(state / "restore-stream");
    for (std::string line; std::getline(restoreStream, line);) {
        if (line.find(":target=") != std::string::npos) lines += line + "\n";
    }
    // WirePlumber 0.5: "<stream key>={...}" with the remembered output as the object's "target",
    // given here in 0.4's form so that both compare alike.
    static const std::regex target(R"re("target"\s*:\s*"([^"]*)")re");
    std::ifstream streamProperties(state / "stream-properties");
    for (std::string line; std::getline(streamProperties, line);) {
        const std::size_t equals = line.find("={");
        std::smatch found;
        if (equals != std::string::npos &&
            std::regex_search(line.cbegin() + static_cast<std::ptrdiff_t>(equals), line.cend(), found, target)) {
            lines += line.substr(0, equals) + ":target=" + found[1].str() + "\n";
        }
    }
    return lines;
}

std::string PrivatePipeWire::savedRoutingChangeWithin(const std::string& before, std::chrono::milliseconds span) const {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        if (const std::string now = savedRouting(); now != before) {
            return "WirePlumber's saved routing was\n" + before + "and is\n" + now;
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

bool PrivatePipeWire::createSink(const std::string& name, const std::string& description, int priority,
                                 const std::string& extraProperties) {
    const std::string properties = "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" +
                                   description +
                                   "\" media.class=Audio/Sink object.linger=true audio.position=[FL FR] "
                                   "audio.rate=48000 monitor.channel-volumes=true priority.session=" +
                                   std::to_string(priority) + " " + extraProperties + " }";
    // The server may still be loading its modules.
    const auto deadline = std::chrono::steady_clock::now() + eventDeadline;
    while (!createLingeringNode(properties)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool PrivatePipeWire::waitUntilReady(std::chrono::milliseconds limit, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<ServerState> last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = probeServer();
        if (last) {
            int withPorts = 0;
            for (const auto& [id, name] : last->sinks) {
                if ((name == speakers || name == headset) && last->inputPorts[id] >= 2) ++withPorts;
            }
            if (withPorts == 2 && last->defaultSink.find(speakers) != std::string::npos &&
                fs::exists(folder_ / "run" / "pulse" / "native")) {
                return true;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    error = !last ? "pipewire never answered" : "not ready: " + std::to_string(last->sinks.size()) + " sinks, default \"" +
                                                    last->defaultSink + "\"";
    return false;
}

void PrivatePipeWire::stopDaemons() {
    for (pid_t* pid : {&pulse_, &sessionManager_, &server_}) {
        endChild(*pid, SIGTERM);
        *pid = 0;
    }
}

void PrivatePipeWire::killServer() {
    endChild(server_, SIGKILL);
    server_ = 0;
}

void PrivatePipeWire::pauseServer() {
    paused_ = true;
    if (server_ > 0) kill(server_, SIGSTOP);
}

void PrivatePipeWire::resumeServer() {
    if (server_ > 0) kill(server_, SIGCONT);
}

namespace {

bool runThroughEnv(std::vector<std::string> arguments, const std::vector<std::string>& command, const fs::path& program,
                   std::string* output) {
    BoundedProcessRunner::Limits limits;
    limits.timeLimit = PrivatePipeWire::eventDeadline;
    limits.outputLimit = 8 << 20;  // pw-dump of a few players and our nodes: some 200 KiB
    arguments.push_back(program.string());
    arguments.insert(arguments.end(), command.begin() + 1, command.end());
    BoundedProcessRunner::Outcome outcome = BoundedProcessRunner::run("/usr/bin/env", arguments, limits);
    if (output != nullptr) *output = outcome.output;
    return outcome.succeeded();
}

}  // namespace

bool PrivatePipeWire::leaveMetadataMidBind() {
    // Held still, the session manager cannot answer before the client has gone.
    if (::kill(sessionManager_, SIGSTOP) != 0) return false;
    const bool bound = bindMetadataAndLeave();
    ::kill(sessionManager_, SIGCONT);
    leftMetadataMidBind_ = leftMetadataMidBind_ || bound;
    return bound;
}

std::string PrivatePipeWire::logTail(const std::string& logName, std::size_t length) const {
    std::ifstream log(folder_ / "logs" / (logName + ".log"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.size() > length ? "..." + text.substr(text.size() - length) : text;
}

std::string PrivatePipeWire::daemonsEndedByThemselves() const {
    // A server ended on purpose takes the session manager and the pulse server with it.
    if (server_ <= 0) return {};
    std::string ended;
    for (const auto& [pid, name] : {std::pair{server_, "pipewire"}, {sessionManager_, "wireplumber"}, {pulse_, "pipewire-pulse"}}) {
        const std::string ending = endingOf(pid);
        if (ending.empty()) continue;
        ended += std::string(name) + " (pid " + std::to_string(pid) + ") " + ending + "; the end of its log:\n" +
                 logTail(name, 3000) + "\n";
    }
    return ended;
}

bool PrivatePipeWire::passChangesToNoListener(const std::function<void()>& changes) {
    if (::kill(sessionManager_, SIGSTOP) != 0) return false;
    changes();
    bool bound = false;
    // Answered only after the changes asked for before the bind: the session manager takes its
    // requests in order.
    MetadataClient waiting([&] {
        bound = true;
        ::kill(sessionManager_, SIGCONT);
    });
    if (!bound) ::kill(sessionManager_, SIGCONT);
    return bound && waiting.ready();
}

std::string PrivatePipeWire::metadataChangesHeldBack() const {
    if (std::string ended = daemonsEndedByThemselves(); !ended.empty()) return "no daemon to ask: " + ended;
    if (leftMetadataMidBind_ || server_ <= 0 || sessionManager_ <= 0) return {};
    MetadataClient listener;
    if (!listener.ready()) return "no established listener of the \"default\" metadata: " + listener.error();
    if (!listener.hearsChanges()) return "the server holds every change of the \"default\" metadata back from established listeners";
    return {};
}

bool PrivatePipeWire::run(const std::vector<std::string>& command, std::string* output) const {
    // Through env(1), which gives the tool the prefix's environment without changing the test's.
    std::vector<std::string> arguments;
    for (const auto& [key, value] : prefixEnvironment()) arguments.push_back(key + "=" + value);
    return runThroughEnv(arguments, command, programPath(command.front()).value_or(command.front()), output);
}

bool PrivatePipeWire::runSystemTool(const std::vector<std::string>& command, std::string* output) const {
    std::vector<std::string> arguments;
    for (const auto& [key, value] : prefixEnvironment()) {
        if (key != "PATH") arguments.insert(arguments.end(), {"-u", key});
    }
    return runThroughEnv(arguments, command, fs::path("/usr/bin") / command.front(), output);
}

}  // namespace tessaly::test
