/*
 * Keeps one connection to the PipeWire server and a local copy of its "default" metadata, filled
 * by callbacks on its own loop thread. The constructor connects, finds the metadata through the
 * registry, binds it and writes a probe key to see that changes come back. Caller and loop thread
 * share one State under the thread loop's lock: a method takes the lock, sends its request and
 * waits until a callback has changed what it waits for. Reading entries first makes a round trip,
 * so that the copy has caught up. The destructor stops the thread before it takes anything apart.
 */
#include "MetadataClient.h"

#include "PrivatePipeWire.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

namespace tessaly::test {

namespace {

// The key this client writes on its own object to learn that the server passes changes on. The
// server drops it with the client's object, so none is left even after a crash.
constexpr const char* probeKey = "tessaly.test.heard";

}  // namespace

// Its address is the data pointer of every listener and the hooks are linked in place, so it must
// not move while they are attached.
struct MetadataClient::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* metadata = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook metadataListener{};
    spa_hook proxyListener{};
    bool bound = false;  // the server took the bind
    // The number of the newest round: an answer to an earlier one leaves `synced` alone.
    int syncSeq = 0;
    bool synced = false;
    // Set by an error on the core and not cleared again: from then on a wait succeeds only if its
    // condition already holds.
    bool failed = false;
    bool admitted = false;
    std::string error;
    std::map<std::pair<std::uint32_t, std::string>, Entry> entries;
    std::uint64_t heardCount = 0;  // changes heard, for waits on a new one
    // Makes each probe value differ ("1", "2", ...), so an echo of an earlier probe is not taken
    // for the new one.
    int probeCount = 0;

    // Waits (loop locked) until `done` holds or the deadline passes.
    template <typename Predicate>
    bool waitFor(Predicate done, std::chrono::seconds limit = PrivatePipeWire::eventDeadline) {
        // The deadline is fixed once, so wakeups for unrelated events do not prolong the wait.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (failed) return false;
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= decltype(left)::zero()) return false;
            timespec at{};
            // The timed wait takes a point in time, not a duration. It gives the lock up while it
            // sleeps, which is what lets the callbacks run; its result is not needed, as the loop
            // tests the condition and the time itself.
            pw_thread_loop_get_time(loop, &at, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
            pw_thread_loop_timed_wait_full(loop, &at);
        }
        return true;
    }
    // Call with the loop locked: otherwise the answer could be handled before its number is stored
    // in `syncSeq`. The server handles a client's requests in order, so the answer means that
    // those sent earlier have been handled.
    void sync() {
        synced = false;
        syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    }
    std::uint32_t ownID() const { return pw_proxy_get_bound_id(reinterpret_cast<pw_proxy*>(pw_core_get_client(core))); }
    // Writes a fresh value of the probe key on this client's own object and waits to hear it back.
    // Another client's bind held back at that moment (a process of ours reading the metadata
    // afresh) drops that one change for every established listener: a new value is written every
    // couple of seconds until one comes back.
    bool probe(std::chrono::seconds limit) {
        const std::uint32_t own = ownID();
        const auto until = std::chrono::steady_clock::now() + limit;
        bool heard = false;
        // `limit` decides when no further write begins; it does not cut the last wait short. With
        // 3 s and no echo, writes go out at about 0 s and 2 s, and the method returns after about
        // 4 s.
        while (!heard && std::chrono::steady_clock::now() < until) {
            const std::string value = std::to_string(++probeCount);
            pw_metadata_set_property(metadata, own, probeKey, "", value.c_str());
            heard = waitFor([&] {
                const auto entry = entries.find({own, probeKey});
                return entry != entries.end() && entry->second.value == value;
            }, std::min<std::chrono::seconds>(limit, std::chrono::seconds(2)));
            if (failed) return false;
        }
        // A null value removes the key. The removal is not waited for, so the result speaks of the
        // set alone, and the removal's event may still raise `heardCount` afterwards.
        pw_metadata_set_property(metadata, own, probeKey, nullptr, nullptr);
        return heard;
    }
};

