// The loop thread's side of PipeWireAudioHardware: the connection, the registry mirror and the
// snapshot readers see. Every function here runs with the loop lock held.

#include "platform/audio/pipewire/PipeWireGraph.h"

#include <spa/param/param.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tessaly {

namespace pw = pipewire;
using Impl = PipeWireAudioHardware::Impl;

namespace {

// A null type matches nothing; without the check strcmp would read through the null pointer.
bool isType(const char* type, const char* wanted) { return type != nullptr && std::strcmp(type, wanted) == 0; }

// A missing dictionary, a missing key and an empty value all come back as "", so callers can
// compare the result directly but cannot tell the three apart.
std::string lookup(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? value : "";
}

// ---- Core

void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* impl = static_cast<Impl*>(data);
    const pw::Locked& locked = impl->loopThread.locked();
    // sync() asks on PW_ID_CORE, so a done event for another id answers none of the rounds counted
    // here.
    if (id != PW_ID_CORE) return;
    // Stored before the steps below, because each reached() call compares against this number.
    // anyDone tells reached() that the number belongs to the present connection.
    impl->connection(locked).lastDoneSeq = seq;
    impl->connection(locked).anyDone = true;
    auto settle = [&](auto& entries) {
        for (auto& [global, entry] : entries) {
            // A pendingSeq of 0 means that no round is outstanding. An entry asked at round 12
            // stays pending through done 11 and settles at done 12 or a later one.
            if (entry->pendingSeq != 0 && impl->reached(locked, entry->pendingSeq)) entry->pendingSeq = 0;
        }
    };
    settle(impl->mirror(locked).nodes);
    settle(impl->mirror(locked).clients);
    settle(impl->mirror(locked).devices);
    // A route listing is counted apart from pendingSeq, since routes can be listed again long
    // after the device first settled. While the device is still new, both fields hold the same
    // round, so both are cleared in this one pass, before recompute() looks at the device.
    for (auto& [global, device] : impl->mirror(locked).devices) {
        if (device->routeListingSeq != 0 && impl->reached(locked, device->routeListingSeq)) {
            device->routes.complete();
            device->routeListingSeq = 0;
        }
    }
    if (!impl->connection(locked).initialSyncDone && impl->reached(locked, impl->connection(locked).initialSeq))
        impl->connection(locked).initialSyncDone = true;
    // finishFreshMetadataRead() sets freshSeq back to 0, so a later done event does not finish the
    // same read twice.
    const int freshSeq = impl->echoes(locked).freshSeq;
    if (freshSeq != 0 && impl->reached(locked, freshSeq)) impl->finishFreshMetadataRead(locked);
    // Waiters of this sync read the snapshot next: it must already hold what came before it.
    impl->recompute(locked);
}

void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message) {
    auto* impl = static_cast<Impl*>(data);
    const pw::Locked& locked = impl->loopThread.locked();
    // Noted before anything else, so that Refusals::refused() can match the proxy and sequence
    // number once a waiting thread wakes up.
    impl->refusals(locked).note(id, SPA_RESULT_ASYNC_SEQ(seq));
    // A broken pipe on the core means that the connection itself is gone. lost() wakes the waiting
    // threads through recompute(), so this branch returns without signalling.
    if (id == PW_ID_CORE && res == -EPIPE) {
        impl->lost(locked, message != nullptr ? message : "connection closed");
        return;
    }
    impl->log.debug("PipeWire refused a request of object " + std::to_string(id) + ": " + pw::refusalText(res, message));
    // The thread that made the refused request may be waiting for its effect. The wake lets it
    // test its condition now instead of running into its deadline.
    pw_thread_loop_signal(impl->loop, false);
}

void onCoreInfo(void* data, const pw_core_info* info) {
    auto* impl = static_cast<Impl*>(data);
    if (info == nullptr || info->version == nullptr) return;
    Impl::Connection& connection = impl->connection(impl->loopThread.locked());
    connection.serverVersion = info->version;
}

const pw_core_events coreEvents = pipewire::EventsTable<pw_core_events>(PW_VERSION_CORE_EVENTS)
        .on(&pw_core_events::info, onCoreInfo)
        .on(&pw_core_events::done, onCoreDone)
        .on(&pw_core_events::error, onCoreError)
        .events;

// ---- Bound objects

void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<Impl::Node*>(data);
    Impl* impl = node->impl;
    const pw::Locked& locked = impl->loopThread.locked();
    // An info event marks in change_mask what is new in it, so a field whose bit is not set must
    // leave the stored state alone.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        const std::uint64_t serial = node->serial;
        // Decoding replaces the whole description, including what addGlobal() filled in from the
        // registry. That is why the serial is carried over by hand.
        node->description = pw::decodeNodeProperties(info->props);
        node->description.serial = serial;  // the registry's; a node cannot change it
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) node->state = info->state;
    // The first info is the moment to subscribe to Props. The sync goes out after the subscription
    // and the server answers in order, so when this round is done the current parameters have
    // arrived too. It replaces the round of the bind, which would settle the node before its
    // volume is known.
    if (!node->haveInfo) {
        node->haveInfo = true;
        std::uint32_t ids[] = {SPA_PARAM_Props};
        pw_node_subscribe_params(reinterpret_cast<pw_node*>(node->proxy), ids, 1);
        node->pendingSeq = impl->sync(locked);
    }
    impl->requestReconcile();
    impl->requestRecompute();
}

void onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
    auto* node = static_cast<Impl::Node*>(data);
    if (id != SPA_PARAM_Props) return;
    std::optional<pw::VolumeState> volume = pw::decodeProps(param);
    if (!volume) return;
    // A Props parameter may carry just some of the values, so it is merged into what is known. One
    // with a mute and no channel volumes changes the mute and keeps the volumes heard before.
    if (!node->volume) node->volume = pw::VolumeState{};
    if (!volume->channelVolumes.empty()) node->volume->channelVolumes = volume->channelVolumes;
    if (volume->mute) node->volume->mute = volume->mute;
    node->impl->requestRecompute();
}

const pw_node_events nodeEvents = pipewire::EventsTable<pw_node_events>(PW_VERSION_NODE_EVENTS)
        .on(&pw_node_events::info, onNodeInfo)
        .on(&pw_node_events::param, onNodeParam)
        .events;

void onClientInfo(void* data, const pw_client_info* info) {
    auto* client = static_cast<Impl::Client*>(data);
    const pw::Locked& locked = client->impl->loopThread.locked();
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        client->description = pw::decodeClientProperties(info->props);
        // Client info can arrive many times. Comparing with the manager announced last logs each
        // one once, until a different one shows up.
        if (const auto& manager = client->description.sessionManager;
            manager && manager != client->impl->mirror(locked).announcedSessionManager) {
            client->impl->log.info("The session manager is WirePlumber " + manager->version);
            client->impl->mirror(locked).announcedSessionManager = manager;
        }
    }
    client->haveInfo = true;
    // Its streams' pid is known now: an exclusive tap takes them before they are heard.
    client->impl->requestReconcile();
    client->impl->requestRecompute();
}

const pw_client_events clientEvents = pipewire::EventsTable<pw_client_events>(PW_VERSION_CLIENT_EVENTS)
        .on(&pw_client_events::info, onClientInfo)
        .events;

