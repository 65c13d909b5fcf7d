// The media-key agent's output as the app reads it: any bytes, cut into reads anywhere. Every line
// that comes out is non-empty UTF-8 without a line end, the same lines come out however the bytes
// are cut, and the text waiting for its line end never grows past its limit.

#include "FuzzSupport.h"

#include "media/MediaKeyAgentOutput.h"

#include <QString>

using namespace tessaly;

namespace {

std::vector<std::string> linesOf(std::string_view bytes, std::size_t cut) {
    MediaKeyAgentOutput output;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
        for (std::string& line : output.append(bytes.substr(at, cut))) lines.push_back(std::move(line));
        fuzz::expect(output.pendingSize() <= MediaKeyAgentOutput::pendingLimit, "pending text stays bounded");
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size == 0) return 0;
    const std::size_t cut = 1 + data[0] % 16;
    const std::string_view bytes = fuzz::text(data + 1, size - 1);
    const std::vector<std::string> whole = linesOf(bytes, bytes.size() + 1);
    for (const std::string& line : whole) {
        fuzz::expect(!line.empty(), "no empty line");
        fuzz::expect(line.find_first_of("\n\r\v\f") == std::string::npos, "no line end inside a line", line);
        fuzz::expect(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toUtf8() ==
                         QByteArray(line.data(), static_cast<qsizetype>(line.size())),
                     "lines are UTF-8", line);
    }
    // Short of the pending limit, where a cut changes what is dropped, cuts change nothing.
    if (bytes.size() <= MediaKeyAgentOutput::pendingLimit) {
        fuzz::expect(linesOf(bytes, cut) == whole, "the same lines however the reads are cut");
    }
    return 0;
}
