// The newest generation's SPMI controller hardware.
#include <cstring>

#include "camera/spmi_controller.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"

namespace {

// Drives the request, response and fault queues and the interrupt vector registers behind the base
// controller. RequestEnqueue records a request as pending and writes it to the queue;
// ResponseDequeue and FaultDequeue rebuild records from queue words, either for the base's task or
// for PollWait and Reset. Register access goes through RegRead and RegWrite, which do nothing
// until ConfigAndBaseAddressSet has stored both addresses. hwLock guards resets and the fault
// queue, and pendingLock may be taken inside it, so the two must not be taken the other way round.
constexpr size_t kMasterSelect = 0x000, kQueueReset = 0x008, kMasterNumbers = 0x028, kExtEnable = 0x040,
                 kClockPause = 0x050, kEnable = 0x090, kQueueStatus = 0x400, kRequestFifo = 0x404,
                 kResponseFifo = 0x408, kVectorEnable = 0x420, kVectorStatus = 0x460, kFaultStatus = 0xD00,
                 kFaultFifo = 0xD04, kRouting = 0x34;
constexpr uint32_t kRequestFull = 1u << 9, kResponseEmpty = 1u << 24, kGroupBits = 0xF0000;
constexpr unsigned kFaultWord = 6;  // enable word of vectors 0xC0-0xDF: 0xC4-0xDF stay on
constexpr uint32_t kFaultVectorsOn = 0xFFFFFFF0u;

// The entry count starts at bit 16 of a status word: 0x00030000 with width 7 gives 3.
uint32_t Entries(uint32_t status, unsigned width) { return (status >> 16) & ((1u << width) - 1); }

}  // namespace

CSpmiControllerWendo::CSpmiControllerWendo(char const* name, CObject* parent, uint64_t conf, uint64_t base,
                                           uint32_t irqLine, int priority)
    : CSpmiController(name, parent, conf, base, irqLine, priority),
      index(irqLine >= 25 && irqLine <= 27 ? static_cast<uint8_t>(irqLine - 25) : 0xFF) {
  // The lock must exist before the configuration below, because Reset takes it; ready must be set
  // before the line can be unmasked, or the handler would ignore its interrupts.
  hwLock = YombleLockCreate();
  ready = true;
  ConfigAndBaseAddressSet(conf, base);
}

CSpmiControllerWendo::~CSpmiControllerWendo() {
  // Cleared first, so an interrupt that still arrives leaves the handler at once, before the lock
  // and the derived part are gone.
  ready = false;
  LineEnable(false);
  PendingDropAll();
  YombleLockDelete(hwLock);
}

void CSpmiControllerWendo::RegWrite(uint64_t block, size_t offset, uint32_t value) {
  if (!mapped || !block) {
    CLogger::Print("%s: %s SPMI unmapped, skip! %p %#zx %#08x\n", Name(), "RegWrite",
                   reinterpret_cast<void*>(block), offset, value);
    return;
  }
  soc::Write32(block + offset, value);
}

uint32_t CSpmiControllerWendo::RegRead(uint64_t block, size_t offset) {
  if (!mapped || !block) {
    CLogger::Print("%s: %s SPMI unmapped, skip! %p %#zx %#08x\n", Name(), "RegRead",
                   reinterpret_cast<void*>(block), offset, 0u);
    // Zero reads as an empty queue and as no pending vector, so callers simply find nothing to do.
    return 0;
  }
  return soc::Read32(block + offset);
}

int CSpmiControllerWendo::ConfigAndBaseAddressSet(uint64_t conf, uint64_t base) {
  if (!conf || !base) {
    CLogger::Print("%s:%s Invalid nullptr address param\n", Name(), "ConfigAndBaseAddressSet");
    return 1;
  }
  confBase = conf;
  regBase = base;
  mapped = true;
  CLogger::Print("%s: %s Wendo conf %p base %p\n", Name(), "ConfigAndBaseAddressSet", reinterpret_cast<void*>(conf),
                 reinterpret_cast<void*>(base));
  // Each index has its own register and its own group of four bits. Index 1 with master 2 writes 1
  // << 6, or 0x40, to the second routing register.
  if (index != 0xFF) RegWrite(confBase, kRouting + 4u * index, 1u << (master + 4u * index));
  if (master < 4) {
    // For master 2 this writes 0x202, and the select register below gets bit 8, or 0x100.
    RegWrite(regBase, kMasterNumbers, (uint32_t{master} << 8) | master);
    RegWrite(regBase, kMasterSelect, 1u << (4u * master));
  } else {
    CLogger::Print("%s:%s Invalid ISP master number\n", Name(), "ConfigAndBaseAddressSet");
    RegWrite(regBase, kMasterNumbers, 0x400);
    RegWrite(regBase, kMasterSelect, 0);
  }
  RegWrite(regBase, kEnable, 1);
  hwReady = Reset() == 0;
  LineEnable(true);
  return 0;
}

