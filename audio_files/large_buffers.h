// Buffers of whole takes. Each first touch of a 4 KiB page costs a page
// fault, and on virtual machines a fault costs tens of microseconds: a
// minute of audio in doubles is some 5,600 of them. Asking for 2 MiB pages
// where the kernel leaves that to the program (transparent huge pages in
// "madvise" mode) makes it a dozen. Only the advice changes, never the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orv {

// [any thread] Advises huge pages for the whole 2 MiB pages inside
// bytes at p, before they are first touched; does nothing elsewhere or for
// smaller buffers.
inline void adviseHugePages(const void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    if (bytes < 2 * kHugePage)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// [any thread] Reserves room for count values in v and advises huge pages
// for it; v's values are unchanged.
template <typename T>
void reserveLarge(std::vector<T>& v, size_t count)
{
    v.reserve(count);
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace orv