void onDeviceInfo(void* data, const pw_device_info* info) {
    auto* device = static_cast<Impl::Device*>(data);
    Impl* impl = device->impl;
    const pw::Locked& locked = impl->loopThread.locked();
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        device->description = pw::decodeDeviceProperties(info->props);
    }
    // A change of the routes is told here first; one that leaves none sends no parameter after.
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PARAMS) != 0) {
        for (std::uint32_t i = 0; i < info->n_params; ++i) {
            // Entries other than Route are passed over, and so is a Route entry for which
            // infoChanged() reports nothing new. Otherwise each device info would start another
            // listing.
            if (info->params[i].id != SPA_PARAM_Route || !device->routes.infoChanged(info->params[i].flags)) continue;
            device->routeListingSeq = impl->sync(locked);
            // Just a device still waiting for its first picture is moved on to the later round. A
            // settled one keeps its 0 and so is not made pending again by a change of routes.
            if (device->pendingSeq != 0) device->pendingSeq = device->routeListingSeq;
        }
    }
    // This comes after the loop above on purpose: the subscription's sync is the latest round, and
    // pendingSeq must end up holding that one, so that the routes sent for the subscription arrive
    // before the device counts as settled.
    if (!device->haveInfo) {
        device->haveInfo = true;
        std::uint32_t ids[] = {SPA_PARAM_Route};
        pw_device_subscribe_params(reinterpret_cast<pw_device*>(device->proxy), ids, 1);
        device->pendingSeq = impl->sync(locked);
    }
    impl->requestRecompute();
}

void onDeviceParam(void* data, int, std::uint32_t id, std::uint32_t index, std::uint32_t, const spa_pod* param) {
    auto* device = static_cast<Impl::Device*>(data);
    if (id != SPA_PARAM_Route) return;
    const pw::Locked& locked = device->impl->loopThread.locked();
    // When add() returns true, the listing needs a round of its own to mark its end. The sync is
    // sent after the parameter was received, and onCoreDone() closes the listing when the answer
    // comes.
    if (device->routes.add(index, pw::decodeRoute(param))) {
        device->routeListingSeq = device->impl->sync(locked);
        // Its first picture waits for its first listing.
        if (device->pendingSeq != 0) device->pendingSeq = device->routeListingSeq;
    }
    device->impl->requestRecompute();
}

const pw_device_events deviceEvents = pipewire::EventsTable<pw_device_events>(PW_VERSION_DEVICE_EVENTS)
        .on(&pw_device_events::info, onDeviceInfo)
        .on(&pw_device_events::param, onDeviceParam)
        .events;

int onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char* type, const char* value) {
    auto* impl = static_cast<Impl*>(data);
    // Keys on the core's id are the defaults of the whole graph; keys on another id belong to that
    // object. The two kinds are kept in different places, targets and defaults.
    if (subject != PW_ID_CORE) {
        // The probe is this program's own write. It goes to the echo bookkeeping alone and causes
        // neither a reconciliation nor a new snapshot.
        if (key != nullptr && std::strcmp(key, pw::heardProbeKey) == 0) {
            impl->noteMetadataHeard(impl->loopThread.locked(), subject, key, value);
            return 0;
        }
        // A stream's routing keys, which taps move and give back.
        if (key != nullptr && !Impl::Targets::isRoutingKey(key)) return 0;
        const pw::Locked& locked = impl->loopThread.locked();
        impl->noteMetadataHeard(locked, subject, key, value);
        // Indexing creates the entry if the subject is new. A removal for an unknown subject
        // therefore makes an empty entry, which is erased again below so that targets holds just
        // the subjects with a key set.
        Impl::Targets& keys = impl->targets(locked)[subject];
        if (key == nullptr) {
            keys = {};
        } else {
            *keys.slot(key) = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        if (keys.empty()) impl->targets(locked).erase(subject);
        impl->requestReconcile();
        // A move in another mixer changes the output the desktop chose for the stream.
        impl->requestRecompute();
        return 0;
    }
    const pw::Locked& locked = impl->loopThread.locked();
    impl->noteMetadataHeard(locked, subject, key, value);
    Impl::Defaults& defaults = impl->defaults(locked);
    // Clearing all of the core's keys takes the default sink with it. An empty sinkName means that
    // there is no known default, and so does a value that cannot be decoded.
    if (key == nullptr) {
        defaults.sinkName.clear();
    } else if (std::strcmp(key, "default.audio.sink") == 0) {
        defaults.sinkName = pw::decodeDefaultNodeName(type, value).value_or("");
    } else {
        // Other keys of the core change nothing in the snapshot, so they leave before a recompute
        // is asked for.
        return 0;
    }
    impl->requestRecompute();
    return 0;
}

const pw_metadata_events metadataEvents = pipewire::EventsTable<pw_metadata_events>(PW_VERSION_METADATA_EVENTS)
        .on(&pw_metadata_events::property, onMetadataProperty)
        .events;

// ---- Registry

void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
              const spa_dict* props) {
    auto* impl = static_cast<Impl*>(data);
    impl->addGlobal(impl->loopThread.locked(), id, permissions, type, version, props);
}

void onGlobalRemove(void* data, std::uint32_t id) {
    auto* impl = static_cast<Impl*>(data);
    impl->removeGlobal(impl->loopThread.locked(), id);
}

const pw_registry_events registryEvents = pipewire::EventsTable<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS)
        .on(&pw_registry_events::global, onGlobal)
        .on(&pw_registry_events::global_remove, onGlobalRemove)
        .events;

void onReconnectTimer(void* data, std::uint64_t) {
    auto* impl = static_cast<Impl*>(data);
    const pw::Locked& locked = impl->loopThread.locked();
    // connect() overwrites the core, the registry and their listener hooks, so whatever an earlier
    // connection left must be gone first. With nothing connected, teardown() finds little to do.
    impl->teardown(locked);
    if (impl->connect(locked)) return;
    ++impl->connection(locked).attempts;
    impl->log.debug("PipeWire is not reachable yet (attempt " + std::to_string(impl->connection(locked).attempts) +
                    ")");
    // The timer fires once per arming, so each failed attempt has to arm the next one.
    impl->scheduleReconnect(impl->options.reconnectInterval);
}

void onRecomputeEvent(void* data, std::uint64_t) {
    auto* impl = static_cast<Impl*>(data);
    impl->recompute(impl->loopThread.locked());
}

void onReconcileEvent(void* data, std::uint64_t) {
    auto* impl = static_cast<Impl*>(data);
    impl->reconcileGraph(impl->loopThread.locked());
}

// The loop's first event: the thread that runs it is the loop's.
void onLoopStarted(void* data, std::uint64_t) {
    auto* impl = static_cast<Impl*>(data);
    impl->loopThread.record();
    pw_thread_loop_signal(impl->loop, false);
}

void onMetadataEchoTimer(void* data, std::uint64_t) {
    auto* impl = static_cast<Impl*>(data);
    impl->checkMetadataEchoes(impl->loopThread.locked());
}

void onLinkRetryTimer(void* data, std::uint64_t) {
    auto* impl = static_cast<Impl*>(data);
    const pw::Locked& locked = impl->loopThread.locked();
    // Reset before reconciling, so that the run below finds no retry pending and can set a new
    // one.
    impl->aggregating(locked).linkRetryAt.reset();
    impl->reconcileGraph(locked);
}

}  // namespace

// Expects the negative error number PipeWire reports. With -EPIPE and the message "gone" the
// result is "gone (Broken pipe)"; a null message leaves just the part in parentheses, after a
// space.
std::string pipewire::refusalText(int res, const char* message) {
    return std::string(message != nullptr ? message : "") + " (" + spa_strerror(res) + ")";
}

