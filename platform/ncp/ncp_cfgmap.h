// Simulated network processor: the configuration map and its "CFG3" image encoding.
//
// A map is a list of entries in image order; an entry holds its key, its type, its value (a
// number, a text, bytes or a nested map) and the value record that ncp_map_get_value hands out.
// The image is "CFG3", a big-endian length of the rest, then the root map body. Decoding checks
// every length against what is left, so a bad image fails cleanly at the first fault. The same
// code decodes the image at a load and encodes the map kept in the state folder, and the image
// generator in config/ builds its image with it.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ncp_cfg {

constexpr uint8_t IMAGE_MAGIC[4] = {'C', 'F', 'G', '3'};
constexpr size_t IMAGE_HEADER_SIZE = 8;
// Larger images are not ours; the length word is checked against it before anything is read.
constexpr uint32_t IMAGE_MAX_SIZE = 64u << 20;
constexpr size_t KEY_MAX = 255;
constexpr size_t TEXT_MAX = 4095;
constexpr size_t DEPTH_MAX = 16;
constexpr char PATH_SEPARATOR = '.';
constexpr const char* ROOT_MAP_KEY = "ACP3";

struct Entry;

} // namespace ncp_cfg

struct ncp_map_t {
    std::vector<std::unique_ptr<ncp_cfg::Entry>> entries;
};

namespace ncp_cfg {

struct Entry {
    std::string key;
    ncp_map_type_t type = 0;
    uint64_t number = 0; // UINT32, UINT64, BOOL, and the bits of FLOAT and INT32
    std::string text;
    std::vector<uint8_t> bytes;
    ncp_map_t map;
    ncp_map_value_t record{}; // filled by record_of
};

// --- Image ---------------------------------------------------------------------------------
// The length of the rest that a header states; NCP_ST_CONFIG_BAD_IMAGE when it is not a header.
ncp_st_t decode_header(std::span<const uint8_t, IMAGE_HEADER_SIZE> header, uint32_t* rest);
// Decodes a root map body (all of body) into root, which must be empty.
ncp_st_t decode_body(std::span<const uint8_t> body, ncp_map_t* root);
// A whole image: header and body.
ncp_st_t decode_image(std::span<const uint8_t> image, ncp_map_t* root);
std::vector<uint8_t> encode_image(const ncp_map_t& root);
// The same image added at the end of *out (after a header of the caller's, say).
void encode_image_into(const ncp_map_t& root, std::vector<uint8_t>* out);

// --- Entries -------------------------------------------------------------------------------
// The entry at a path of keys joined by points; NULL with NCP_ST_MAP_KEY_NOT_FOUND or
// NCP_ST_MAP_INVALID_KEY in *why.
Entry* find(ncp_map_t& root, std::string_view path, ncp_st_t* why);
// Adds an entry at path, making the maps on the way; NULL when the path is bad, passes through
// a value that is not a map, or is taken.
Entry* add(ncp_map_t& root, std::string_view path, ncp_map_type_t type);
// The entry's value record, brought up to date.
ncp_map_value_t* record_of(Entry& entry);
// Gives the entry the value of a record of its own type; a text or bytes are copied.
ncp_st_t assign(Entry& entry, const ncp_map_value_t& record);
// Gives the entry another type with an empty value (0, "", no bytes, an empty map).
void retype(Entry& entry, ncp_map_type_t type);
// A line's worth: the value and its type ("ACP3448 (string)", "17 (0x11) (uint32)").
std::string describe(const Entry& entry);

bool is_type(ncp_map_type_t type);
const char* type_name(ncp_map_type_t type);

} // namespace ncp_cfg
