#pragma once

// Replaces the test program's global allocation functions with ones that count, on each thread,
// while that thread has `allocationCount::counting` on: what proves a render path allocates and
// frees nothing. Include it in exactly one source file of a test program.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tessaly::test::allocationCount {

inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;
inline thread_local std::size_t releases = 0;

inline void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (counting) ++allocations;
    if (size == 0) size = 1;
    void* memory = alignment > alignof(std::max_align_t)
                       ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                       : std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

inline void release(void* memory) {
    if (memory == nullptr) return;
    if (counting) ++releases;
    std::free(memory);
}

}  // namespace tessaly::test::allocationCount

void* operator new(std::size_t size) { return tessaly::test::allocationCount::allocate(size); }
void* operator new[](std::size_t size) { return tessaly::test::allocationCount::allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return tessaly::test::allocationCount::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return tessaly::test::allocationCount::allocate(size, static_cast<std::size_t>(alignment));
}
// The non-throwing forms too, so that every allocation pairs with the release above (a sanitizer
// replaces whichever forms are left out, and its frees would not match ours).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tessaly::test::allocationCount::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete(void* memory) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete[](void* memory) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { tessaly::test::allocationCount::release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { tessaly::test::allocationCount::release(memory); }
