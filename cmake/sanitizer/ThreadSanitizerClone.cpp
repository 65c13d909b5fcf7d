// Linked into every program of a thread sanitizer build (cmake/ThreadSanitizer.cmake), never into
// another build.
//
// Qt 6.4's QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs on the
// parent's memory until it execs. The thread sanitizer intercepts clone() and handles the child as
// if it had been forked: in the child it releases the locks of its fork bookkeeping and, as the
// parent runs more threads, turns ignores on for everything in the hope of an exec. With CLONE_VM
// those writes land on the parent's own state: from then on the sanitizer no longer sees the
// calling thread's locks (it reports races on data both sides touch under one lock, and unlocks of
// "unlocked" mutexes) and may stop checking its accesses. The sanitizer turns vfork() into fork()
// for this reason but does not do so for clone(); this does it here. The child keeps CLONE_VFORK,
// so the parent still waits until the child has exec'd or ended, as Qt expects; the child gets a
// copy of the memory, as with Qt's own fork() path on systems without pidfd.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    // The next definition after the program's own is the sanitizer's, which then calls the C library's.
    static const auto sanitizerClone = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    // A thread (CLONE_THREAD) shares memory by design and is the sanitizer's own business.
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~CLONE_VM;
    return sanitizerClone(function, stack, flags, argument, parentTid, tls, childTid);
}
