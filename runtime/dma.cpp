// OAM DMA and CGB HDMA (stub until the timing unit lands).
#include "core_internal.h"

void gb_dma_request(GBContext*, uint8_t) {}
void gb_dma_tick(GBContext*, uint32_t) {}
void gb_dma_advance_active(GBContext*, uint32_t) {}
uint8_t gb_direct_read_dma_source(GBContext*, uint16_t) { return 0xFF; }
bool gb_oam_dma_blocks_cpu_addr(const GBContext*, uint16_t) { return false; }
void gb_hdma_write_register(GBContext* ctx, uint16_t address, uint8_t value) { ctx->io[address - 0xFF00] = value; }
void gb_hdma_start(GBContext*, uint8_t) {}
uint8_t gb_hdma_status_read(GBContext*) { return 0xFF; }
void gb_hdma_refresh_registers(GBContext*) {}
void gb_hdma_copy_block(GBContext*) {}
void rizu_hdma_hblank(GBContext*) {}
