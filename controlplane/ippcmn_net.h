// IP and MAC address conversions (ippcmn_net): the IP address record IpAddr and its text forms.
// Runs in whichever process calls it (shell processes parsing command parameters, the main
// process); keeps no state. Traces go to the calling process's trace object in group 11.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr uint8_t IPADDR_VERSION_V4 = 0;
constexpr uint8_t IPADDR_VERSION_V6 = 1;
constexpr uint8_t IPADDR_VERSION_NONE = 2; // no address
constexpr size_t IPADDR_V4_OCTETS = 4;
constexpr size_t IPADDR_V6_GROUPS = 8;
constexpr size_t IPADDR_ADDRESS_BYTES = 16;
constexpr size_t MACADDR_BYTES = 6;
// Buffers that fit every text form, its NUL included.
constexpr size_t IPADDR_V4_TEXT_SIZE = 16;
constexpr size_t IPADDR_V6_TEXT_SIZE = 40;
constexpr size_t MACADDR_TEXT_SIZE = 18;
constexpr uint32_t IPPCMN_NET_TRACE_GROUP = 11;

struct IpAddr {
    uint8_t version; // IPADDR_VERSION_*
    uint8_t pad;     // not used; nothing here writes it
    union {
        uint8_t ipv4[IPADDR_V4_OCTETS];  // most significant octet first
        uint16_t ipv6[IPADDR_V6_GROUPS]; // first group first
        uint8_t bytes[IPADDR_ADDRESS_BYTES];
    } address;
};
static_assert(offsetof(IpAddr, pad) == 1);
static_assert(offsetof(IpAddr, address) == 2);
static_assert(sizeof(IpAddr) == 18);

// Text forms. Each puts a NUL into the buffer's last byte and writes at most size bytes; a
// NULL buffer or a size of 0 leaves the buffer untouched. All give the buffer.
char* IpAddr_toStr(const IpAddr* ip, char* buffer, uint32_t size);
char* MacAddr_toStr(const uint8_t mac[MACADDR_BYTES], char* buffer, uint32_t size);
// addr is host order: the first octet in bits 31..24.
char* IpV4_toStr(uint32_t addr, char* buffer, uint32_t size);

// Parsers without validation: the separators become blanks and the numbers are read one after
// the other until one is missing; what the text does not supply is 0. Each gives out.
//   v4: the first 20 characters, decimal numbers, each octet the low 8 bits of its number
//   v6: the first 50 characters, hexadecimal numbers, each group the low 16 bits; only the
//       full eight-group form is understood ("::" yields fewer groups, the rest 0)
//   fromStr: a zeroed address; an empty text gives IPADDR_VERSION_NONE, a text holding ':'
//       IPv6, any other IPv4
IpAddr* IpAddr_fromStr(const char* text, IpAddr* out);
IpAddr* IpAddr_v4FromStr(const char* text, IpAddr* out);
IpAddr* IpAddr_v6FromStr(const char* text, IpAddr* out);
// The first 20 characters, colons as separators, hexadecimal groups of at most two digits.
uint8_t* MacAddr_fromStr(const char* text, uint8_t mac[MACADDR_BYTES]);

// 1 when both records hold the same address (two records without an address are equal), else
// 0 with a trace saying what differs.
uint32_t IpAddr_equal(const IpAddr* a, const IpAddr* b);

// The validating IPv4 parser: leading '0' characters are skipped; at most 15 characters and
// four parts of decimal digits separated by '.', each at most 255; parts missing at the front
// are 0 ("1.2" is 0.0.1.2). 1 with *out written in host order, or 0 with a trace.
uint32_t IpV4_fromStr(const char* text, uint32_t* out);
