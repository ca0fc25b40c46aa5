/*
 * Plays sequences of time-of-flight frame configurations on the sensor. Records come from two
 * fixed pools that Init builds, wait in a list sorted by id, and are moved by CreateSequence into
 * the slots that OnFrameDone steps through; a frame added for an id already playing waits apart
 * until its turn. A record keeps the caller's little-endian form beside the layout and byte order
 * the sensor takes. SetFrame writes a record to its bank and notes what the bank then holds. While
 * seqLock is set, adding is refused and the frame callbacks return without work.
 */
#include "camera/ic_tof.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "camera/strobe_driver.h"
#include "camera/tof_sensor.h"
#include "ic_tof_bytes.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

using namespace ictof;

namespace {

// The modulation table of a global configuration: last index n, entry k's
// period and pulse count.
uint8_t ModLast(uint8_t const* m) { return m[0]; }
// Entries are four bytes apart after the index byte: entry 0 has its period at byte 2 and its
// count at bytes 3 and 4, entry 1 at byte 6 and bytes 7 and 8.
uint8_t ModPeriod(uint8_t const* m, unsigned k) { return m[2 + 4 * k]; }
uint16_t ModCount(uint8_t const* m, unsigned k) { return Le16(m + 3 + 4 * k); }

// The fields every sensor copy of a frame configuration turns big-endian
// (offsets of the later revisions' layout).
void FrameFieldsSwap(uint8_t* b) {
  Swap16(b + ICTofAt::kId);
  for (unsigned t = 0; t < 4; ++t)
    for (unsigned s = 0; s < ICTofAt::kSpots; ++s) Swap16(b + ICTofAt::kTables + t * ICTofAt::kTableStep + 2 * s);
  Swap16(b + 0x63a);
  Swap32(b + ICTofAt::kTE);
  Swap32(b + ICTofAt::kTP);
  for (uint32_t at = 0x646; at <= 0x652; at += 2) Swap16(b + at);
}

}  // namespace

void* CICTof::operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
void CICTof::operator delete(void* p) noexcept { _yombleFree(p); }

CICTof::CICTof(CICTofHost* h, CTOFSensor* s, CStrobeDriver* p) : host(h), sensor(s), projector(p) {}

CICTof::~CICTof() {
  // The sensor reads the module memory no more once it goes.
  if (moduleMemory && sensor) sensor->TofSetExternalNVM(nullptr, 0);
  _yombleFree(moduleMemory);
  _yombleFree(framePool);
  _yombleFree(offsetPool);
}

char const* CICTof::Name() const { return host ? host->Name() : "IC"; }

int CICTof::Init() {
  if (!framePool) framePool = static_cast<sFrame*>(_yombleMalloc(sizeof(sFrame) * kFramePool));
  if (!offsetPool) offsetPool = static_cast<sOffsetFrame*>(_yombleMalloc(sizeof(sOffsetFrame) * kOffsetPool));
  if (!framePool || !offsetPool) return -1;
  freeFrames = freeOffsets = nullptr;
  // Built from the last element down, so the free list hands out element 0 first.
  for (unsigned k = kFramePool; k-- > 0;) {
    sFrame* f = new (&framePool[k]) sFrame;
    f->next = freeFrames;
    freeFrames = f;
  }
  for (unsigned k = kOffsetPool; k-- > 0;) {
    sOffsetFrame* o = new (&offsetPool[k]) sOffsetFrame;
    o->next = freeOffsets;
    freeOffsets = o;
  }
  newFrames = runtime = nullptr;
  for (sFrame*& p : preload) p = nullptr;
  preloadMask = 0;
  // The default frame configuration of the compliance frames: V 1, OM 123,
  // frame id 0x1234, TE 200000, TP 187500, one modulation entry of period
  // 48 and count 1, laser intensity 141.
  std::memset(&defaultConfig, 0, sizeof defaultConfig);
  uint8_t* d = defaultConfig.b;
  PutLe16(d + ICTofAt::kV, 1);
  PutLe16(d + ICTofAt::kOM, 123);
  PutLe16(d + ICTofAt::kId, 0x1234);
  PutLe32(d + ICTofAt::kTE, 200000);
  PutLe32(d + ICTofAt::kTP, 187500);
  d[ICTofAt::kGlobal] = 0;
  d[ICTofAt::kGlobal + 2] = 48;
  PutLe16(d + ICTofAt::kGlobal + 3, 1);
  PutLe16(d + ICTofAt::kLaser, 141);
  // Revision 0 selects the compact sensor layout in the copy functions and in SetFrame; without a
  // host the later layout is taken.
  revision = host ? host->Revision() : 1;
  Reset(true);
  TofInitModuleNVM();
  return 0;
}

// The buffer belongs to this object and the sensor keeps reading it, so it stays allocated until
// the destructor has withdrawn it. When nothing could be read the sensor gets a null pointer and
// size 0, and the module counts as not calibrated.
void CICTof::TofInitModuleNVM() {
  if (!host || !sensor) return;
  if (!moduleMemory) moduleMemory = static_cast<uint8_t*>(_yombleMalloc(kModuleMemoryMax));
  uint32_t const bytes = moduleMemory ? host->ModuleMemoryRead(moduleMemory, kModuleMemoryMax) : 0;
  sensor->TofSetExternalNVM(bytes ? moduleMemory : nullptr, bytes > kModuleMemoryMax ? kModuleMemoryMax : bytes);
  sTofCalData cal{};
  bool const calibrated = bytes && sensor->TofCalDataGet(&cal) == 0;
  if (!projector) return;
  if (calibrated) projector->TofSetLaserIntensityScale(cal.scaleFactor);
  float supply = 0.0f;
  if (calibrated && cal.layout < 0x40 && projector->MiscOutputParamGet(static_cast<eProjectorOutputParam>(0), &supply))
    host->MiscOutputSet(4, supply);
  else
    frameConfigLaser = true;
}

// --- Pools and lists ---------------------------------------------------------

