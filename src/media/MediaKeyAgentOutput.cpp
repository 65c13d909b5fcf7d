#include "media/MediaKeyAgentOutput.h"

#include <QStringDecoder>

namespace tessaly {
namespace {

bool isValidUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// The length of the line end at `at`, 0 when none starts there. A carriage return at the very end
// may still be followed by its line feed: -1 asks for more bytes, as does an unfinished U+2028.
int lineEndLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t left = text.size() - at;
    switch (byte) {
    case '\n': case '\v': case '\f': return 1;
    case '\r':
        if (left == 1) return -1;
        return text[at + 1] == '\n' ? 2 : 1;
    case 0xC2:
        if (left < 2) return -1;
        return static_cast<unsigned char>(text[at + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
        if (left < 3) return (left == 2 && static_cast<unsigned char>(text[at + 1]) != 0x80) ? 0 : -1;
        if (static_cast<unsigned char>(text[at + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            return 3;
        }
        return 0;
    default: return 0;
    }
}

}  // namespace

std::vector<std::string> MediaKeyAgentOutput::append(std::string_view chunk) {
    std::vector<std::string> lines;
    pending_.append(chunk);
    std::size_t lineStart = 0;
    std::size_t at = 0;
    while (at < pending_.size()) {
        const int end = lineEndLength(pending_, at);
        if (end < 0) {
            // A lone carriage return at the end ends its line now; its line feed, should it come,
            // then makes an empty line, which is dropped.
            if (pending_[at] == '\r') {
                const std::string_view line(pending_.data() + lineStart, at - lineStart);
                if (!line.empty() && isValidUtf8(line)) lines.emplace_back(line);
                lineStart = at + 1;
            }
            break;
        }
        if (end == 0) {
            ++at;
            continue;
        }
        const std::string_view line(pending_.data() + lineStart, at - lineStart);
        if (!line.empty() && isValidUtf8(line)) lines.emplace_back(line);
        at += static_cast<std::size_t>(end);
        lineStart = at;
    }
    pending_.erase(0, lineStart);
    if (pending_.size() > pendingLimit) pending_.clear();
    return lines;
}

}  // namespace tessaly