// Creates the timers and events that the rest of the class arms or signals. A timer added here
// does not run until it is given a time. Each callback receives this pointer, so the Impl must
// outlive its sources.
void Impl::installSources() {
    pw_loop* events = pw_thread_loop_get_loop(loop);
    reconnectTimer = pw_loop_add_timer(events, onReconnectTimer, this);
    recomputeEvent = pw_loop_add_event(events, onRecomputeEvent, this);
    reconcileEvent = pw_loop_add_event(events, onReconcileEvent, this);
    linkRetryTimer = pw_loop_add_timer(events, onLinkRetryTimer, this);
    metadataEchoTimer = pw_loop_add_timer(events, onMetadataEchoTimer, this);
    loopStartedEvent = pw_loop_add_event(events, onLoopStarted, this);
}

void Impl::Bound::destroy() {
    // Makes a second call harmless, as when teardown() follows a bind that has already been
    // destroyed.
    if (proxy == nullptr) return;
    // The hook lives in this object and is linked into the proxy's listener list. It is unlinked
    // before the proxy goes and before the caller frees the entry, so no callback can reach a dead
    // entry.
    spa_hook_remove(&objectListener);
    pw_proxy_destroy(proxy);
    proxy = nullptr;
}

// ---- Connection

bool Impl::connect(const pw::Locked& locked) {
    // pw_context_connect() takes ownership of the properties, so they are not freed here. Null
    // properties select the default server.
    pw_properties* props = options.remoteName.empty()
                               ? nullptr
                               : pw_properties_new(PW_KEY_REMOTE_NAME, options.remoteName.c_str(), nullptr);
    connection(locked).core = pw_context_connect(context, props, 0);
    // Nothing but the core pointer has changed at this point. The caller sees the failure and
    // decides on another attempt.
    if (connection(locked).core == nullptr) return false;
    ++connection(locked).generation;
    // Serials count from the start again when the server restarts, so a serial from an earlier
    // connection may now name a different object. The IDs already issued are kept, and
    // idForSerial() uses them to avoid handing one out twice.
    objectIDs(locked).bySerial.clear();
    connection(locked).connected = true;
    connection(locked).serverVersion.clear();
    connection(locked).initialSyncDone = false;
    connection(locked).firstPictureComplete = false;
    // lastDoneSeq still holds the previous connection's number. Until the first done event of this
    // connection, reached() has to answer false, whatever that old number is.
    connection(locked).anyDone = false;
    pw_core_add_listener(connection(locked).core, &connection(locked).coreListener, &coreEvents, this);
    connection(locked).registry = pw_core_get_registry(connection(locked).core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(connection(locked).registry, &connection(locked).registryListener, &registryEvents, this);
    // Sent after the registry was requested. The server answers in order, so when this round is
    // done it has already announced the objects that existed at the time of connecting.
    connection(locked).initialSeq = sync(locked);
    return true;
}

// Brings everything back to the state before connect(), and can run at any time. The bound
// objects, the metadata and the registry are destroyed before the core: pw_core_disconnect() frees
// the core together with its proxies, and destroying one of them afterwards would touch freed
// memory.
void Impl::teardown(const pw::Locked& locked) {
    if (connection(locked).core != nullptr) log.debug("Closing the connection to PipeWire");
    // The server takes our taps, aggregates and links with the connection; nothing of them is left.
    forgetAggregates(locked);
    forgetTaps(locked);
    for (SinkWake* wake : connection(locked).wakes) wake->release();
    mirror(locked).ports.clear();
    mirror(locked).allNodes.clear();
    targets(locked).clear();
    connection(locked).staleTargetsChecked = false;
    // Zero means that no metadata bind is outstanding or answered. recompute() then leaves the
    // search for stale targets until the next bind has been answered.
    metadata(locked).seq = 0;
    // destroy() is called before the maps are cleared, so that the listener hooks inside the
    // entries are unlinked while their memory still exists.
    for (auto& [global, node] : mirror(locked).nodes) node->destroy();
    for (auto& [global, client] : mirror(locked).clients) client->destroy();
    for (auto& [global, device] : mirror(locked).devices) device->destroy();
    mirror(locked).nodes.clear();
    mirror(locked).clients.clear();
    mirror(locked).devices.clear();
    mirror(locked).links.clear();
    dropDefaultMetadata(locked);
    defaults(locked).sinkName.clear();
    if (connection(locked).registry != nullptr) {
        spa_hook_remove(&connection(locked).registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(connection(locked).registry));
        connection(locked).registry = nullptr;
    }
    if (connection(locked).core != nullptr) {
        spa_hook_remove(&connection(locked).coreListener);
        pw_core_disconnect(connection(locked).core);
        connection(locked).core = nullptr;
    }
    connection(locked).connected = false;
    connection(locked).initialSyncDone = false;
    connection(locked).firstPictureComplete = false;
}

// ---- The default metadata as heard

void Impl::bindDefaultMetadata(const pw::Locked& locked, std::uint32_t global) {
    metadata(locked).proxy = static_cast<pw_proxy*>(
        pw_registry_bind(connection(locked).registry, global, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    // On failure the proxy stays null, so the next "default" metadata to be announced is tried
    // again.
    if (metadata(locked).proxy == nullptr) return;
    metadata(locked).global = global;
    // There are two listener hooks. The index in listener names the one in use; the other, 1 -
    // listener, is for the second bind of a fresh read, since one hook cannot sit in two proxies'
    // lists at once.
    pw_proxy_add_object_listener(metadata(locked).proxy, &metadata(locked).listeners[metadata(locked).listener],
                                 &metadataEvents, this);
    // The server sends the existing keys in answer to the bind, ahead of this round's done event.
    // Once the round is reached, targets and defaults hold what was set at the time.
    metadata(locked).seq = sync(locked);
    // A new metadata (the session manager started again) is heard by every listener again.
    echoes(locked).deaf = false;
    echoes(locked).unheard.clear();
    echoes(locked).admitted = false;
    echoes(locked).probing = false;
    // Each bind gets a number. noteMetadataWritten() stores it with a write, so that an echo can
    // later show whether the write was made before or after the latest bind.
    ++echoes(locked).binds;
}

void Impl::dropDefaultMetadata(const pw::Locked& locked) {
    MetadataEchoes& heard = echoes(locked);
    // A fresh read may be under way and then owns a second proxy, listening through the other
    // hook. Both binds have to go.
    if (heard.fresh != nullptr) {
        spa_hook_remove(&metadata(locked).listeners[1 - metadata(locked).listener]);
        pw_proxy_destroy(heard.fresh);
        heard.fresh = nullptr;
    }
    // Without this, the done event of the abandoned read would still call
    // finishFreshMetadataRead(), with no fresh proxy left to take over.
    heard.freshSeq = 0;
    if (metadata(locked).proxy != nullptr) {
        spa_hook_remove(&metadata(locked).listeners[metadata(locked).listener]);
        pw_proxy_destroy(metadata(locked).proxy);
        metadata(locked).proxy = nullptr;
    }
    heard.deaf = false;
    heard.unheard.clear();
    heard.admitted = false;
    heard.probing = false;
    if (metadataEchoTimer != nullptr) {
        // An all-zero time disarms the timer.
        timespec off{};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), metadataEchoTimer, &off, nullptr, false);
    }
}

namespace {

// Arms the timer for a single run. 1.5 seconds become tv_sec 1 and tv_nsec 500000000. The wait
// must be above zero, since a zero time would disarm the timer instead.
void armTimer(pw_loop* loop, spa_source* timer, std::chrono::nanoseconds after) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
    pw_loop_update_timer(loop, timer, &value, nullptr, false);
}

}  // namespace

