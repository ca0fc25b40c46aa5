// The crash log's memory map ("Ccdp"): the image's code and data, then the
// blocks of the VM regions, one 20-byte record each.
#include <cstring>

#include "nimbra/crashlog.h"
#include "nimbra/mmu.h"

namespace {

struct Writer {
  uint8_t* out;
  uint64_t space;
  uint64_t used;
  bool dropped;
};

void Put(Writer* w, uint64_t virtual_address, uint64_t physical, uint64_t size) {
  if (w->space - w->used < NBRK_CRASHLOG_MEMORY_RECORD_SIZE) {
    w->dropped = true;
    return;
  }
  uint8_t* r = w->out + w->used;
  const auto size32 = static_cast<uint32_t>(size);
  memcpy(r, &virtual_address, 8);
  memcpy(r + 8, &physical, 8);
  memcpy(r + 16, &size32, 4);
  w->used += NBRK_CRASHLOG_MEMORY_RECORD_SIZE;
}

void PutBlock(void* writer, uint64_t virtual_address, uint64_t physical, uint64_t size) {
  Put(static_cast<Writer*>(writer), virtual_address, physical, size);
}

// The boot maps the image one-to-one: where its tables do not say
// otherwise, its physical address is its virtual one.
uint64_t ImagePhysical(uint64_t virtual_address) {
  uint64_t physical = 0;
  return NBRK_vm_virt_to_phys(virtual_address, &physical) == NBRK_ST_OK ? physical : virtual_address;
}

}  // namespace

uint64_t _nbrk_crashlog_memory_map(void*, void* buffer, uint64_t space) {
  Writer w{static_cast<uint8_t*>(buffer), space, 0, false};
  Put(&w, 0, ImagePhysical(0), NBRK_IMAGE_CODE_SIZE);
  Put(&w, NBRK_IMAGE_DATA_START, ImagePhysical(NBRK_IMAGE_DATA_START), NBRK_IMAGE_DATA_SIZE);
  _nbrk_vm_for_each_block(&PutBlock, &w);
  if (!w.dropped) return w.used;
  memset(w.out + w.used, 0, space - w.used);
  return space;  // the whole space: the capture marks the log cut
}
