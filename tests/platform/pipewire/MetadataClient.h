#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

// One long-lived client of the server's "default" metadata, for reading and writing it from a test
// without a tool per look. PipeWire holds every change of that metadata back from all established
// listeners (the session manager's policy included) while any bind of it waits for the session
// manager's answer, and for good when the binder leaves before that answer. So this client binds it
// once, counts as ready only once the server has admitted the bind (a write of its own heard back:
// the session manager answers the bind's ping before it passes the write on), and stays.
class MetadataClient {
public:
    struct Entry {
        std::uint32_t subject = 0;
        std::string key;
        std::string type;
        std::string value;
    };

    // Connects to the server the environment names (a PrivatePipeWire's while it lives) and waits
    // for the bind's admission; check ready(). `onceBound` runs once the server has taken the bind,
    // before the session manager's answer admits it.
    explicit MetadataClient(const std::function<void()>& onceBound = {});
    ~MetadataClient();
    MetadataClient(const MetadataClient&) = delete;
    MetadataClient& operator=(const MetadataClient&) = delete;

    // Bound and admitted; else why not.
    bool ready() const;
    std::string error() const;
    // Every key as the server told this client.
    std::vector<Entry> entries() const;
    std::optional<std::string> value(std::uint32_t subject, const std::string& key) const;
    // Sets a key (or removes it: nullopt) and waits until the server tells it back; whether it did.
    bool set(std::uint32_t subject, const std::string& key, const std::optional<std::string>& value,
             const std::string& type = {});
    // Asks for a key's change and waits only until the server has taken the request (the session
    // manager makes the change in its own time); whether it did.
    bool send(std::uint32_t subject, const std::string& key, const std::string& value, const std::string& type);
    // Whether the server still tells established listeners of this metadata's changes: a key on
    // this client's own object, set and removed again, heard back both times.
    bool hearsChanges(std::chrono::seconds within = std::chrono::seconds(30));
    // How many changes the server told this client of so far.
    std::uint64_t changesHeard() const;
    // This client's object in the server (the subject of its own probe key).
    std::uint32_t ownID() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tessaly::test
