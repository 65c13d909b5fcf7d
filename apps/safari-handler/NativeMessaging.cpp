/*
 * Reads and writes length-prefixed JSON messages over file descriptors. On the way in,
 * readMessage() takes the header, lets declaredLength() judge it and only then reads the body;
 * messageOfFrame() does the same for bytes already in memory, and both end in messageOfBody(). On
 * the way out, writeMessage() sends what frame() builds. A refusal on the way in is an empty
 * optional, without a reason.
 */
#include "NativeMessaging.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tessaly::NativeMessaging {
namespace {

// Reads up to `count` bytes, fewer only at the end of the input.
std::string readUpTo(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(fd, bytes.data() + filled, count - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<std::uint32_t> declaredLength(std::string_view header) {
    if (header.size() < sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    if (length > frameMaximumBytes) return std::nullopt;
    return length;
}

}  // namespace

std::optional<Json> messageOfBody(std::string_view body) {
    auto value = json::tryParse(body);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<Json> messageOfFrame(std::string_view bytes) {
    const auto length = declaredLength(bytes);
    // The subtraction cannot wrap, as declaredLength() gives a length only for 4 bytes or more.
    // With 10 bytes and a declared length of 6 the frame is whole; with 7 it is not.
    if (!length || bytes.size() - sizeof(std::uint32_t) < *length) return std::nullopt;
    return messageOfBody(bytes.substr(sizeof(std::uint32_t), *length));
}

std::optional<Json> readMessage(int fd) {
    const auto length = declaredLength(readUpTo(fd, sizeof(std::uint32_t)));
    if (!length) return std::nullopt;
    const std::string body = readUpTo(fd, *length);
    if (body.size() < *length) return std::nullopt;
    return messageOfBody(body);
}

std::string frame(const Json& reply) {
    // Invalid UTF-8 in the reply becomes replacement characters; the default handler would throw
    // instead.
    const std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes + text;
}

bool writeMessage(int fd, const Json& reply) {
    const std::string bytes = frame(reply);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace tessaly::NativeMessaging
