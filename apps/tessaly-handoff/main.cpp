// tessaly-handoff: the helper processes of the app (the quit-transition service and the other
// roles of HelperRoles). Started by the app beside its own executable; a role runs until it ends
// the process.
#include "handoff/roles/HelperRoles.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (tessaly::HelperRoles::runIfRequested(argc, argv)) return 0;
    std::fprintf(stderr, "usage: tessaly-handoff <role flag> <token>\nroles:");
    for (const auto& role : tessaly::HelperRoles::roles()) {
        std::fprintf(stderr, " %.*s", static_cast<int>(role.flag.size()), role.flag.data());
    }
    std::fprintf(stderr, "\n");
    return 64;
}
