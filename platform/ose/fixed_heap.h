// The firmware's memory at fixed addresses: the kernel's signal buffers and the run-time's heap
// blocks come from one mapping at FIXED_HEAP_BASE, the same in every run, and a freed block is
// handed out again in a fixed order. So the addresses that trace records print are the same from
// run to run, as the memory-service blocks' are. Blocks larger than FIXED_HEAP_LARGE, and every
// block when the mapping cannot be made (or in a sanitized build, whose allocator checks each
// block), come from the host's allocator.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uintptr_t FIXED_HEAP_BASE = 0x20000000; // below the memory-service blocks
constexpr size_t FIXED_HEAP_SIZE = 0x10000000;    // 256 MiB of address space, used as needed
constexpr size_t FIXED_HEAP_LARGE = 256 * 1024;

// A zeroed block of size bytes, 16-byte aligned; nullptr when there is no memory.
void* fixed_heap_alloc(size_t size);
// Frees a block of fixed_heap_alloc (nullptr is ignored).
void fixed_heap_free(void* block);
// The block lies in the fixed mapping.
bool fixed_heap_holds(const void* block);
