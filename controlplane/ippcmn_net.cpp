// IP and MAC address conversions (ippcmn_net), run in the calling process: text forms of
// addresses and their parsers. The parsers read numbers the way the run-time's scanf does (blanks
// skipped, an optional sign, digits), but in unsigned arithmetic that cannot overflow: a value
// keeps the low bits that its octet or group stores.
#include "controlplane/ippcmn_net.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

constexpr size_t V4_WORK_CHARS = 20;
constexpr size_t V6_WORK_CHARS = 50;
constexpr size_t MAC_WORK_CHARS = 20;
constexpr unsigned MAC_GROUP_WIDTH = 2;
constexpr unsigned NO_WIDTH = 0;
constexpr size_t IPV4_TEXT_MAX = 15;
constexpr uint32_t OCTET_MAX = 255;

#define NET_TRACE(...) Te_procMessage(IPPCMN_NET_TRACE_GROUP, __FILE__, __LINE__, __VA_ARGS__)

template <size_t N> struct WorkCopy { char text[N + 1]; };

template <size_t N> WorkCopy<N> separatorsToBlanks(const char* text, char separator);
bool scanDecimal(const char*& p, uint32_t* value);
bool scanHex(const char*& p, unsigned width, uint32_t* value);
uint32_t readDigits(const char* p);
bool isDigit(char c);
int hexValue(char c);

} // namespace

// --- Text forms -------------------------------------------------------------------------------

