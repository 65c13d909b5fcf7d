/*
 * Takes a start token for the known helper processes and later hands out a cached host only if a
 * newly read token equals the one taken.
 */
#include "controller/applications/DiscoveryHosts.h"

namespace tessaly::DiscoveryHosts {

StartTokens startTokens(const Hosts& hosts, const ProcessInformation& processes) {
    StartTokens tokens;
    for (const auto& [pid, host] : hosts) {
        if (pid < 2) continue;
        if (auto token = processes.startToken(pid)) tokens.emplace(pid, std::move(*token));
    }
    return tokens;
}

std::optional<std::string> confirmedHost(std::int32_t pid, const Hosts& hosts, const StartTokens& tokens,
                                         const ProcessInformation& processes) {
    const auto token = tokens.find(pid);
    const auto host = hosts.find(pid);
    if (token == tokens.end() || host == hosts.end()) return std::nullopt;
    // When no token can be read now, the empty result also differs from the stored one, so no host
    // is given.
    if (processes.startToken(pid) != token->second) return std::nullopt;
    return host->second;
}

}  // namespace tessaly::DiscoveryHosts
