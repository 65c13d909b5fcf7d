#pragma once

#include "foundation/concurrency/Clock.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessaly {

// Runs a helper program to completion under a time limit and an output cap, and reports how it
// ended. The program gets its arguments as argv (never through a shell); standard output is
// captured, standard error goes to the null device, standard input, environment and working folder
// are inherited. Blocks the calling thread; safe to call from several threads at once.
class BoundedProcessRunner {
public:
    struct Limits {
        Duration timeLimit = std::chrono::seconds(2);
        std::size_t outputLimit = 65536;  // more than this many bytes kills the child
        std::size_t readSize = 4096;
    };

    enum class Ending {
        notStarted,      // the program could not be started
        exited,          // ran to its end; see exitStatus
        signalled,       // ended by a signal it did not get from us
        timedOut,        // still running at the time limit: killed
        outputTooLarge,  // wrote more than the output limit: killed
    };

    struct Outcome {
        Ending ending = Ending::notStarted;
        int exitStatus = -1;  // valid when ending is exited
        std::string output;   // what was read before the end (cut short when killed)

        bool succeeded() const { return ending == Ending::exited && exitStatus == 0; }
    };

    static Outcome run(const std::string& executable, const std::vector<std::string>& arguments,
                       const Limits& limits);
};

}  // namespace tessaly
