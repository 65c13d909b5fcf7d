#pragma once

namespace tessaly::HelperProcess {

// Sends this process's log to the system log as well: a helper's standard error is the null
// device. Main thread, before the role starts any thread.
void logToSyslog();

// Ends the process with `status` once the diagnostics queued so far are on disk (at most 0.5 s):
// every way out of a helper role goes through here. It does not run static destructors: the
// role has already released what it holds, and threads of the process may still be running.
[[noreturn]] void exit(int status);

}  // namespace tessaly::HelperProcess
