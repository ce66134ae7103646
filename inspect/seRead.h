// ASI debug and error counters (seRead): the counter table and the option state of "ser" and
// "ncpSeRead", and the module's operations (the handlers are declared in acpColi.h).
#pragma once

#include <cstdint>

struct AsiCounter {
    const char* name; // at most 50 characters
    uint32_t asiAddr;
    uint32_t direction;      // an id of asiCntrDirTable
    uint32_t classes[3];     // ids of asiCntrClassTable; 0 (NA) in a slot without a class
    const char* description; // "" when the counter has none
};

struct AsiCntrDir {
    uint32_t id;
    char name[8];
};

struct AsiCntrClass {
    uint32_t id;
    char name[12];
};

extern const AsiCounter asiCounterArray[];
extern const uint32_t NUM_ASICNTRARRAY_ELEMS;
extern const AsiCntrDir asiCntrDirTable[];
extern const uint32_t NUM_ASICNTRDIRTABLE_ELEMS;
extern const AsiCntrClass asiCntrClassTable[];
extern const uint32_t NUM_ASICNTRCLASSTABLE_ELEMS;

// The option state: one static instance that lives across runs.
struct SeReadOptions {
    uint8_t initialised; // 0 until the first run has cleared the state
    uint8_t verbose;     // print descriptions (-v)
    uint8_t clearOnRead; // clear each counter after reading it (-r)
    uint8_t hideZeros;   // counters of value 0 are not printed; -z clears it for one run
    uint8_t directionGiven;
    uint8_t classesGiven;
    uint32_t direction; // 0 shows every direction
    uint32_t classes[3];
    uint32_t classCount;
    void* ncpHdl; // the run's NCP handle
};

void printSeReadUsage();
void printValidCounterDirections();
void printValidCounterClasses();
void resetSeReadOptions();
uint32_t readAsiCounters(uint32_t asiAddr, uint32_t count, uint64_t* values);
void printAsiCounter(uint32_t k, uint64_t value);
void getCntrsFromAsiCounterArray(uint32_t asiCntrArrIx, uint32_t numCounters);
int32_t findAsiCounterByAddr(uint32_t asiAddr);
int32_t findAsiCounterByName(const char* name);
void getCntrsFromJLArray(uint32_t asiCntrStartAddr, uint32_t count);
void getCntrsContiguous(uint32_t asiCntrStartAddr, uint32_t count);
void getCntrs(uint32_t asiCntrStartAddr, uint32_t count, uint32_t mode);
// The counter's place in the search engine's state: one state id per 256 address bytes.
constexpr uint32_t ASI_STATE_ID_BASE = 0x300180;
constexpr uint32_t asiStateId(uint32_t asiAddr) {
    return ASI_STATE_ID_BASE + (((asiAddr >> 8) & 0xFF) ^ 0x80);
}
constexpr uint32_t asiStateIndex(uint32_t asiAddr) {
    return asiAddr & 0xFF;
}
