/*
 * Finds the application behind a helper process by chaining three queries, each built from the
 * answer before it: the pid gives a coalition number, that number gives an application serial, and
 * the serial gives a bundle path. Control runs straight down `ownerURL`, which returns nothing at
 * the first answer that is absent or fails a check. `fields` turns the first and third answers
 * into key and value pairs, while a regular expression reads the second. `runBoundedQuery` runs
 * one child process under limits, and `standardLookup` supplies a lookup that runs no query.
 */
#include "model/discovery/AudioApplicationHostLookup.h"

#include "foundation/Json.h"
#include "model/discovery/AudioApplicationDiscovery.h"
#include "platform/BoundedProcessRunner.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string_view>

namespace tessaly::AudioApplicationHostLookup {
namespace {

// A whole decimal number with an optional leading "+" (and "-" for signed types), like the
// platform's integer parsing.
template <typename T>
std::optional<T> parseWholeDecimal(std::string_view text) {
    // `from_chars` does not accept a plus sign, so one is removed here: "+5" reads as 5, while
    // "++5" is refused by the next check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, so "12a" is refused although 12 was read; a
    // value too large for `T` sets the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> field(const std::map<std::string, std::string>& record, const std::string& key) {
    auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    return found->second;
}

bool isValidUtf8(const std::string& bytes) {
    // Stateless makes a multi-byte sequence cut off at the end of the bytes an error instead of
    // state kept for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // `decode` converts lazily: storing the result as a `QString` is what runs the decoding, and
    // it must happen before `hasError` is asked.
    QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

}  // namespace

std::optional<std::string> ownerURL(std::int32_t pid, const QueryRunner& run, const ApplicationTest& isApplication) {
    if (pid < 2) return std::nullopt;
    const std::string pidText = std::to_string(pid);

    auto memberOutput = run({"info", "-only", "LSApplicationMemberCoalitionIDKey,pid", "-long", "-app", pidText});
    if (!memberOutput) return std::nullopt;
    auto member = fields(*memberOutput);
    // The tool must answer for this very process.
    if (field(member, "pid") != pidText) return std::nullopt;
    // The raw text is kept beside the parsed number: the number builds the next query, and the
    // text is compared with the third answer.
    auto memberCoalitionText = field(member, "LSApplicationMemberCoalitionIDKey");
    if (!memberCoalitionText) return std::nullopt;
    auto coalition = parseWholeDecimal<std::uint64_t>(*memberCoalitionText);
    if (!coalition || *coalition == 0) return std::nullopt;

    auto findOutput = run({"find", "LSApplicationCoalitionIDKey=" + std::to_string(*coalition)});
    if (!findOutput) return std::nullopt;
    static const std::regex serialPattern("ASN:(0x[0-9a-fA-F]+)-(0x[0-9a-fA-F]+)");
    auto matches = std::sregex_iterator(findOutput->begin(), findOutput->end(), serialPattern);
    // `distance` works on copies of the iterator, so `matches` still stands on the first and only
    // match when the serial is built from it.
    if (std::distance(matches, std::sregex_iterator()) != 1) return std::nullopt;  // none, or several applications
    std::string serial = "ASN:" + (*matches)[1].str() + "-" + (*matches)[2].str() + ":";

    auto applicationOutput = run({"info", "-only", "LSApplicationCoalitionIDKey,pid,bundlepath", "-long", "-app", serial});
    if (!applicationOutput) return std::nullopt;
    auto application = fields(*applicationOutput);
    if (application.empty()) return std::nullopt;
    // Compared as text, as the member answer printed it.
    if (field(application, "LSApplicationCoalitionIDKey") != memberCoalitionText) return std::nullopt;
    // A missing pid becomes empty text, which `parseWholeDecimal` refuses, so absent and malformed
    // values take the same exit.
    auto ownerPID = parseWholeDecimal<std::int32_t>(field(application, "pid").value_or(""));
    if (!ownerPID || *ownerPID < 2 || *ownerPID == pid) return std::nullopt;

    auto bundlePathValue = field(application, "LSBundlePath");
    if (!bundlePathValue) return std::nullopt;
    // `fields` leaves values as printed, quotes included, so the path is read as a JSON string to
    // drop the quotes and resolve escapes.
    auto bundlePath = json::tryParse(*bundlePathValue);
    if (!bundlePath || !bundlePath->is_string()) return std::nullopt;
    std::string path = bundlePath->get<std::string>();
    if (path.empty() || path.front() != '/') return std::nullopt;
    // This works on the text alone, without touching the disk: "/Apps//A.app/../B.app/" becomes
    // "/Apps/B.app/", and the loop below then removes the final slash.
    std::string url = std::filesystem::path(path).lexically_normal().string();
    while (url.size() > 1 && url.back() == '/') url.pop_back();

    if (!AudioApplicationDiscovery::hasApplicationExtension(url) || !isApplication(url)) return std::nullopt;
    return url;
}

Lookup standardLookup() {
    return [](std::int32_t) -> std::optional<std::string> { return std::nullopt; };
}

std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> record;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline; the whole rest is then consumed, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto separator = line.find("\"=");
        // A line that begins with the separator has no key: skipped.
        if (line.empty() || line.front() != '"' || separator == std::string_view::npos || separator == 0) continue;
        // For `"pid"=123` the separator is at 4, so the key is the three characters from 1 and the
        // value starts at 6.
        std::string key(line.substr(1, separator - 1));
        if (record.count(key)) return {};
        record.emplace(std::move(key), std::string(line.substr(separator + 2)));
    }
    return record;
}

std::optional<std::string> runBoundedQuery(const std::string& executable, const std::vector<std::string>& arguments,
                                           double timeoutSeconds) {
    BoundedProcessRunner::Limits limits;
    // The finite check comes first because NaN and infinity must not reach the conversion; they
    // become a zero limit, as do zero and negative values, and longer limits are capped at one
    // day.
    limits.timeLimit = std::isfinite(timeoutSeconds) && timeoutSeconds > 0
                           ? fromSeconds(std::min(timeoutSeconds, 86400.0))
                           : Duration::zero();
    limits.outputLimit = 65536;
    limits.readSize = 4096;
    auto outcome = BoundedProcessRunner::run(executable, arguments, limits);
    if (!outcome.succeeded() || !isValidUtf8(outcome.output)) return std::nullopt;
    return std::move(outcome.output);
}

}  // namespace tessaly::AudioApplicationHostLookup
