// Starts one child through QtChildProcess (a shell that prints its pid, then sleeps) and prints
// "child <pid>" once it runs, then waits to be killed.

#include "platform/processes/QtChildProcess.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    tessaly::QtChildProcess child;
    tessaly::ChildProcess::Callbacks callbacks;
    std::string line;
    callbacks.output = [&line](std::string_view chunk) {
        line.append(chunk);
        if (line.find('\n') == std::string::npos) return;
        std::printf("child %s", line.c_str());
        std::fflush(stdout);
    };
    child.setCallbacks(std::move(callbacks));
    tessaly::ChildProcess::Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", "echo $$; exec sleep 600"};
    launch.environment = {{"PATH", "/usr/bin:/bin"}};
    launch.outputMode = tessaly::ChildProcess::OutputMode::outputOnly;
    if (child.start(launch)) return 2;
    return application.exec();
}
