/*
 * Collects the statistics unit's interrupt bits until an event of the frame is complete, calls the
 * signal callback for it, and sorts the windows' statistics into fixed slots of the frame's
 * buffer. StatInterruptSelect works out which bits an event waits for, the interrupt routines add
 * the arriving bits, and a match signals the event. Bits that come after an event was signalled
 * count for the next frame, which Advance makes the current one. The fill methods read the current
 * frame's masks, so they must run before Advance replaces them.
 */
#include "camera/festat_collector.h"

#include <cstring>

#include "bsp/cache.h"
#include "camera/festat_layout.h"

namespace {

// The unit's statistics sources in registration order (statistics done
// twice, the DMA sources, the last DMA source), then the pipe source.
constexpr int kStatSources[2][8] = {{32, 34, 26, 28, 30, 46, 44, 24}, {33, 35, 27, 29, 31, 47, 45, 25}};
constexpr int kPipeSource[2] = {51, 53};
// The order carries meaning: StatisticsUnmask opens the first seven, PipeUnmask the pipe source at
// 7 and the last DMA source at 8.
constexpr int kMaskOrder[2][9] = {{32, 34, 26, 28, 30, 44, 46, 51, 24}, {33, 35, 27, 29, 31, 45, 47, 53, 25}};
constexpr unsigned kEventSignal[5] = {kFEStatSigAE, kFEStatSigAWB, kFEStatSigAF, kFEStatSigLTM, kFEStatSigHR};

eRivuInterruptSource Src(int s) { return static_cast<eRivuInterruptSource>(s); }
bool Active(uint32_t size, uint8_t enabled) { return size != 0 && enabled != 0; }
// Both fill methods add up these lengths to find a record, so they must match what lies in the
// buffer.
uint32_t AERecordLength(_FE_3A_Stats_Wendo const& h, unsigned w) { return h.aeRecordMask >> w & 1 ? 96 : 64; }

// A window read from the driver into its slot, written back from the data
// cache so that the consumers on other tasks see it.
void SlotWrite(uint8_t* slot, void const* window, size_t length) {
  std::memcpy(slot, window, length);
  WriteBackDataCacheRange(slot, length);
}

}  // namespace

CFEStatCollector::CFEStatCollector(unsigned u, Signal s, void* c) : unit(u ? 1 : 0), signal(s), context(c) {}

CFEStatCollector::~CFEStatCollector() { Unregister(); }

// A handle of 0 means a failed registration. The loop goes on after one, and the handles already
// obtained stay held until Unregister or the destructor gives them back.
bool CFEStatCollector::Register(CConfigDrv* driver) {
  if (!driver) return false;
  config = driver;
  bool ok = true;
  for (unsigned i = 0; i < kSources; ++i) {
    auto const routine = i < 2 ? &ISRStatIRQ : &ISRStatDMAIRQ;
    handles[i] = driver->InterruptRegister(Src(kStatSources[unit][i]), routine, this);
    ok = ok && handles[i] != 0;
  }
  pipeHandle = driver->InterruptRegister(Src(kPipeSource[unit]), &ISRPipeIRQ, this);
  return ok && pipeHandle != 0;
}

void CFEStatCollector::Unregister() {
  if (!config) return;
  if (pipeHandle) config->InterruptUnregister(static_cast<int>(pipeHandle));
  for (uint32_t& h : handles) {
    if (h) config->InterruptUnregister(static_cast<int>(h));
    h = 0;
  }
  pipeHandle = 0;
  config = nullptr;
}

void CFEStatCollector::InterruptsMask() {
  if (!config) return;
  for (int s : kMaskOrder[unit]) config->Mask(Src(s));
}

void CFEStatCollector::StatisticsUnmask() {
  if (!config) return;
  for (unsigned i = 0; i < 7; ++i) config->Unmask(Src(kMaskOrder[unit][i]));
}

void CFEStatCollector::PipeUnmask() {
  if (!config) return;
  // Unit 1 clears a pipe bit left pending before unmasking it.
  if (unit) config->IRQClearAll(Src(kPipeSource[1]));
  config->Unmask(Src(kPipeSource[unit]));
  config->Unmask(Src(kMaskOrder[unit][8]));
}