CICTof::sFrame* CICTof::FrameTake() {
  if (!freeFrames) return nullptr;
  sRecord* r = freeFrames;
  // The link is read before the record is constructed anew, which resets its fields. The kind set
  // afterwards is what sends the record back to the right pool in Give.
  freeFrames = r->next;
  auto* f = new (static_cast<sFrame*>(r)) sFrame;
  f->kind = 1;
  return f;
}

CICTof::sOffsetFrame* CICTof::OffsetTake() {
  if (!freeOffsets) return nullptr;
  sRecord* r = freeOffsets;
  freeOffsets = r->next;
  auto* o = new (static_cast<sOffsetFrame*>(r)) sOffsetFrame;
  o->kind = 2;
  return o;
}

// The record must already be out of whatever list held it, because its link is overwritten here.
// Null is accepted and ignored.
void CICTof::Give(sRecord* r) {
  if (!r) return;
  sRecord*& list = r->kind == 2 ? freeOffsets : freeFrames;
  r->next = list;
  list = r;
}

unsigned CICTof::FreeFrames() const {
  unsigned n = 0;
  for (sRecord const* r = freeFrames; r; r = r->next) ++n;
  return n;
}

unsigned CICTof::FreeOffsetFrames() const {
  unsigned n = 0;
  for (sRecord const* r = freeOffsets; r; r = r->next) ++n;
  return n;
}

// Keeps the list in ascending id order with each id at most once; Extract depends on both. Full
// frames and offset frames share one list.
void CICTof::Insert(sRecord*& list, sRecord* r) {
  sRecord** at = &list;
  while (*at && (*at)->id < r->id) at = &(*at)->next;
  if (*at && (*at)->id == r->id) {
    // The same id: the new record takes the old one's place.
    sRecord* old = *at;
    // The old record's link is taken over before Give, which reuses it for the free list.
    r->next = old->next;
    *at = r;
    Give(old);
    return;
  }
  r->next = *at;
  *at = r;
}

// Unlinks the run of records from first to last, but only when no id in it is absent; otherwise
// the list is left as it was. From 3, 4, 5, 7 the range [4,5] comes out and leaves 3, 7, while
// [5,7] fails because 6 is not there. The caller owns the returned chain.
CICTof::sRecord* CICTof::Extract(sRecord*& list, sCIspTofFrameSequence const& seq) {
  sRecord** at = &list;
  while (*at && (*at)->id < seq.first) at = &(*at)->next;
  sRecord* first = *at;
  bool ok = first && first->id == seq.first;
  sRecord* last = first;
  while (ok && last->id < seq.last) {
    if (!last->next || last->next->id != last->id + 1) ok = false;
    else last = last->next;
  }
  if (!ok || last->id != seq.last) {
    CLogger::Print("Sequence error for [%u,%u]\n", static_cast<unsigned>(seq.first), static_cast<unsigned>(seq.last));
    return nullptr;
  }
  *at = last->next;
  last->next = nullptr;
  return first;
}

bool CICTof::InSomeSequence(uint32_t id) const {
  for (unsigned s = 0; s < sequenceCount; ++s)
    if (id >= slots[s].seq.first && id <= slots[s].seq.last) return true;
  return false;
}

// --- Durations and validation --------------------------------------------------

double CICTof::Tick() const {
  uint16_t const m = sensor ? sensor->TofPllVtMpyGet() : 0;
  // Seconds per tick, from the sensor's current PLL multiplier: 160 gives 5 / 1.2e9, about 4.17
  // ns. A multiplier of 0, or no sensor, falls back to the fixed tick instead of dividing by zero.
  return m ? (800.0 / m) / 1.2e9 : kFixedTick;
}

// Seconds that the given number of cycles lasts. With repetitions, rep selects one of them and
// 0xFF adds them all up; without repetitions rep is not used.
double CICTof::TofGetFrameDuration(uint32_t cycles, uint8_t const* mod, uint8_t reps, uint8_t rep, bool fixed) const {
  double const tick = fixed ? kFixedTick : Tick();
  unsigned const n = ModLast(mod) < 16 ? ModLast(mod) : 15;
  // Without repetitions the cycles run through the table in rounds, each entry giving its count of
  // pulses. With periods 48 and 50, counts 1 and 2, a round is 3 pulses and 148 ticks; 7 cycles
  // are two rounds and one pulse of the first entry, 2 * 148 + 48 = 344 ticks.
  if (reps == 0) {
    uint64_t roundTicks = 0, pulses = 0;
    for (unsigned k = 0; k <= n; ++k) {
      roundTicks += uint64_t{ModPeriod(mod, k)} * ModCount(mod, k);
      pulses += ModCount(mod, k);
    }
    if (!pulses) return 0.0;
    uint64_t const rounds = cycles / pulses;
    uint64_t rest = cycles % pulses;
    double ticks = static_cast<double>(rounds) * static_cast<double>(roundTicks);
    for (unsigned k = 0; k <= n && rest; ++k) {
      uint64_t const take = rest < ModCount(mod, k) ? rest : ModCount(mod, k);
      ticks += static_cast<double>(take) * ModPeriod(mod, k);
      rest -= take;
    }
    return ticks * tick;
  }
  if (rep == 0xFF) {
    double sum = 0;
    // Each repetition runs all the cycles at its own period, so the pulse counts play no part
    // here.
    for (unsigned k = 0; k < reps && k <= n; ++k) sum += static_cast<double>(ModPeriod(mod, k)) * cycles * tick;
    return sum;
  }
  return rep <= n ? static_cast<double>(ModPeriod(mod, rep)) * cycles * tick : 0.0;
}