char* IpAddr_toStr(const IpAddr* ip, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[size - 1] = '\0';
    const uint8_t version = ip != nullptr ? ip->version : IPADDR_VERSION_NONE;
    if (version == IPADDR_VERSION_V4) {
        const uint8_t* o = ip->address.ipv4;
        snprintf(buffer, size, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    } else if (version == IPADDR_VERSION_V6) {
        const uint16_t* g = ip->address.ipv6;
        snprintf(buffer, size, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", unsigned{g[0]},
                 unsigned{g[1]}, unsigned{g[2]}, unsigned{g[3]}, unsigned{g[4]}, unsigned{g[5]},
                 unsigned{g[6]}, unsigned{g[7]});
    } else {
        buffer[0] = '\0';
    }
    return buffer;
}

char* MacAddr_toStr(const uint8_t mac[MACADDR_BYTES], char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[size - 1] = '\0';
    if (mac == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    snprintf(buffer, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    return buffer;
}

char* IpV4_toStr(uint32_t addr, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[size - 1] = '\0';
    snprintf(buffer, size, "%u.%u.%u.%u", (addr >> 24) & 0xFFu, (addr >> 16) & 0xFFu,
             (addr >> 8) & 0xFFu, addr & 0xFFu);
    return buffer;
}

// --- Parsers without validation ---------------------------------------------------------------

IpAddr* IpAddr_fromStr(const char* text, IpAddr* out) {
    if (out == nullptr) return out;
    std::memset(out->address.bytes, 0, sizeof out->address.bytes);
    if (text == nullptr || text[0] == '\0') {
        out->version = IPADDR_VERSION_NONE;
        return out;
    }
    return std::strchr(text, ':') != nullptr ? IpAddr_v6FromStr(text, out)
                                             : IpAddr_v4FromStr(text, out);
}

IpAddr* IpAddr_v4FromStr(const char* text, IpAddr* out) {
    if (out == nullptr) return out;
    out->version = IPADDR_VERSION_V4;
    std::memset(out->address.ipv4, 0, sizeof out->address.ipv4);
    const WorkCopy work = separatorsToBlanks<V4_WORK_CHARS>(text, '.');
    const char* p = work.text;
    uint32_t value = 0;
    for (size_t i = 0; i < IPADDR_V4_OCTETS && scanDecimal(p, &value); ++i)
        out->address.ipv4[i] = static_cast<uint8_t>(value & 0xFFu);
    return out;
}

IpAddr* IpAddr_v6FromStr(const char* text, IpAddr* out) {
    if (out == nullptr) return out;
    out->version = IPADDR_VERSION_V6;
    std::memset(out->address.ipv6, 0, sizeof out->address.ipv6);
    const WorkCopy work = separatorsToBlanks<V6_WORK_CHARS>(text, ':');
    const char* p = work.text;
    uint32_t value = 0;
    for (size_t i = 0; i < IPADDR_V6_GROUPS && scanHex(p, NO_WIDTH, &value); ++i)
        out->address.ipv6[i] = static_cast<uint16_t>(value & 0xFFFFu);
    return out;
}

uint8_t* MacAddr_fromStr(const char* text, uint8_t mac[MACADDR_BYTES]) {
    if (mac == nullptr) return mac;
    std::memset(mac, 0, MACADDR_BYTES);
    const WorkCopy work = separatorsToBlanks<MAC_WORK_CHARS>(text, ':');
    const char* p = work.text;
    uint32_t value = 0;
    for (size_t i = 0; i < MACADDR_BYTES && scanHex(p, MAC_GROUP_WIDTH, &value); ++i)
        mac[i] = static_cast<uint8_t>(value & 0xFFu);
    return mac;
}

// --- Comparison -------------------------------------------------------------------------------

uint32_t IpAddr_equal(const IpAddr* a, const IpAddr* b) {
    if (a == nullptr || b == nullptr) {
        NET_TRACE("ip address missing");
        return 0;
    }
    if (a->version != b->version) {
        NET_TRACE("ip.version %d != %d", a->version, b->version);
        return 0;
    }
    char textA[IPADDR_V6_TEXT_SIZE];
    char textB[IPADDR_V6_TEXT_SIZE];
    if (a->version == IPADDR_VERSION_V4) {
        if (std::memcmp(a->address.ipv4, b->address.ipv4, IPADDR_V4_OCTETS) == 0) return 1;
        NET_TRACE("ip.address.ipv4 %s != %s", IpAddr_toStr(a, textA, sizeof textA),
                  IpAddr_toStr(b, textB, sizeof textB));
        return 0;
    }
    if (a->version == IPADDR_VERSION_V6) {
        if (std::memcmp(a->address.bytes, b->address.bytes, IPADDR_ADDRESS_BYTES) == 0) return 1;
        NET_TRACE("ip.address.ipv6 %s != %s", IpAddr_toStr(a, textA, sizeof textA),
                  IpAddr_toStr(b, textB, sizeof textB));
        return 0;
    }
    return 1;
}

// --- The validating IPv4 parser ---------------------------------------------------------------

uint32_t IpV4_fromStr(const char* text, uint32_t* out) {
    if (text == nullptr || text[0] == '\0') {
        NET_TRACE("IpV4Address is empty");
        return 0;
    }
    while (*text == '0')
        ++text;
    const size_t length = std::strlen(text);
    if (length > IPV4_TEXT_MAX) {
        NET_TRACE("IpV4Address exceeds length");
        return 0;
    }
    uint32_t octets[IPADDR_V4_OCTETS] = {};
    size_t parts = 0;
    // From the last character to the first; each '.' and the first character end a part.
    for (size_t i = length; i-- > 0;) {
        const char c = text[i];
        if (c != '.' && i != 0 && !isDigit(c)) {
            NET_TRACE("Character %c ipV4Str[%u] not a digit", c, static_cast<unsigned>(i));
            return 0;
        }
        if (c != '.' && i != 0) continue;
        if (parts == IPADDR_V4_OCTETS) {
            NET_TRACE("IpV4Address has more than four parts");
            return 0;
        }
        const char* part = (c != '.' && isDigit(c)) ? text : text + i + 1;
        octets[IPADDR_V4_OCTETS - 1 - parts] = readDigits(part);
        ++parts;
    }
    for (uint32_t o : octets)
        if (o > OCTET_MAX) {
            NET_TRACE("IpV4Address out of range: %u.%u.%u.%u", octets[0], octets[1], octets[2],
                      octets[3]);
            return 0;
        }
    if (out != nullptr) *out = octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3];
    return 1;
}

// --- Internal helpers -------------------------------------------------------------------------

namespace {

// A terminated copy of at most N characters of the text, each separator turned into a blank.
template <size_t N> WorkCopy<N> separatorsToBlanks(const char* text, char separator) {
    WorkCopy<N> work{};
    const size_t length = text != nullptr ? strnlen(text, N) : 0;
    for (size_t i = 0; i < length; ++i)
        work.text[i] = text[i] == separator ? ' ' : text[i];
    work.text[length] = '\0';
    return work;
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As "%d" reads: blanks, an optional sign, at least one digit. The value is the number modulo
// 2^32 (negated for '-'), so its low bits are those of the number as written.
bool scanDecimal(const char*& p, uint32_t* value) {
    while (isBlank(*p))
        ++p;
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (!isDigit(*q)) return false;
    uint32_t v = 0;
    for (; isDigit(*q); ++q)
        v = v * 10u + static_cast<uint32_t>(*q - '0');
    *value = negative ? 0u - v : v;
    p = q;
    return true;
}

// As "%x" (width 0) or "%2x" reads: blanks, then at most width characters of an optional sign,
// an optional "0x" prefix and hexadecimal digits, at least one digit. Modulo 2^32 as above.
bool scanHex(const char*& p, unsigned width, uint32_t* value) {
    while (isBlank(*p))
        ++p;
    const char* q = p;
    unsigned left = width == NO_WIDTH ? UINT32_MAX : width;
    const bool negative = *q == '-';
    if ((*q == '-' || *q == '+') && left > 1) {
        ++q;
        --left;
    }
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && left > 2 && hexValue(q[2]) >= 0) {
        q += 2;
        left -= 2;
    }
    if (hexValue(*q) < 0) return false;
    uint32_t v = 0;
    for (; left > 0 && hexValue(*q) >= 0; ++q, --left)
        v = v * 16u + static_cast<uint32_t>(hexValue(*q));
    *value = negative ? 0u - v : v;
    p = q;
    return true;
}

// The decimal number at p as "%u" reads it from a part of digits; none gives 0. A number beyond
// 32 bits stays at UINT32_MAX, which is out of range for an octet all the same.
uint32_t readDigits(const char* p) {
    uint64_t v = 0;
    for (; isDigit(*p); ++p)
        v = std::min<uint64_t>(v * 10u + static_cast<uint64_t>(*p - '0'), UINT32_MAX);
    return static_cast<uint32_t>(v);
}

} // namespace
