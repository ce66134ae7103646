// Simulated network processor: the configuration map and its "CFG3" image encoding (see
// ncp_cfgmap.h). Every number of the image is a big-endian word, read and written through
// ncp_be.h; a value's layout comes from the type table below.
#include "platform/ncp/ncp_cfgmap.h"

#include "platform/ncp/ncp_be.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <set>

namespace ncp_cfg {
namespace {

// How a type's value lies in the image.
enum class Layout { Text, Map, Bytes, Word, DoubleWord, Float, Bool, SignedWord };

// Ties a type number to its printed name and value layout. The switches in record_of, assign,
// describe, decodeEntry and encodeMap go by layout rather than type, so a new type that shares a
// layout needs only a row here.
struct TypeRow {
    ncp_map_type_t type;
    const char* name;
    Layout layout;
};

// The smallest entry: key length, a one-byte key, type, a one-word value.
constexpr size_t ENTRY_MIN_SIZE = 4 + 1 + 4 + 4;

// --- Static tables -------------------------------------------------------------------------
// In type order, from NCP_MAP_TYPE_STRING (1) on.
constexpr TypeRow typeRows[] = {
    {NCP_MAP_TYPE_STRING, "string", Layout::Text},
    {NCP_MAP_TYPE_MAP, "map", Layout::Map},
    {NCP_MAP_TYPE_BINARY, "binary", Layout::Bytes},
    {NCP_MAP_TYPE_UINT32, "uint32", Layout::Word},
    {NCP_MAP_TYPE_UINT64, "uint64", Layout::DoubleWord},
    {NCP_MAP_TYPE_FLOAT, "float", Layout::Float},
    {NCP_MAP_TYPE_BOOL, "bool", Layout::Bool},
    {NCP_MAP_TYPE_INT32, "int32", Layout::SignedWord},
};
static_assert(std::size(typeRows) == 8);
// Row i must hold type i + 1, which also rules out a type listed twice. typeRow searches by value,
// so this guards the table's completeness rather than an index.
static_assert([] {
    for (size_t i = 0; i < std::size(typeRows); ++i)
        if (typeRows[i].type != i + 1) return false;
    return true;
}());

// Reads big-endian words from a span, never past its end.
struct Reader {
    std::span<const uint8_t> in;
    // Counted from the start of in, so a reader over a shorter prefix of the same bytes can take
    // this position over unchanged.
    size_t at = 0;

    // The subtraction is unsigned and holds only while at is not beyond the span; the reads below
    // test it before they advance.
    size_t left() const { return in.size() - at; }
    // On too few bytes neither *value nor the position changes; doubleWord and bytes behave the
    // same way.
    bool word(uint32_t* value) {
        if (left() < 4) return false;
        *value = ncp_be::get_be32(in.subspan(at).first<4>());
        at += 4;
        return true;
    }
    bool doubleWord(uint64_t* value) {
        if (left() < 8) return false;
        *value = ncp_be::get_be64(in.subspan(at).first<8>());
        at += 8;
        return true;
    }
    // Hands out a view into the image, not a copy, so callers copy what they keep. A count of 0
    // succeeds with an empty view.
    bool bytes(size_t count, std::span<const uint8_t>* out) {
        if (left() < count) return false;
        *out = in.subspan(at, count);
        at += count;
        return true;
    }
};

// Appends to a vector that the caller owns. Lengths not known in advance are written as 0 and
// filled in later through patch.
struct Writer {
    std::vector<uint8_t>* out;

