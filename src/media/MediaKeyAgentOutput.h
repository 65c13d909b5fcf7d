#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Assembles the media-key agent's output into lines. A read may end inside a line: its text waits
// for the next chunk, so that no word is lost after the agent already swallowed its key. Line ends
// are line feed, vertical tab, form feed, carriage return (a carriage return and line feed count
// once), U+0085, U+2028 and U+2029; empty lines and lines that are not UTF-8 are dropped. More than
// `pendingLimit` bytes without a line end are dropped whole. One per agent launch; any thread, one
// at a time.
class MediaKeyAgentOutput {
public:
    static constexpr std::size_t pendingLimit = 4096;

    // The complete lines that `chunk` finishes, in order.
    std::vector<std::string> append(std::string_view chunk);
    std::size_t pendingSize() const { return pending_.size(); }

private:
    std::string pending_;
};

}  // namespace tessaly
