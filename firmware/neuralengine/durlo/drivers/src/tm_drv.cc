/*
 * Programs the task manager's eight queues and submits TD lists to them. A push waits for its
 * queue to drain, fills one of two slots with the NID, BAR values and head words, and then writes
 * the registers that submit the list. ClearNID later releases the slot, and the priority methods
 * move a queue between its own priority and the flush priority. A second, smaller driver resets
 * the engine and reads its rewind setting.
 */
#include "durlo/tm_drv.h"

#include "durlo/port.h"
#include "durlo/trace_buffer.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/drivers/tm/CDurloTMDrv";
// How often the push reads TQCount before it goes on anyway.
constexpr unsigned kEmptyQueueReads = 10000;
constexpr uint32_t kNidValid = 1;
// The debug level from which a duplicate NID is logged before the stop.
constexpr int kDuplicateNidLogLevel = 10;
constexpr uint32_t NidField(uint32_t reg) { return (reg >> 8) & 0xFF; }
}  // namespace

// ---- CDurloTMDrv

constexpr uint32_t CDurloTMDrv::queuePriority[8];
CDurloTMDrv* CDurloTMDrv::pInstance = nullptr;

CDurloTMDrv::CDurloTMDrv(char const* name, CObject* parent, uint64_t base, void (*pause)(uint64_t))
    : CDeviceDriver(name, parent, base), pause_(pause) {
  DurloCheck(pInstance == nullptr, kSource, 0, "pInstance == __null");
  pInstance = this;
  Reset();
}

CDurloTMDrv::~CDurloTMDrv() {
  DurloCheck(pInstance != nullptr, kSource, 0, "__null != pInstance");
  // A driver that no longer holds pInstance must not clear another's entry.
  if (pInstance == this) pInstance = nullptr;
}

int CDurloTMDrv::Reset() {
  if (!DurloCheck(baseAddr != 0, kSource, 0, "baseAddr")) return -1;
  for (uint32_t q = 0; q < 8; ++q) {
    Write(Queue(q) + kTqPrty, queuePriority[q]);
    DURLO_TRACE(DbgLevelGet(), "Offset 0x%ld with value %d", static_cast<long>(Queue(q) + kTqPrty),
                static_cast<int>(queuePriority[q]));
  }
  Write(kResetA, 0x04000000);
  Write(kResetB, 6);
  return 0;
}

// Reads the queues' status words and prints nothing.
int CDurloTMDrv::Info() const {
  for (uint32_t q = 0; q < 8; ++q) (void)Read(Queue(q) + kTqStatus);
  return 0;
}

