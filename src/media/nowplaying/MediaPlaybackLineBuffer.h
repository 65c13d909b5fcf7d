#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Splits the adapter's stream output into lines. Holds at most `capacity` pending bytes: a chunk
// that takes the pending bytes beyond it discards them all, complete lines of that chunk included.
// Any thread (the lock keeps it whole).
class MediaPlaybackLineBuffer {
public:
    static constexpr std::size_t capacity = 262144;

    // The lines `chunk` completes, in order, each without its line feed (a carriage return stays;
    // an empty line is returned as an empty line).
    std::vector<std::string> append(std::string_view chunk);

private:
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace tessaly
