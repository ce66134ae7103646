// The simulated processor's tests: a state folder of the test's own and a cold load of the load
// module's configuration image, as the board's loader does it (the image read in chunks).
#pragma once

#include "frame/lm_romfs.h"
#include "platform/ncp/ncp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ncp_test {

inline const OseRomFile* image = nullptr;
inline size_t imageAt = 0;

inline uint32_t readImage(const uint8_t*, uint8_t* destination, uint32_t count) {
    size_t n = std::min<size_t>(count, image->size - imageAt);
    std::memcpy(destination, image->data + imageAt, n);
    imageAt += n;
    return static_cast<uint32_t>(n);
}

// A cold load of the load module's configuration image; its handle.
inline ncp_hdl_t loadConfig() {
    image = Lm_romFile("config.cfg");
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return nullptr;
    imageAt = 0;
    ncp_hdl_t handle = nullptr;
    EXPECT_EQ(ncp_config(0, 0, readImage, image->data, nullptr, nullptr, nullptr, nullptr,
                         NCP_ST_SUCCESS, &handle),
              NCP_ST_SUCCESS);
    return handle;
}

// A state folder below the temporary folder, named for the test program and its process.
inline std::filesystem::path stateDir(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
}

} // namespace ncp_test
