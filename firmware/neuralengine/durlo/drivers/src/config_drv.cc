/*
 * Makes the configuration driver on first use, hands out callback entries for interrupt source 0
 * and switches sources on and off through registers. The base class moves entries between a free
 * and an active list without locking; the derived class holds the mutex around both moves.
 * Register operations look a source up in a table of descriptions that starts out filled with one
 * shared placeholder.
 */
#include "durlo/config_drv.h"

#include "bsp/build_info.h"
#include "durlo/port.h"
#include "soc/access.h"

namespace {
constexpr char kSource[] = "./durlo/drivers/FE/CConfigDrv";
uint32_t gInstanceLife = 0;  // the image's start count when the singleton was made
}  // namespace

CConfigDrv* CConfigDrv::instance = nullptr;
// The mask is 0, so enable and disable write back the value they read, while IRQSet writes 0 to
// the register at offset 0.
const CConfigDrvWendo::SourceDesc CConfigDrvWendo::kPlaceholder = {0xFFFF, 0, 0, 0};

CConfigDrv* CConfigDrv::Instance(CObject* parent) {
  // The driver of an earlier life of a restarted image went with that
  // life's heap: this life makes its own.
  if (instance != nullptr && gInstanceLife != bsp_restart_cntr) instance = nullptr;
  if (instance == nullptr) {
    // The constructor stores itself in instance, so the returned pointer is not used; if no driver
    // could be made, instance stays null and the check reports it.
    CConfigDrvHxInit(parent != nullptr ? parent : CRoot::Instance());
    DurloCheck(instance != nullptr, kSource, 64, "instance");
  }
  return instance;
}

CConfigDrv::CConfigDrv(char const* name, CObject* parent, uint64_t base) : CDeviceDriver(name, parent, base) {
  mutex_ = DurloMutexAcquire();
  // A null mutex is an error only when the port supplies a mutexAcquire hook.
  DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kSource, 90, "mutex != (YOMBLEMUTEX) 0");
  for (int i = 0; i < kCallbackEntries; ++i) {
    // Handles carry the source (0) in bits 8-15 and the entry number + 1 in
    // bits 0-7, so that 0 is never a handle.
    entries_[i] = {static_cast<uint32_t>(i + 1), free_, nullptr, nullptr};
    // Entries are pushed at the head, so the first registration gets the last entry, with handle
    // kCallbackEntries.
    free_ = &entries_[i];
  }
  instance = this;
  gInstanceLife = bsp_restart_cntr;
}

CConfigDrv::~CConfigDrv() {
  DurloMutexReturn(mutex_);
  if (instance == this) instance = nullptr;
}

// Returns 0 for a source other than 0 or when the entries are used up. Registering does not touch
// the enable register.
int CConfigDrv::InterruptRegister(eRivuInterruptSource source, tConfigDrvCallback callback, void* context) {
  if (source != 0 || free_ == nullptr) return 0;
  Entry* e = free_;
  free_ = e->next;
  e->callback = callback;
  e->context = context;
  e->next = activeList_;
  activeList_ = e;
  ++active_;
  return static_cast<int>(e->handle);
}

void CConfigDrv::InterruptUnregister(int handle) {
  if ((static_cast<uint32_t>(handle) >> 8) != 0) return;  // source 0 only
  // p points at the link itself, so the head and a middle entry are unlinked the same way; an
  // unknown handle changes nothing.
  for (Entry** p = &activeList_; *p != nullptr; p = &(*p)->next) {
    if ((*p)->handle != static_cast<uint32_t>(handle)) continue;
    Entry* e = *p;
    *p = e->next;
    e->next = free_;
    free_ = e;
    --active_;
    if (active_ == 0) IRQDisable(0, SourceMask(0));
    return;
  }
}

CConfigDrvWendo::CConfigDrvWendo(char const* name, CObject* parent, uint64_t base) : CConfigDrv(name, parent, base) {
  for (auto& d : desc_) d = &kPlaceholder;
}

CConfigDrv* CConfigDrvHxInit(CObject* parent) { return new CConfigDrvWendo("WendoConfigDrv", parent, kNuvoRegisterBase); }

int CConfigDrvWendo::InterruptRegister(eRivuInterruptSource source, tConfigDrvCallback callback, void* context) {
  DurloLocked lock(mutex_);
  return CConfigDrv::InterruptRegister(source, callback, context);
}

void CConfigDrvWendo::InterruptUnregister(int handle) {
  DurloLocked lock(mutex_);
  CConfigDrv::InterruptUnregister(handle);
}

uint32_t CConfigDrvWendo::SourceMask(eRivuInterruptSource source) const {
  return source < kSources ? desc_[source]->mask : 0;
}

void CConfigDrvWendo::IRQSet(eRivuInterruptSource source) {
  if (source >= kSources) return;
  soc::Write32(DurloDeviceAddress(baseAddr + desc_[source]->setOffset, 4), desc_[source]->mask);
}

void CConfigDrvWendo::IRQEnable(eRivuInterruptSource source, uint32_t bits) {
  if (source >= kSources) return;
  const uint64_t reg = DurloDeviceAddress(baseAddr + desc_[source]->enableOffset, 4);
  // Read, change and write back keeps the other sources' bits. With mask 0x0F, bits 0x3C set only
  // 0x0C.
  soc::Write32(reg, soc::Read32(reg) | (desc_[source]->mask & bits));
}

void CConfigDrvWendo::IRQDisable(eRivuInterruptSource source, uint32_t bits) {
  if (source >= kSources) return;
  const uint64_t reg = DurloDeviceAddress(baseAddr + desc_[source]->enableOffset, 4);
  soc::Write32(reg, soc::Read32(reg) & ~(desc_[source]->mask & bits));
}

void CConfigDrvWendo::TimeCodeGet(uint32_t* low, uint32_t* high) const {
  // Low word first, then high, with no re-read for a carry in between.
  *low = soc::Read32(DurloDeviceAddress(kNuvoTimeCodeLow, 8));
  *high = soc::Read32(DurloDeviceAddress(kNuvoTimeCodeHigh, 4));
}

// Calls nest: only the first enables the source and then unmasks its line, and Mask undoes both in
// reverse order when the count returns to 0.
void CConfigDrvWendo::Unmask(eRivuInterruptSource source) {
  if (source >= kSources) return;
  if (unmask_[source] == 0) {
    IRQEnable(source, desc_[source]->mask);
    if (durloPort().irqUnmask != nullptr) durloPort().irqUnmask(desc_[source]->irq);
  }
  ++unmask_[source];
}

void CConfigDrvWendo::Mask(eRivuInterruptSource source) {
  // A mask without a matching unmask is ignored, so the count cannot wrap
  // and re-enable the source on the next unmask.
  if (source >= kSources || unmask_[source] == 0) return;
  if (--unmask_[source] == 0) {
    if (durloPort().irqMask != nullptr) durloPort().irqMask(desc_[source]->irq);
    IRQDisable(source, desc_[source]->mask);
  }
}

uint32_t CConfigDrvWendo::IspTimerFrequency() { return soc::Read32(DurloDeviceAddress(kNuvoTimerFrequency, 4)); }

uint32_t CConfigDrvWendo::ClockToMicroSecondConvert(uint32_t ticks) {
  const uint32_t mhz = IspTimerFrequency();
  // The register value counts ticks per microsecond: at 24, 2400 ticks give 100 and 2399 give 99.
  // A reading of 0 yields 0 rather than a division by zero.
  return mhz == 0 ? 0 : ticks / mhz;
}