// Returns 0 once pushed, kNuvoTmListRefused for a first TD the hardware cannot take, and -1
// otherwise. The duplicate NID case returns -1 after the slot registers have been written, so -1
// does not mean that nothing changed.
int CDurloTMDrv::AddTDList(uint8_t const* td, uint32_t addr, uint32_t bufSize, uint32_t size, uint32_t count,
                           uint32_t queueId, uint32_t const* bar, uint32_t slot, void* done, DurloOneShotTimer* timer,
                           bool stepMode) {
  if (!DurloCheck(baseAddr != 0, kSource, 0, "baseAddr")) return -1;
  if (!DurloCheck(queueId < 8, kSource, 0, "queueId < 8")) return -1;
  if (!DurloCheck(slot < 2, kSource, 0, "slot < 2")) return -1;
  if (bar == nullptr || td == nullptr) return -1;
  // The first TD comes from the loaded program: a list the task manager
  // cannot take is refused, nothing written.
  if ((addr & 0xFF) != 0 || ((uint64_t{addr} + size) >> 14) != (addr >> 14) || (size & 3) != 0 || size < 4) {
    // The 16 KiB test compares page numbers: from 0x3F00, 0xFC bytes end at 0x3FFC in page 0, but
    // 0x100 bytes reach 0x4000, page 1, and are refused.
    CLogger::Error("ERR: ", kSource, 0, "first TD at %#x of %u bytes: not aligned, crossing 16 KiB or not whole words",
                   addr, size);
    return kNuvoTmListRefused;
  }
  if (CTraceBuffer::instance != nullptr) {
    CTraceBuffer::instance->addItem(0xFF, "bar: 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x\n", bar[0], bar[1],
                                    bar[2], bar[3], bar[4], bar[5], bar[6], bar[7]);
  }
  const uint64_t q = Queue(queueId);
  // The low 16 bits count queued entries. In step mode each inner call repeats this wait, giving
  // the previous TD time to leave the queue.
  for (unsigned i = 0; i < kEmptyQueueReads && (Read(q + kTqStatus) & 0xFFFF) != 0; ++i) {
  }
  if (stepMode) {
    // One list per TD, each read from its own 512-byte place; a TD that
    // would lie past the readable memory ends the steps.
    for (uint32_t i = 0; i < count; ++i) {
      // With 64-byte TDs and bufSize 600, step 1 needs 576 bytes and runs; step 2 needs 1088 and
      // ends the loop, still with result 0.
      if (uint64_t{kStepStride} * i + size > bufSize) break;
      const int rc = AddTDList(td + kStepStride * i, addr + kStepStride * i, size, size, 1, queueId, bar, slot, done,
                               timer, false);
      // Steps already pushed stay pushed when a later one fails.
      if (rc != 0) return rc;
      if (pause_ != nullptr) pause_(kStepPause);
    }
    return 0;
  }
  const unsigned nid = CDurloTDDrv::GetNID(td, bufSize);
  // Covers both a TD that GetNID rejects and one without a NID; no register has been written yet.
  if (nid == 0) return -1;
  Write(q + kTqCtrl, 1);
  const uint32_t nidValue = kNidValid | nid << 8;
  if (CTraceBuffer::instance != nullptr) {
    CTraceBuffer::instance->addItem(static_cast<unsigned>(DbgLevelGet()) | kTraceFlag,
                                    "Pushing a TD List with NID %d slot %d queue %d\n", static_cast<int>(nid),
                                    static_cast<int>(slot), static_cast<int>(queueId));
  }
  // The top byte holds the word count minus one: 64 bytes give 15 and 1024 bytes give 255, the
  // largest value that fits.
  const uint32_t head = ((size / 4 - 1) & 0xFF) << 24;
  const uint64_t bars = q + (slot == 0 ? kSlot0Bar : kSlot1Bar);
  // The slots use opposite head pairs: slot 0 fills H2 and zeroes H1, slot 1 the reverse.
  const uint64_t fill = slot == 0 ? kH2 : kH1, clear = slot == 0 ? kH1 : kH2;
  Write(q + (slot == 0 ? kSlot0Nid : kSlot1Nid), nidValue);
  for (uint32_t i = 0; i < 8; ++i) Write(bars + 4 * i, bar[i]);
  Write(q + fill, head);
  Write(q + fill + 4, addr);
  Write(q + clear, 0);
  Write(q + clear + 4, 0);
  // Reads both slots back, because the other one may still be valid from an earlier push. The same
  // NID in both stops here, before the list is submitted.
  const uint32_t n0 = Read(q + kSlot0Nid), n1 = Read(q + kSlot1Nid);
  if ((n0 & kNidValid) && (n1 & kNidValid) && NidField(n0) == NidField(n1)) {
    if (DbgLevelGet() >= kDuplicateNidLogLevel) {
      CLogger::Error("ERR: ", kSource, 0, "Invalid BAR config. Duplicate NID");
    }
    DurloCheck(false, kSource, 0, "0");
    return -1;
  }
  Write(kTDListAddr, addr);
  // 64 bytes and a count of 3 give 0x000F0003.
  Write(kTDListInfo, ((size / 4 - 1) & 0xFF) << 16 | (count & 0xFFFF));
  // Written last, after the address and info it refers to. Queue 5 with priority 6 gives 0x506.
  Write(kTDListPush, (queuePriority[queueId] & 0x3F) | queueId << 8);
  if (timer != nullptr) timer->SignalAfter(done, kListTimeout);
  return 0;
}

bool CDurloTMDrv::ClearNID(uint32_t queueId, uint32_t slot, uint32_t nid) {
  if (!DurloCheck(queueId < 8, kSource, 0, "queueId < 8")) return false;
  if (!DurloCheck(slot == 0 || slot == 1, kSource, 0, "slot == 0 || slot == 1")) return false;
  const uint64_t reg = Queue(queueId) + (slot == 0 ? kSlot0Nid : kSlot1Nid);
  const uint32_t value = Read(reg);
  if (!DurloCheck(NidField(value) == nid, kSource, 0, "regs.f.NID == nid")) return false;
  // Only the valid bit is dropped; the number stays readable, so 0x901 becomes 0x900.
  Write(reg, value & ~kNidValid);
  return true;
}

// Sets *priority only once both argument checks pass, so callers must not read it after a false
// result unless they set it themselves.
bool CDurloTMDrv::PriorityConsistent(uint32_t queueId, uint32_t* priority) {
  if (!DurloCheck(baseAddr != 0, kSource, 0, "baseAddr")) return false;
  if (!DurloCheck(queueId < 8, kSource, 0, "queueId < 8")) return false;
  *priority = Read(Queue(queueId) + kTqPrty) & 0x3F;
  return DurloCheck(*priority == queuePriority[queueId] || *priority == flushQueuePriority, kSource, 0,
                    "tqPrty.f.TQPriority == queuePriority[queueId] || tqPrty.f.TQPriority == flushQueuePriority");
}