// Checks the frame and settles its TE and TP: scales them if asked, shortens TP where the blanking
// would be too short, and writes both back to the host form. The sensor's copy must therefore be
// made after this call. Returns 1, with the configuration unchanged, for a table that gives no
// duration.
uint32_t CICTof::ValidateFrameConfig(sFrame* f, bool scale) {
  uint8_t* b = f->host.b;
  uint8_t const* mod = b + ICTofAt::kGlobal;
  unsigned const n = ModLast(mod);
  uint8_t const reps = b[ICTofAt::kReps];
  // A table past 16 entries, more repetitions than entries, no pulses or
  // no period: the frame has no duration.
  if (n > 15 || reps > n + 1) return 1;
  uint64_t pulses = 0, periods = 0;
  for (unsigned k = 0; k <= n; ++k) {
    pulses += ModCount(mod, k);
    periods += ModPeriod(mod, k);
  }
  if ((reps == 0 && !pulses) || !periods) return 1;
  uint32_t te = Le32(b + ICTofAt::kTE), tp = Le32(b + ICTofAt::kTP);
  // Durations here use the fixed tick, so the result does not depend on the PLL setting at the
  // time of the call.
  double const origTe = TofGetFrameDuration(te, mod, reps, 0xFF, true),
               origTp = TofGetFrameDuration(tp, mod, reps, 0xFF, true);
  if (scale) {
    // Divides by 1.02 and truncates: 200000 becomes 196078 and 187500 becomes 183823.
    te = static_cast<uint32_t>(te * 0.9803921568627451);
    tp = static_cast<uint32_t>(tp * 0.9803921568627451);
  }
  uint16_t const v = Le16(b + ICTofAt::kV), om = Le16(b + ICTofAt::kOM);
  unsigned const laser = Le16(b + ICTofAt::kLaser);
  double const t = kFixedTick;
  // Solves for the TP that leaves exactly the minimum blanking after TE at period p. If TE itself
  // is shorter than that blanking, TP becomes 0 rather than a wrapped unsigned value.
  auto rewrite = [&](double p) {
    // Truncated; a quotient a millionth of a cycle short of a whole number
    // is that number (the floating-point error of an exact quotient).
    double const q = (te * p * t * 1000.0 - kBlankingMinMs) / (p * t * 1000.0) + 1e-6;
    tp = q > 0 ? static_cast<uint32_t>(q) : 0;
  };
  if (reps == 0) {
    double const mean = static_cast<double>(periods) / (n + 1);
    double const teS = TofGetFrameDuration(te, mod, 0, 0, true), tpS = TofGetFrameDuration(tp, mod, 0, 0, true);
    if (scale) CLogger::Print("ValidateFrameConfig ORIG TE=%f ORIG TP=%f\n", origTe * 1000.0, origTp * 1000.0);
    CLogger::Print("ValidateFrameConfig V=%d OM=%d BNK=0x%x TE=%f TP=%f P=%f INT=0x%x\n", v, om, f->cmd.bank,
                   teS * 1000.0, tpS * 1000.0, mean, laser);
    if ((teS - tpS) * 1000.0 < kBlankingMinMs) {
      CLogger::Print("Blanking time too short: %f < %f", (teS - tpS) * 1000.0, kBlankingMinMs);
      rewrite(mean);
    }
  } else {
    CLogger::Print("ValidateFrameConfig V=%d OM=%d BNK=0x%x INT=0x%x\n", v, om, f->cmd.bank, laser);
    double smallest = 0;
    for (unsigned r = 0; r < reps; ++r) {
      double const teR = TofGetFrameDuration(te, mod, reps, static_cast<uint8_t>(r), true);
      double const tpR = TofGetFrameDuration(tp, mod, reps, static_cast<uint8_t>(r), true);
      if (scale)
        CLogger::Print("ValidateFrameConfig REP=%d ORIG TE=%f ORIG TP=%f\n", r,
                       TofGetFrameDuration(Le32(b + ICTofAt::kTE), mod, reps, static_cast<uint8_t>(r), true) * 1000.0,
                       TofGetFrameDuration(Le32(b + ICTofAt::kTP), mod, reps, static_cast<uint8_t>(r), true) * 1000.0);
      CLogger::Print("ValidateFrameConfig REP=%d TE=%f TP=%f P=%f\n", r, teR * 1000.0, tpR * 1000.0,
                     static_cast<double>(ModPeriod(mod, r)));
      if ((teR - tpR) * 1000.0 < kBlankingMinMs) {
        CLogger::Print("Blanking time too short: %f < %f", (teR - tpR) * 1000.0, kBlankingMinMs);
        double const p = ModPeriod(mod, r);
        // The gap is (TE - TP) cycles times the period, so the shortest period needs the most
        // cycles. One TP serves all repetitions; what is enough for the shortest failing one is
        // enough for the longer ones.
        if (smallest == 0 || p < smallest) smallest = p;
      }
    }
    if (smallest > 0) rewrite(smallest);
  }
  PutLe32(b + ICTofAt::kTE, te);
  PutLe32(b + ICTofAt::kTP, tp);
  // Total seconds over all repetitions, kept for CreateSequence to copy into the bank's state.
  f->te = static_cast<float>(TofGetFrameDuration(te, mod, reps, 0xFF, true));
  f->tp = static_cast<float>(TofGetFrameDuration(tp, mod, reps, 0xFF, true));
  return 0;
}

// --- The sensor's copies ---------------------------------------------------------

void CICTof::HwFrameCopy(sFrame* f) {
  uint8_t const* h = f->host.b;
  uint8_t* w = f->hw;
  unsigned const n = ModLast(h + ICTofAt::kGlobal);
  if (revision != 0) {
    std::memcpy(w, h, sizeof f->hw);
    FrameFieldsSwap(w);
    for (uint32_t at = 0x658; at <= 0x664; at += 4) Swap32(w + at);
    for (unsigned k = 0; k <= n; ++k) Swap16(w + ICTofAt::kGlobal + 3 + 4 * k);
    Swap16(w + ICTofAt::kGlobal + 0x97);
    return;
  }
  std::memset(w, 0, sizeof f->hw);
  std::memcpy(w, h, 0x656);
  std::memcpy(w + 0x656, h + 0x658, 8);
  w[0x65e] = h[0x656];
  w[0x65f] = h[0x657];
  w[0x662] = static_cast<uint8_t>(n);
  // Three bytes per entry instead of four. Room for all 16 is kept whatever n is: 0x663 + 48 is
  // 0x693, where the laser intensity and the bytes after it go.
  for (unsigned k = 0; k <= n; ++k) {
    w[0x663 + 3 * k] = ModPeriod(h + ICTofAt::kGlobal, k);
    PutLe16(w + 0x664 + 3 * k, ModCount(h + ICTofAt::kGlobal, k));
  }
  std::memcpy(w + 0x693, h + ICTofAt::kLaser, 5);
  // The common fields end below 0x656, at the same offsets in both layouts, so one swap routine
  // serves both; the words moved above that are swapped one by one.
  FrameFieldsSwap(w);
  Swap32(w + 0x656);
  Swap32(w + 0x65a);
  for (unsigned k = 0; k <= n; ++k) Swap16(w + 0x664 + 3 * k);
}

