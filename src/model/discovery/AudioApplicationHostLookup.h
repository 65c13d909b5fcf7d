#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::AudioApplicationHostLookup {

// Runs one query of the coalition tool with the given arguments; its standard output, or nothing.
using QueryRunner = std::function<std::optional<std::string>(const std::vector<std::string>& arguments)>;
// Whether a URL names a launchable application bundle.
using ApplicationTest = std::function<bool(const std::string& url)>;
// A whole host lookup for one process: the host application's bundle URL, or nothing. Blocking.
using Lookup = std::function<std::optional<std::string>(std::int32_t pid)>;

// Where a launch-services style database would answer which visible application shares a helper's
// coalition. No such tool exists on Linux.
inline constexpr const char* coalitionTool = "/usr/bin/lsappinfo";
inline constexpr double queryTimeLimitSeconds = 2.0;

// Asks the coalition tool, in at most three bounded queries, which application a helper process
// works for. Every doubt answers nothing: a missing or mismatching field, an answer for another
// process, several applications in the coalition, a helper that is itself the application, a
// bundle path that is not an absolute ".app" path accepted by `isApplication`.
std::optional<std::string> ownerURL(std::int32_t pid, const QueryRunner& run, const ApplicationTest& isApplication);

// The lookup the running app uses. Linux keeps no record of which application a helper process
// works for, so it answers no host, at once and without starting a child.
Lookup standardLookup();

// The fields of one record of the tool ("key"=value lines). A record that repeats a key (the tool
// printed several records) is unusable: empty.
std::map<std::string, std::string> fields(const std::string& text);

// Runs a query bounded to `timeoutSeconds` and 65,536 bytes of output; its output when it exited
// with status 0 and wrote valid UTF-8, otherwise nothing.
std::optional<std::string> runBoundedQuery(const std::string& executable, const std::vector<std::string>& arguments,
                                           double timeoutSeconds);

}  // namespace tessaly::AudioApplicationHostLookup
