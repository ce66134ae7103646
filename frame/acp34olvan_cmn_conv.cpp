// Common module, MAC text conversion (the calling process): reads a MAC address typed as six
// hexadecimal groups separated by colons. The groups are read as "%x" would read them, but
// bounded: a group with more digits than fit a word is refused instead of overflowing.
#include "frame/acp34olvan_cmn_conv.h"

#include "frame/te_handlers.h"

#include "platform/ose/ose.h"

namespace {

constexpr uint32_t MAC_BYTE_MAX = 0xFF;

// One group as read: where the text goes on and whether the value is a byte.
struct HexGroup {
    bool read;     // false: no number here (the conversions stop)
    bool byte;     // the value is at most MAC_BYTE_MAX
    uint8_t value; // when byte
    const char* end;
};

HexGroup readHexGroup(const char* text);
int hexDigit(char c);

} // namespace

// --- Functions others call -----------------------------------------------------------------
Acp34drRet Acp34OlvanCmnConv_mac48Str2Bin(const char* text,
                                          std::span<uint8_t, ACP34OLVAN_MAC48_SIZE> mac) {
    if (Te_moduleOn(acp34olvanCmnObj, TE_GROUP_MODULE_ENTRY))
        Te_trace(TE_GROUP_MODULE_ENTRY, __FILE__, __LINE__, Te_format("ENTER \"%s\"", __func__),
                 teProcObject, acp34olvanCmnObj);
    uint8_t bytes[ACP34OLVAN_MAC48_SIZE] = {};
    bool sound = text != nullptr;
    for (size_t i = 0; sound && i < ACP34OLVAN_MAC48_SIZE; ++i) {
        if (i > 0) {
            if (*text != ':') {
                sound = false;
                break;
            }
            ++text;
        }
        HexGroup group = readHexGroup(text);
        sound = group.read && group.byte;
        bytes[i] = group.value;
        text = group.end;
    }
    if (sound)
        for (size_t i = 0; i < ACP34OLVAN_MAC48_SIZE; ++i)
            mac[i] = bytes[i];
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return sound ? ACP34DR_RET_OK : ACP34DR_RET_PARAM_ERR;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// White space, an optional sign, an optional "0x" or "0X" and hexadecimal digits; a "0x" with no
// digit after it reads as 0. A minus sign negates in 32 bits, so only "-0" stays a byte. Digits
// are consumed to the end of the group, but the value stops growing once it is above a byte.
HexGroup readHexGroup(const char* text) {
    HexGroup group{false, false, 0, text};
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    bool prefixed = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (prefixed) text += 2;
    uint32_t value = 0;
    bool digits = prefixed;
    for (int digit = hexDigit(*text); digit >= 0; digit = hexDigit(*++text)) {
        digits = true;
        if (value <= MAC_BYTE_MAX) value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (!digits) return group;
    group.read = true;
    group.byte = value <= MAC_BYTE_MAX && (!negative || value == 0);
    group.value = group.byte ? static_cast<uint8_t>(value) : 0;
    group.end = text;
    return group;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace
