#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tessaly {

class SettingsStore;

// The memory of a pending return to an output the user lost (a headset unplugged, a Bluetooth
// device dropped), kept in the settings store under keys::pendingOutputReconnect so that the return
// survives a restart of the program. Main thread only; the controller owns one.
class OutputReconnectRecovery {
public:
    struct State {
        // The output to return to; never empty, never a temporary output.
        std::string originalUID;
        // The substitute while the lost output is away.
        std::optional<std::string> fallbackUID;
        // The software output the system was routed to meanwhile; set and cleared by the
        // controller, carried over unchanged here.
        std::optional<std::string> softwareUID;

        friend bool operator==(const State&, const State&) = default;

        // Compact JSON, members in field order, absent optionals left out. Throws on text that
        // cannot be encoded (invalid UTF-8).
        std::string encoded() const;
        // nullopt unless "originalUID" is a string and the other members, when present, are strings.
        static std::optional<State> decode(std::string_view text);
    };

    // Loads the pending state; a stored temporary output is repaired from the output history.
    explicit OutputReconnectRecovery(SettingsStore& defaults);

    // Starts a pending return to `originalUID`, the output that was just lost; `systemUID` is the
    // system's default output now, if any.
    void begin(const std::string& originalUID, const std::optional<std::string>& systemUID);
    // Records the output the controller switched to as the substitute.
    void useFallback(const std::string& uid);
    // The UID to return to given the system's current output and every output present, or
    // nullopt; ends the pending return when the system settled on a third output while the
    // substitute is still present.
    std::optional<std::string> resume(const std::optional<std::string>& systemUID,
                                      const std::set<std::string>& available);
    // Writes the pending state (the controller calls it after rewriting `state` itself).
    void save();

    // The pending return; absent when none. The controller may read and rewrite it, then save().
    std::optional<State> state;

private:
    void clear();

    SettingsStore* defaults_;
};

// The output on which the running disconnect silencer hands over to the engine; the controller
// stops the silencer once a healthy bridge plays there.
struct OutputRecoverySilenceHandoff {
    std::optional<std::uint32_t> outputID;
};

}  // namespace tessaly
