// The firmware's memory at fixed addresses; see fixed_heap.h.
//
// Blocks come in size classes of powers of two from 32 bytes to FIXED_HEAP_LARGE. A class's
// freed blocks wait on its own list, newest first, and are handed out again before new space is
// cut from the mapping's unused end. The mapping's pages are reserved, not committed: only what
// was handed out once counts in the resident size, and the blocks are reused from then on.
// Every block carries its class in a 16-byte header in front of it.
#include "platform/ose/fixed_heap.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace {

constexpr size_t HEADER = 16;
constexpr size_t SMALLEST = 32;
constexpr unsigned CLASSES = std::countr_zero(FIXED_HEAP_LARGE) - std::countr_zero(SMALLEST) + 1;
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
    size_t rounded = std::bit_ceil(size < SMALLEST ? SMALLEST : size);
    return static_cast<unsigned>(std::countr_zero(rounded) - std::countr_zero(SMALLEST));
}

size_t classSize(unsigned sizeClass) {
    return SMALLEST << sizeClass;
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