// The same conversion for an offset frame, which carries only the global part. The offsets match
// the compact frame's counted from 0x656: the index at 0x0c there is 0x662 here.
void CICTof::HwGlobalCopy(sOffsetFrame* o) {
  uint8_t const* h = o->host;
  uint8_t* w = o->hwGlobal;
  unsigned const n = ModLast(h) < 16 ? ModLast(h) : 15;
  if (revision != 0) {
    std::memcpy(w, h, sizeof o->hwGlobal);
    for (unsigned k = 0; k <= n; ++k) Swap16(w + 3 + 4 * k);
    Swap16(w + 0x97);
    return;
  }
  // The compacted form: two words this record does not carry (0), the
  // table as three-byte entries, the laser intensity and the bytes after.
  std::memset(w, 0, sizeof o->hwGlobal);
  w[0x0c] = static_cast<uint8_t>(n);
  for (unsigned k = 0; k <= n; ++k) {
    w[0x0d + 3 * k] = ModPeriod(h, k);
    PutBe16(w + 0x0e + 3 * k, ModCount(h, k));
  }
  std::memcpy(w + 0x3d, h + ICTofAt::kGLaser, 5);
}

// --- Adding frames ---------------------------------------------------------------

uint32_t CICTof::TofFrameSeqAddFrame(sCIspTofBankCommandParams const* cmd, sCIspTofFrameConfig const* cfg, uint32_t id,
                                     bool scale) {
  // The bank indexes the preload and bank arrays later on, so it is checked before a record is
  // taken.
  if (!cmd || !cfg || cmd->bank >= kBanks) return 1;
  if (seqLock) return 1;
  seqLock = true;
  sFrame* f = FrameTake();
  if (!f) {
    CLogger::Print("No free frames for sequence\n");
    seqLock = false;
    return 1;
  }
  f->id = id;
  f->cmd = *cmd;
  f->host = *cfg;
  if (ValidateFrameConfig(f, scale) != 0) {
    Give(f);
    seqLock = false;
    return 1;
  }
  HwFrameCopy(f);
  // A frame whose id is in a playing sequence waits in the runtime list, and OnFrameDone swaps it
  // in when that id comes up. Other frames wait among the new ones for the next CreateSequence.
  // updateLock keeps OnFrameDone from walking the runtime list during the insertion.
  if (host && host->Streaming() && sequenceCount && InSomeSequence(id)) {
    updateLock = true;
    Insert(runtime, f);
    updateLock = false;
  } else {
    Insert(newFrames, f);
  }
  seqLock = false;
  return 0;
}

uint32_t CICTof::TofFrameSeqAddOffsetFrame(sCIspTofBankCommandParams const* cmd, sCIspTofBankXyShiftParams const* shift,
                                           uint8_t const* pair, sCIspTofGlobalConfig const* global, uint32_t id,
                                           uint32_t flags) {
  if (!cmd || !global || cmd->bank >= kBanks) return 1;
  // Checked here because the global part does not go through ValidateFrameConfig.
  if (ModLast(reinterpret_cast<uint8_t const*>(global)) > 15) return 1;
  if (seqLock) return 1;
  seqLock = true;
  sOffsetFrame* o = OffsetTake();
  if (!o) {
    CLogger::Print("No free offset frames for sequence\n");
    seqLock = false;
    return 1;
  }
  o->id = id;
  o->cmd = *cmd;
  o->flags = flags;
  if (shift) {
    o->shift[0] = static_cast<int8_t>(shift->xShift);
    o->shift[1] = static_cast<int8_t>(shift->yShift);
  }
  if (pair) {
    o->pair[0] = pair[0];
    o->pair[1] = pair[1];
  }
  std::memcpy(o->host, global, sizeof o->host);
  HwGlobalCopy(o);
  // Offset frames go to the new frames even while streaming; they have no runtime replacement.
  Insert(newFrames, o);
  seqLock = false;
  return 0;
}

// Holds one full frame per bank for ConfigureHW to program ahead of the sequence. A second preload
// of the same bank reuses its record; an invalid one also drops what the bank had and clears its
// mask bit.
uint32_t CICTof::PreloadFrame(sCIspTofBankCommandParams const* cmd, sCIspTofFrameConfig const* cfg, bool scale) {
  if (!cmd || !cfg || cmd->bank >= kBanks) return 1;
  sFrame*& slot = preload[cmd->bank];
  if (!slot) slot = FrameTake();
  if (!slot) {
    CLogger::Print("No free frames for sequence\n");
    return 1;
  }
  slot->id = 0;
  slot->cmd = *cmd;
  slot->host = *cfg;
  if (ValidateFrameConfig(slot, scale) != 0) {
    Give(slot);
    slot = nullptr;
    preloadMask &= static_cast<uint8_t>(~(1u << cmd->bank));
    return 1;
  }
  HwFrameCopy(slot);
  preloadMask |= static_cast<uint8_t>(1u << cmd->bank);
  return 0;
}

// --- Sequences -------------------------------------------------------------------