// A mask has the statistics status in its low word and the DMA status in its high word; the two
// local events use the DMA status in the low word instead. With AE windows 0 and 2 active, no row
// sums or histogram and bank mode 0, the AE mask is 0x40000000 in the high word and 0x00050000 in
// the low one.
void CFEStatCollector::StatInterruptSelect(_FE_3A_Stats_Wendo* h, uint32_t bankOpMode, bool denseTiles, bool toNext) {
  if (!h) return;
  ++frameCount;
  h->anyAE = h->anyAF = h->anyAWB = 0;
  uint64_t m[kEvents] = {};
  for (unsigned i = 0; i < 8; ++i) {
    if (Active(h->aeSize[i], h->aeEnabled[i])) {
      m[kFEStatAE] |= 1ull << (16 + i);
      h->anyAE = 1;
    }
    if (Active(h->awbSize[i], h->awbEnabled[i])) {
      m[kFEStatAWB] |= 1ull << (16 + i);
      h->anyAWB = 1;
    }
  }
  for (unsigned i = 0; i < 16; ++i)
    if (Active(h->afSize[i], h->afEnabled[i])) {
      m[kFEStatAF] |= 1ull << i;
      h->anyAF = 1;
    }
  auto high = [](unsigned bit) { return 1ull << (32 + bit); };
  m[kFEStatAE] |= high(30) | (h->rowSumsEnabled ? high(31) : 0) | (h->histEnabled ? high(24) : 0);
  m[kFEStatAWB] |= high(30) | (h->colorHistEnabled ? high(26) : 0);
  if (denseTiles) m[kFEStatAF] |= high(14);
  if (bankOpMode == 1) {
    if (h->anyAE) m[kFEStatAE] |= high(27);
    if (h->anyAWB) m[kFEStatAWB] |= high(27);
    if (h->anyAF) m[kFEStatAF] |= high(27);
  }
  uint64_t const local = (h->thumbnailCount ? 1ull << 23 : 0) | (h->localHistEnabled ? 1ull << 22 : 0);
  m[kFEStatLTM] = m[kFEStatHR] = local;
  sFrame f;
  f.set = true;
  std::memcpy(f.mask, m, sizeof m);
  f.expected = 1u << 5;
  for (unsigned e = 0; e < 3; ++e)
    if (m[e]) f.expected |= 1u << e;
  if (local) f.expected |= 3u << 3;
  // Bits of the frame that arrived before its masks were known (counted
  // as the next frame's while the current one was complete) are kept.
  for (unsigned e = 0; e < kEvents; ++e) f.accum[e] = next.accum[e] & f.mask[e];
  // Emptied before the new frame is stored, since that frame may itself go into next.
  next = sFrame{};
  (toNext ? next : cur) = f;
  // The bits carried over may already complete an event, and no further interrupt would come to
  // signal it.
  if (!toNext)
    for (unsigned e = 0; e < kEvents; ++e) Check(e);
}

void CFEStatCollector::Advance() {
  cur = next.set ? next : sFrame{};
  next = sFrame{};
  for (unsigned e = 0; e < kEvents; ++e) Check(e);
}

// While the next frame's masks are unknown all bits are kept; StatInterruptSelect cuts them to the
// mask later.
void CFEStatCollector::Take(unsigned e, uint64_t bits) {
  // The current frame's event takes its bits until it completes; then
  // they are the next frame's.
  if (cur.set && !(cur.signalled >> e & 1)) cur.accum[e] |= cur.mask[e] & bits;
  else next.accum[e] |= bits & (next.set ? next.mask[e] : ~0ull);
}

// The event is marked as signalled before the callback runs, so it is signalled at most once a
// frame. An event with an empty mask is never signalled.
void CFEStatCollector::Check(unsigned e) {
  if (!cur.set || !cur.mask[e] || cur.signalled >> e & 1 || cur.accum[e] != cur.mask[e]) return;
  cur.accum[e] = 0;
  cur.signalled |= 1u << e;
  if (signal) signal(context, kEventSignal[e]);
}

int CFEStatCollector::ISRStatIRQ(void* c, unsigned int status, eRivuInterruptSource) {
  auto* self = static_cast<CFEStatCollector*>(c);
  for (unsigned e = 0; e < 3; ++e) self->Take(e, status);
  for (unsigned e = 0; e < 3; ++e) self->Check(e);
  return 1;
}

// The same status word serves twice: shifted into the high word for the first three events, and as
// it stands for the two local ones. Bits 27 and 30 are also passed on directly, whatever the masks
// say.
int CFEStatCollector::ISRStatDMAIRQ(void* c, unsigned int status, eRivuInterruptSource) {
  auto* self = static_cast<CFEStatCollector*>(c);
  uint64_t const wide = uint64_t{status} << 32;
  for (unsigned e = 0; e < 3; ++e) self->Take(e, wide);
  for (unsigned e = 3; e < 5; ++e) self->Take(e, status);
  if (self->signal) {
    if (status >> 27 & 1) self->signal(self->context, kFEStatSigDma27);
    if (status >> 30 & 1) self->signal(self->context, kFEStatSigDma30);
  }
  for (unsigned e = 0; e < kEvents; ++e) self->Check(e);
  return 1;
}

