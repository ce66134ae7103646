// Common module, persistent memory regions: one block from the memory service that outlives a
// warm restart, divided into at most five named regions; one-off DMA and page blocks; the
// validity marker behind a region; the command "acpolvancmn msi print". Runs in acp34OlvanProc;
// owns the block, its directory and the memory-service proxy memory.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

// --- Constants -----------------------------------------------------------------------------
constexpr uint32_t MSI_ALLOC_SIZE = 1000000; // bytes the directory and the regions share
constexpr uint32_t ACP34OLVAN_MSI_CRC_BYTE_LEN = 4;
constexpr const char* CMN_MSI_BLOCK_NAME = "Acp34olvanCmnMsi";

// The stored format of the block (big-endian, kept across warm restarts):
// offset 0: the directory, CMN_MSI_REGIONS entries of CMN_MSI_ENTRY_SIZE bytes;
// offset CMN_MSI_DATA_OFFSET: the regions, one after another in the order of their entries.
constexpr uint32_t CMN_MSI_REGIONS = 5;
constexpr uint32_t CMN_MSI_ENTRY_SIZE = 40;
constexpr uint32_t CMN_MSI_NAME_SIZE = 32; // at most 31 characters and a NUL; empty: free
constexpr uint32_t CMN_MSI_NAME_MAX = CMN_MSI_NAME_SIZE - 1;
constexpr uint32_t CMN_MSI_ENTRY_ADDRESS = 32;    // u32: absolute address of the region
constexpr uint32_t CMN_MSI_ENTRY_SIZE_FIELD = 36; // u32: bytes reserved for the region
constexpr uint32_t CMN_MSI_DATA_OFFSET = 800;
static_assert(CMN_MSI_REGIONS * CMN_MSI_ENTRY_SIZE == 200);

// The validity marker word at region + requested size.
constexpr uint32_t CMN_MSI_MARKER_VALID = 0xEEEEEEEE;
constexpr uint32_t CMN_MSI_MARKER_NOT_VALID = 0x11111111;

// Kinds of block request.
constexpr uint32_t CMN_MSI_KIND_REGION_BLOCK = 0;
constexpr uint32_t CMN_MSI_KIND_DMA = 1;
constexpr uint32_t CMN_MSI_KIND_PAGE = 2;
constexpr uint32_t CMN_MSI_PAGE_SIZE = 4096;
constexpr OSTIME CMN_MSI_ANSWER_TMO_MS = 5000;

// Results of CmnMsi_init besides 0 and ACP34DR_RET_QUORL_ERR (no block).
constexpr uint32_t CMN_MSI_RET_CLIENT_ERR = 0x1000; // the client could not be started or initiated

// One directory entry, decoded.
struct CmnMsiRegion {
    char name[CMN_MSI_NAME_SIZE];
    uint32_t address;
    uint32_t size;
};

// --- Functions others call -----------------------------------------------------------------
// Sets up the block: warm 1 after a warm restart, else 0. 0, ACP34DR_RET_QUORL_ERR or
// CMN_MSI_RET_CLIENT_ERR. After a warm restart the directory is kept only when the memory
// service handed the block back and the directory is sound; otherwise the block is cleared as
// after a cold start and an error says why.
uint32_t CmnMsi_init(uint32_t warm);
// The region of that name, created on first use with size bytes and its marker word; NULL on
// failure (no block, no or empty name, out of regions or memory).
uint8_t* Acp34olvanCmnMsi_alloc(const char* name, uint32_t size);
uint8_t* Acp34olvanCmnMsi_dma_alloc(const char* name, uint32_t size);
// A CMN_MSI_PAGE_SIZE block.
uint8_t* Acp34olvanCmnMsi_page_alloc(const char* name);
// The marker word at region + size, big-endian, at any alignment.
uint32_t Acp34olvanCmnMsi_setCrcOK(uint8_t* region, uint32_t size);
uint32_t Acp34olvanCmnMsi_setCrcNOK(uint8_t* region, uint32_t size);
uint32_t Acp34olvanCmnMsi_isCrcOK(const uint8_t* region, uint32_t size);
// 1 when the memory service answered the last block request with "recovered".
uint32_t Acp34olvanCmnMsi_isRecovered();
// One block request of a kind (CMN_MSI_KIND_...) and the wait for its answer.
uint8_t* msiAlloc(uint32_t kind, const char* name, uint32_t size);
// "acpolvancmn msi print": the directory and the totals.
uint32_t msiPrint(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                  char** argv);

// Reads directory entry k (below CMN_MSI_REGIONS) of the block; all zero without a block.
CmnMsiRegion CmnMsi_entry(uint32_t k);