    void word(uint32_t value) {
        // The old size is the new word's place. The span is taken after the resize, because
        // growing may move the buffer.
        size_t at = out->size();
        out->resize(at + 4);
        ncp_be::put_be32(std::span<uint8_t>(*out).subspan(at).first<4>(), value);
    }
    void doubleWord(uint64_t value) {
        size_t at = out->size();
        out->resize(at + 8);
        ncp_be::put_be64(std::span<uint8_t>(*out).subspan(at).first<8>(), value);
    }
    void bytes(std::span<const uint8_t> data) { out->insert(out->end(), data.begin(), data.end()); }
    // Writes the word at a place reserved before.
    void patch(size_t at, uint32_t value) {
        ncp_be::put_be32(std::span<uint8_t>(*out).subspan(at).first<4>(), value);
    }
};

const TypeRow* typeRow(ncp_map_type_t type);
bool decodeMap(Reader& r, size_t end, size_t depth, ncp_map_t* map);
bool decodeEntry(Reader& r, size_t end, size_t depth, Entry* e);
void encodeMap(Writer& w, const ncp_map_t& map);
bool keyIsSound(std::string_view key);
Entry* findIn(ncp_map_t& map, std::string_view key);
std::span<const uint8_t> asBytes(std::string_view text);

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t decode_header(std::span<const uint8_t, IMAGE_HEADER_SIZE> header, uint32_t* rest) {
    if (std::memcmp(header.data(), IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0)
        return NCP_ST_CONFIG_BAD_IMAGE;
    uint32_t length = ncp_be::get_be32(header.last<4>());
    // The length counts what follows the 8 header bytes. The smallest body is a lone entry count
    // of 0, hence 4; the largest length is 67108864 - 8 = 67108856.
    if (length < 4 || length > IMAGE_MAX_SIZE - IMAGE_HEADER_SIZE) return NCP_ST_CONFIG_BAD_IMAGE;
    *rest = length;
    return NCP_ST_SUCCESS;
}

ncp_st_t decode_body(std::span<const uint8_t> body, ncp_map_t* root) {
    // A root that already has entries is refused with the same status as a null one: decodeMap
    // appends, and its duplicate check knows only the keys it reads itself.
    if (root == nullptr || !root->entries.empty()) return NCP_ST_API_NULL_ARGUMENT;
    Reader r{body};
    if (!decodeMap(r, body.size(), 0, root) || r.left() != 0) {
        // decodeMap may have stored some entries before the fault, so they are dropped and the
        // caller gets an empty root back.
        root->entries.clear();
        return NCP_ST_CONFIG_BAD_IMAGE;
    }
    return NCP_ST_SUCCESS;
}

ncp_st_t decode_image(std::span<const uint8_t> image, ncp_map_t* root) {
    if (image.size() < IMAGE_HEADER_SIZE) return NCP_ST_CONFIG_BAD_IMAGE;
    uint32_t rest = 0;
    if (ncp_st_t st = decode_header(image.first<IMAGE_HEADER_SIZE>(), &rest)) return st;
    // The stated length must match exactly, so both a cut image and one with trailing bytes are
    // refused. The size test above keeps the subtraction from wrapping.
    if (image.size() - IMAGE_HEADER_SIZE != rest) return NCP_ST_CONFIG_BAD_IMAGE;
    return decode_body(image.subspan(IMAGE_HEADER_SIZE), root);
}

std::vector<uint8_t> encode_image(const ncp_map_t& root) {
    std::vector<uint8_t> out;
    encode_image_into(root, &out);
    return out;
}

void encode_image_into(const ncp_map_t& root, std::vector<uint8_t>* out) {
    size_t start = out->size();
    out->insert(out->end(), IMAGE_MAGIC, IMAGE_MAGIC + sizeof IMAGE_MAGIC);
    Writer w{out};
    w.word(0);
    encodeMap(w, root);
    w.patch(start + 4, static_cast<uint32_t>(out->size() - start - IMAGE_HEADER_SIZE));
}

// Resolves one key per round. For "a.b" the first round finds a in the root and steps into its
// map, the second finds b and returns it. *why is written only on failure.
Entry* find(ncp_map_t& root, std::string_view path, ncp_st_t* why) {
    ncp_st_t ignored = 0;
    if (why == nullptr) why = &ignored;
    ncp_map_t* map = &root;
    Entry* e = nullptr;
    size_t depth = 0;
    for (;;) {
        size_t dot = path.find(PATH_SEPARATOR);
        std::string_view key = path.substr(0, dot);
        // Tested before the lookup, so a 17th key is an invalid key even if its parent is not a
        // map. Keys after a missing one are not examined: with no entry a, "a..b" reports a key
        // not found.
        if (!keyIsSound(key) || ++depth > DEPTH_MAX) {
            *why = NCP_ST_MAP_INVALID_KEY;
            return nullptr;
        }
        if (map == nullptr || (e = findIn(*map, key)) == nullptr) {
            *why = NCP_ST_MAP_KEY_NOT_FOUND;
            return nullptr;
        }
        if (dot == std::string_view::npos) return e;
        path.remove_prefix(dot + 1);
        // A value that is not a map has nothing below it; the null makes the next round report the
        // key as not found.
        map = e->type == NCP_MAP_TYPE_MAP ? &e->map : nullptr;
    }
}

// Walks the path as find does, but creates a missing map and goes on into it. Only the last key
// gets the requested type, and an existing entry there is left as it is.
Entry* add(ncp_map_t& root, std::string_view path, ncp_map_type_t type) {
    if (!is_type(type)) return nullptr;
    ncp_map_t* map = &root;
    for (size_t depth = 1;; ++depth) {
        size_t dot = path.find(PATH_SEPARATOR);
        std::string_view key = path.substr(0, dot);
        if (!keyIsSound(key) || depth > DEPTH_MAX) return nullptr;
        Entry* e = findIn(*map, key);
        if (dot == std::string_view::npos) {
            if (e != nullptr) return nullptr;
            // Entries are held by pointer, so growing the vector moves only the pointers, and an
            // Entry* or record handed out earlier stays valid when a sibling is added.
            map->entries.push_back(std::make_unique<Entry>());
            e = map->entries.back().get();
            e->key = key;
            e->type = type;
            return e;
        }
        if (e == nullptr) {
            map->entries.push_back(std::make_unique<Entry>());
            e = map->entries.back().get();
            e->key = key;
            e->type = NCP_MAP_TYPE_MAP;
        }
        if (e->type != NCP_MAP_TYPE_MAP) return nullptr;
        map = &e->map;
        path.remove_prefix(dot + 1);
    }
}

// The record lives in the entry and points into its text, bytes or map, so it is good only while
// the entry exists and its value is unchanged. Call this again after assign or retype.
ncp_map_value_t* record_of(Entry& e) {
    ncp_map_value_t& rec = e.record;
    // Cleared first so that nothing of an earlier type remains, such as the size of a binary value
    // after a retype.
    rec = ncp_map_value_t{};
    rec.type = e.type;
    // The row is used without a null test, so the entry must have a known type. A default Entry
    // has type 0, which has no row; add, decodeEntry and retype store only types that have one.
    switch (typeRow(e.type)->layout) {
    case Layout::Text:
        rec.value.string = e.text.c_str();
        break;
    case Layout::Map:
        rec.value.map = &e.map;
        break;
    case Layout::Bytes:
        rec.value.bytes = e.bytes.data();
        rec.size = static_cast<uint32_t>(e.bytes.size());
        break;
    case Layout::DoubleWord:
        rec.value.u64 = e.number;
        break;
    case Layout::Bool:
        rec.value.u8 = static_cast<uint8_t>(e.number);
        break;
    case Layout::Word:
    case Layout::Float:
    case Layout::SignedWord:
        rec.value.u32 = static_cast<uint32_t>(e.number);
        break;
    }
    return &rec;
}

// Each check comes before the write, so a refused record leaves the entry's old value in place.
ncp_st_t assign(Entry& e, const ncp_map_value_t& rec) {
    if (rec.type != e.type) return NCP_ST_MAP_INVALID_TYPE;
    switch (typeRow(e.type)->layout) {
    case Layout::Text: {
        if (rec.value.string == nullptr) return NCP_ST_API_NULL_ARGUMENT;
        // Looks at no more than 4096 bytes: a result of 4095 is the longest text accepted, and
        // 4096 means no NUL was found in time.
        size_t length = strnlen(rec.value.string, TEXT_MAX + 1);
        if (length > TEXT_MAX) return NCP_ST_MAP_INVALID_TYPE;
        e.text.assign(rec.value.string, length);
        break;
    }
    case Layout::Map:
        return NCP_ST_MAP_INVALID_TYPE; // a map is configured through its keys
    case Layout::Bytes:
        // A null pointer is fine for an empty binary value, where nothing is read through it.
        if (rec.size != 0 && rec.value.bytes == nullptr) return NCP_ST_API_NULL_ARGUMENT;
        e.bytes.assign(rec.value.bytes, rec.value.bytes + rec.size);
        break;
    case Layout::DoubleWord:
        e.number = rec.value.u64;
        break;
    case Layout::Bool:
        // Only the first byte counts; any non-zero byte is true.
        e.number = rec.value.u8 != 0 ? 1 : 0;
        break;
    case Layout::Word:
    case Layout::Float:
    case Layout::SignedWord:
        // Float and int32 values are kept as their raw 32 bits, with the upper half of number
        // zero; describe turns them back.
        e.number = rec.value.u32;
        break;
    }
    return NCP_ST_SUCCESS;
}

// An unknown type changes nothing. Otherwise all storage is emptied, whichever part the old type
// used. Clearing the map destroys the nested entries, so pointers to them end here.
void retype(Entry& e, ncp_map_type_t type) {
    if (!is_type(type)) return;
    e.type = type;
    e.number = 0;
    e.text.clear();
    e.bytes.clear();
    e.map.entries.clear();
}

std::string describe(const Entry& e) {
    const TypeRow* row = typeRow(e.type);
    // Enough for the longest line, a full uint64 in decimal and hex, at 50 characters. Text can
    // reach 4095 bytes and is therefore returned without the buffer.
    char buf[96];
    switch (row->layout) {
    case Layout::Text:
        return e.text + " (" + row->name + ")";
    case Layout::Map:
        std::snprintf(buf, sizeof buf, "%zu entries (map)", e.map.entries.size());
        break;
    case Layout::Bytes:
        std::snprintf(buf, sizeof buf, "%zu bytes (binary)", e.bytes.size());
        break;
    case Layout::Float:
        // number holds the float's bits, not its value: 0x3F800000 prints as "1 (float)".
        std::snprintf(buf, sizeof buf, "%g (float)",
                      static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(e.number))));
        break;
    case Layout::SignedWord:
        // The low word is read as two's complement, so 0xFFFFFFFF prints as "-1 (int32)".
        std::snprintf(buf, sizeof buf, "%d (int32)",
                      std::bit_cast<int32_t>(static_cast<uint32_t>(e.number)));
        break;
    case Layout::Bool:
        std::snprintf(buf, sizeof buf, "%llu (bool)", static_cast<unsigned long long>(e.number));
        break;
    case Layout::Word:
    case Layout::DoubleWord:
        std::snprintf(buf, sizeof buf, "%llu (0x%llx) (%s)",
                      static_cast<unsigned long long>(e.number),
                      static_cast<unsigned long long>(e.number), row->name);
        break;
    }
    return buf;
}

bool is_type(ncp_map_type_t type) {
    return typeRow(type) != nullptr;
}

const char* type_name(ncp_map_type_t type) {
    const TypeRow* row = typeRow(type);
    return row != nullptr ? row->name : "unknown";
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Null for a type without a row; is_type and decodeEntry rely on that to refuse unknown types.
const TypeRow* typeRow(ncp_map_type_t type) {
    for (const TypeRow& row : typeRows)
        if (row.type == type) return &row;
    return nullptr;
}

// A map body that ends exactly at end.
bool decodeMap(Reader& r, size_t end, size_t depth, ncp_map_t* map) {
    uint32_t count = 0;
    // The root body is depth 0 and each nested map adds one, which bounds the recursion between
    // decodeMap and decodeEntry.
    if (depth > DEPTH_MAX || !r.word(&count)) return false;
    if (count > (end - r.at) / ENTRY_MIN_SIZE) return false;
    // Covers this map only; the same key may appear in another map. findIn stops at the first
    // match, so a second entry with the same key could not be reached.
    std::set<std::string, std::less<>> keys;
    map->entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<Entry>();
        if (!decodeEntry(r, end, depth, e.get())) return false;
        if (!keys.insert(e->key).second) return false; // a key twice in one map
        map->entries.push_back(std::move(e));
    }
    return r.at == end;
}

// Works on its own copy of the reader and hands the position back only on success.
bool decodeEntry(Reader& r, size_t end, size_t depth, Entry* e) {
    Reader bounded{r.in.first(end), r.at};
    uint32_t keyLength = 0, type = 0, word = 0;
    std::span<const uint8_t> data;
    if (!bounded.word(&keyLength) || keyLength > KEY_MAX || !bounded.bytes(keyLength, &data))
        return false;
    e->key.assign(data.begin(), data.end());
    // An empty key passes the length test above and is refused here, as is one with a point, which
    // no path could name.
    if (!keyIsSound(e->key) || !bounded.word(&type)) return false;
    const TypeRow* row = typeRow(type);
    if (row == nullptr) return false;
    e->type = type;
    switch (row->layout) {
    case Layout::Text:
        if (!bounded.word(&word) || word > TEXT_MAX || !bounded.bytes(word, &data)) return false;
        e->text.assign(data.begin(), data.end());
        // record_of hands the text out as a C string, so an inner NUL would cut it short for the
        // caller.
        if (e->text.find('\0') != std::string::npos) return false;
        break;
    case Layout::Map: {
        if (!bounded.word(&word) || word > bounded.left()) return false;
        // The end is a position, not a length: with the reader at 40 after the length word and a
        // length of 17, the nested body must stop exactly at 57.
        if (!decodeMap(bounded, bounded.at + word, depth + 1, &e->map)) return false;
        break;
    }
    case Layout::Bytes:
        if (!bounded.word(&word) || !bounded.bytes(word, &data)) return false;
        e->bytes.assign(data.begin(), data.end());
        break;
    case Layout::DoubleWord:
        if (!bounded.doubleWord(&e->number)) return false;
        break;
    case Layout::Bool:
        // Only 0 and 1 are accepted. assign reduces its input to the same two values, so a bool
        // encodes the same way whichever route set it.
        if (!bounded.word(&word) || word > 1) return false;
        e->number = word;
        break;
    case Layout::Word:
    case Layout::Float:
    case Layout::SignedWord:
        if (!bounded.word(&word)) return false;
        e->number = word;
        break;
    }
    r.at = bounded.at;
    return true;
}

// The counterpart of decodeMap. Entries go out in list order and each number in its stored bits,
// so an image that decoded encodes back to the same bytes.
void encodeMap(Writer& w, const ncp_map_t& map) {
    w.word(static_cast<uint32_t>(map.entries.size()));
    for (const auto& e : map.entries) {
        w.word(static_cast<uint32_t>(e->key.size()));
        w.bytes(asBytes(e->key));
        w.word(e->type);
        switch (typeRow(e->type)->layout) {
        case Layout::Text:
            w.word(static_cast<uint32_t>(e->text.size()));
            w.bytes(asBytes(e->text));
            break;
        case Layout::Map: {
            // Kept as an offset rather than a pointer, since writing the nested map may move the
            // buffer.
            size_t at = w.out->size();
            w.word(0);
            encodeMap(w, e->map);
            // The 4 leaves out the length word itself: an empty nested map writes just its count,
            // giving a length of 4.
            w.patch(at, static_cast<uint32_t>(w.out->size() - at - 4));
            break;
        }
        case Layout::Bytes:
            w.word(static_cast<uint32_t>(e->bytes.size()));
            w.bytes(e->bytes);
            break;
        case Layout::DoubleWord:
            w.doubleWord(e->number);
            break;
        case Layout::Word:
        case Layout::Float:
        case Layout::Bool:
        case Layout::SignedWord:
            w.word(static_cast<uint32_t>(e->number));
            break;
        }
    }
}

// A key is 1 to KEY_MAX bytes without a NUL or a point (a point joins the keys of a path).
bool keyIsSound(std::string_view key) {
    return !key.empty() && key.size() <= KEY_MAX && key.find('\0') == std::string_view::npos &&
           key.find(PATH_SEPARATOR) == std::string_view::npos;
}

// Linear search by exact bytes. The map keeps ownership of the entry returned.
Entry* findIn(ncp_map_t& map, std::string_view key) {
    for (auto& e : map.entries)
        if (e->key == key) return e.get();
    return nullptr;
}

// A view of the same memory, valid only as long as the text; encodeMap copies from it at once.
std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace
} // namespace ncp_cfg