// Remembers a write so that noteMetadataHeard() can recognise its echo. The timer is armed just
// for the first write in an empty list; later ones share it, because checkMetadataEchoes() arms it
// again for whatever is left of the oldest write's time.
void Impl::noteMetadataWritten(const pw::Locked& locked, std::uint32_t subject, const char* key,
                               const std::optional<std::string>& value) {
    MetadataEchoes& heard = echoes(locked);
    // finishFreshMetadataRead() drops each routing key missing from freshKeys. A key written
    // during the read may not be part of what the new bind was given, and without this entry it
    // would be taken for removed.
    if (heard.fresh != nullptr) heard.freshKeys.emplace(subject, key);  // what a read under way cannot give yet
    // While deaf, the fresh reads take the place of echoes, so there is nothing to wait for.
    if (heard.deaf) return;
    if (heard.unheard.empty()) armTimer(pw_thread_loop_get_loop(loop), metadataEchoTimer, std::chrono::duration_cast<std::chrono::nanoseconds>(options.metadataEchoLimit));
    heard.unheard.push_back(UnheardWrite{subject, key, value, std::chrono::steady_clock::now(), heard.binds});
}

// Receives the changes from both listeners, the standing one and that of a fresh read. It records
// what a read has given, ends deafness, and matches the change against this program's own
// outstanding writes.
void Impl::noteMetadataHeard(const pw::Locked& locked, std::uint32_t subject, const char* key, const char* value) {
    MetadataEchoes& heard = echoes(locked);
    if (heard.fresh != nullptr && key != nullptr) heard.freshKeys.emplace(subject, key);
    if (heard.deaf && heard.fresh == nullptr) {
        // A change heard outside a fresh read: the server tells us again (or the echo was only
        // late), and binding the metadata again would only hold others' changes back meanwhile.
        heard.deaf = false;
        log.notice("The sound server tells this program of routing changes again");
    }
    if (key == nullptr) return;
    // An echo has to agree in subject, key and value; a null value stands for a removal. If the
    // same write was made twice, the older one is matched first. A change by another program finds
    // no match and is left at that.
    const auto echo = std::find_if(heard.unheard.begin(), heard.unheard.end(), [&](const UnheardWrite& write) {
        return write.subject == subject && write.key == key && write.value == (value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    });
    if (echo == heard.unheard.end()) return;
    // Writes before it that never came back changed nothing: the server handles ours in order.
    const bool probe = echo->key == pw::heardProbeKey;
    // The server handles requests in order. The echo of a write made after the latest bind
    // therefore shows that this bind has been handled as well, while the echo of an earlier write
    // says nothing about it.
    const bool afterLastBind = echo->afterBind == heard.binds;
    // Erases up to and including the match. With writes A, B and C outstanding, the echo of B
    // removes A and B, and C goes on waiting. The match's fields were read above because erasing
    // invalidates the iterator.
    heard.unheard.erase(heard.unheard.begin(), std::next(echo));
    if (afterLastBind) {
        heard.admitted = true;
        pw_thread_loop_signal(loop, false);  // an ending process may wait for it
    }
    if (probe && heard.probing) {
        heard.probing = false;
        // Removed again unwatched: it changes nothing of anyone's, and goes with our client anyway.
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(metadata(locked).proxy), subject, pw::heardProbeKey, nullptr,
                                 nullptr);
    }
}

// Writes a change that the server is bound to pass on if it passes on anything, with this
// program's own client as the subject. Returns false, with nothing written, when there is no
// metadata or the client's id is not known yet.
bool Impl::writeHeardProbe(const pw::Locked& locked, ProbeEcho echo) {
    if (metadata(locked).proxy == nullptr || connection(locked).core == nullptr) return false;
    const std::uint32_t own = pw_proxy_get_bound_id(reinterpret_cast<pw_proxy*>(pw_core_get_client(connection(locked).core)));
    if (own == SPA_ID_INVALID) return false;
    MetadataEchoes& heard = echoes(locked);
    // The number goes up with each probe, so the value differs from the one before and counts as a
    // change.
    const std::string value = std::to_string(++heard.probes);
    auto* proxy = reinterpret_cast<pw_metadata*>(metadata(locked).proxy);
    pw_metadata_set_property(proxy, own, pw::heardProbeKey, "Spa:String", value.c_str());
    // Set and removed in one go and not recorded as outstanding. If either change comes back while
    // no fresh read is under way, noteMetadataHeard() ends the deafness; if neither does, nothing
    // waits for it.
    if (echo == ProbeEcho::unwatched) {
        pw_metadata_set_property(proxy, own, pw::heardProbeKey, nullptr, nullptr);
        return true;
    }
    heard.probing = true;
    // Starts the echo timer when no other write is outstanding. A deaf state would make this call
    // record nothing, which is why both callers check for it before asking for a watched probe.
    noteMetadataWritten(locked, own, pw::heardProbeKey, value);
    return true;
}

void Impl::letMetadataBindsSettle(const pw::Locked& locked) {
    MetadataEchoes& heard = echoes(locked);
    if (!connection(locked).connected || metadata(locked).proxy == nullptr) return;
    // Longer than a call waits: the session manager may be busy, and leaving early costs every
    // other listener the metadata's changes for good.
    const timespec until = deadline(settleExtra);
    if (!heard.deaf && !heard.admitted && writeHeardProbe(locked, ProbeEcho::watched)) {
        // The echo sets admitted, a timeout of the echo makes the state deaf, and a lost
        // connection ends the wait too. Both waits in this function share one absolute deadline,
        // so together they take no longer than one of them could.
        waitLocked(locked, until, [&] { return !connection(locked).connected || heard.admitted || heard.deaf; });
    }
    // Where no write comes back, a fresh read's bind is answered once its round is (the server
    // reads nothing more of ours until then): a server taken for deaf may only have been slow.
    if (heard.fresh != nullptr) waitLocked(locked, until, [&] { return !connection(locked).connected || heard.freshSeq == 0; });
}

// Runs when the echo timer fires and moves through three stages. A write younger than the limit
// gets the rest of its time; an overdue one is followed by a probe; an overdue probe means that
// the server no longer passes changes on. From then on each run starts a fresh read and arms the
// timer again.
void Impl::checkMetadataEchoes(const pw::Locked& locked) {
    pw_loop* events = pw_thread_loop_get_loop(loop);
    if (!connection(locked).connected || metadata(locked).proxy == nullptr) return;
    MetadataEchoes& heard = echoes(locked);
    if (!heard.deaf) {
        // Returning without arming is also how the periodic reads end: once a change has been
        // heard and deaf is false, the next run finds nothing outstanding and stops here.
        if (heard.unheard.empty()) return;
        // Writes are appended in order, so the front one is the oldest. With a limit of 2 s and an
        // age of 0.5 s, the timer is armed for another 1.5 s.
        const auto age = std::chrono::steady_clock::now() - heard.unheard.front().at;
        if (age < options.metadataEchoLimit) {
            armTimer(events, metadataEchoTimer, std::chrono::duration_cast<std::chrono::nanoseconds>(options.metadataEchoLimit - age));
            return;
        }
        // Copied because the list is cleared next, and the log line still needs it. Clearing first
        // also means that the probe enters an empty list, so noteMetadataWritten() arms the timer
        // for it and this branch need not.
        const UnheardWrite unheard = heard.unheard.front();
        heard.unheard.clear();
        // A write of what the server already had comes back as nothing; a probe surely changes.
        if (!heard.probing && writeHeardProbe(locked, ProbeEcho::watched)) {
            log.debug("No change came back of " + std::to_string(unheard.subject) + " " + unheard.key + " = " +
                      unheard.value.value_or("(removed)") + "; asking with a change of our own");
            return;
        }
        // Reached when a probe was already outstanding or none could be written. The signal wakes
        // letMetadataBindsSettle(), which gives up waiting for an echo when it sees this.
        heard.deaf = true;
        heard.probing = false;
        pw_thread_loop_signal(loop, false);
        log.error("The sound server no longer tells this program of routing changes (another program left the "
                  "\"default\" metadata while binding it): reading them afresh every second meanwhile");
    }
    readMetadataAfresh(locked);
    armTimer(events, metadataEchoTimer, freshReadInterval);
}

