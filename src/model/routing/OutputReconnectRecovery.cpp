/*
 * Keeps track of one pending return to a lost output. begin() records the lost output,
 * useFallback() notes the substitute, and resume() compares the system's current output with both
 * to decide whether to go back, wait or give up. Changes made by these methods go straight to
 * save() or clear(), and the constructor reads the stored form back.
 */
#include "model/routing/OutputReconnectRecovery.h"

#include "model/routing/TemporaryOutputRoutePolicy.h"
#include "foundation/Json.h"
#include "model/SettingsKeys.h"

namespace tessaly {

std::string OutputReconnectRecovery::State::encoded() const {
    OrderedJson object;
    object["originalUID"] = originalUID;
    json::putOptional(object, "fallbackUID", fallbackUID);
    json::putOptional(object, "softwareUID", softwareUID);
    return object.dump();
}

std::optional<OutputReconnectRecovery::State> OutputReconnectRecovery::State::decode(std::string_view text) {
    try {
        Json object = json::parse(text);
        // Valid JSON may also be an array or a number, which has no members to read.
        if (!object.is_object()) return std::nullopt;
        return State{json::required<std::string>(object, "originalUID"),
                     json::optional<std::string>(object, "fallbackUID"),
                     json::optional<std::string>(object, "softwareUID")};
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

OutputReconnectRecovery::OutputReconnectRecovery(SettingsStore& defaults) : defaults_(&defaults) {
    auto data = readOptional(defaults, keys::pendingOutputReconnect);
    if (!data) return;
    auto stored = State::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // An unreadable or empty value is ignored but left in place until the next begin() replaces it.
    if (!stored || stored->originalUID.empty()) return;
    if (!TemporaryOutputRoutePolicy::isTemporary(stored->originalUID)) {
        state = std::move(stored);
        return;
    }
    // A temporary output is no place to return to, so the history supplies a real one. The
    // repaired state is saved at once, with its other two members unchanged.
    if (auto real = TemporaryOutputRoutePolicy::restorationUID(defaults)) {
        stored->originalUID = *real;
        state = std::move(stored);
        save();
    } else {
        // Without a real output in the history there is no target, so `state` stays empty and the
        // stored value goes too.
        remove(defaults, keys::pendingOutputReconnect);
    }
}

void OutputReconnectRecovery::begin(const std::string& originalUID, const std::optional<std::string>& systemUID) {
    if (originalUID.empty()) return;
    std::string returnUID = originalUID;
    if (TemporaryOutputRoutePolicy::isTemporary(originalUID)) {
        // An earlier pending return comes before the history. If the headset was lost first and a
        // temporary output is lost next, the return still aims at the headset.
        if (state) {
            returnUID = state->originalUID;
        } else if (auto real = TemporaryOutputRoutePolicy::restorationUID(*defaults_)) {
            returnUID = *real;
        } else {
            clear();
            return;
        }
    }
    // Replaces the whole state: the current system output becomes the first substitute, and an
    // earlier softwareUID is dropped.
    state = State{returnUID, systemUID, std::nullopt};
    save();
}

void OutputReconnectRecovery::useFallback(const std::string& uid) {
    // The original cannot be its own substitute; recording it would blur the comparison in
    // resume().
    if (!state || uid == state->originalUID) return;
    state->fallbackUID = uid;
    save();
}

std::optional<std::string> OutputReconnectRecovery::resume(const std::optional<std::string>& systemUID,
                                                           const std::set<std::string>& available) {
    if (!state || !systemUID) return std::nullopt;
    // The remote-desktop output is not read as the user's choice, so the return stays pending and
    // no target is given.
    if (*systemUID == TemporaryOutputRoutePolicy::remoteDesktopOutputUID) return std::nullopt;
    // Must come before the substitute test, which would otherwise take the original for a third
    // output and end the return.
    if (*systemUID == state->originalUID) return state->originalUID;
    const auto& fallback = state->fallbackUID;
    // With original A, substitute B and system output C, the return ends if B is present; if B is
    // gone, A is still the answer. `available` is consulted for the substitute only, so the caller
    // must check that the returned output is present. `fallback` refers into `state` and must not
    // be used after clear().
    if (fallback && *systemUID != *fallback && available.contains(*fallback)) {
        // The system settled on a third output while the substitute is still there: the user chose it.
        clear();
        return std::nullopt;
    }
    return state->originalUID;
}

void OutputReconnectRecovery::save() {
    // Only meaningful while a return is pending; without one the stored form is "no key".
    if (!state) {
        remove(*defaults_, keys::pendingOutputReconnect);
        return;
    }
    std::string text;
    try {
        text = state->encoded();
    } catch (const Json::exception&) {
        return;  // Not encodable (invalid UTF-8): the stored value stays as it was.
    }
    write(*defaults_, keys::pendingOutputReconnect, Bytes(text.begin(), text.end()));
}

void OutputReconnectRecovery::clear() {
    state.reset();
    remove(*defaults_, keys::pendingOutputReconnect);
}

}  // namespace tessaly