int CFEStatCollector::ISRPipeIRQ(void* c, unsigned int status, eRivuInterruptSource) {
  auto* self = static_cast<CFEStatCollector*>(c);
  if (status & (self->unit ? 0x80u : 0x40u) && self->signal) self->signal(self->context, kFEStatSigAll);
  return 1;
}

uint32_t CFEStatCollector::SlotsOffset(_FE_3A_Stats_Wendo const& h) {
  uint32_t const variable = h.miscBasePlusReserve >= kFEStatMiscReserve ? h.miscBasePlusReserve - kFEStatMiscReserve : 0;
  return h.firstSectionOffset + variable;
}

// In bank mode 1 the records lie packed in window order, one for a window that AE or AWB uses, so
// the position moves on for both kinds. With AE on windows 0 and 3, AWB on window 1 and 64-byte
// records, window 3's record is 128 bytes in.
bool CFEStatCollector::FillAEAWBSlots(eFEStatEvent e, uint8_t* stats, uint64_t size, _FE_3A_Stats_Wendo const& h,
                                      CFEStatsProgram const* driver, uint32_t bankOpMode) const {
  if (!stats || (e != kFEStatAE && e != kFEStatAWB)) return false;
  uint64_t const records = SlotsOffset(h);
  uint64_t const slots = records + kFEStatSlotReserve;
  if (slots + 8 * 96 > size) return false;
  uint32_t const low = static_cast<uint32_t>(cur.mask[e]);
  if (bankOpMode != 1) {
    if (!driver) return false;
    for (unsigned i = 0; i < 8; ++i) {
      if (!(low >> (16 + i) & 1)) continue;
      _AEAWB_Stat_Elem r;
      driver->AWBAEStatsGet(&r, static_cast<uint16_t>(i));
      SlotWrite(stats + slots + 96 * i, &r, sizeof r);
    }
    return true;
  }
  uint32_t const both = static_cast<uint32_t>(cur.mask[kFEStatAE] | cur.mask[kFEStatAWB]);
  uint64_t at = records;
  for (unsigned i = 0; i < 8; ++i) {
    if (!(both >> (16 + i) & 1)) continue;
    uint32_t const len = AERecordLength(h, i);
    if (at + len > slots) return false;  // the records overran their area
    if (low >> (16 + i) & 1) std::memcpy(stats + slots + 96 * i, stats + at, len);
    at += len;
  }
  return true;
}

// AF records follow those of AE and AWB. A record is 128 bytes plus the optional parts its window
// has, but a part's place in the slot is fixed: with the second and third parts only, the record
// is 208 bytes and they still go to 176 and 224.
bool CFEStatCollector::FillAFSlots(uint8_t* stats, uint64_t size, _FE_3A_Stats_Wendo const& h,
                                   CFEStatsProgram const* driver, uint32_t bankOpMode) const {
  if (!stats) return false;
  uint64_t const records = SlotsOffset(h);
  uint64_t const slots = records + kFEStatSlotReserve + 8 * 96;
  if (slots + 16 * 252 > size) return false;
  uint32_t const low = static_cast<uint32_t>(cur.mask[kFEStatAF]);
  if (bankOpMode != 1) {
    if (!driver) return false;
    for (unsigned i = 0; i < 16; ++i) {
      if (!(low >> i & 1)) continue;
      _AF_Stat_Elem_Tovra r;
      driver->AFStatsGet(&r, static_cast<uint16_t>(i));
      SlotWrite(stats + slots + 252 * i, &r, sizeof r);
    }
    return true;
  }
  uint32_t const both = static_cast<uint32_t>(cur.mask[kFEStatAE] | cur.mask[kFEStatAWB]);
  uint64_t at = records;
  for (unsigned i = 0; i < 8; ++i)
    if (both >> (16 + i) & 1) at += AERecordLength(h, i);
  for (unsigned i = 0; i < 16; ++i) {
    if (!(low >> i & 1)) continue;
    bool const e1 = h.afSumMask >> i & 1, e2 = h.afSum2Mask >> i & 1, e3 = h.afCountMask >> i & 1;
    uint32_t const len = 128 + (e1 ? 48 : 0) + (e2 ? 48 : 0) + (e3 ? 32 : 0);
    if (at + len > records + kFEStatSlotReserve) return false;
    uint8_t* slot = stats + slots + 252 * i;
    uint8_t const* from = stats + at;
    std::memcpy(slot, from, 128);
    from += 128;
    if (e1) {
      std::memcpy(slot + 128, from, 48);
      from += 48;
    }
    if (e2) {
      std::memcpy(slot + 176, from, 48);
      from += 48;
    }
    // The record's part is 32 bytes long, but 28 fill the slot up to its end at 252; the position
    // still moves on by the full 32.
    if (e3) std::memcpy(slot + 224, from, 28);
    at += len;
  }
  return true;
}