// Binds the same metadata a second time, because a new bind is given all the keys. The changes
// arrive through onMetadataProperty() as usual while freshKeys collects their names. A read
// already under way is not doubled; it ends in finishFreshMetadataRead().
void Impl::readMetadataAfresh(const pw::Locked& locked) {
    MetadataEchoes& heard = echoes(locked);
    if (heard.fresh != nullptr || connection(locked).registry == nullptr || metadata(locked).global == 0) return;
    heard.fresh = static_cast<pw_proxy*>(pw_registry_bind(connection(locked).registry, metadata(locked).global,
                                                          PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (heard.fresh == nullptr) return;
    heard.admitted = false;  // a new bind, answered in its own time
    ++heard.binds;
    heard.freshKeys.clear();
    // Uses the hook that is free. The standing bind keeps its own until the read is complete, so
    // both can be heard in the meantime.
    pw_proxy_add_object_listener(heard.fresh, &metadata(locked).listeners[1 - metadata(locked).listener],
                                 &metadataEvents, this);
    // Answered only after the server gave the new bind every key.
    heard.freshSeq = sync(locked);
}

// Called from onCoreDone() when the read's round is answered. Values that were given are already
// in targets and defaults; what remains is to drop the keys that were not given and to let the new
// bind replace the old one.
void Impl::finishFreshMetadataRead(const pw::Locked& locked) {
    MetadataEchoes& heard = echoes(locked);
    heard.freshSeq = 0;
    // A key the read did not give is no longer there.
    for (auto it = targets(locked).begin(); it != targets(locked).end();) {
        for (const char* key : {"target.object", "target.node", pw::routingObjectBeforeKey, pw::routingNodeBeforeKey, pw::givenBackKey,
                                pw::takenFromKey}) {
            if (!heard.freshKeys.contains({it->first, key})) *it->second.slot(key) = std::nullopt;
        }
        // erase() returns the next entry, so the loop advances either way without touching an
        // erased one.
        it = it->second.empty() ? targets(locked).erase(it) : std::next(it);
    }
    if (!heard.freshKeys.contains({PW_ID_CORE, "default.audio.sink"})) defaults(locked).sinkName.clear();
    heard.freshKeys.clear();
    // The fresh bind is the metadata from now on.
    spa_hook_remove(&metadata(locked).listeners[metadata(locked).listener]);
    pw_proxy_destroy(metadata(locked).proxy);
    metadata(locked).proxy = heard.fresh;
    // Cleared before the probe below is written: its echo has to arrive with no fresh read under
    // way, or noteMetadataHeard() would not let it end the deafness.
    heard.fresh = nullptr;
    // The hook of the new bind becomes the one in use, and the other is free for the next read.
    metadata(locked).listener = 1 - metadata(locked).listener;
    // A server that was only slow (or stopped a while) passes this on: heard outside a fresh
    // read, it ends them.
    if (heard.deaf) writeHeardProbe(locked, ProbeEcho::unwatched);
    reconcileGraph(locked);
    requestRecompute();
}

void Impl::lost(const pw::Locked& locked, const char* why) {
    // The loss can be reported more than once for one connection. Just the first report is logged
    // and schedules a reconnect.
    if (!connection(locked).connected) return;
    connection(locked).connected = false;
    connection(locked).announcedLoss = true;
    log.error(std::string("Lost the connection to PipeWire (") + why + "); reconnecting every " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(options.reconnectInterval).count()) +
              " ms");
    // The core cannot go from inside its own event: the timer tears it down and reconnects.
    scheduleReconnect(std::chrono::milliseconds(1));
    // With connected already false, this publishes a snapshot that is not ready and wakes the
    // waiting threads, whose waits then end as failed.
    recompute(locked);
}

void Impl::scheduleReconnect(Duration delay) {
    // At least one nanosecond, because a zero time would disarm the timer and no reconnect would
    // follow.
    const auto nanoseconds = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count());
    timespec value{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), reconnectTimer, &value, nullptr, false);
}

// Signals an event instead of computing at once. Requests that pile up before the loop reaches the
// event are served by one run, so a burst of changes costs one snapshot.
void Impl::requestRecompute() { pw_loop_signal_event(pw_thread_loop_get_loop(loop), recomputeEvent); }

void Impl::requestReconcile() { pw_loop_signal_event(pw_thread_loop_get_loop(loop), reconcileEvent); }

// Asks the server for a done event and returns the round's number to compare with reached().
// Without a core it returns 0, the value that the pending fields use for no round.
int Impl::sync(const pw::Locked& locked) {
    return connection(locked).core != nullptr ? pw_core_sync(connection(locked).core, PW_ID_CORE, 0) : 0;
}

bool Impl::reached(const pw::Locked& locked, int seq) const {
    if (!connection(locked).anyDone) return false;
    // Sequence numbers count up per connection; the difference decides even across a wrap.
    const std::uint32_t done = static_cast<std::uint32_t>(SPA_RESULT_ASYNC_SEQ(connection(locked).lastDoneSeq));
    const std::uint32_t wanted = static_cast<std::uint32_t>(SPA_RESULT_ASYNC_SEQ(seq));
    // Done 7 and wanted 5 differ by 2, so the round is reached. Done 5 and wanted 7 give -2, which
    // the mask turns into a number near its top, so it is not. After a wrap, done 1 and wanted at
    // the mask's maximum again differ by 2 and count as reached.
    return ((done - wanted) & SPA_ASYNC_SEQ_MASK) < (SPA_ASYNC_SEQ_MASK / 2);
}

timespec Impl::deadline() const { return deadline(std::chrono::nanoseconds(0)); }

timespec Impl::deadline(std::chrono::nanoseconds extra) const {
    return after(std::chrono::duration_cast<std::chrono::nanoseconds>(options.answerTimeout) + extra);
}

// Turns a wait into an absolute time. A loop that wakes early and waits again with the same value
// therefore does not extend its deadline.
timespec Impl::after(std::chrono::nanoseconds wait) const {
    timespec abstime{};
    pw_thread_loop_get_time(loop, &abstime, wait.count());
    return abstime;
}

bool Impl::Refusals::refused(std::uint32_t proxy, int request) const {
    // A result that is not asynchronous carries no sequence number, so no recorded refusal can
    // belong to it.
    if (!SPA_RESULT_IS_ASYNC(request)) return false;
    const int seq = SPA_RESULT_ASYNC_SEQ(request);
    return std::any_of(latest.begin(), latest.end(), [&](const Refusal& r) { return r.proxy == proxy && r.seq == seq; });
}

// One round trip. The server answers in order, so true means that it has handled the requests made
// before this call. onCoreDone() also recomputes before it wakes anyone, so the snapshot already
// holds what they changed.
bool Impl::confirmed(const pw::Locked& locked, std::string_view what) {
    const int seq = sync(locked);
    // A seq of 0 means that there is no connection, and fails without waiting. A connection lost
    // during the wait ends up in the same error.
    if (seq != 0 && waitLocked(locked, deadline(), [&] { return reached(locked, seq); })) return true;
    log.error("The sound server did not answer in time: " + std::string(what));
    return false;
}

