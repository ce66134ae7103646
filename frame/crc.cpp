// CRC tables: builds the CRC-8 and CRC-16 lookup tables at load-module start-up and computes the
// table-driven checksums for any process that asks. Owns the two tables (module statics).
#include "frame/crc.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

// One byte of a checksum: the next CRC from the current one and the byte.
using CrcStep = uint16_t (*)(uint16_t crc, uint8_t byte);

// --- Module state --------------------------------------------------------------------------
static uint16_t crc8Table[CRC_TABLE_SIZE];
static uint16_t crc16Table[CRC_TABLE_SIZE];

static uint16_t crc8Step(uint16_t crc, uint8_t byte);
static uint16_t crc16Step(uint16_t crc, uint8_t byte);
static uint16_t crcOverPieces(const char* function, CrcStep step, const uint8_t* data,
                              uint32_t length, uint16_t init);

// --- Functions others call -----------------------------------------------------------------
void Crc_init() {
    Crc_buildTable(CRC8_POLYNOMIAL, 8, crc8Table);
    Crc_buildTable(CRC16_POLYNOMIAL, 16, crc16Table);
}

uint32_t Crc_buildTable(uint16_t polynomial, uint32_t width,
                        std::span<uint16_t, CRC_TABLE_SIZE> table) {
    if (width < 8 || width > 16) {
        TE_ERROR("width %u not supported (8 to 16)", width);
        return CRC_BAD_WIDTH;
    }
    const uint16_t topBit = static_cast<uint16_t>(1u << (width - 1));
    for (uint32_t i = 0; i < CRC_TABLE_SIZE; ++i) {
        uint16_t value = static_cast<uint16_t>(i << (width - 8));
        for (int bit = 0; bit < 8; ++bit) {
            bool top = (value & topBit) != 0;
            value = static_cast<uint16_t>(value << 1);
            if (top) value ^= polynomial;
        }
        table[i] = value;
    }
    return CRC_OK;
}

uint16_t Crc_crc8(const uint8_t* data, uint32_t length, uint16_t init) {
    return crcOverPieces(__func__, crc8Step, data, length, init);
}

uint16_t Crc_crc16(const uint8_t* data, uint32_t length, uint16_t init) {
    return crcOverPieces(__func__, crc16Step, data, length, init);
}

// --- Internal helpers ----------------------------------------------------------------------
static uint16_t crc8Step(uint16_t crc, uint8_t byte) {
    uint8_t index = static_cast<uint8_t>((byte ^ crc) & 0xFF);
    return static_cast<uint16_t>((crc << 8) ^ crc8Table[index]);
}

static uint16_t crc16Step(uint16_t crc, uint8_t byte) {
    uint8_t index = static_cast<uint8_t>((crc >> 8) ^ byte);
    return static_cast<uint16_t>((crc << 8) ^ crc16Table[index]);
}

// Walks the buffer with a 16-bit byte index, one piece of at most CRC_PIECE_MAX bytes at a time,
// carrying the CRC from piece to piece, so any length ends and gives the one-pass result.
static uint16_t crcOverPieces(const char* function, CrcStep step, const uint8_t* data,
                              uint32_t length, uint16_t init) {
    if (data == nullptr && length != 0) {
        Te_errorReport(__FILE__, __LINE__, function, "no data for %u bytes", length);
        return init;
    }
    uint16_t crc = init;
    while (length != 0) {
        uint16_t piece = static_cast<uint16_t>(length < CRC_PIECE_MAX ? length : CRC_PIECE_MAX);
        for (uint16_t i = 0; i < piece; ++i)
            crc = step(crc, data[i]);
        data += piece;
        length -= piece;
    }
    return crc;
}