int CDurloTMDrv::RaiseQueuePriorityForFlush(uint32_t queueId) {
  uint32_t p;
  if (!PriorityConsistent(queueId, &p)) return -1;
  if (p == flushQueuePriority) return 0;
  Write(Queue(queueId) + kTqPrty, flushQueuePriority);
  // Reading back confirms that the queue took the new priority; a mismatch returns -1.
  p = Read(Queue(queueId) + kTqPrty) & 0x3F;
  return DurloCheck(p == flushQueuePriority, kSource, 0, "tqPrty.f.TQPriority == flushQueuePriority") ? 0 : -1;
}

int CDurloTMDrv::RestoreQueuePriorityFromFlush(uint32_t queueId) {
  uint32_t p;
  if (!PriorityConsistent(queueId, &p)) return -1;
  // Already restored counts as success, so repeated calls are harmless.
  if (p == queuePriority[queueId]) return 0;
  Write(Queue(queueId) + kTqPrty, queuePriority[queueId] & 0x3F);
  p = Read(Queue(queueId) + kTqPrty) & 0x3F;
  return DurloCheck(p == queuePriority[queueId], kSource, 0, "tqPrty.f.TQPriority == queuePriority[queueId]") ? 0
                                                                                                            : -1;
}

bool CDurloTMDrv::isQueueFlushing(uint32_t queueId) {
  uint32_t p;
  // False also covers a failed check, and the short circuit keeps an unset p from being read.
  return PriorityConsistent(queueId, &p) && p == flushQueuePriority;
}

unsigned CDurloTMDrv::getTQCount(uint32_t queueId) {
  if (!DurloCheck(queueId < 8, kSource, 0, "queueId < 8")) return 0;
  return Read(Queue(queueId) + kTqStatus) & 0xFFFF;
}

void CDurloTMDrv::waitTMIdle() {
  uint32_t status;
  do {
    status = Read(kTMStatus);
    // Pauses before the bit is tested, so even an idle task manager costs one pause. The loop has
    // no time limit.
    if (pause_ != nullptr) pause_(1000);
  } while ((status & 1) == 0);
}

void CDurloTMDrv::DisableTQs() { Write(kTMCtrl, Read(kTMCtrl) & ~kTQEnable); }
void CDurloTMDrv::EnableTQs() { Write(kTMCtrl, Read(kTMCtrl) | kTQEnable); }

void CDurloTMDrv::AbortTQ(uint32_t queueId) {
  if (!DurloCheck(queueId < 8, kSource, 0, "queueId < 8")) return;
  Write(kTQAbort, (queueId & 7) | 0x10);
  // Bit 4 carries the request and reads as set until the abort is done; for queue 3 the value
  // written is 0x13.
  while ((Read(kTQAbort) & 0x10) != 0) {
    if (pause_ != nullptr) pause_(1000);
  }
  // Puts back the queue's own priority, which also ends a raise for a flush.
  Write(Queue(queueId) + kTqPrty, queuePriority[queueId]);
}

void CDurloTMDrv::GetLastCommittedTDInfo(unsigned* nid, unsigned* low) {
  const uint32_t v = Read(kLastCommitted);
  // Either pointer may be null. 0x00AB1234 gives NID 0xAB and low part 0x1234.
  if (nid != nullptr) *nid = (v >> 16) & 0xFF;
  if (low != nullptr) *low = v & 0xFFFF;
}

// ---- CDurloNEDrv

CDurloNEDrv::CDurloNEDrv(char const* name, CObject* parent, uint64_t base, uint32_t rev, uint64_t engineReset)
    : CDeviceDriver(name, parent, base), chipRev(rev), engineReset_(engineReset) {}

int CDurloNEDrv::Reset() {
  if (engineReset_ == 0) return -1;
  // engineReset_ is a full address, not an offset from baseAddr, hence the direct writes.
  soc::Write32(engineReset_, 4);
  soc::Write32(engineReset_, 0);
  return 0;
}

bool CDurloNEDrv::isRewindMode() {
  // Revision 0 answers false without reading the register.
  if (chipRev == 0) return false;
  const uint32_t cfg = Read(kKernelCfg);
  DURLO_TRACE(DbgLevelGet(), "kernelCfg 0x%x KeepKernel %d UsePrevKernel %d", cfg, static_cast<int>((cfg >> 12) & 1),
              static_cast<int>((cfg >> 14) & 1));
  // Bit 12 alone decides; bit 14 is only traced.
  return (cfg >> 12) & 1;
}