void CICTof::Reset(bool freeNew) {
  unsigned freed = 0;
  while (sRecord* r = runtime) {
    runtime = r->next;
    CLogger::Print("TofFrameSeqReset free runtime update frame id=%d\n", static_cast<int>(r->id));
    Give(r);
    ++freed;
  }
  for (sSlot& s : slots) {
    while (sRecord* r = s.head) {
      s.head = r->next;
      Give(r);
      ++freed;
    }
    s.seq = {};
  }
  if (freeNew)
    while (sRecord* r = newFrames) {
      newFrames = r->next;
      CLogger::Print("TofFrameSeqReset free new frame id=%d\n", static_cast<int>(r->id));
      Give(r);
      ++freed;
    }
  CLogger::Print("TofFrameSeqReset:%d\n", static_cast<int>(freed));
  sequenceCount = 0;
  // Position, bank and current pointers refer to records that are now back in the pools, so they
  // are all cleared.
  position = {};
  for (sBank& b : banks) {
    b.first = nullptr;
    b.te = b.tp = 0;
    b.lastShift[0] = b.lastShift[1] = 0;
    b.updates = 0;
  }
  tbcCount = tbcCountdown = 0;
  active = false;
  current = previous = nullptr;
  firstFramePending = true;
  inSync = true;
  pendingLaser = 0xFFFFFFFF;
  compliance = -1;
  frameCount = 0;
}

// The checks come before Reset, so a refused request leaves the running sequence alone. A failure
// after Reset leaves nothing active.
uint32_t CICTof::CreateSequence(sCIspTofFrameSequences const* seqs) {
  if (!seqs) return 1;
  sCIspTofFrameSequence const* q = seqs->seq;
  CLogger::Print("TofFrameSeqCreateSequence N=%d TBC=%d 0=%d,%d,%d 1=%d,%d,%d\n", seqs->count, seqs->tbc, q[0].first,
                 q[0].last, q[0].repeat, q[1].first, q[1].last, q[1].repeat);
  // No sequence, more than the slots, a range that runs backwards.
  if (seqs->count == 0 || seqs->count > kSequences) return 1;
  for (unsigned i = 0; i < seqs->count; ++i)
    if (q[i].first > q[i].last) return 1;
  // Extract takes each record out of the list, so two sequences can't share an id: [1,4] and [4,6]
  // are refused because both hold 4.
  for (unsigned i = 0; i < seqs->count; ++i)
    for (unsigned j = i + 1; j < seqs->count; ++j)
      if (q[i].first <= q[j].last && q[j].first <= q[i].last) {
        CLogger::Print("Sequences overlap [%u,%u], [%u,%u]\n", static_cast<unsigned>(q[i].first),
                       static_cast<unsigned>(q[i].last), static_cast<unsigned>(q[j].first),
                       static_cast<unsigned>(q[j].last));
        return 1;
      }
  Reset(false);
  seqLock = true;
  for (unsigned i = 0; i < seqs->count; ++i) {
    slots[i].seq = q[i];
    // A repeat of 0 plays the sequence once.
    if (slots[i].seq.repeat == 0) slots[i].seq.repeat = 1;
    slots[i].head = Extract(newFrames, q[i]);
    if (!slots[i].head) {
      CLogger::Print("TofFrameSeqExtractSequence failed for sequence: %u\n", i);
      seqLock = false;
      return 1;
    }
    sequenceCount = i + 1;
  }
  // Without preloaded frames, the first record of each bank in the first sequence is what
  // ConfigureHW programs into that bank.
  if (!preloadMask)
    for (sRecord* r = slots[0].head; r; r = r->next)
      if (!banks[r->cmd.bank].first) banks[r->cmd.bank].first = r;
  tbcCount = seqs->tbc ? seqs->tbc : 1;
  tbcCountdown = static_cast<uint8_t>(tbcCount - 1);
  sRecord* head = slots[0].head;
  // The opening record is programmed even when its bank was preloaded.
  banks[head->cmd.bank].first = head;
  position = {0, 0, head};
  current = previous = head;
  active = true;
  for (unsigned b = 0; b < kBanks; ++b) {
    sRecord const* src = preload[b] ? preload[b] : banks[b].first;
    // An offset frame holds only changes, so it can't serve as the base configuration of a bank.
    if (!src || src->kind != 1) continue;
    auto const* f = static_cast<sFrame const*>(src);
    banks[b].current = f->host;
    banks[b].te = f->te;
    banks[b].tp = f->tp;
  }
  seqLock = false;
  if (host && host->Streaming()) {
    uint32_t const r = ConfigureHW();
    if (r != 0) {
      active = false;
      return r;
    }
  }
  manualVspad = false;
  return 0;
}

// Steps through the records, then the repeats, then the sequences, and back to the first. With ids
// 1 and 2 repeated twice and then id 5 once, the order is 1 2 1 2 5 1 and so on.
void CICTof::Advance(sPosition& p) const {
  if (!sequenceCount || !p.rec) return;
  p.rec = p.rec->next;
  if (p.rec) return;
  if (p.rep + 1 < slots[p.seq].seq.repeat) {
    ++p.rep;
  } else {
    p.rep = 0;
    p.seq = (p.seq + 1) % sequenceCount;
  }
  p.rec = slots[p.seq].head;
}

// Tells the sensor the banks of the coming frames, at most four, starting skip frames after the
// position. It walks a copy, so the playback position does not move; entries without a frame stay
// 4.
uint32_t CICTof::SetHwTbcConfig(unsigned skip) {
  sCIspTofTransmitterBankContext c{{4, 4, 4, 4, tbcCount}};
  sPosition p = position;
  for (unsigned k = 0; k < skip; ++k) Advance(p);
  unsigned const n = tbcCount < 4 ? tbcCount : 4;
  for (unsigned k = 0; k < n && p.rec; ++k) {
    c.seq[k] = p.rec->cmd.bank;
    Advance(p);
  }
  return sensor ? sensor->TofTbcSeqSet(&c) : 1;
}