// Failures are not thrown: the reason goes to `error`, and whatever was already created is left
// for the destructor, which tests each pointer.
MetadataClient::MetadataClient(const std::function<void()>& onceBound) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.loop = pw_thread_loop_new("metadata-client", nullptr);
    if (s.loop == nullptr) {
        s.error = "no loop";
        return;
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (s.context == nullptr || pw_thread_loop_start(s.loop) != 0) {
        s.error = "no context";
        return;
    }
    // Held to the end except while waitFor sleeps, so no event is handled before the listeners
    // below are attached.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (s.core == nullptr) {
        s.error = "the server cannot be reached";
        pw_thread_loop_unlock(s.loop);
        return;
    }
    // The listeners keep a pointer to their event table, so the tables are static. All clients
    // share them; the State they act on comes in as `data`.
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = [](void* data, std::uint32_t id, int seq) {
            auto* state = static_cast<State*>(data);
            if (id == PW_ID_CORE && seq == state->syncSeq) state->synced = true;
            pw_thread_loop_signal(state->loop, false);
        };
        e.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
            auto* state = static_cast<State*>(data);
            // An error on another object only wakes the waiters; one on the core makes the whole
            // client fail.
            if (id == PW_ID_CORE) {
                state->failed = true;
                state->error = std::string("the server ended the connection: ") + (message != nullptr ? message : "") + " (" +
                               std::to_string(res) + ")";
            }
            pw_thread_loop_signal(state->loop, false);
        };
        return e;
    }();
    static const pw_metadata_events metadataEvents = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = [](void* data, std::uint32_t subject, const char* key, const char* type, const char* value) {
            auto* state = static_cast<State*>(data);
            // Counts every property event, including the keys told after the bind and this
            // client's own probes.
            ++state->heardCount;
            // A null key clears all keys of the subject, while a null value removes just the one
            // key.
            if (key == nullptr) {
                std::erase_if(state->entries, [&](const auto& entry) { return entry.first.first == subject; });
            } else if (value == nullptr) {
                state->entries.erase({subject, key});
            } else {
                state->entries[{subject, key}] = Entry{subject, key, type != nullptr ? type : "", value};
            }
            pw_thread_loop_signal(state->loop, false);
            return 0;
        };
        return e;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
            auto* state = static_cast<State*>(data);
            const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
            // Only the first "default" metadata is bound; with `metadata` set, later globals are
            // passed over. The test for a null name must stand before the comparison with it.
            if (state->metadata != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || name == nullptr ||
                std::strcmp(name, "default") != 0) {
                return;
            }
            // The proxy is there at once, before the server has answered; the `bound` event below
            // tells when it has.
            state->metadata = static_cast<pw_metadata*>(pw_registry_bind(state->registry, id, type, PW_VERSION_METADATA, 0));
            if (state->metadata != nullptr) {
                static const pw_proxy_events proxyEvents = [] {
                    pw_proxy_events p{};
                    p.version = PW_VERSION_PROXY_EVENTS;
                    p.bound = [](void* data, std::uint32_t) {
                        auto* taken = static_cast<State*>(data);
                        taken->bound = true;
                        pw_thread_loop_signal(taken->loop, false);
                    };
                    return p;
                }();
                pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(state->metadata), &state->proxyListener, &proxyEvents, state);
                pw_metadata_add_listener(state->metadata, &state->metadataListener, &metadataEvents, state);
            }
            pw_thread_loop_signal(state->loop, false);
        };
        return e;
    }();
    // Attached before the first round is asked for, as its answer arrives through this listener.
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s.registry, &s.registryListener, &registryEvents, &s);
    s.sync();
    // The registry lists every global before it answers the first round.
    if (!s.waitFor([&] { return s.synced; }) || s.metadata == nullptr) {
        // Here and below, a reason already left by the core's error is kept, since it says more.
        if (s.error.empty()) s.error = "the server has no \"default\" metadata";
    } else {
        // The server takes no more of this client's requests until the session manager has
        // answered the bind; every key the bind gave is in once a round begun after it is
        // answered, and the bind is admitted once a write of ours made after it comes back.
        if (!s.waitFor([&] { return s.bound; })) {
            if (s.error.empty()) s.error = "the server did not take the bind";
        } else {
            // Runs on the constructing thread with the loop locked, so events that arrive
            // meanwhile are handled only after it returns.
            if (onceBound) onceBound();
            s.sync();
            if (!s.waitFor([&] { return s.synced; })) {
                if (s.error.empty()) s.error = "the server did not answer";
            } else if (!s.probe(PrivatePipeWire::eventDeadline)) {
                if (s.error.empty()) s.error = "the server told no change of the metadata back (it holds changes back from every listener)";
            } else {
                s.admitted = true;
            }
        }
    }
    pw_thread_loop_unlock(s.loop);
}

