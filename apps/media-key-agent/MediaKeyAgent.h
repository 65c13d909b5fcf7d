#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <string_view>

namespace tessaly {

// The media-key agent: grabs the volume and mute keys on the root window, so that no other client
// sees them, and writes one word per press on standard output ("ready", "heartbeat", "up", "down",
// "mute", "suspended", "unavailable", "disabled"). One thread; one poll() loop over the X
// connection, standard input and the heartbeat deadline.
class MediaKeyAgent {
public:
    MediaKeyAgent() = default;
    ~MediaKeyAgent();
    MediaKeyAgent(const MediaKeyAgent&) = delete;
    MediaKeyAgent& operator=(const MediaKeyAgent&) = delete;

    // Runs until standard input ends (0), a settings program comes to the front (0), the keys
    // cannot be grabbed (1) or the display goes away (1). Returns the exit status.
    int run();

    // Writes `word` and a line feed with one write().
    static void emit(std::string_view word);

private:
    enum class Step { keepRunning, exitSuccess, exitFailure };

    bool connect();
    bool grabKeys();
    bool settingsProgramIsActive();
    Step handleEvents();
    Step readStandardInput();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_key_symbols_t* keySymbols_ = nullptr;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
};

}  // namespace tessaly
