// The load module's embedded ROM file table: looks a file up by name (see lm_romfs.h). Runs in
// whichever process asks; owns nothing (the table is generated and read-only).
#include "frame/lm_romfs.h"

#include "platform/ose/ose.h"

const OseRomFile* Lm_romFile(const char* name) {
    if (name == nullptr) return nullptr;
    for (size_t i = 0; i < lmRomFileCount; ++i)
        if (std::strcmp(lmRomFiles[i].name, name) == 0) return &lmRomFiles[i];
    return nullptr;
}
