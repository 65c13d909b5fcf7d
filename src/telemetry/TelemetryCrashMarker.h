#pragma once

#include <csignal>

// The program's own one-byte record that a run died of a fatal signal, kept apart from any
// crash reporter. State lives in static storage so that the signal handler can reach it without
// allocating or locking.
namespace tessaly {

// Opens the marker file (created 0600, truncated, never through a symbolic link, closed on
// exec, without blocking; anything but a regular file is refused with errno EINVAL) and installs the handler for SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV and SIGTRAP in
// front of whatever handled them before. 0 when armed (also when it already was: the file is
// then not truncated again), -1 when the file cannot be opened; nothing is installed then.
int QZInstallCrashMarker(const char* path);

// Puts the handler back in front after another component (a crash reporter) installed its
// own; that component's handler becomes the one the marker hands on to. No-op when not armed.
void QZRefreshCrashMarker();

// The handler: writes "1" to the marker once per signal, then hands the signal to the handler
// that was in place before and finally ends the process with the same signal.
// Signal context; uses only write, sigaction, signal and raise.
void mark_crash(int signal, siginfo_t* info, void* context);

}  // namespace tessaly
