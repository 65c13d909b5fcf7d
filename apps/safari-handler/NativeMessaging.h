#pragma once

#include "foundation/text/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The framing of a browser's native messages: a 4-byte length in the machine's byte order, then
// that many bytes of UTF-8 JSON. The browser starts the host once per message, with the message on
// its standard input, and reads the reply from its standard output in the same framing.
namespace tessaly::NativeMessaging {

// A declared length above this is not read at all.
inline constexpr std::uint32_t frameMaximumBytes = 1024 * 1024;

// The message object of a frame's body; none for text that is not a JSON object.
std::optional<Json> messageOfBody(std::string_view body);
// The message of one frame at the start of `bytes`; none without a whole frame, for a declared
// length above the limit, or for a body that is not a JSON object.
std::optional<Json> messageOfFrame(std::string_view bytes);
// Reads one frame from a descriptor, reading no more than its header and its declared body.
std::optional<Json> readMessage(int fd);

// The frame of a reply: its compact JSON text behind its length.
std::string frame(const Json& reply);
// Writes the whole frame; false when the descriptor refused it.
bool writeMessage(int fd, const Json& reply);

}  // namespace tessaly::NativeMessaging
