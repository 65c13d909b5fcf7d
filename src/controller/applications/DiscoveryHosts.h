#pragma once

#include "platform/processes/ProcessInformation.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The host applications of helper processes that a discovery pass may take from the host cache:
// each is tied to the start token its process had when the pass began, so that a process number
// the system has meanwhile given to another process never inherits the old host.
namespace tessaly::DiscoveryHosts {

using Hosts = std::map<std::int32_t, std::string>;        // pid -> host application's bundle URL
using StartTokens = std::map<std::int32_t, std::string>;  // pid -> start token

// The start token of every pid of `hosts` that has one now; pids below 2 never get one.
StartTokens startTokens(const Hosts& hosts, const ProcessInformation& processes);

// The host of `pid`, only while its process still has the start token taken for it. Any thread.
std::optional<std::string> confirmedHost(std::int32_t pid, const Hosts& hosts, const StartTokens& tokens,
                                         const ProcessInformation& processes);

}  // namespace tessaly::DiscoveryHosts