namespace {

// Set per thread, while the counter below is shared by all of them. The counter is atomic because
// it is read without the loop lock; relaxed order is enough, as no other data depends on it.
thread_local bool threadNeverWaits = false;
std::atomic<std::uint64_t> waitsOnMarkedThreads{0};

}  // namespace

void PipeWireAudioHardware::setThreadNeverWaits(bool neverWaits) { threadNeverWaits = neverWaits; }

std::uint64_t PipeWireAudioHardware::waitsOnNeverWaitingThreads() {
    return waitsOnMarkedThreads.load(std::memory_order_relaxed);
}

void Impl::noteWait(std::string_view what) const {
    if (!threadNeverWaits) return;
    // The first is logged; a stopped server would make every later one of the same call another line.
    if (waitsOnMarkedThreads.fetch_add(1, std::memory_order_relaxed) == 0) {
        log.error("A thread that must never wait on the sound server waited for it: " + std::string(what));
    }
}

// Waits until done() holds, the connection is lost or the absolute time passes. The wait gives up
// the loop lock, so iterators and pointers into the mirror taken before the call may be invalid
// after it. The loop's own thread must not wait here, since it is the one that delivers the
// answers.
bool Impl::waitLocked(const pw::Locked& locked, const timespec& until, const std::function<bool()>& done) {
    // Counted just when the thread is really about to block: a condition that already holds, or a
    // lost connection, returns at once.
    if (!done() && connection(locked).connected) noteWait("an answer");
    // The signal is shared by everything that waits on this loop, so waking up does not mean that
    // this condition came true. It is tested again each time.
    while (!done()) {
        if (!connection(locked).connected) return false;
        // A non-zero result means the time ran out. The condition is tested once more, because it
        // may have come true while the lock was being taken back.
        if (pw_thread_loop_timed_wait_full(loop, const_cast<timespec*>(&until)) != 0) return done();
    }
    return true;
}

// ---- Registry mirror

void Impl::addGlobal(const pw::Locked& locked, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t, const spa_dict* props) {
    // A serial that is missing or cannot be parsed becomes 0, which idForSerial() takes as none.
    const std::uint64_t serial = pw::parseUnsigned(props != nullptr ? spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL) : nullptr,
                                                   UINT64_MAX)
                                     .value_or(0);
    // Binds an object and returns its filled entry, or an empty pointer if the bind fails. The
    // entry is filled in before the listener is added because the callbacks use its fields. They
    // get the address of the heap object, which stays the same when the unique_ptr is moved into
    // its map.
    auto bind = [&](auto entry, const char* bindType, std::uint32_t bindVersion, const void* events) {
        entry->impl = this;
        entry->global = id;
        entry->serial = serial;
        entry->permissions = permissions;
        entry->proxy =
            static_cast<pw_proxy*>(pw_registry_bind(connection(locked).registry, id, bindType, bindVersion, 0));
        if (entry->proxy == nullptr) return decltype(entry){};
        pw_proxy_add_object_listener(entry->proxy, &entry->objectListener, events, entry.get());
        entry->pendingSeq = sync(locked);
        return entry;
    };
    if (isType(type, PW_TYPE_INTERFACE_Node)) {
        const std::optional<std::uint64_t> clientID = pw::decodeTargetNumber(lookup(props, PW_KEY_CLIENT_ID).c_str());
        // Each node is noted here, whatever its class; just sinks and playback streams are bound
        // below. recompute() needs the rest to find the aggregate nodes of this program's own
        // processes.
        mirror(locked).allNodes[id] =
            AnyNode{serial, lookup(props, PW_KEY_NODE_NAME),
                    clientID ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*clientID)) : std::nullopt};
        // Wakes a thread that may be waiting for a node to appear, before the return for the
        // unbound classes.
        pw_thread_loop_signal(loop, false);
        const std::string mediaClass = lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass != "Audio/Sink" && mediaClass != "Stream/Output/Audio") return;
        if (auto node = bind(std::make_unique<Node>(), PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodeEvents)) {
            // What the registry says already names the stream's client, until the full info arrives.
            node->description = pw::decodeNodeProperties(props);
            node->description.serial = serial;
            node->description.mediaClass = mediaClass;
            mirror(locked).nodes[id] = std::move(node);
            if (mediaClass == "Stream/Output/Audio") requestReconcile();
        }
    } else if (isType(type, PW_TYPE_INTERFACE_Port)) {
        mirror(locked).ports[id] = Port{pw::decodePortProperties(props)};
        for (auto& [output, holding] : tapping(locked).holding) adoptHoldingNode(locked, holding);
        requestReconcile();
        pw_thread_loop_signal(loop, false);
    } else if (isType(type, PW_TYPE_INTERFACE_Client)) {
        if (auto client = bind(std::make_unique<Client>(), PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, &clientEvents)) {
            mirror(locked).clients[id] = std::move(client);
        }
    } else if (isType(type, PW_TYPE_INTERFACE_Device)) {
        if (lookup(props, PW_KEY_MEDIA_CLASS) != "Audio/Device") return;
        if (auto device = bind(std::make_unique<Device>(), PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &deviceEvents)) {
            mirror(locked).devices[id] = std::move(device);
        }
    } else if (isType(type, PW_TYPE_INTERFACE_Link)) {
        Link link;
        // An id that is missing or out of range becomes 0.
        link.outputNode = static_cast<std::uint32_t>(
            pw::parseUnsigned(props != nullptr ? spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE) : nullptr, UINT32_MAX).value_or(0));
        link.inputNode = static_cast<std::uint32_t>(
            pw::parseUnsigned(props != nullptr ? spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE) : nullptr, UINT32_MAX).value_or(0));
        mirror(locked).links[id] = link;
        // Among the reconciliation's steps: the search for links the session manager left behind.
        requestReconcile();
        requestRecompute();
    } else if (isType(type, PW_TYPE_INTERFACE_Metadata)) {
        // Once a "default" metadata is bound, another of that name is ignored. When the bound one
        // goes, removeGlobal() drops it and the next one announced is taken.
        if (lookup(props, "metadata.name") != "default" || metadata(locked).proxy != nullptr) return;
        bindDefaultMetadata(locked, id);
    }
}

// The server tells just the id and not the kind of object, so each map is tried in turn; those
// without the id are left as they are.
void Impl::removeGlobal(const pw::Locked& locked, std::uint32_t id) {
    auto drop = [&](auto& entries) {
        auto found = entries.find(id);
        if (found == entries.end()) return;
        found->second->destroy();
        entries.erase(found);
    };
    drop(mirror(locked).nodes);
    drop(mirror(locked).clients);
    drop(mirror(locked).devices);
    if (const auto link = mirror(locked).links.find(id); link != mirror(locked).links.end()) {
        // Copied before the erase, which frees the link that holds it. The link must already be
        // gone when the steps below look at what still leads into that node.
        const std::uint32_t inputNode = link->second.inputNode;
        mirror(locked).links.erase(link);
        retryLinksInto(locked, inputNode);
        if (const auto output = mirror(locked).nodes.find(inputNode); output != mirror(locked).nodes.end() && output->second->description.isSink()) {
            readInputsOfStreamsOffTheirOutputs(locked);
        }
    }
    mirror(locked).allNodes.erase(id);
    mirror(locked).ports.erase(id);
    targets(locked).erase(id);
    for (auto& [output, holding] : tapping(locked).holding) {
        if (holding.global != SPA_ID_INVALID && id == holding.global) {
            holdingNodeLost(locked, holding, "removed from the server", true);
            break;
        }
    }
    requestReconcile();
    // The keys went with the metadata, so the default sink is unknown until another metadata is
    // announced and bound.
    if (metadata(locked).proxy != nullptr && id == metadata(locked).global) {
        dropDefaultMetadata(locked);
        defaults(locked).sinkName.clear();
    }
    requestRecompute();
}

