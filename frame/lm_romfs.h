// The load module's embedded ROM file table (generated with the configuration image by
// config/cfg_gen): the files the load module carries, found by name. Used by the board handler's
// configuration load; the board program hands the same table to the run-time for "/romfs".
#pragma once

#include "platform/ose/ose.h"

extern "C" const OseRomFile lmRomFiles[];
extern "C" const size_t lmRomFileCount;

// The table's entry of that name; NULL when the load module has no such file.
const OseRomFile* Lm_romFile(const char* name);
