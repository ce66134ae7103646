// Big-endian encode and decode helpers, one per width: every stored format (the persistent
// regions of the memory-service block, the processor's images and the state it keeps) goes
// through these and is never cast. Shared by the firmware, the simulated processor and the image
// generator; works on any alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace byte_order {

constexpr void put_be16(std::span<uint8_t, 2> out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

constexpr uint16_t get_be16(std::span<const uint8_t, 2> in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

constexpr void put_be32(std::span<uint8_t, 4> out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

constexpr void put_be64(std::span<uint8_t, 8> out, uint64_t value) {
    put_be32(out.first<4>(), static_cast<uint32_t>(value >> 32));
    put_be32(out.last<4>(), static_cast<uint32_t>(value));
}

constexpr uint32_t get_be32(std::span<const uint8_t, 4> in) {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

constexpr uint64_t get_be64(std::span<const uint8_t, 8> in) {
    return static_cast<uint64_t>(get_be32(in.first<4>())) << 32 | get_be32(in.last<4>());
}

static_assert([] {
    uint8_t b[8] = {};
    put_be64(b, 0x0102030405060708ull);
    uint8_t h[2] = {};
    put_be16(h, 0xA1B2);
    return b[0] == 1 && b[7] == 8 && get_be64(b) == 0x0102030405060708ull && h[0] == 0xA1 &&
           get_be16(h) == 0xA1B2 &&
           get_be32(std::span<const uint8_t, 8>(b).first<4>()) == 0x01020304u;
}());

} // namespace byte_order