// Gives an object the same ID each time it is asked for within one connection. connect() clears
// bySerial but not issued, so an object met again after a reconnect finds its serial's ID taken
// and gets a number from the counter.
AudioObjectID Impl::idForSerial(const pw::Locked& locked, std::uint64_t serial, std::uint32_t global) {
    // A node without a serial (a server that does not send one) is keyed by its global id within
    // this connection; serials are below 2^63 in practice, so the two keys never meet.
    const std::uint64_t key = serial != 0 ? serial : (1ull << 63) | (connection(locked).generation << 32) | global;
    ObjectIDs& ids = objectIDs(locked);
    // One lookup both finds and reserves the key. The 0 is a placeholder until the ID is stored at
    // the end.
    auto [it, inserted] = ids.bySerial.try_emplace(key, 0);
    if (!inserted) return it->second;
    // Derived from the serial, every process connected to the same server numbers an object
    // alike (the quit service uses the app's IDs). A restarted server counts its serials anew:
    // an ID this process already handed out is never given to another object, so such a
    // collision takes a number of our own counter instead.
    AudioObjectID id = 0;
    // Keeps the derived IDs below counterBase, where the counter's range begins. A serial too
    // large for the gap leaves id at 0 and takes a counter number.
    if (serial != 0 && serial < pw::objectIDs::counterBase - pw::objectIDs::serialBase) {
        id = pw::objectIDs::serialBase + static_cast<AudioObjectID>(serial);
    }
    if (id == 0 || ids.issued.contains(id)) {
        id = ids.fromCounter();
    } else {
        ids.issued.insert(id);
    }
    it->second = id;
    return id;
}

// The pointer leads into the mirror, so it is good just while the lock is held and the device
// stays announced. Null when the node names no device or the device is not in the mirror.
const Impl::Device* Impl::deviceOf(const pw::Locked& locked, const Node& node) const {
    if (!node.description.deviceID) return nullptr;
    auto found = mirror(locked).devices.find(*node.description.deviceID);
    return found != mirror(locked).devices.end() ? found->second.get() : nullptr;
}

// Finds the card's route that carries this node's volume. A matching route without channel volumes
// is passed over, and with a null result recompute() falls back to the node's own volume.
const pw::RouteState* Impl::routeOf(const pw::Locked& locked, const Node& node) const {
    const Device* device = deviceOf(locked, node);
    if (device == nullptr || !node.description.routeDevice) return nullptr;
    for (const pw::RouteState& route : device->routes.routes()) {
        if (route.device == *node.description.routeDevice && route.volume && !route.volume->channelVolumes.empty()) {
            return &route;
        }
    }
    return nullptr;
}

// Goes from the strongest identity to the weakest: portal, stream, client, desktop entry, then a
// made-up name. Binary "player" with the name "Radio" gives "exe:player/Radio"; binary "player"
// also named "player" gives "exe:player"; with neither, pid 1234 gives "pid:1234".
std::string Impl::bundleIDOf(const pw::Locked& locked, std::int32_t pid, const pw::NodeDescription& stream,
                             const pw::ClientDescription* client) {
    // A sandboxed application's id comes from the portal, not from the application, and names its
    // desktop entry: it goes before what the application says of itself.
    if (client != nullptr && !client->portalAppID.empty()) return client->portalAppID;
    if (!stream.applicationID.empty()) return stream.applicationID;
    if (client != nullptr && !client->applicationID.empty()) return client->applicationID;
    std::string binary = client != nullptr ? client->processBinary : std::string();
    if (binary.empty()) binary = stream.processBinary;
    if (options.desktopEntryLookup) {
        const std::string snap = client != nullptr ? client->snapName : std::string();
        auto key = std::make_tuple(pid, binary, snap);
        auto cached = mirror(locked).lookedUpBundleIDs.find(key);
        // A lookup that found nothing is stored as "", so it is not repeated with each snapshot.
        // recompute() removes the entries of pids that no longer play.
        if (cached == mirror(locked).lookedUpBundleIDs.end()) {
            std::optional<std::string> found = options.desktopEntryLookup(PipeWireClientIdentity{pid, binary, snap});
            cached = mirror(locked).lookedUpBundleIDs.emplace(key, found.value_or("")).first;
        }
        if (!cached->second.empty()) return cached->second;
    }
    // Without an entry the name the application gives itself tells it apart, as in the desktop's
    // mixers: two programs run by one interpreter or player are two applications. A binary never
    // holds '/', so the two parts stay apart.
    std::string name = !stream.applicationName.empty() || client == nullptr ? stream.applicationName : client->applicationName;
    if (name == binary) name.clear();
    if (!binary.empty()) return "exe:" + binary + (name.empty() ? "" : "/" + name);
    if (!name.empty()) return "name:" + name;
    return "pid:" + std::to_string(pid);
}

