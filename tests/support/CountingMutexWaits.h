#pragma once

// Replaces the test program's pthread_mutex_lock with one that counts, on each thread, while that
// thread has `mutexWaits::counting` on, the locks it could not take at once: what proves a render
// path never waits on a lock another thread holds (std::mutex and every lock built on it end
// here). Include it in exactly one source file of a test program. Under the thread sanitizer,
// whose own interceptor must see every lock, nothing is replaced and `available` is false.

#include <cstddef>
#include <pthread.h>

namespace tessaly::test::mutexWaits {

inline thread_local bool counting = false;
inline thread_local std::size_t waits = 0;

#if defined(__SANITIZE_THREAD__)
inline constexpr bool available = false;
#else
inline constexpr bool available = true;
#endif

}  // namespace tessaly::test::mutexWaits

#if !defined(__SANITIZE_THREAD__)
#include <dlfcn.h>

namespace tessaly::test::mutexWaits {
// The C library's own lock, found once at load (before any thread of the test starts).
using Lock = int (*)(pthread_mutex_t*);
inline Lock systemLock() {
    static const Lock lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return lock;
}
inline const Lock foundAtLoad = systemLock();
}  // namespace tessaly::test::mutexWaits

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (tessaly::test::mutexWaits::counting) {
        if (pthread_mutex_trylock(mutex) == 0) return 0;
        ++tessaly::test::mutexWaits::waits;
    }
    return tessaly::test::mutexWaits::systemLock()(mutex);
}
#endif
