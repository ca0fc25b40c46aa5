#include "yomble/rtxc/channel_manager.h"

#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

SEMA TakeSemaphore() {
  SEMA s = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  if (s) KS_pend(s);
  return s;
}

void GiveSemaphore(SEMA s) {
  if (s && CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(s);
}

uint32_t RowWord(uint8_t const* row, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, row + offset, sizeof(v));
  return v;
}

struct sDirectoryRow {
  uint8_t const* row;
  CChannelManager* manager;
  unsigned long index;
};
sDirectoryRow* gDirectory;
uint32_t gDirectoryCount;

}  // namespace

// --- CChannelManager ---------------------------------------------------------

CChannelManager::CChannelManager(char const* name, CObject* parent, unsigned long count_)
    : CObject(name, parent), count(count_) {
  entries = count ? static_cast<sEntry*>(_yombleCalloc(count, sizeof(sEntry))) : nullptr;
  if (!entries) count = 0;
  for (unsigned long i = 0; i < count; ++i) entries[i].reportedOutOfOrder = -1;
  dieRequest = TakeSemaphore();
  signal = TakeSemaphore();
  coalesce = TakeSemaphore();
  signalReserved = CSignalPool::instance && CSignalPool::instance->Acquire();
}

CChannelManager::~CChannelManager() {
  if (task) {
    KS_signal(dieRequest);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
  }
  if (signalReserved) CSignalPool::instance->Return();
  GiveSemaphore(dieRequest);
  GiveSemaphore(signal);
  GiveSemaphore(coalesce);
  for (unsigned long i = 0; i < count; ++i) IOProcessorChannelDelete(entries[i].handle);
  _yombleFree(entries);
}

void CChannelManager::DoorBellSet(IOPDoorbell function, void* context) {
  doorbell = function;
  doorbellContext = context;
}

void CChannelManager::Init(unsigned long i, char const* name, uint32_t type, void* ring, int32_t slots) {
  if (i >= count) return;
  sEntry& e = entries[i];
  std::snprintf(e.name, sizeof(e.name), "%s", name ? name : "");
  e.slots = slots;
  e.type = type;
  e.registered = 0;
  const uint32_t kind = type == kChannelTerminal   ? kIOPOneWaySender
                        : type == kChannelOutbound ? kIOPSenderFirst
                                                   : kIOPReceiverFirst;
  e.handle = IOProcessorChannelCreate(kind, ring, slots, doorbell, doorbellContext);
}

void CChannelManager::Spawn(int priority_, int interrupt_) {
  priority = priority_;
  interrupt = interrupt_;
  startAck = TakeSemaphore();
  char taskName[kNameSize];
  std::snprintf(taskName, sizeof(taskName), "%s", Name());
  task = CTaskPool::instance ? CTaskPool::instance->Spawn(taskName, priority, kStack, Task, this, true) : 0;
  if (!task) {
    YOMBLE_ERR(dbgLevel, "%s: no task", Name());
    return;
  }
  KS_wait(dieRequest);
  KS_signal(startAck);
}

int32_t CChannelManager::Size(unsigned long i) const { return i < count ? entries[i].slots : 0; }

IOProcessorChannel* CChannelManager::RegisterByIndex(unsigned long i, Callback callback, void* context) {
  if (i >= count || !entries[i].handle || entries[i].registered) return nullptr;
  sEntry& e = entries[i];
  e.callback = callback;
  e.context = context;
  e.registered = 1;
  if (callback && IOProcessorChannelMessageAvailable(e.handle)) callback(context);
  return e.handle;
}

void CChannelManager::Unregister(IOProcessorChannel* handle) {
  for (unsigned long i = 0; i < count; ++i) {
    if (!handle || entries[i].handle != handle) continue;
    entries[i].registered = 0;
    entries[i].callback = nullptr;
    entries[i].context = nullptr;
  }
}

void CChannelManager::Start() {
  if (interrupt >= 0 && CISRManager::instance) CISRManager::instance->Unmask(interrupt);
}

void CChannelManager::Stop() {
  if (interrupt >= 0 && CISRManager::instance) CISRManager::instance->Mask(interrupt);
}

int CChannelManager::Signal(void* self) {
  auto* m = static_cast<CChannelManager*>(self);
  m->SignalManage();
  KS_ISRsignal(m->signal);
  return 1;
}

void CChannelManager::TimerISRCallBack(unsigned long, void* self) {
  KS_ISRsignal(static_cast<CChannelManager*>(self)->coalesce);
}