uint32_t CICTof::ConfigureHW() {
  if (!sensor) return 1;
  bool const streaming = host && host->Streaming();
  if (!streaming && projector) {
    // The driver's answer is the state (its byte, when it fills one, the
    // raw register).
    uint8_t raw = 0;
    uint32_t const state = projector->ProjectorState(false, &raw);
    projector->Reset();
    if (state == 4) projector->LEDTorchControl(0);
  }
  if (agilePending) TofAgileClockingParamsUpdate();
  bool paused = false;
  // Streaming is paused at the first record that is really programmed, and only once; with nothing
  // to program the stream runs on.
  auto program = [&](sRecord* r) -> uint32_t {
    if (streaming && !paused) {
      if (host) host->TimerStop();
      timerRunning = false;
      sensor->TofPauseStreaming(true);
      paused = true;
    }
    uint32_t const s = SetFrame(r);
    if (s != 0) CLogger::Print("TofFrameSeqSetFrame failed\n");
    return s;
  };
  for (unsigned b = 0; b < kBanks; ++b) {
    if (!preload[b]) continue;
    uint32_t const s = program(preload[b]);
    // A preload is used up here, whether or not the sensor took it.
    Give(preload[b]);
    preload[b] = nullptr;
    if (s != 0) return s;
  }
  preloadMask = 0;
  // After the preloads, so that an opening offset frame changes the preloaded configuration of its
  // bank.
  for (unsigned b = 0; b < kBanks; ++b)
    if (banks[b].first)
      if (uint32_t const s = program(banks[b].first); s != 0) return s;
  if (projector) {
    if (frameConfigLaser) {
      // The top bit marks an intensity SetFrame has noted but the projector has not received;
      // clearing it keeps the same value from being sent again.
      if (pendingLaser & 0x80000000u) {
        projector->TofSetLaserIntensity(static_cast<uint16_t>(pendingLaser));
        pendingLaser &= ~0x80000000u;
      }
    } else if (current) {
      projector->TofSetBankLaserIntensity(current->cmd.bank);
    }
  }
  if (uint32_t const s = SetHwTbcConfig(0); s != 0) {
    CLogger::Print("TofFrameSeqSetHwTbcConfig failed\n");
    return s;
  }
  TofInitCtrlLoop();
  if (paused) {
    sensor->TofPauseStreaming(false);
    if (host && host->MultiSyncMode() == 4) StartInternalFSyncTimer();
  }
  return 0;
}

// --- Programming a frame ----------------------------------------------------------

void CICTof::TofCopyOffsetFrameFields(uint8_t const* src, uint8_t* dst, uint32_t flags) {
  struct {
    uint32_t bit, from, to;
  } static constexpr kFields[] = {{5, 0x00, 0x40},  {6, 0x41, 0x81},  {2, 0x82, 0x83},  {3, 0x84, 0x85},
                                  {4, 0x86, 0x86},  {7, 0x87, 0x87},  {8, 0x88, 0x88},  {9, 0x89, 0x89},
                                  {10, 0x8a, 0x8a}, {11, 0x8b, 0x8b}, {12, 0x8c, 0x8c}, {13, 0x8d, 0x8d},
                                  {14, 0x8e, 0x96}};
  for (auto const& f : kFields)
    if (flags & (1u << f.bit)) std::memcpy(dst + f.from, src + f.from, f.to - f.from + 1);
}

// Works out in b.next what the bank will hold once the record is programmed. A full frame replaces
// everything; an offset frame is laid over the bank's current configuration. Returns false when
// the spot shift was refused, so that SetFrame sends no shift either.
bool CICTof::TofFrameSeqUpdateFWBankConfig(sRecord* r) {
  sBank& b = banks[r->cmd.bank];
  bool inside = true;
  if (r->kind == 1) {
    b.next = static_cast<sFrame*>(r)->host;
  } else {
    auto* o = static_cast<sOffsetFrame*>(r);
    b.next = b.current;
    uint8_t* n = b.next.b;
    if ((o->flags & 1u) && (o->shift[0] || o->shift[1])) {
      // A shift that would take a spot outside the projected area is not
      // applied that frame (the spots stay where they were); the record
      // keeps its shift for the next time the sequence plays it.
      for (unsigned s = 0; s < ICTofAt::kSpots; ++s) {
        // The sum is taken as int, so leaving the range is seen before a byte could wrap: x 138
        // shifted by 3 is 141 and refused. The loop checks all spots before one is moved, so the
        // shift applies to all or none.
        int const x = n[ICTofAt::kSpx + s] + o->shift[0], y = n[ICTofAt::kSpy + s] + o->shift[1];
        if (x < 0 || x >= 140) {
          CLogger::Print("nextFrameConfigs[%u].spCfg.spx[%u] = %u, deltaX = %d\n", r->cmd.bank, s,
                         static_cast<unsigned>(x & 0xFF), o->shift[0]);
          inside = false;
        }
        if (y <= 0 || y > 180) {
          CLogger::Print("nextFrameConfigs[%u].spCfg.spy[%u] = %u, deltaY = %d\n", r->cmd.bank, s,
                         static_cast<unsigned>(y & 0xFF), o->shift[1]);
          inside = false;
        }
      }
      if (inside)
        for (unsigned s = 0; s < ICTofAt::kSpots; ++s) {
          n[ICTofAt::kSpx + s] = static_cast<uint8_t>(n[ICTofAt::kSpx + s] + o->shift[0]);
          n[ICTofAt::kSpy + s] = static_cast<uint8_t>(n[ICTofAt::kSpy + s] + o->shift[1]);
        }
    }
    if ((o->flags & 2u) && o->pair[0] != 0xFF && o->pair[1] != 0xFF) {
      n[ICTofAt::kPair] = o->pair[0];
      n[ICTofAt::kPair + 1] = o->pair[1];
    }
    TofCopyOffsetFrameFields(o->host, n + ICTofAt::kGlobal, o->flags);
    if (o->internal.flags & 1u) {
      // The words are big-endian bytes: 00 03 0D 40 is 200000.
      uint8_t const* tp = o->internal.wordB;
      uint8_t const* te = o->internal.wordA;
      PutLe32(n + ICTofAt::kTP, uint32_t{tp[0]} << 24 | uint32_t{tp[1]} << 16 | uint32_t{tp[2]} << 8 | tp[3]);
      PutLe32(n + ICTofAt::kTE, uint32_t{te[0]} << 24 | uint32_t{te[1]} << 16 | uint32_t{te[2]} << 8 | te[3]);
    }
    // With bit 0x80 of pairBank clear, the result becomes the base for the bank's next offset
    // frame, so changes add up. With it set, they hold for this frame alone.
    if (!(r->cmd.pairBank & 0x80)) b.current = b.next;
  }
  PutLe16(b.next.b + ICTofAt::kId, static_cast<uint16_t>(r->id));
  return inside;
}