// Builds a whole new snapshot beside the published one and swaps it in at the end. Sinks come
// first, then the default output, the processes, and last the taps and aggregates, since each step
// reads what the ones before it filled in. Connection state decides whether there is any content
// at all.
void Impl::recompute(const pw::Locked& locked) {
    auto next = std::make_shared<pw::Published>();
    const std::shared_ptr<const pw::Published> before = snapshot();
    auto pending = [](const auto& entries) {
        return std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return !entry.second->complete(); });
    };
    // The routing metadata's keys too, where there is one: its bind is then answered as well (the
    // server read nothing more of ours until it was), so a process of ours that goes on from here
    // and is killed cannot leave the server holding its changes back from everyone.
    if (connection(locked).connected && connection(locked).initialSyncDone && !pending(mirror(locked).nodes) &&
        !pending(mirror(locked).clients) && !pending(mirror(locked).devices) &&
        (metadata(locked).proxy == nullptr || metadataKnown(locked)))
        connection(locked).firstPictureComplete = true;
    // firstPictureComplete stays true until the connection is opened anew or torn down. An object
    // that appears later and is still pending is left out by itself, without making the whole
    // snapshot unready. An unready snapshot has empty lists.
    next->ready = connection(locked).connected && connection(locked).firstPictureComplete;
    if (next->ready) {
        Defaults& chosen = defaults(locked);
        std::map<std::uint32_t, AudioObjectID> sinkIDs;  // by global
        for (const auto& [global, node] : mirror(locked).nodes) {
            if (!node->description.isSink() || !node->complete()) continue;
            const pw::NodeDescription& d = node->description;
            const Device* device = deviceOf(locked, *node);
            // Its card's volumes may stand in for its own: shown once the card's info came too.
            if (device != nullptr && !device->complete()) continue;
            const pw::RouteState* route = routeOf(locked, *node);
            pw::DeviceView view;
            view.id = idForSerial(locked, node->serial, global);
            view.global = global;
            view.serial = node->serial;
            view.uid = pw::deviceUIDOf(d);
            view.nodeName = d.name;
            view.name = d.description;
            view.manufacturer = device != nullptr ? device->description.vendor : "";
            view.transport = pw::transportOf(d, device != nullptr ? &device->description : nullptr);
            view.sampleRate = d.sampleRate > 0 ? d.sampleRate : 48000.0;
            // The route's volume goes before the node's own. With neither, volumes stays empty and
            // the channel count below does without it.
            const pw::VolumeState* volume = route != nullptr ? &*route->volume : (node->volume ? &*node->volume : nullptr);
            if (volume != nullptr) {
                for (float linear : volume->channelVolumes) view.volumes.push_back(pw::cubicFromLinear(linear));
                if (view.volumes.size() > pw::maxChannels) view.volumes.resize(pw::maxChannels);
                view.mute = volume->mute;
            }
            // The declared count comes first, then the number of volumes, then stereo. No declared
            // count and six volumes give 6.
            view.channels = d.channels != 0 ? d.channels : view.volumes.empty() ? 2 : static_cast<std::uint32_t>(view.volumes.size());
            view.running = node->state == PW_NODE_STATE_RUNNING;
            view.viaRoute = route != nullptr;
            // When the volume belongs to a route, it is set through the card, so the card's
            // permission counts. device cannot be null there, because routeOf() finds a route by
            // way of the device.
            view.writable = ((route != nullptr ? device->permissions : node->permissions) & PW_PERM_W) != 0;
            sinkIDs[global] = view.id;
            next->devices.push_back(std::move(view));
        }
        std::sort(next->devices.begin(), next->devices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        for (const pw::DeviceView& device : next->devices) {
            if (!chosen.sinkName.empty() && device.nodeName == chosen.sinkName) next->defaultOutput = device.id;
        }
        // A separate choice of system output lasts until the default output changes.
        if (next->defaultOutput != before->defaultOutput) chosen.systemOutputChoice = 0;
        // A chosen device that is not listed at the moment is replaced by the default in this
        // snapshot, but the choice itself is kept and applies again if the device returns.
        const bool choiceListed = chosen.systemOutputChoice != 0 && next->device(chosen.systemOutputChoice) != nullptr;
        next->systemOutput = choiceListed ? chosen.systemOutputChoice : next->defaultOutput;

        // One process object per pid with a playback stream, in the order of their streams' serials.
        std::map<std::int32_t, pw::ProcessView> byPid;
        std::map<std::int32_t, std::uint64_t> firstSerial;
        for (const auto& [global, node] : mirror(locked).nodes) {
            if (!node->description.isPlaybackStream() || !node->complete()) continue;
            const Client* client = nullptr;
            if (node->description.clientID) {
                auto found = mirror(locked).clients.find(*node->description.clientID);
                if (found != mirror(locked).clients.end()) client = found->second.get();
            }
            // Named after its client: shown once the client's info came too.
            if (client != nullptr && !client->complete()) continue;
            std::optional<std::int32_t> pid = client != nullptr ? client->description.pid : std::nullopt;
            // A PulseAudio client's pid is on its stream when its client does not carry one.
            if (!pid) pid = node->description.processID;
            if (!pid) continue;
            // Several streams of one process share this entry. Their outputs are joined, and one
            // running stream makes the process running.
            pw::ProcessView& process = byPid[*pid];
            process.pid = *pid;
            process.running = process.running || node->state == PW_NODE_STATE_RUNNING;
            bool linked = false;
            for (const auto& [linkID, link] : mirror(locked).links) {
                if (link.outputNode != global) continue;
                auto sink = sinkIDs.find(link.inputNode);
                if (sink == sinkIDs.end()) continue;
                linked = true;
                // Links connect ports, so a stereo stream usually has two of them to the same
                // sink. The check lists that sink once.
                if (std::find(process.devices.begin(), process.devices.end(), sink->second) == process.devices.end()) {
                    process.devices.push_back(sink->second);
                }
            }
            // A stream without a link to a listed sink is counted as playing to the default
            // output.
            if (!linked && next->defaultOutput != 0 &&
                std::find(process.devices.begin(), process.devices.end(), next->defaultOutput) == process.devices.end()) {
                process.devices.push_back(next->defaultOutput);
            }
            // The first stream with a chosen output that is a listed sink decides for the whole
            // process.
            if (process.chosenOutput == 0) {
                if (const std::optional<std::uint32_t> chosen = chosenOutputOf(locked, global)) {
                    if (auto sink = sinkIDs.find(*chosen); sink != sinkIDs.end()) process.chosenOutput = sink->second;
                }
            }
            auto first = firstSerial.find(*pid);
            // The names come from the stream with the lowest serial, whatever order the map gives
            // them in. With serials 52 and 40, those of 40 are kept, so further streams do not
            // rename the process.
            if (first == firstSerial.end() || node->serial < first->second) {
                firstSerial[*pid] = node->serial;
                process.bundleID =
                    bundleIDOf(locked, *pid, node->description, client != nullptr ? &client->description : nullptr);
                process.applicationName = !node->description.applicationName.empty() || client == nullptr
                                              ? node->description.applicationName
                                              : client->description.applicationName;
                process.applicationIconName = !node->description.applicationIconName.empty() || client == nullptr
                                                  ? node->description.applicationIconName
                                                  : client->description.applicationIconName;
            }
        }
        // Our own processes play through aggregate filters, not streams: each counts as a process
        // too (by its client's checked pid), so that another of ours (the quit service, the app)
        // can name it to leave it out.
        for (const auto& [global, node] : mirror(locked).allNodes) {
            if (!node.clientID || !node.name.starts_with(pw::aggregateNodePrefix)) continue;
            const auto client = mirror(locked).clients.find(*node.clientID);
            if (client == mirror(locked).clients.end() || !client->second->description.pid) continue;
            const std::int32_t pid = *client->second->description.pid;
            if (!byPid.contains(pid)) byPid[pid].pid = pid;
        }
        // A pid's program is looked up again once the pid plays anew: it may be another program's.
        std::erase_if(mirror(locked).lookedUpBundleIDs,
                      [&](const auto& entry) { return !byPid.contains(std::get<0>(entry.first)); });
        // This process is listed even when it plays nothing, and its bundle ID comes from the
        // options, whatever its streams said.
        byPid[ownPid].pid = ownPid;
        byPid[ownPid].bundleID = options.clientBundleID;
        for (auto& [pid, process] : byPid) {
            process.id = pw::processObjectID(pid);
            const pw::ProcessView* was = before->process(process.id);
            // Compared with the snapshot before, so that the line is logged when the choice
            // changes and not at each recompute. A process that was not listed counts as having
            // had no choice.
            if (process.chosenOutput != (was != nullptr ? was->chosenOutput : 0)) {
                log.info("The desktop sends process " + std::to_string(pid) + " to " +
                         (process.chosenOutput != 0 ? "output " + std::to_string(process.chosenOutput) : std::string("the default output")));
            }
            std::sort(process.devices.begin(), process.devices.end());
            next->processes.push_back(std::move(process));
        }
        std::sort(next->processes.begin(), next->processes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    }
    if (next->ready) {
        // Just after the metadata's round is answered is targets known to hold the keys that were
        // already set. Before that, a stale key could be missed. A seq of 0 means that no metadata
        // was bound.
        if (metadata(locked).seq != 0 && reached(locked, metadata(locked).seq)) removeStaleTargets(locked);
        next->taps = tapViews(locked, *next);
        next->aggregates = aggregateViews(locked, *next);
    }
    // Taken while both snapshots are at hand: next is moved away below and must not be used after
    // that.
    std::vector<pw::Notification> changes = pw::differences(*before, *next);
    if (next->ready && !before->ready) {
        if (connection(locked).announcedLoss) log.notice("Reconnected to PipeWire");
        connection(locked).announcedLoss = false;
    }
    if (next->ready) requestHoldingNodesOfOutputs(locked);
    {
        // The mutex covers just the swap of the pointer. Readers that hold the old snapshot keep
        // it alive through their shared_ptr.
        std::lock_guard lock(publishedMutex);
        published = std::move(next);
    }
    // Delivered after the swap, so that a listener that reads the snapshot finds the state it is
    // told about, and outside the mutex, so that it can read without blocking on it.
    deliver(changes);
    pw_thread_loop_signal(loop, false);
}

}  // namespace tessaly
