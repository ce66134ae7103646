// Tests of the load module's embedded ROM file table: the generated configuration image is in it
// under "config.cfg", and other names find nothing.
#include <gtest/gtest.h>

#include <string_view>

#include "frame/lm_romfs.h"

TEST(LmRomfs, FindsItsFilesByName) {
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"config.cfg", true}, {"config.cf", false}, {"/romfs/config.cfg", false},
        {"", false},          {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lm_romFile(c.name) != nullptr, c.found) << (c.name ? c.name : "NULL");
    const OseRomFile* image = Lm_romFile("config.cfg");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size, 1847725u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(image->data), 4), "CFG3");
    EXPECT_EQ(lmRomFileCount, 1u);
    EXPECT_EQ(image, &lmRomFiles[0]);
}