// Programs one record. The steps go on after an error and the first error is what is returned.
uint32_t CICTof::SetFrame(sRecord* r) {
  if (!sensor || !r || (r->kind != 1 && r->kind != 2)) return 1;
  sBank& b = banks[r->cmd.bank];
  bool const shifted = TofFrameSeqUpdateFWBankConfig(r);
  // Detection is switched on before the writes and its verdict read after them, so these calls
  // must enclose all the writes of the frame.
  sensor->TofEnableI2CCutoffDetection();
  bool changed = false;
  uint32_t status = 0;
  uint32_t laser = 0;
  bool haveLaser = false;
  if (r->kind == 2) {
    auto* o = static_cast<sOffsetFrame*>(r);
    // A refused shift reaches the sensor as none.
    int8_t const sx = shifted ? o->shift[0] : 0, sy = shifted ? o->shift[1] : 0;
    // With flag 0x8000 the sensor gets the difference from the last shift it accepted: after 3, a
    // shift of 5 is sent as 2, and a difference of -2 goes out as 0xFE.
    int const dx = (o->flags & 0x8000u) ? sx - b.lastShift[0] : sx;
    int const dy = (o->flags & 0x8000u) ? sy - b.lastShift[1] : sy;
    sCIspTofBankXyShiftParams shift{static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)};
    status = sensor->TofBankXyShiftSet(&r->cmd, &changed, &shift, o->pair, r->id, o->flags, &o->internal);
    // Only an accepted shift is remembered; otherwise the next difference would start from a place
    // the spots never reached.
    if (status == 0) {
      b.lastShift[0] = sx;
      b.lastShift[1] = sy;
    }
    uint32_t const g = revision == 0
                           ? sensor->TofGlobalConfigSet(reinterpret_cast<sCIspTofGlobalConfigES1 const*>(o->hwGlobal),
                                                        &changed, o->flags)
                           : sensor->TofGlobalConfigSet(reinterpret_cast<sCIspTofGlobalConfig const*>(o->hwGlobal),
                                                        &changed, o->flags);
    if (!status) status = g;
    if (o->flags & 4u) {
      laser = Le16(o->host + ICTofAt::kGLaser);
      haveLaser = true;
    }
  } else {
    auto* f = static_cast<sFrame*>(r);
    // The record's own id replaces the one in the caller's configuration, because OnFrameDone
    // matches the id in the frame header against the record.
    PutBe16(f->hw + ICTofAt::kId, static_cast<uint16_t>(r->id));
    if (revision == 0) {
      status = sensor->TofBankConfigSet(&r->cmd, &changed, reinterpret_cast<sCIspTofBankConfigES1 const*>(f->hw + 4));
      uint32_t const g = sensor->TofGlobalConfigSet(reinterpret_cast<sCIspTofGlobalConfigES1 const*>(f->hw + 0x656),
                                                    &changed, 0xFFFFFFFFu);
      if (!status) status = g;
    } else {
      status = sensor->TofBankConfigSet(&r->cmd, &changed, reinterpret_cast<sCIspTofBankConfig const*>(f->hw + 4));
      uint32_t const g = sensor->TofGlobalConfigSet(
          reinterpret_cast<sCIspTofGlobalConfig const*>(f->hw + ICTofAt::kGlobal), &changed, 0xFFFFFFFFu);
      if (!status) status = g;
    }
    // A full frame brings its own spot positions, so later differences start from zero.
    b.lastShift[0] = b.lastShift[1] = 0;
    laser = Le16(f->host.b + ICTofAt::kLaser);
    haveLaser = true;
  }
  uint32_t const v = sensor->TofI2CCutoffDetectionVerify();
  if (!status) status = v;
  if (frameConfigLaser && haveLaser) pendingLaser = laser | 0x80000000u;
  if (changed) ++b.updates;
  return status;
}

// --- Frames ------------------------------------------------------------------------

void CICTof::ReplaceInSequences(sRecord* old, sRecord* fresh) {
  for (unsigned s = 0; s < sequenceCount; ++s)
    for (sRecord** at = &slots[s].head; *at; at = &(*at)->next)
      if (*at == old) {
        fresh->next = old->next;
        *at = fresh;
        break;
      }
  for (sBank& b : banks)
    if (b.first == old) b.first = fresh;
  if (previous == old) previous = fresh;
  if (current == old) current = fresh;
  if (position.rec == old) position.rec = fresh;
  Give(old);
}

void CICTof::MetadataWrite(uint8_t* frame, uint8_t* meta) {
  unsigned const bank = previous->cmd.bank;
  PutLe32(meta, 5);
  // The configuration kept from when the frame's bank was stepped over, since next may already
  // describe a later frame.
  std::memcpy(meta + 4, banks[bank].applied.b, sizeof banks[bank].applied.b);
  uint16_t laser = 0;
  // The projector's own reading replaces the configured intensity when it can be had.
  if (projector && projector->TofGetLaserIntensity(&laser) == 0) PutLe16(meta + 4 + ICTofAt::kLaser, laser);
  meta[0x804] = revision;
  meta[0x805] = static_cast<uint8_t>(bank);
  PutLe16(meta + 0x806, sensor ? sensor->TofPllVtMpyGet() : 0);
  float const v = loop.vspad;
  std::memcpy(meta + 0x808, &v, 4);
  PutLe16(meta + 0x80c, banks[bank].updates);
  // Frames with repetitions are marked in the top bit of a byte at each end of the buffer. The
  // second is at 0xF697, so the caller must have checked the frame size.
  if (banks[bank].next.b[ICTofAt::kReps] != 0) {
    frame[7] |= 0x80;
    frame[0xF697] |= 0x80;
  }
}