unsigned int CChannelManager::DoorBellCadenceSet(unsigned int us) {
  if (us == cadence) return 0;
  if (!timer) timer = static_cast<CTimerManager*>(CObject::GetByName("GPTimer0"));
  if (!timer) return kIOPFailure;
  if (cadence) timer->Stop();
  cadence = 0;
  // The period in 64 bits: a cadence past 4.29 s would wrap to another one.
  uint64_t const ns = uint64_t{us} * 1000u;
  bool const ticks =
      us != 0 && ns <= UINT32_MAX && timer->Start(static_cast<unsigned int>(ns), -1, TimerISRCallBack, this) == 0;
  if (ticks) {
    cadence = us;
    return 0;
  }
  timer = nullptr;
  // Rings are immediate again; those held back for a tick that no longer
  // comes go out now, or a request already in a ring would wait for ever
  // for the host to hear of it.
  DoorBellCoalesce();
  if (us == 0) return 0;
  YOMBLE_ERR(dbgLevel, "%s: doorbell cadence of %u us refused, the timer cannot run it", Name(), us);
  return kIOPFailure;
}

uint64_t CChannelManager::Traffic() const {
  uint64_t total = 0;
  for (unsigned long i = 0; i < count; ++i) {
    uint32_t sent = 0, received = 0;
    IOProcessorChannelStats(entries[i].handle, &sent, &received, nullptr, nullptr);
    total += uint64_t{sent} + received;
  }
  return total;
}

void CChannelManager::Serve() {
  bool any = false;
  for (unsigned long i = 0; i < count; ++i) {
    sEntry& e = entries[i];
    if (!e.handle) continue;
    if (IOProcessorChannelMessageAvailable(e.handle)) {
      any = true;
      if (e.registered && e.callback) e.callback(e.context);
      continue;
    }
    const int32_t early = IOProcessorChannelOutOfOrder(e.handle);
    if (early >= 0 && early != e.reportedOutOfOrder) {
      outOfOrder++;
      int32_t expected = -1;
      IOProcessorChannelStats(e.handle, nullptr, nullptr, &expected, nullptr);
      YOMBLE_ERR(dbgLevel, "%s: %s: host answered slot %d before slot %d", Name(), e.name, early, expected);
    }
    e.reportedOutOfOrder = early;
  }
  // Nothing waiting and nothing moved since the last doorbell: the host rang
  // for nothing (or answered a slot twice).
  const uint64_t traffic = Traffic();
  if (!any && traffic == lastTraffic) {
    spurious++;
    YOMBLE_WRN(dbgLevel, "%s: doorbell with nothing in the ring (%zu so far)", Name(),
               static_cast<size_t>(spurious));
  }
  lastTraffic = traffic;
}

void CChannelManager::Task() {
  auto* m = static_cast<CChannelManager*>(KS_inqtask_arg(0));
  if (m->interrupt >= 0 && CISRManager::instance)
    m->isrHandle = CISRManager::instance->Register(m->interrupt, Signal, m, false);
  KS_signal(m->dieRequest);
  KS_wait(m->startAck);
  const SEMA list[] = {m->signal, m->dieRequest, m->coalesce, 0};
  for (;;) {
    const SEMA s = KS_waitm(list);
    if (s == m->dieRequest) break;
    if (s == m->coalesce) {
      if (m->doorbell) m->DoorBellCoalesce();
      continue;
    }
    if (s == m->signal) m->Serve();
  }
  if (m->cadence && m->timer) m->timer->Stop();
  GiveSemaphore(m->startAck);
  m->startAck = 0;
  if (m->isrHandle) CISRManager::instance->Unregister(m->isrHandle);
  m->isrHandle = 0;
  CTaskPool::instance->Terminate(0);
}

int CChannelManager::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  n += out("  Max channels = %d\n", static_cast<int>(count));
  n += out("  Thread priority = %d\n", priority);
  n += out("  Signal semaphore = %#x\n", static_cast<unsigned>(signal));
  n += out("  Die request semaphore = %#x\n", static_cast<unsigned>(dieRequest));
  n += out("  Doorbell cadence = %d us\n", static_cast<int>(cadence));
  for (unsigned long i = 0; i < count; ++i) {
    sEntry const& e = entries[i];
    uint32_t sent = 0, received = 0;
    int32_t in = -1, outIndex = -1;
    IOProcessorChannelStats(e.handle, &sent, &received, &in, &outIndex);
    n += out("  [%04x]: %s %s\n", static_cast<unsigned>(i), e.name,
             e.type == kChannelTerminal ? "[UNIDIRECTIONAL]" : "");
    n += out("    IOP ch = %p, slots = %d\n", static_cast<void*>(e.handle), e.slots);
    n += out("    tx = %ld [out = %d]\n", static_cast<long>(sent), outIndex);
    n += out("    rx = %ld [in = %d]\n", static_cast<long>(received), in);
  }
  n += out("  Spurious doorbells = %zu, answers out of order = %zu\n", static_cast<size_t>(spurious),
           static_cast<size_t>(outOfOrder));
  return n;
}

// --- CRealChannel ----------------------------------------------------------------