// Brings queues, vectors and lists back to the starting state. FaultDequeue takes hwLock again
// inside this call, and Standby and Suspend already hold it, so the lock has to allow nested holds
// by one task.
int CSpmiControllerWendo::Reset() {
  Locked l(hwLock);
  // Waiting faults are logged before the queue is reset, and the count is zeroed afterwards
  // because draining adds to it.
  DrainFaultQueue(true);
  faultCount = 0;
  RegWrite(regBase, kQueueReset + 4u * master, 1);
  // Turns off all vectors but the fault ones and clears every latched status bit by writing ones.
  for (unsigned i = 0; i < kVectorWords; ++i) {
    RegWrite(regBase, Master(kVectorEnable + 4 * i), i == kFaultWord ? kFaultVectorsOn : 0);
    RegWrite(regBase, Master(kVectorStatus + 4 * i), 0xFFFFFFFFu);
  }
  RegWrite(regBase, kExtEnable, 0);
  groupNesting = 0;
  // Semaphore registrations are dropped along with the enables, so users of slave interrupts have
  // to register again after a reset.
  std::memset(external, 0, sizeof external);
  PendingDropAll();
  // The response vector: the base's task takes responses on it.
  IRQEnableVector(kResponseVector, true);
  state = 0;
  return 0;
}

int CSpmiControllerWendo::Standby(bool standby) {
  Locked l(hwLock);
  Reset();
  // Set after Reset, which leaves state at 0.
  state = standby ? 1 : 2;
  return 0;
}

int CSpmiControllerWendo::Suspend() {
  Locked l(hwLock);
  PendingDropAll();
  Reset();
  return 0;
}

uint32_t CSpmiControllerWendo::IRQGetVector() {
  for (unsigned i = 0; i < kVectorWords; ++i) {
    // A latched vector counts only if it is also enabled. The lowest number wins: bit 4 of word 6
    // gives 32 * 6 + 4 = 196.
    uint32_t const pending =
        RegRead(regBase, Master(kVectorStatus + 4 * i)) & RegRead(regBase, Master(kVectorEnable + 4 * i));
    if (pending) return 32 * i + static_cast<uint32_t>(__builtin_ctz(pending));
  }
  return kNoVector;
}

// Returns the state asked for, so false follows a normal disable as well as a vector out of range.
bool CSpmiControllerWendo::IRQEnableVector(uint32_t vector, bool enable) {
  if (vector >= kNoVector) return false;
  size_t const at = Master(kVectorEnable + 4 * (vector / 32));
  uint32_t const bit = 1u << (vector & 31), v = RegRead(regBase, at);
  RegWrite(regBase, at, enable ? v | bit : v & ~bit);
  return enable;
}

void CSpmiControllerWendo::IRQClearVector(uint32_t vector) {
  if (vector >= kNoVector) return;
  // Writes only the one bit, with no read first: writing back the whole status would clear other
  // vectors that are still waiting.
  RegWrite(regBase, Master(kVectorStatus + 4 * (vector / 32)), 1u << (vector & 31));
}

void CSpmiControllerWendo::ExternalInterruptEnable(uint8_t line, bool single) {
  uint32_t const v = RegRead(regBase, kExtEnable);
  if (single) {
    RegWrite(regBase, kExtEnable, v | (line < 32 ? 1u << line : 0u));
    return;
  }
  // Users of the group are counted, and the bits go off only when the last one leaves. The count
  // stops at 255 instead of wrapping to 0.
  if (groupNesting < 255) ++groupNesting;
  RegWrite(regBase, kExtEnable, v | kGroupBits);
}