MetadataClient::~MetadataClient() {
    State& s = *state_;
    if (s.loop == nullptr) return;
    // Must be called without the lock, since it joins the loop thread. No callback runs
    // afterwards, so the rest needs no lock.
    pw_thread_loop_stop(s.loop);
    if (s.metadata != nullptr) {
        // The hooks live in State and are unlinked before their proxy goes. They were linked only
        // if the bind gave a proxy, hence the test. Proxies go before the core, the core before
        // its context, and the context before the loop it runs on.
        spa_hook_remove(&s.proxyListener);
        spa_hook_remove(&s.metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.metadata));
    }
    if (s.registry != nullptr) {
        spa_hook_remove(&s.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
    }
    if (s.core != nullptr) {
        spa_hook_remove(&s.coreListener);
        pw_core_disconnect(s.core);
    }
    if (s.context != nullptr) pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
}

bool MetadataClient::ready() const {
    pw_thread_loop_lock(state_->loop);
    // `admitted` stays true once set, so a connection lost later shows through `failed`.
    const bool ready = state_->admitted && !state_->failed;
    pw_thread_loop_unlock(state_->loop);
    return ready;
}

std::string MetadataClient::error() const {
    if (state_->loop == nullptr) return state_->error;
    pw_thread_loop_lock(state_->loop);
    std::string error = state_->error;
    pw_thread_loop_unlock(state_->loop);
    return error;
}

std::vector<MetadataClient::Entry> MetadataClient::entries() const {
    std::vector<Entry> found;
    pw_thread_loop_lock(state_->loop);
    // Whatever the server sent before now is in once a round is answered.
    state_->sync();
    // The result is ignored on purpose: after a failure or a timeout the caller gets the entries
    // as last heard.
    state_->waitFor([&] { return state_->synced; });
    for (const auto& [where, entry] : state_->entries) found.push_back(entry);
    pw_thread_loop_unlock(state_->loop);
    return found;
}

// Each call costs a full round trip through entries(). A key with an empty value gives an empty
// string, a missing key nullopt.
std::optional<std::string> MetadataClient::value(std::uint32_t subject, const std::string& key) const {
    for (const Entry& entry : entries()) {
        if (entry.subject == subject && entry.key == key) return entry.value;
    }
    return std::nullopt;
}

bool MetadataClient::set(std::uint32_t subject, const std::string& key, const std::optional<std::string>& value,
                         const std::string& type) {
    State& s = *state_;
    if (s.metadata == nullptr) return false;
    pw_thread_loop_lock(s.loop);
    const auto current = s.entries.find({subject, key});
    // Judged before the write: value "a" over an entry "a", or a removal of a missing key, counts
    // as already done. The type is not compared, so a change of type alone is sent but not waited
    // for.
    const bool already = value ? current != s.entries.end() && current->second.value == *value : current == s.entries.end();
    pw_metadata_set_property(s.metadata, subject, key.c_str(), value ? type.c_str() : nullptr, value ? value->c_str() : nullptr);
    // A value it already has may not come back.
    const bool heard = already || s.waitFor([&] {
        const auto entry = s.entries.find({subject, key});
        return value ? entry != s.entries.end() && entry->second.value == *value : entry == s.entries.end();
    });
    pw_thread_loop_unlock(s.loop);
    return heard;
}

bool MetadataClient::send(std::uint32_t subject, const std::string& key, const std::string& value, const std::string& type) {
    State& s = *state_;
    if (s.metadata == nullptr) return false;
    pw_thread_loop_lock(s.loop);
    pw_metadata_set_property(s.metadata, subject, key.c_str(), type.c_str(), value.c_str());
    s.sync();
    // Looks only for the answer to the round, not at `entries`: the key may still have its old
    // value here.
    const bool taken = s.waitFor([&] { return s.synced; });
    pw_thread_loop_unlock(s.loop);
    return taken;
}

bool MetadataClient::hearsChanges(std::chrono::seconds within) {
    if (state_->metadata == nullptr) return false;
    pw_thread_loop_lock(state_->loop);
    const bool heard = state_->probe(within);
    pw_thread_loop_unlock(state_->loop);
    return heard;
}

std::uint32_t MetadataClient::ownID() const {
    pw_thread_loop_lock(state_->loop);
    const std::uint32_t id = state_->ownID();
    pw_thread_loop_unlock(state_->loop);
    return id;
}

}  // namespace tessaly::test

namespace tessaly::test {

std::uint64_t MetadataClient::changesHeard() const {
    pw_thread_loop_lock(state_->loop);
    const std::uint64_t count = state_->heardCount;
    pw_thread_loop_unlock(state_->loop);
    return count;
}

}  // namespace tessaly::test