CRealChannel::CRealChannel(char const* name, CObject* parent, int priority, bool peerView, uint32_t index,
                           chDescriptor const* d, unsigned long n)
    : CChannelManager(name, parent, n), mutex(YombleLockCreate()), doorbellIndex(index) {
  DoorBellSet(DoorBellRingThrottled, this);
  for (unsigned long i = 0; i < n; ++i)
    Init(i, reinterpret_cast<char const*>(d[i].row), d[i].type, reinterpret_cast<void*>(uint64_t{d[i].ring}),
         d[i].slots);
  Spawn(priority, peerView ? static_cast<int>(index) - 1 : static_cast<int>(index) + 4);
  Start();
}

CRealChannel::~CRealChannel() {
  Stop();
  YombleLockDelete(mutex);
  mutex = 0;
}

void CRealChannel::DoorBellRingThrottled(void* self) {
  auto* m = static_cast<CRealChannel*>(self);
  if (m->mutex) KS_lockw(m->mutex);
  m->pending++;
  if (m->cadence == 0) {
    m->pending = 0;
    if (CIPIManager::instance) CIPIManager::instance->Set(m->doorbellIndex);
  }
  if (m->mutex) KS_unlock(m->mutex);
}

void CRealChannel::DoorBellRing(void* self) {
  auto* m = static_cast<CRealChannel*>(self);
  if (CIPIManager::instance) CIPIManager::instance->Set(m->doorbellIndex);
}

void CRealChannel::DoorBellCoalesce() {
  if (mutex) KS_lockw(mutex);
  if (pending) {
    pending = 0;
    if (CIPIManager::instance) CIPIManager::instance->Set(doorbellIndex);
  }
  if (mutex) KS_unlock(mutex);
}

void CRealChannel::SignalManage() {
  if (CIPIManager::instance) CIPIManager::instance->Clear(doorbellIndex);
}

// --- Creation and look-up ------------------------------------------------------

unsigned int RealChannelCreate(CObject* parent, uint32_t n, uint64_t table, bool peerView, int priority) {
  using namespace yomble::boot;
  // Called once in an image's life; a directory left from an earlier life
  // lived in a heap that is gone.
  gDirectory = nullptr;
  gDirectoryCount = 0;
  if (n == 0 || n > kChannels || !table) return kIOPFailure;
  gDirectory = static_cast<sDirectoryRow*>(_yombleCalloc(n, sizeof(sDirectoryRow)));
  auto* d = static_cast<chDescriptor*>(_yombleCalloc(n, sizeof(chDescriptor)));
  auto* done = static_cast<uint8_t*>(_yombleCalloc(n, 1));
  if (!gDirectory || !d || !done) {
    _yombleFree(gDirectory);
    gDirectory = nullptr;
    _yombleFree(d);
    _yombleFree(done);
    return kIOPFailure;
  }
  gDirectoryCount = n;
  auto row = [table](uint32_t i) { return reinterpret_cast<uint8_t const*>(table + uint64_t{i} * kRowSize); };
  for (uint32_t first = 0; first < n; ++first) {
    if (done[first]) continue;
    const uint32_t group = RowWord(row(first), kRowGroup);
    unsigned long k = 0;
    for (uint32_t i = first; i < n; ++i) {
      if (done[i] || RowWord(row(i), kRowGroup) != group) continue;
      d[k++] = {row(i), TypeAdjust(peerView, RowWord(row(i), kRowType)), RowWord(row(i), kRowRing),
                static_cast<int32_t>(RowWord(row(i), kRowSlots))};
      done[i] = 1;
    }
    char name[CObject::kNameSize];
    parent->NameAppend(name, "ChMan", static_cast<int>(group));
    auto* manager = new CRealChannel(name, parent, priority, peerView, group, d, k);
    k = 0;
    for (uint32_t i = first; i < n; ++i)
      if (RowWord(row(i), kRowGroup) == group) gDirectory[i] = {row(i), manager, k++};
  }
  _yombleFree(d);
  _yombleFree(done);
  return 0;
}

unsigned int RealChannelGet(char const* name, CChannelManager** manager, unsigned long* index) {
  if (!name || !gDirectory) return kIOPFailure;
  for (uint32_t i = 0; i < gDirectoryCount; ++i) {
    sDirectoryRow const& r = gDirectory[i];
    if (!r.manager || std::strncmp(reinterpret_cast<char const*>(r.row), name, 64) != 0) continue;
    if (manager) *manager = r.manager;
    if (index) *index = r.index;
    return 0;
  }
  return kIOPFailure;
}

CChannelManager* RealChannelManagerTargetGet(char const* name) {
  CChannelManager* m = nullptr;
  return RealChannelGet(name, &m, nullptr) == 0 ? m : nullptr;
}

unsigned long RealChannelIndexTargetGet(char const* name) {
  unsigned long index = 0;
  return RealChannelGet(name, nullptr, &index) == 0 ? index : 0;
}