void CSpmiControllerWendo::ExternalInterruptDisable(uint8_t line, bool single) {
  uint32_t const v = RegRead(regBase, kExtEnable);
  if (single) {
    RegWrite(regBase, kExtEnable, v & ~(line < 32 ? 1u << line : 0u));
    return;
  }
  // A disable without a matching enable finds the count at 0 and changes nothing.
  if (groupNesting && --groupNesting == 0) RegWrite(regBase, kExtEnable, v & ~kGroupBits);
}

int CSpmiControllerWendo::ExternalInterruptSemaRegister(uint8_t slave, uint8_t line, long sema) {
  sExternalEntry& row = external[line];
  row.flag = slave;
  // Slots are filled from the front, so a used last slot means that all four are taken.
  if (row.semas[3]) {
    CLogger::Print("%s: %s IRQ %u SEMA list full!\n", Name(), "ExternalInterruptSemaRegister", line);
    return 1;
  }
  unsigned k = 0;
  while (k < 4 && row.semas[k] && row.semas[k] != sema) ++k;
  // Registering the same semaphore twice is logged but succeeds, and it takes no second slot, so
  // one interrupt signals it once.
  if (k < 4 && row.semas[k] == sema)
    CLogger::Print("%s: %s dup IRQ %u idx %u SEMA %p\n", Name(), "ExternalInterruptSemaRegister", line, k,
                   reinterpret_cast<void*>(sema));
  else if (k < 4)
    row.semas[k] = sema;
  IRQEnableVector(LineVector(line), true);
  return 0;
}

int CSpmiControllerWendo::ExternalInterruptSemaUnregister(uint8_t line, long sema) {
  sExternalEntry& row = external[line];
  row.flag = 0;
  unsigned k = 0;
  while (k < 4 && row.semas[k] != sema) ++k;
  // A zero semaphore would match an empty slot, so it is refused.
  if (!sema || k == 4) return 1;
  // Closes the gap, since the interrupt handler stops at the first empty slot: A, B, C without B
  // becomes A, C. The vector is disabled once none is left.
  for (; k + 1 < 4; ++k) row.semas[k] = row.semas[k + 1];
  row.semas[3] = 0;
  if (!row.semas[0]) IRQEnableVector(LineVector(line), false);
  return 0;
}

void CSpmiControllerWendo::SetClockPause(uint8_t i, uint8_t value) {
  if (i < 16) RegWrite(regBase, kClockPause + 4u * i, value);
}

// Returns 1 when the hardware queue or the pending list is full; RequestProcess then tries the
// same entry again.
int CSpmiControllerWendo::RequestEnqueue(CSpmiRequest* const* entry) {
  if (!entry || !*entry) return 1;
  uint32_t const status = RegRead(regBase, Master(kQueueStatus));
  if (status & kRequestFull) {
    CLogger::Print("%s:%s RO_QUEUE full! queue status %#08x\n", Name(), "RequestEnqueue", status);
    return 1;
  }
  CSpmiRequest* r = *entry;
  {
    // Must come before the word is written: the response may arrive right after, and it has to
    // find its request in the list.
    Locked p(pendingLock);
    if (!PendingAdd(r)) {
      CLogger::Print("%s:%s request list put failed\n", Name(), "RequestEnqueue");
      return 1;
    }
  }
  RegWrite(regBase, Master(kRequestFifo), r->Word());
  uint8_t const* data = nullptr;
  uint8_t n = 0;
  if (r->ExtDataSizeGet() && r->DataGet(&data, &n) == 0) {
    for (uint8_t k = 0; k < n; k += 4) {
      uint32_t w = 0;
      // Bytes are packed lowest first, and the last word is padded with zeroes: 01 02 03 04 05
      // becomes 0x04030201 and 0x00000005.
      for (uint8_t b = 0; b < 4 && k + b < n; ++b) w |= uint32_t{data[k + b]} << (8 * b);
      RegWrite(regBase, Master(kRequestFifo), w);
    }
  }
  return 0;
}

