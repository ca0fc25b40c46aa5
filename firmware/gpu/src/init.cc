// Host init data, the host regions, the map queue and the firmware's view
// of host memory: every host VA the firmware follows is checked against
// the ranges it mapped before it is used.
#include <new>

#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"

namespace gfx {

namespace {
// Each value indexes the 24-byte region records of the configuration, and MapHostRegions follows
// this order. Region 3 is absent because ReceiveInitData has already mapped it, ahead of the rest.
constexpr uint32_t kMapRegionOrder[] = {0, 6, 7, 5, 8, 10, 2, 12};
}

// The object is destroyed and built again at the same address, so pointers to it stay usable while
// its members return to their constructed state. The port is copied to a local first because port_
// is gone once the destructor has run.
void Firmware::Reset() {
  Port* port = port_;
  this->~Firmware();
  new (this) Firmware(port);
}

// Returns a pointer only when the whole span lies inside one recorded range; zero, a wrapping span
// and a span that leaves its range give null. The test subtracts instead of adding, so a huge
// length cannot wrap. With a range of 0x4000 bytes at 0x10000, va 0x13FF8 leaves room for 8 bytes:
// length 8 passes, length 9 does not.
uint8_t* Firmware::HostPtr(uint64_t va, uint64_t length) const {
  if (va == 0 || va + length < va) return nullptr;
  for (uint32_t i = 0; i < range_count_; ++i) {
    const Range& r = ranges_[i];
    if (va >= r.va && va - r.va <= r.bytes && length <= r.bytes - (va - r.va)) return Ptr(va);
  }
  return nullptr;
}

// A range joins the ranges it touches on either side, so that memory
// mapped again next to what stayed mapped reads as one span.
bool Firmware::AddRange(uint64_t va, uint64_t bytes) {
  // A span already covered by one entry adds nothing, so mapping the same pages twice does not use
  // up a second entry.
  for (uint32_t i = 0; i < range_count_; ++i)
    if (va >= ranges_[i].va && va + bytes <= ranges_[i].va + ranges_[i].bytes) return true;
  uint64_t lo = va, hi = va + bytes;
  // Each neighbour that touches is folded into lo and hi, and its entry is overwritten by the last
  // one. The index stays put after that, since the entry moved in has not been looked at yet.
  // Adding 0x4000 to 0x8000 between ranges that end at 0x4000 and begin at 0x8000 leaves one
  // range.
  for (uint32_t i = 0; i < range_count_;) {
    const Range r = ranges_[i];
    if (r.va + r.bytes == lo || r.va == hi) {
      lo = r.va < lo ? r.va : lo;
      hi = r.va + r.bytes > hi ? r.va + r.bytes : hi;
      ranges_[i] = ranges_[--range_count_];
      continue;
    }
    ++i;
  }
  // The limit is tested after joining, so a range that merges with a neighbour still fits when the
  // table was full.
  if (range_count_ == kRanges) return false;
  ranges_[range_count_++] = {lo, hi - lo};
  return true;
}

// Unmapped pages leave the ranges they were part of; a range cut in the
// middle becomes two.
void Firmware::RemoveRange(uint64_t va, uint64_t bytes) {
  const uint64_t end = va + bytes;
  for (uint32_t i = 0; i < range_count_;) {
    Range& r = ranges_[i];
    const uint64_t r_end = r.va + r.bytes;
    if (end <= r.va || va >= r_end) {
      ++i;
      continue;
    }
    // Both remainders are computed before entry i is overwritten, because r refers to that entry.
    // Removing 0x4000 bytes at 0x4000 from a range 0 to 0x10000 leaves {0, 0x4000} before and
    // {0x8000, 0x8000} after; a remainder of zero bytes is not stored.
    const Range before = {r.va, va > r.va ? va - r.va : 0};
    const Range after = {end, r_end > end ? r_end - end : 0};
    // The last entry moves into position i and is examined next, as i does not advance. The
    // remainders go to the end and no longer overlap the removed span, so the loop simply passes
    // them.
    ranges_[i] = ranges_[--range_count_];
    if (before.bytes != 0) ranges_[range_count_++] = before;
    if (after.bytes != 0 && range_count_ < kRanges) ranges_[range_count_++] = after;
  }
}

// Maps whole pages at a fixed address and records them for HostPtr. The status starts as kRefused,
// so an address outside both host windows, a misaligned VA or PA, or zero pages ends in
// StopMapping without reaching the port's map call. Zero means success.
uint32_t Firmware::MapHostRange(uint64_t va, uint64_t pages, uint64_t pa, bool cacheable) {
  const uint64_t bytes = pages * kHostPage;
  uint32_t status = kRefused;
  bool inside = false;
  for (int w = 0; w < 2; ++w) {
    const Port::Window win = port_->HostWindow(w);
    // The size is compared first so that win.size - bytes cannot wrap below zero.
    if (va >= win.base && bytes <= win.size && va - win.base <= win.size - bytes) inside = true;
  }
  if (inside && (va % kHostPage) == 0 && (pa % kHostPage) == 0 && pages != 0) {
    status = port_->MapFixed(va, pa, bytes, cacheable ? 0x11b : 0x41b);
    if (status == 0 && !AddRange(va, bytes)) status = kRefused;
    // What the cache held for the range is stale: the host wrote it.
    if (status == 0 && cacheable) {
      port_->Invalidate(va, bytes);
      port_->Barrier();
    }
  }
  if (status != 0) StopMapping(va, pa, pages, cacheable, status);
  return status;
}

// Reports a failed mapping and halts. stopped_ is set before the port is told, so the flag already
// holds while Stop runs; callers still have to return their own failure afterwards.
void Firmware::StopMapping(uint64_t va, uint64_t pa, uint64_t pages, bool cacheable, uint32_t status) {
  char text[160];
  _nbrk_format(text, sizeof text, "Unable to map VA_%lX to PA_%llX num_pages:%u $:%u, status:0x%X",
               static_cast<unsigned long>(va), static_cast<unsigned long long>(pa), static_cast<unsigned>(pages),
               cacheable ? 1u : 0u, status);
  stopped_ = true;
  port_->Stop(text);
}

void Firmware::StopUnmapping(uint64_t va, uint64_t pages, uint32_t status) {
  char text[128];
  _nbrk_format(text, sizeof text, "Unable to unmap VA_%lX num_pages:%u, status:0x%X", static_cast<unsigned long>(va),
               static_cast<unsigned>(pages), status);
  stopped_ = true;
  port_->Stop(text);
}

// Copies the descriptor table out of host memory and maps each entry in turn, giving up at the
// first failure with the earlier entries left mapped. The table is static, which keeps a whole
// page off the stack but means two calls must not overlap. The count is bounded before it sizes
// the copy.
bool Firmware::ApplyDescriptors(uint64_t pa, uint32_t count) {
  static uint8_t table[kInitPageSize];
  char text[160];
  if (count > kMaxDescriptors) {
    _nbrk_format(text, sizeof text, "Unable to register init mem desc at PA_%llX size:%u, status:0x%X",
                 static_cast<unsigned long long>(pa), static_cast<unsigned>(kInitPageSize), kRefused);
    stopped_ = true;
    port_->Stop(text);
    return false;
  }
  if (count == 0) return true;
  const uint32_t status = port_->CopyRemote(pa, kInitPageSize, table, count * kMapRequestSize);
  if (status != 0) {
    _nbrk_format(text, sizeof text, "Unable to register init mem desc at PA_%llX size:%u, status:0x%X",
                 static_cast<unsigned long long>(pa), static_cast<unsigned>(kInitPageSize), status);
    stopped_ = true;
    port_->Stop(text);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = table + i * kMapRequestSize;
    // The descriptor counts physical memory in 4 KB units but its length in host pages of 16 KB. A
    // frame of 0x100004 gives PA 0x100004000, which is 16 KB aligned; a frame that is no multiple
    // of 4 is refused by MapHostRange.
    if (MapHostRange(Ld64(d, 0), Ld16(d, 16), uint64_t{Ld32(d, 8)} * 4096, (Ld16(d, 18) & 2) != 0) != 0) return false;
  }
  return true;
}

bool Firmware::ReceiveInitData() {
  uint64_t message = 0;
  // The type is the byte at bit 48, compared with its bit 6 ignored. The low 44 bits of the same
  // message are the physical address of the header.
  if (!port_->ReceiveInit(&message) || (((message >> 48) & 0xff) & ~0x40u) != kInitType) {
    stopped_ = true;
    port_->Stop("Unable to grab init data from host");
    return false;
  }
  const uint64_t pa = message & 0xFFFFFFFFFFFull;
  const uint32_t status = port_->CopyRemote(pa, kInitPageSize, header_, kInitHeaderSize);
  if (status != 0) {
    char text[128];
    _nbrk_format(text, sizeof text, "Unable to register init data at PA_%llX size:%u, status:0x%X",
                 static_cast<unsigned long long>(pa), static_cast<unsigned>(kInitPageSize), status);
    stopped_ = true;
    port_->Stop(text);
    return false;
  }
  // The descriptors must be applied before any pointer below is resolved: HostPtr knows only
  // ranges that MapHostRange has added, so the other order would yield null for all of them.
  if (!ApplyDescriptors(Ld64(header_, init::kDescriptors), Ld32(header_, init::kDescriptorCount))) return false;
  root_ = HostPtr(Ld64(header_, init::kRoot), root::kSize);
  hc_ = HostPtr(Ld64(header_, init::kHostControl), hc::kSize);
  map_queue_ = HostPtr(Ld64(header_, init::kMapQueue), mq::kSize);
  config_ = root_ != nullptr ? HostPtr(Ld64(root_, root::kConfig), cfg::kSize) : nullptr;
  if (root_ == nullptr || hc_ == nullptr || map_queue_ == nullptr || config_ == nullptr) {
    stopped_ = true;
    port_->Stop("Init data names memory that is not mapped");
    return false;
  }
  // The GPU register window.
  uint8_t* r3 = config_ + cfg::kRegions + 3 * 24;
  regions_[3] = {Ld64(r3, 0), 0, Ld32(r3, 16)};
  regions_[3].va = regions_[3].pa != 0 ? port_->MapDeviceRegion(regions_[3].pa, regions_[3].size) : 0;
  if (regions_[3].va == 0) {
    char text[128];
    _nbrk_format(text, sizeof text, "Unable to map host region %u PA_%llX size:%u", 3u,
                 static_cast<unsigned long long>(regions_[3].pa), static_cast<unsigned>(regions_[3].size));
    stopped_ = true;
    port_->Stop(text);
    return false;
  }
  // The address chosen for the window is written back into the host's region record. The region's
  // size is also what RegisterOk later checks stream registers against.
  St64(r3, 8, regions_[3].va);
  if (!LoadConfig()) return false;
  // From here until the boot is done the host reads the firmware as not
  // ready, whatever an earlier boot left in its block.
  St32(hc_, hc::kReady, 0);
  port_->Barrier();
  return true;
}

bool Firmware::LoadConfig() {
  // The per-performance-state tables hold 16 entries.
  if (const uint32_t states = Ld32(config_, cfg::kPerfStates); states > 15) {
    char text[96];
    _nbrk_format(text, sizeof text, "Init data names %u performance states, at most 15", states);
    stopped_ = true;
    port_->Stop(text);
    return false;
  }
  // The performance states as the host configured them: later writes to
  // the configuration change nothing.
  state_count_ = Ld32(config_, cfg::kPerfStates);
  // All 16 entries are copied whatever the state count is. The inverse is 1000 divided by the
  // value, so 400 becomes 2.5, and an unused zero entry becomes 0 instead of a division by zero.
  __builtin_memcpy(state_tables_, config_ + cfg::kStateTables, sizeof state_tables_);
  for (uint32_t s = 0; s < 16; ++s) {
    const uint32_t value = Ld32(state_tables_, 4 * s);
    inverse_values_[s] = value != 0 ? 1000.0f / static_cast<float>(value) : 0.0f;
  }
  pm_active_ = Ld32(config_, cfg::kPmEnableA) != 0 && Ld32(config_, cfg::kPmEnableB) != 0;
  variant_ = Ld32(config_, cfg::kVariant);
  progress_period_ = Ld32(config_, cfg::kProgressPeriod);
  retire_threshold_enable_ = Ld32(config_, cfg::kRetireThreshold);
  address_pair_ = Ld64(config_, cfg::kAddressPair);
  address_pair_size_ = Ld32(config_, cfg::kAddressPairSize);
  time_offset_ = Ld64(config_, cfg::kTimeOffset);
  trace_mask_ = Ld32(hc_, hc::kTraceMask);
  idle_power_down_ = Ld32(hc_, hc::kIdlePowerDown);
  // The two masks differ only in bit 31, which is set when the variant is nonzero.
  event_mask_ = variant_ != 0 ? 0xE7333071u : 0x67333071u;
  fragment_finish_option_ = Ld32(config_, cfg::kFragmentFinish);
  vm_sync_option_ = Ld32(config_, cfg::kVmSync);
  leak_check_ = Ld32(config_, cfg::kLeakCheck);
  for (uint32_t d = 0; d < 3; ++d) dm_[d] = HostPtr(Ld64(root_, root::kDmRecords + 8 * d), kDmRecordSize);
  power_record_ = HostPtr(Ld64(root_, root::kPowerRecord), kPowerRecordSize);
  fault_block_ = HostPtr(Ld64(root_, root::kFaultBlock), kFaultBlockSize);
  utilisation_ = HostPtr(Ld64(root_, root::kUtilisation), kUtilisationSize);
  host_generations_ = HostPtr(Ld64(hc_, hc::kGenerations), kContexts * 4);
  // utilisation_ and host_generations_ are not part of this test, so either may be null after a
  // successful load and must be checked where it is used.
  if (dm_[0] == nullptr || dm_[1] == nullptr || dm_[2] == nullptr || power_record_ == nullptr ||
      fault_block_ == nullptr) {
    stopped_ = true;
    port_->Stop("Init data names memory that is not mapped");
    return false;
  }
  return true;
}

bool Firmware::MapHostRegions() {
  for (uint32_t k : kMapRegionOrder) {
    uint8_t* r = config_ + cfg::kRegions + 24 * k;
    HostRegion region = {Ld64(r, 0), 0, Ld32(r, 16)};
    // A region with no physical address is skipped, except region 0: that one falls through with
    // va 0 and stops the boot.
    if (region.pa == 0 && k != 0) continue;
    region.va = region.pa != 0 ? port_->MapDeviceRegion(region.pa, region.size) : 0;
    if (region.va == 0) {
      char text[128];
      _nbrk_format(text, sizeof text, "Unable to map host region %u PA_%llX size:%u", k,
                   static_cast<unsigned long long>(region.pa), static_cast<unsigned>(region.size));
      stopped_ = true;
      port_->Stop(text);
      return false;
    }
    St64(r, 8, region.va);
    regions_[k] = region;
  }
  return true;
}

// Drains the host's ring of map and unmap requests. The read index is stored once, after the whole
// batch, so a request that fails leaves it where it was and the firmware stopped.
void Firmware::ProcessMapRequests() {
  if (map_queue_ == nullptr) return;
  uint8_t* control = HostPtr(Ld64(map_queue_, mq::kControl), kRingControlSize);
  uint8_t* requests = HostPtr(Ld64(map_queue_, mq::kRequests), 256 * kMapRequestSize);
  if (control == nullptr || requests == nullptr) return;
  const uint32_t read = LoadIndex(control, kRingRead) & 0xff;
  // Indices wrap at 256: read 250 and write 4 give 10 requests. Equal indices mean an empty ring.
  const uint32_t n = (LoadIndex(control, kRingWrite) - read) & 0xff;
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* q = requests + ((read + i) & 0xff) * kMapRequestSize;
    const uint64_t va = Ld64(q, 0);
    const uint64_t pages = Ld16(q, 16);
    const uint16_t flags = Ld16(q, 18);
    if ((flags & 1) != 0) {
      if (MapHostRange(va, pages, uint64_t{Ld32(q, 8)} * 4096, (flags & 2) != 0) != 0) return;
      continue;
    }
    const uint64_t bytes = pages * kHostPage;
    bool inside = false;
    for (int w = 0; w < 2; ++w) {
      const Port::Window win = port_->HostWindow(w);
      if (va >= win.base && bytes <= win.size && va - win.base <= win.size - bytes) inside = true;
    }
    // Mapping PA 0 with attributes 0 is how pages are unmapped here, the same call that clears a
    // GPU window. Only when it succeeds does the span leave the ranges that HostPtr accepts.
    const uint32_t status = inside && (va % kHostPage) == 0 ? port_->MapFixed(va, 0, bytes, 0) : kRefused;
    if (status != 0) {
      StopUnmapping(va, pages, status);
      return;
    }
    RemoveRange(va, bytes);
  }
  StoreIndex(control, kRingRead, (read + n) & 0xff);
}

}  // namespace gfx
