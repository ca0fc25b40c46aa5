// GPU virtual memory read through the firmware's GPU windows: the GPU's
// translation caches flushed for the context, its page tables walked
// level by level in host memory, each GPU page mapped into a window of the
// calling context.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kWindowSize = Firmware::kGpuWindowSize;
}

// A u64 of host memory at a physical address, through a 16 KB page
// registered for the read.
bool Firmware::ReadPhysical64(uint64_t pa, uint64_t* value) {
  const uint64_t page = pa & ~(kHostPage - 1), at = pa - page;
  if (at + 8 > kHostPage) return false;
  if (port_->CopyRemote(page, kHostPage, page_, at + 8) != 0) return false;
  *value = Ld64(page_, at);
  return true;
}

bool Firmware::GpuPagePa(uint32_t context, uint64_t va, uint64_t* pa) {
  const uint8_t* h = header_;
  const uint32_t l1_shift = Ld8(h, init::kL1Shift), l2_shift = Ld8(h, init::kL2Shift), l3_shift = Ld8(h, init::kL3Shift);
  const uint32_t minuend = Ld8(h, init::kL1Min), subtrahend = Ld8(h, init::kL1Sub);
  const uint32_t l2_size = Ld8(h, init::kL2Size), l3_size = Ld8(h, init::kL3Size);
  if (l1_shift >= 64 || l2_shift >= 64 || l3_shift >= 64 || minuend < subtrahend || minuend - subtrahend >= 64 ||
      l2_size < 8 || l3_size < 8)
    return false;
  const uint8_t* tables = HostPtr(Ld64(hc_, hc::kL1Tables), kContexts * 8);
  if (tables == nullptr) return false;
  // The level-1 entry must lie in the 16 KB page that holds the table.
  const uint64_t l1 = Ld64(tables, 8 * context);
  const uint64_t index = va >> l1_shift;
  if ((l1 & (kHostPage - 1)) + index * 4 + 4 > kHostPage) return false;
  uint64_t e1 = 0;
  const uint64_t e1_pa = l1 + index * 4;
  if (!ReadPhysical64(e1_pa & ~uint64_t{7}, &e1)) return false;
  e1 = (e1 >> (8 * (e1_pa & 4))) & 0xffffffffu;
  const uint64_t d2_pa = ((e1 & Ld64(h, init::kL1Mask)) << (minuend - subtrahend)) +
                         ((va & Ld64(h, init::kL2Index)) >> l2_shift) * l2_size;
  uint64_t d2 = 0;
  if (!ReadPhysical64(d2_pa, &d2)) return false;
  // An invalid level-2 descriptor names no memory: no mapping (rather than
  // physical page 0).
  if ((d2 & Ld64(h, init::kL2Valid)) == 0) return false;
  const uint64_t d3_pa = (d2 & Ld64(h, init::kL2Addr)) + l3_size * ((va & Ld64(h, init::kL3Index)) >> l3_shift);
  uint64_t d3 = 0;
  if (!ReadPhysical64(d3_pa, &d3)) return false;
  *pa = d3 & Ld64(h, init::kL3Addr);
  return true;
}

uint8_t* Firmware::MapGpuRange(uint64_t gpu_va, uint32_t context, uint64_t size) {
  const uint32_t c = port_->Context() % 6;
  const uint64_t page = Ld16(header_, init::kPageSize);
  // One geometry: GPU pages of 16 KB, the size of the windows' pages.
  if (page != kHostPage || context >= kContexts || size == 0 || hc_ == nullptr) return nullptr;
  const uint64_t offset = gpu_va % page;
  const uint64_t pages = (offset + size + page - 1) / page;
  if (pages * page > kWindowSize) return nullptr;
  int s = !gpu_slots_[c][0].used ? 0 : !gpu_slots_[c][1].used ? 1 : -1;
  if (s < 0) return nullptr;
  port_->Write32(reg::kCacheFlush, context << 24 | 0xf000);
  WaitRegisterSet(reg::kCacheFlushStatus, 1);
  const uint64_t window = port_->GpuWindowBase() + (2 * c + s) * kWindowSize;
  const uint64_t first = gpu_va - offset;
  for (uint64_t i = 0; i < pages; ++i) {
    uint64_t pa = 0;
    if (!GpuPagePa(context, first + i * page, &pa) || (pa % kHostPage) != 0) {
      if (i != 0) port_->MapFixed(window, 0, i * page, 0);
      return nullptr;
    }
    // The window is the firmware's own: a failure here is the kernel's.
    if (const uint32_t status = port_->MapFixed(window + i * page, pa, page, 0x41b); status != 0) {
      StopMapping(window + i * page, pa, page / kHostPage, false, status);
      return nullptr;
    }
  }
  gpu_slots_[c][s] = {gpu_va, window + offset, context, static_cast<uint32_t>(pages), true};
  return Ptr(window + offset);
}

void Firmware::UnmapGpuRange(uint64_t gpu_va, uint32_t context) {
  const uint32_t c = port_->Context() % 6;
  for (GpuSlot& slot : gpu_slots_[c]) {
    if (!slot.used || slot.gpu_va != gpu_va || slot.context != context) continue;
    const uint64_t window = slot.va & ~(kHostPage - 1), pages = slot.pages;
    slot = GpuSlot{};
    if (const uint32_t status = port_->MapFixed(window, 0, pages * kHostPage, 0); status != 0)
      StopUnmapping(window, pages, status);
    return;
  }
}

bool Firmware::ZeroGpuRange(uint64_t gpu_va, uint32_t context, uint64_t size) {
  for (uint64_t done = 0; done < size;) {
    const uint64_t at = gpu_va + done;
    const uint64_t room = kWindowSize - at % kHostPage;
    const uint64_t span = size - done < room ? size - done : room;
    uint8_t* p = MapGpuRange(at, context, span);
    if (p == nullptr) return false;
    __builtin_memset(p, 0, span);
    UnmapGpuRange(at, context);
    done += span;
  }
  return true;
}

}  // namespace gfx