int CSpmiControllerWendo::ResponseDequeue(CSpmiResponse* rsp) {
  if (!rsp) {
    CLogger::Print("%s:%s Invalid nullptr param\n", Name(), "ResponseDequeue");
    return 1;
  }
  uint32_t const status = RegRead(regBase, Master(kQueueStatus));
  uint32_t const entries = Entries(status, 7);
  if (entries == 0) {
    if (status & kResponseEmpty) CLogger::Print("%s:%s Response queue empty\n", Name(), "ResponseDequeue");
    return 1;
  }
  uint32_t const header = RegRead(regBase, Master(kResponseFifo));
  int const init = rsp->Initialize(header);
  if (init != 0) {
    CLogger::Print("%s:%s Resp init failed %#08x\n", Name(), "ResponseDequeue", header);
    return init;
  }
  uint8_t const n = rsp->ToReceive();
  if (n == 0) return 0;
  uint32_t const words = (n + 3u) / 4u;
  // The count includes the header just read, so 5 data bytes need 2 words and at least 3 entries.
  if (entries <= words) {
    CLogger::Print("%s: %s ext word missing! header %#08x rsp_ent %u expected %u\n", Name(), "ResponseDequeue",
                   header, entries, words + 1);
    // What arrived of the record is dropped with it.
    for (uint32_t k = 1; k < entries; ++k) RegRead(regBase, Master(kResponseFifo));
    return 1;
  }
  uint8_t bytes[16] = {};
  for (uint32_t k = 0; k < words; ++k) {
    uint32_t const w = RegRead(regBase, Master(kResponseFifo));
    // Unpacks in the same byte order and stops at n, so padding in the last word is not copied.
    for (uint32_t b = 0; b < 4 && 4 * k + b < n && 4 * k + b < sizeof bytes; ++b)
      bytes[4 * k + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  return rsp->DataSet(bytes, n);
}

int CSpmiControllerWendo::FaultDequeue(CSpmiFault* f) {
  if (!f) {
    CLogger::Print("%s:%s Invalid nullptr param\n", Name(), "FaultDequeue");
    return 1;
  }
  Locked l(hwLock);
  uint32_t const status = RegRead(regBase, kFaultStatus);
  uint32_t const entries = Entries(status, 3);
  if (entries == 0) return 1;
  uint32_t const word = RegRead(regBase, kFaultFifo);
  int const init = f->Initialize(word);
  if (init != 0) {
    CLogger::Print("%s: %s Fault init failed %#08x\n", Name(), "FaultDequeue", word);
    return init;
  }
  if (f->Type() == 0) {
    // A type 0 fault is followed by a second word, whose low seven bits are the error. If that
    // word is missing, the fault is still returned, with error and extension at 0.
    if (entries >= 2) {
      uint32_t const ext = RegRead(regBase, kFaultFifo);
      f->extension = ext;
      f->error = ext & 0x7F;
    } else {
      CLogger::Print("%s: %s ext word missing! header %#08x fault_ent %u\n", Name(), "FaultDequeue", word, entries);
    }
  }
  return 0;
}

// Empties the fault queue, logging and counting its faults or, with process off, discarding them.
// It uses its own record, so the one the base's task works on is left alone.
int CSpmiControllerWendo::DrainFaultQueue(bool process) {
  while (FaultDequeue(&drained) == 0) {
    if (!process) continue;
    faultCount = faultCount + 1;
    int const r = FaultProcess(&drained);
    if (r != 0) return r;
  }
  return 0;
}

// Handles one response without the task, then drains the faults. It waits up to tries delays of
// one tick for an entry and returns 2 if none comes; with tries at 0 or below it looks just once.
int CSpmiControllerWendo::PollWait(int tries) {
  if (tries > 0) {
    int k = 0;
    for (; k < tries; ++k) {
      if (Entries(RegRead(regBase, Master(kQueueStatus)), 7) > 0) break;
      KS_delay(0, 1);
    }
    if (k == tries) {
      CLogger::Print("%s:%s Exceeds maximum tries while waiting!\n", Name(), "PollWait");
      return 2;
    }
  }
  int const r = ResponseDequeue(&polled);
  if (r != 0) return r;
  int const p = ResponseProcess(&polled);
  if (p != 0) return p;
  return DrainFaultQueue(true);
}

void CSpmiControllerWendo::ShowQueueStatus() {
  Locked l(hwLock);
  RegRead(regBase, Master(kQueueStatus));
  RegRead(regBase, kFaultStatus);
}

int CSpmiControllerWendo::DbgLevelSet(int level) {
  RecordsDbgLevelSet(level);
  // These two records belong to this class, so the base's call above does not reach them.
  polled.dbgLevel = level;
  drained.dbgLevel = level;
  return CSpmiController::DbgLevelSet(level);
}

int CSpmiControllerWendo::Info() const {
  return CSpmiController::Info();
}
