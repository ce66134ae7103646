// The firmware's memory at fixed addresses; see fixed_heap.h.
//
// Blocks come in size classes from 32 bytes to FIXED_HEAP_LARGE. A class's
// freed blocks wait on its own list, newest first, and are handed out again before new space is
// cut from the mapping's unused end. The mapping's pages are reserved, not committed: only what
// was handed out once counts in the resident size, and the blocks are reused from then on.
// Every block carries its class in a 16-byte header in front of it.
#include "platform/ose/fixed_heap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace {

constexpr size_t HEADER = 16;
// Classes of 16-byte steps from 32 to 256 bytes (where signals lie), then powers of two.
constexpr size_t SMALLEST = 32;
constexpr size_t FINE_STEP = 16;
constexpr size_t FINE_MAX = 256;
constexpr unsigned FINE_CLASSES = (FINE_MAX - SMALLEST) / FINE_STEP + 1;
constexpr unsigned CLASSES =
    FINE_CLASSES + std::countr_zero(FIXED_HEAP_LARGE) - std::countr_zero(FINE_MAX);
// The class of a block from the host's allocator.
constexpr uint32_t HOST_CLASS = 0xFFFFFFFF;

struct FreeBlock {
    FreeBlock* next;
};

struct Header {
    uint32_t sizeClass;
    uint32_t unused[3];
};
static_assert(sizeof(Header) == HEADER);

// --- Module state --------------------------------------------------------------------------
std::mutex lock;
bool tried = false;
unsigned char* base = nullptr; // nullptr: no mapping, the host's allocator serves everything
size_t used = 0;               // bytes cut from the mapping so far
FreeBlock* freeLists[CLASSES] = {};

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

void mapOnce() {
    if (tried) return;
    tried = true;
    if (sanitized()) return;
    void* at =
        mmap(reinterpret_cast<void*>(FIXED_HEAP_BASE), FIXED_HEAP_SIZE, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED) return;
    if (at != reinterpret_cast<void*>(FIXED_HEAP_BASE)) { // an old kernel's hint, not fixed
        munmap(at, FIXED_HEAP_SIZE);
        return;
    }
    base = static_cast<unsigned char*>(at);
}

unsigned classOf(size_t size) {
    if (size <= FINE_MAX)
        return static_cast<unsigned>((std::max(size, SMALLEST) + FINE_STEP - 1) / FINE_STEP -
                                     SMALLEST / FINE_STEP);
    return FINE_CLASSES + static_cast<unsigned>(std::countr_zero(std::bit_ceil(size)) -
                                                std::countr_zero(FINE_MAX) - 1);
}

size_t classSize(unsigned sizeClass) {
    if (sizeClass < FINE_CLASSES) return SMALLEST + sizeClass * FINE_STEP;
    return FINE_MAX << (sizeClass - FINE_CLASSES + 1);
}

void* fromHost(size_t size) {
    auto* raw = static_cast<unsigned char*>(std::calloc(1, HEADER + size));
    if (!raw) return nullptr;
    reinterpret_cast<Header*>(raw)->sizeClass = HOST_CLASS;
    return raw + HEADER;
}

} // namespace

void* fixed_heap_alloc(size_t size) {
    if (size == 0) size = 1;
    std::lock_guard g(lock);
    mapOnce();
    if (!base || size > FIXED_HEAP_LARGE) return fromHost(size);
    unsigned sizeClass = classOf(size);
    size_t blockSize = HEADER + classSize(sizeClass);
    unsigned char* raw = nullptr;
    if (FreeBlock* reused = freeLists[sizeClass]) {
        freeLists[sizeClass] = reused->next;
        raw = reinterpret_cast<unsigned char*>(reused);
        std::memset(raw, 0, blockSize);
    } else if (FIXED_HEAP_SIZE - used >= blockSize) {
        raw = base + used; // fresh pages are zero
        used += blockSize;
    } else {
        return fromHost(size);
    }
    reinterpret_cast<Header*>(raw)->sizeClass = sizeClass;
    return raw + HEADER;
}

void fixed_heap_free(void* block) {
    if (!block) return;
    unsigned char* raw = static_cast<unsigned char*>(block) - HEADER;
    uint32_t sizeClass = reinterpret_cast<Header*>(raw)->sizeClass;
    if (sizeClass == HOST_CLASS || !fixed_heap_holds(block)) {
        std::free(raw);
        return;
    }
    std::lock_guard g(lock);
    auto* freed = reinterpret_cast<FreeBlock*>(raw);
    freed->next = freeLists[sizeClass];
    freeLists[sizeClass] = freed;
}

bool fixed_heap_holds(const void* block) {
    auto at = reinterpret_cast<uintptr_t>(block);
    return base != nullptr && at >= FIXED_HEAP_BASE && at < FIXED_HEAP_BASE + FIXED_HEAP_SIZE;
}
