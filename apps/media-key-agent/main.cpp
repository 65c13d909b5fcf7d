#include "MediaKeyAgent.h"

#include <csignal>

int main() {
    // A write to an app that went away must not kill the agent before it sees end of input.
    std::signal(SIGPIPE, SIG_IGN);
    tessaly::MediaKeyAgent agent;
    return agent.run();
}
