// The other process of the shared handoff clock tests. It opens the clock named by its argument
// and obeys one command per line on standard input, answering one line each:
//   read            -> "<commit> <return> <intent>"
//   commit <ns>     -> "ok" or "failed"
//   return <ns>     -> "ok"
//   request <raw>   -> "ok"
// It ends at the end of its input.
#include "handoff/core/quit/QuitAudioHandoff.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    using tessaly::QuitAudioHandoff;
    if (argc != 2) return 64;
    try {
        const tessaly::SystemClock systemClock;
        const QuitAudioHandoff clock(argv[1], false, systemClock);
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "read") {
                std::cout << clock.commitTime() << ' ' << clock.returnTime() << ' ' << clock.rawIntent() << std::endl;
            } else if (command == "commit") {
                std::uint64_t at = 0;
                words >> at;
                try {
                    clock.commit(at);
                    std::cout << "ok" << std::endl;
                } catch (const std::exception&) {
                    std::cout << "failed" << std::endl;
                }
            } else if (command == "return") {
                std::uint64_t at = 0;
                words >> at;
                clock.setReturnTime(at);
                std::cout << "ok" << std::endl;
            } else if (command == "request") {
                std::int64_t raw = 0;
                words >> raw;
                clock.request(static_cast<QuitAudioHandoff::Intent>(raw));
                std::cout << "ok" << std::endl;
            } else {
                std::cout << "unknown" << std::endl;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