// Runs once per finished frame: describes it from the previous record, steps the position, and
// prepares the record that is now current. The finished data belongs to previous because the step
// was made one frame earlier.
void CICTof::OnFrameDone(uint8_t* frame, uint64_t frameBytes, uint8_t* meta, uint64_t metaBytes) {
  if (!active || !current) return;
  if (seqLock) {
    CLogger::Print("%s called while user is setting frame sequence.\n", "TofFrameSeqOnFrameDone");
    return;
  }
  seqLock = true;
  uint8_t const reset = revision == 0 ? 4 : 3;
  if (firstFramePending) {
    // The first frame after a reset only aligns the sensor; it is neither counted nor described
    // and does not move the position.
    firstFramePending = false;
    if (sensor) sensor->TofTbcConfigSet(reset, 0);
    if (slots[0].head && slots[0].head->kind == 2) SetFrame(slots[0].head);
    seqLock = false;
    return;
  }
  ++frameCount;
  if (projector) {
    uint16_t laser = 0;
    projector->TofGetLaserIntensity(&laser);
    if (frameConfigLaser) {
      if (pendingLaser & 0x80000000u) {
        projector->TofSetLaserIntensity(static_cast<uint16_t>(pendingLaser));
        pendingLaser &= ~0x80000000u;
      }
    } else {
      projector->TofSetBankLaserIntensity(current->cmd.bank);
    }
  }
  // The frame's record: only when the buffer holds the sensor's header and
  // trailer and the metadata holds the whole record.
  bool const whole = frame && frameBytes >= ICTofAt::kFrameBufferMin && meta && metaBytes >= ICTofAt::kMetaSize;
  if (whole) {
    uint16_t const id = Be16(frame + 4);
    if (previous && previous->id == id) {
      MetadataWrite(frame, meta);
      inSync = true;
    } else {
      // A first word of 0 tells a mismatched frame from a described one, where MetadataWrite puts
      // 5.
      PutLe32(meta, 0);
      CLogger::Print("Metadata mismatch: Frame: %u Metadata: %u\n", static_cast<unsigned>(previous ? previous->id : 0),
                     static_cast<unsigned>(id));
      // One mismatch only clears inSync; a second in a row, or one right after the bank list was
      // renewed, restarts the bank order from the next position.
      if (!inSync) {
        if (sensor) sensor->TofTbcConfigSet(reset, 0);
        tbcCountdown = static_cast<uint8_t>(tbcCount - 1);
        SetHwTbcConfig(1);
      }
      inSync = false;
    }
  }
  // The compliance one-shot's end, the bias loop, the self-test's die value.
  if (whole && compliance >= 0 && oneShot && host && host->MultiSyncMode() == 4 && previous &&
      previous->id == oneShotLast) {
    uint8_t raw = 0;
    uint32_t const state = projector ? projector->ProjectorState(false, &raw) : 0;
    if (state != 1) {
      CLogger::Print("One shot compliance sequence done, turning off projector\n");
      host->ProjectorStandby();
    }
  }
  if (whole) {
    uint16_t const die = static_cast<uint16_t>(frame[12] | frame[13] << 8);
    ProcessNewFrameTemp(die, 0, frame[8]);
    // The die value is passed on only from the eleventh counted frame.
    if (frameCount >= 11 && host) host->SensorSpecial(2, die, nullptr);
  }
  TofUpdateTempMeasurements(0);
  // Step to the next frame.
  unsigned const doneBank = current->cmd.bank;
  // Saved before SetFrame below, which overwrites next when the new record uses the same bank.
  banks[doneBank].applied = banks[doneBank].next;
  previous = current;
  Advance(position);
  current = position.rec;
  if (!updateLock) {
    updateLock = true;
    for (sRecord** at = &runtime; *at; at = &(*at)->next)
      if ((*at)->id == current->id) {
        // The swap happens before the record is programmed, so the replacement is what the sensor
        // gets this time round.
        sRecord* fresh = *at;
        *at = fresh->next;
        ReplaceInSequences(current, fresh);
        break;
      }
    updateLock = false;
  }
  // Without repetitions the next record is programmed here; with them this is left to
  // ApplyNextFrameConfig.
  if (banks[doneBank].next.b[ICTofAt::kReps] == 0) {
    // With a count of 4 the countdown starts at 3: after three frames it reaches 0, is set to 4
    // again and the next bank list is sent.
    if (tbcCountdown) --tbcCountdown;
    if (tbcCountdown == 0) {
      tbcCountdown = tbcCount;
      SetHwTbcConfig(1);
    }
    SetFrame(current);
  }
  if (tbcCountdown == tbcCount) {
    if (agilePending) TofAgileClockingParamsUpdate();
    inSync = false;
  }
  seqLock = false;
  // Called after the lock is released, so a frame sequence can be added or created meanwhile.
  DnlMetadata(frame, frameBytes, meta, metaBytes);
}

// The counterpart of OnFrameDone for frames with repetitions: programs the current record without
// moving the position. The bank list starts at the position itself here, where OnFrameDone starts
// one further on.
void CICTof::ApplyNextFrameConfig() {
  if (!active || !current || (host && host->MainIdleOrStopping())) return;
  if (seqLock) {
    CLogger::Print("%s called while user is setting frame sequence.\n", "applyNextFrameConfig");
    return;
  }
  seqLock = true;
  if (banks[current->cmd.bank].next.b[ICTofAt::kReps] != 0) {
    // Renewed before the decrement, so the countdown can't wrap below 0; CreateSequence makes the
    // count at least 1.
    if (tbcCountdown == 0) {
      tbcCountdown = tbcCount;
      SetHwTbcConfig(0);
    }
    --tbcCountdown;
    SetFrame(current);
  }
  seqLock = false;
}
