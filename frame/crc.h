// CRC tables: the CRC-8 (polynomial 0x85) and CRC-16 (polynomial 0x1021) lookup tables, built
// once at load-module start-up, and the table-driven checksums over them. Runs in whichever
// process calls it; owns the two tables.
#pragma once

#include <cstdint>
#include <span>

constexpr uint16_t CRC8_POLYNOMIAL = 0x85;
constexpr uint16_t CRC16_POLYNOMIAL = 0x1021;
constexpr uint32_t CRC_TABLE_SIZE = 256;
// The checksums count bytes with a 16-bit index: a longer buffer is worked in pieces of this size.
constexpr uint32_t CRC_PIECE_MAX = 0xFFFF;

// Results of Crc_buildTable.
constexpr uint32_t CRC_OK = 0;
constexpr uint32_t CRC_BAD_WIDTH = 1; // width outside 8..16: the table is left unchanged

// Builds both tables.
void Crc_init();
// Builds the most-significant-bit-first table of the polynomial for a width of 8 to 16 bits.
uint32_t Crc_buildTable(uint16_t polynomial, uint32_t width,
                        std::span<uint16_t, CRC_TABLE_SIZE> table);
// The CRC-8 is the low byte of the result.
uint16_t Crc_crc8(const uint8_t* data, uint32_t length, uint16_t init);
// With init 0xFFFF this is the CCITT CRC-16 (not reflected, no final XOR).
uint16_t Crc_crc16(const uint8_t* data, uint32_t length, uint16_t init);
